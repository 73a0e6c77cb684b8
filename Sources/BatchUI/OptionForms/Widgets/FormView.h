#pragma once
#include "BatchUI/OptionForms/FormModel.h"
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

class QGridLayout;
class QGroupBox;
class QVBoxLayout;

namespace tessary::ui {

class FilePanels;

// Renders the sections of one or more panes, in order, as one grouped form:
// a titled box per section, labels in a column on the left, controls on the
// right. It follows the panes: on every changed() it reads their sections
// again and updates the controls in place (same widgets, focus and cursor
// kept), hiding rows and sections that are gone and showing them again with
// their present values when they return. What the user does goes back to the
// pane as a FormEdit. Each control's objectName is its row's id, each box's
// that of its section. A text field or menu whose text would not fit beside
// its label at the form's width goes under its label, across the box.
class FormView : public QWidget {
    Q_OBJECT
public:
    FormView(const QList<FormPane*>& panes, FilePanels& filePanels, QWidget* parent = nullptr);
    ~FormView() override;

private:
    struct Row;
    struct Section {
        QGroupBox* box = nullptr;
        QGridLayout* grid = nullptr;
    };

    void refresh();
    Row& rowFor(FormPane* pane, const FormRow& row);
    std::unique_ptr<Row> makeRow(const FormRow& row);
    void update(Row& widgets, const FormRow& row);
    Section& sectionFor(const QString& id);
    struct Placement {
        QString sectionId;
        QList<QPair<QString, bool>> rows; // id, has a label of its own in the left column
        bool operator==(const Placement&) const = default;
    };
    void relayout(const QList<Placement>& order);
    void alignLabelColumns();
    // Puts under their labels the fields too narrow beside them; true when
    // a row moved.
    bool chooseStacking();
    void restack();
    bool restacking_ = false;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void send(QWidget* origin, const QString& rowId, QVariant value);
    void chooseFile(const QString& rowId);

    QList<QPointer<FormPane>> panes_;
    FilePanels& filePanels_;
    QVBoxLayout* layout_ = nullptr;
    QHash<QString, Section> sections_;
    std::map<QString, std::unique_ptr<Row>> rows_;
    QList<Placement> shownOrder_; // the sections and rows laid out now
    bool layoutStale_ = false; // a row's widgets were made anew since the last layout
    QWidget* editing_ = nullptr; // the control whose edit is being applied
};

} // namespace tessary::ui
