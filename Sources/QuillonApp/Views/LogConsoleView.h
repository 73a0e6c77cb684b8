#pragma once
#include <QWidget>

class QFrame;
class QLabel;
class QListView;

namespace tessary::ui {

class BatchAppViewModel;
class LogConsoleModel;

// The console's lines, coloured by what they tell: a drawer 120 px high with
// a header (title, the last run's figures, Clear) over the list, which
// follows new lines to the bottom.
class LogConsoleView : public QWidget {
    Q_OBJECT
public:
    explicit LogConsoleView(BatchAppViewModel& viewModel, QWidget* parent = nullptr);

    static constexpr int drawerHeight = 120;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The colours set on children, from this view's palette.
    void applyColors();
    void showLatestReport();
    void linesCountChanged();
    void copySelectedLines();

    BatchAppViewModel& viewModel_;
    LogConsoleModel* model_;
    QWidget* header_;
    QLabel* lastRun_;
    QFrame* divider_;
    QListView* list_;
};

} // namespace tessary::ui
