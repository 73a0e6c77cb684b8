/*
 * Ties a slider to the view model's maxConcurrentTasks: a move writes a changed copy of the
 * configuration back, and configurationChanged sets the handle from the stored value.
 */
#include "QuillonApp/Views/WorkerLimitSlider.h"

#include <QSignalBlocker>

#include <algorithm>
#include <cstdint>

#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui {

WorkerLimitSlider::WorkerLimitSlider(BatchAppViewModel& viewModel, int cores, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("workerSlider"));
    // 8 cores give 1 to 16; a count of 0 or less is taken as 1.
    setRange(1, 2 * std::max(1, cores));
    setSingleStep(1);
    setPageStep(1);
    connect(this, &QSlider::valueChanged, this, [this](int value) {
        BatchConfiguration configuration = viewModel_.configuration();
        if (configuration.maxConcurrentTasks == value) return;
        configuration.maxConcurrentTasks = value;
        viewModel_.setConfiguration(std::move(configuration));
    });
    connect(&viewModel_, &BatchAppViewModel::configurationChanged, this, &WorkerLimitSlider::showConfiguration);
    showConfiguration();
}

void WorkerLimitSlider::showConfiguration() {
    // Unblocked, a stored limit of 40 shown as 16 would return through valueChanged and overwrite
    // the configuration.
    const QSignalBlocker blocker(this);
    setValue(static_cast<int>(std::clamp<std::int64_t>(viewModel_.configuration().maxConcurrentTasks, minimum(), maximum())));
}

} // namespace tessary::ui
