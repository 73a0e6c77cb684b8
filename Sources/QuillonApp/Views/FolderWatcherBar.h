#pragma once
#include <QWidget>

namespace tessary::ui {

class BatchAppViewModel;

// Starts and stops watching a folder for new files.
class FolderWatcherBar : public QWidget {
    Q_OBJECT
public:
    explicit FolderWatcherBar(BatchAppViewModel& viewModel, QWidget* parent = nullptr);
};

} // namespace tessary::ui
