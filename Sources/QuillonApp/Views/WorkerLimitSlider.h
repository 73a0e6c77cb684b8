#pragma once
#include <QSlider>

namespace tessary::ui {

class BatchAppViewModel;

// How many files are processed at once, from 1 to twice the cores, bound
// both ways to the view model's configuration. Named "workerSlider".
class WorkerLimitSlider final : public QSlider {
public:
    WorkerLimitSlider(BatchAppViewModel& viewModel, int cores, QWidget* parent);

private:
    void showConfiguration();

    BatchAppViewModel& viewModel_;
};

} // namespace tessary::ui
