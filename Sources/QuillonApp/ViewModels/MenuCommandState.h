#pragma once
#include <cstdint>
#include <optional>

namespace tessary::ui {

class BatchAppViewModel;

// The menu bar's commands, in menu order: File, Batch, Help.
enum class MenuCommand {
    addFiles,
    settings,
    quit,
    runBatch,
    cancelBatch,
    previewFirstFile,
    quickSetup,
    starterMaterials,
    retryFailed,
    quickLookSelection,
    removeSelection,
    clearFinished,
    showOutputFolder,
    exportReportCSV,
    exportReportJSON,
    vertical,
    about,
    checkForUpdates,
};

// What the menu bar's enabling and its vertical picker read from the view
// model, as one value, so the rules are a plain function of it.
struct MenuCommandState {
    bool isProcessing = false;
    std::int64_t runnableCount = 0; // Pending or Failed
    std::int64_t failedCount = 0;
    bool queueEmpty = true;
    bool selectionEmpty = true;
    bool hasReport = false;
    std::int64_t selectedPresetIndex = 0;

    static MenuCommandState of(const BatchAppViewModel& viewModel);
    friend bool operator==(const MenuCommandState&, const MenuCommandState&) = default;
};

// Whether the command's item is enabled in that state.
bool isEnabled(MenuCommand command, const MenuCommandState& state);

// The vertical picker's option that carries the check mark: the selected
// index when it names a vertical, else none.
std::optional<int> checkedVertical(const MenuCommandState& state);

} // namespace tessary::ui
