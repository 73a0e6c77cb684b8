#pragma once
#include <QWidget>

namespace tessary::ui {

class BatchAppViewModel;

// Where files are dropped or chosen for the queue.
class DropZoneView : public QWidget {
    Q_OBJECT
public:
    explicit DropZoneView(BatchAppViewModel& viewModel, QWidget* parent = nullptr);
};

} // namespace tessary::ui
