#include "QuillonApp/App/LaunchSequence.h"

namespace tessary::ui {

LaunchSequence::LaunchSequence(QStringList arguments, Steps steps, Schedule schedule)
    : arguments_(std::move(arguments)), steps_(std::move(steps)), schedule_(std::move(schedule)) {}

void LaunchSequence::windowShown() {
    if (steps_.checkForUpdates) steps_.checkForUpdates();
    if (steps_.captureSnapshotIfRequested) steps_.captureSnapshotIfRequested();
    // Options only: a file named "--show-starter" after "--" opens nothing.
    const qsizetype separator = arguments_.indexOf(QStringLiteral("--"), 1);
    const QStringList options = arguments_.mid(1, separator < 0 ? -1 : separator - 1);
    if (options.contains(QStringLiteral("--show-starter")) && steps_.showStarterMaterials)
        schedule_(starterMaterialsDelay, steps_.showStarterMaterials);
    if (steps_.quickSetupShouldShow && steps_.quickSetupShouldShow() && steps_.showQuickSetup)
        schedule_(quickSetupDelay, steps_.showQuickSetup);
}

} // namespace tessary::ui
