#pragma once
#include <QWidget>

class QFrame;
class QLabel;
class QListView;

namespace tessary::ui {

class BatchAppViewModel;
class LogConsoleModel;

// The console's lines, coloured by what they tell, long ones wrapped: a
// drawer at least 120 px high (200 where the window has room) with a header
// (title, the last run's figures, Clear) over the list, which follows new
// lines to the bottom.
class LogConsoleView : public QWidget {
    Q_OBJECT
public:
    explicit LogConsoleView(BatchAppViewModel& viewModel, QWidget* parent = nullptr);

    static constexpr int drawerHeight = 120;
    static constexpr int roomyHeight = 200;

    QSize sizeHint() const override { return {QWidget::sizeHint().width(), roomyHeight}; }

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
