#pragma once
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchCore/Models/PresetProtocol.h"
#include "BatchCore/Models/SimulatedItemReport.h"

namespace tessary::ui {

class BatchAppViewModel;

// What the output preview shows and what it hands the planner; no widgets.
namespace output_preview {

// "Output Preview".
QString title();
// "Working out file names…", while the planner works.
QString planningText();
// "Nothing is waiting to run.", when the plan holds no item.
QString emptyText();
// The warning over the list when two items would write the same file.
QString collisionText();
// "<n> files": every projected name of every report ("1 files" too).
QString fileCountText(const std::vector<SimulatedItemReport>& reports);
// "Into <folder>", and with dated run folders "/<date> " and the preset's
// name after it, as the run will name its folder.
QString destinationText(const std::filesystem::path& outputDirectory, bool datedRunFolders,
                        const std::string& presetDisplayName);
// The source's file name, the row's first line.
QString sourceName(const SimulatedItemReport& report);
// "→ name": one projected file, as the planner gives it.
QString projectedLine(const std::string& fileName);

// Everything the planner needs, copied on the GUI thread so that nothing it
// reads can change while it works elsewhere.
struct PlanInput {
    std::shared_ptr<const BatchPreset> preset;
    // Pending and Failed items in queue order: what Run Batch would take.
    std::vector<BatchItem> items;
    // With the view model's naming pattern in force.
    BatchConfiguration configuration;
    // Existing files are looked for only when the run writes straight into
    // the output folder; a dated run folder is always new.
    bool checkExistingFiles = true;
};
PlanInput planInput(BatchAppViewModel& viewModel);

} // namespace output_preview

} // namespace tessary::ui
