/*
 * Condenses the view model into a small value and decides from it alone which menu items are
 * enabled and which vertical is checked. The value is a snapshot, so a caller needs a new one from
 * of() after the view model changes.
 */
#include "QuillonApp/ViewModels/MenuCommandState.h"

#include "BatchPresets/Registry/Vertical.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui {

MenuCommandState MenuCommandState::of(const BatchAppViewModel& viewModel) {
    return {
        .isProcessing = viewModel.isProcessing(),
        .runnableCount = viewModel.runnableCount(),
        .failedCount = viewModel.failedCount(),
        .queueEmpty = viewModel.queueItems().empty(),
        .selectionEmpty = viewModel.selection().empty(),
        .hasReport = viewModel.hasReport(),
        .selectedPresetIndex = viewModel.selectedPresetIndex(),
    };
}

bool isEnabled(MenuCommand command, const MenuCommandState& state) {
    switch (command) {
    case MenuCommand::runBatch: return !state.isProcessing && state.runnableCount > 0;
    // The view model's cancel does nothing outside a run anyway.
    case MenuCommand::cancelBatch: return state.isProcessing;
    // Any item will do, whatever its status, and a run does not disable it.
    case MenuCommand::previewFirstFile: return !state.queueEmpty;
    case MenuCommand::retryFailed: return !state.isProcessing && state.failedCount > 0;
    case MenuCommand::quickLookSelection:
    case MenuCommand::removeSelection: return !state.selectionEmpty;
    case MenuCommand::exportReportCSV:
    case MenuCommand::exportReportJSON: return state.hasReport;
    // These are listed rather than left to a default, so that a compiler warning about unhandled
    // enumerators can point out a newly added command.
    case MenuCommand::addFiles:
    case MenuCommand::settings:
    case MenuCommand::quit:
    case MenuCommand::quickSetup:
    case MenuCommand::starterMaterials:
    case MenuCommand::clearFinished:
    case MenuCommand::showOutputFolder:
    case MenuCommand::vertical:
    case MenuCommand::about:
    case MenuCommand::checkForUpdates: return true;
    }
    // Reached only by a value that is none of the enumerators.
    return true;
}

std::optional<int> checkedVertical(const MenuCommandState& state) {
    // Signed, so that a negative index compares as negative. With three verticals 0 to 2 pass,
    // while -1 and 3 give none.
    const auto count = static_cast<std::int64_t>(Vertical::allCases.size());
    if (state.selectedPresetIndex < 0 || state.selectedPresetIndex >= count) return std::nullopt;
    return static_cast<int>(state.selectedPresetIndex);
}

} // namespace tessary::ui
