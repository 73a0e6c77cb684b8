#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// A form described as data: sections of rows, each row what one control
// shows now. Panes compute it from their binding (no widgets involved, so
// every rule is tested under QCoreApplication); one view renders any of them
// and hands user edits back as FormEdit values.
namespace tessary::ui {

enum class FormRowKind {
    textField,   // label, then a field over the whole row (`text`, `placeholder`)
    shortField,  // label at the leading edge, a narrow field at the trailing edge
    textEditor,  // several lines of free text, no label
    toggle,      // a check box whose text is `label`
    picker,      // `label`, then a menu over `choices` with `selected`
    slider,      // optional `label`, a slider over `minimum`..`maximum`, `valueText` after it
    stepper,     // `label` (which shows the value), a spin box over `minimum`..`maximum` by `step`
    note,        // `label` as small secondary text that wraps
    caption,     // `label` in small monospaced secondary text that wraps
    fileRow,     // `label`, then the chosen file's name and Remove, or "Choose…"
};

struct FormChoice {
    QString label;
    QVariant value; // what choosing it writes; compared with QVariant equality
};

struct FormRow {
    QString id; // unique within its form; the control's objectName
    FormRowKind kind = FormRowKind::note;
    QString label;
    QString toolTip;
    bool enabled = true;
    bool monospace = false; // text fields and editors in the fixed-pitch font

    bool checked = false; // toggle

    QList<FormChoice> choices; // picker
    int selected = -1;         // index into choices; -1 when none matches

    double value = 0;   // slider, stepper
    double minimum = 0;
    double maximum = 1;
    double step = 0;    // 0: continuous
    QString valueText;  // slider readout beside it; empty for none
    bool boldValue = false; // the readout in bold

    QString text;        // textField, shortField, textEditor
    QString placeholder; // textField, shortField

    std::optional<QString> filePath; // fileRow: the file set, if any
    QStringList fileTypes;           // fileRow: "png", "jpeg", "audio", "mpeg4Audio", "mp3", "wav", "aiff"
};

struct FormSection {
    QString id;
    QString title;
    QList<FormRow> rows;
};

// What the user did to one control. `value` by kind: toggle bool; picker the
// chosen FormChoice::value; slider and stepper double; text kinds QString;
// fileRow the chosen path as QString, or an invalid QVariant after Remove.
struct FormEdit {
    QString rowId;
    QVariant value;
};

// One pane of a form: its sections now, and the way back into its binding.
// changed() fires after its binding changed, by the pane or anyone else.
class FormPane : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FormPane() override;

    virtual QList<FormSection> sections() const = 0;
    // Writes one edit into the binding; an id it does not know, or a value of
    // the wrong type, changes nothing.
    virtual void apply(const FormEdit& edit) = 0;

Q_SIGNALS:
    void changed();
};

// The row with this id in the sections, if any: for tests and views.
const FormRow* findRow(const QList<FormSection>& sections, const QString& id);

} // namespace tessary::ui
