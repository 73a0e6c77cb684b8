// Adding files to the queue: the view model's side of the intake
// (IntakeModel), which asks it for the vertical and the run's folders and
// tells it when files have come in.
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <algorithm>

namespace tessary::ui {

IntakeModel::Context BatchAppViewModel::intakeContext() {
    IntakeModel::Context context;
    context.vertical = [this] { return currentVertical(); };
    context.preset = [this] { return currentPreset(); };
    context.switchVertical = [this](Vertical vertical) {
        const auto position = std::find(Vertical::allCases.begin(), Vertical::allCases.end(), vertical);
        setSelectedPresetIndex(position - Vertical::allCases.begin());
    };
    context.isProcessing = [this] { return isProcessing(); };
    context.outputFolders = [this] {
        std::vector<std::filesystem::path> folders{configuration_.outputDirectory};
        if (const auto& lastRun = lastRunOutputDirectory()) folders.push_back(*lastRun);
        return folders;
    };
    return context;
}

void BatchAppViewModel::handleDroppedURLs(const std::vector<std::filesystem::path>& urls) { intake_.add(urls); }

void BatchAppViewModel::ingestExternal(const std::vector<std::filesystem::path>& urls, const QString& source) {
    if (urls.empty()) return;
    // Brings the window up (and to the front); there is no separate activation here.
    if (openMainWindow) openMainWindow();
    intake_.addExternal(urls, source);
}

void BatchAppViewModel::presentOpenPanel() { intake_.presentOpenPanel(); }

void BatchAppViewModel::presentFolderPanel() { intake_.presentFolderPanel(); }

void BatchAppViewModel::intakeArrived(std::int64_t added, IntakeModel::Origin origin) {
    updateOverallProgress();
    if (isFolderWatcherActive() && !isProcessing() && added > 0) startRunAfterIntake();
    if (origin == IntakeModel::Origin::external && preferences().autoStartExternalDrops && !isProcessing())
        startRunAfterIntake();
}

void BatchAppViewModel::startRunAfterIntake() { startProcessing(); }

} // namespace tessary::ui
