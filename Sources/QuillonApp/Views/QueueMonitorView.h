#pragma once
#include <QWidget>

namespace tessary::ui {

class BatchAppViewModel;

// The queue: one row per file with its status, and the run's controls.
class QueueMonitorView : public QWidget {
    Q_OBJECT
public:
    explicit QueueMonitorView(BatchAppViewModel& viewModel, QWidget* parent = nullptr);
};

} // namespace tessary::ui
