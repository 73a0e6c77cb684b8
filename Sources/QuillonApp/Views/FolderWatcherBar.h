#pragma once
#include <QWidget>

class QLabel;
class QPushButton;

namespace tessary::ui {

class BatchAppViewModel;
class ElidingLabel;

// Starts and stops watching a folder for new files: a dot that is green
// while the watcher runs, the folder (or a hint), and one button.
class FolderWatcherBar : public QWidget {
    Q_OBJECT
public:
    explicit FolderWatcherBar(BatchAppViewModel& viewModel, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class StatusDot;

    void refresh();
    void buttonClicked();

    BatchAppViewModel& viewModel_;
    StatusDot* dot_;
    QLabel* hint_;
    ElidingLabel* path_;
    QPushButton* button_;
};

} // namespace tessary::ui
