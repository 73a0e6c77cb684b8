/*
 * Words the output preview and gathers the planner's input. The text functions depend on their
 * arguments alone; planInput is the one that reads the view model, and it returns a value with its
 * own copies of the items and the configuration.
 */
#include "QuillonApp/ViewModels/OutputPreviewText.h"

#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui::output_preview {

namespace {

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

} // namespace

QString title() { return QStringLiteral("Output Preview"); }

QString planningText() { return QStringLiteral("Working out file names\u2026"); }

QString emptyText() { return QStringLiteral("Nothing is waiting to run."); }

QString collisionText() {
    return QStringLiteral("Some files would overwrite each other. Add {index} or {name} to the naming pattern.");
}

QString fileCountText(const std::vector<SimulatedItemReport>& reports) {
    // Names are counted, not reports: two reports with 2 and 1 projected names give "3 files".
    qsizetype files = 0;
    for (const SimulatedItemReport& report : reports) files += static_cast<qsizetype>(report.projectedFileNames.size());
    return QString::number(files) + QStringLiteral(" files");
}

QString destinationText(const std::filesystem::path& outputDirectory, bool datedRunFolders,
                        const std::string& presetDisplayName) {
    QString text = QStringLiteral("Into ") + pathText(outputDirectory);
    // "<date>" is shown literally, as in "Into /out/<date> Listings"; no date is worked out here.
    if (datedRunFolders) text += QStringLiteral("/<date> ") + QString::fromStdString(presetDisplayName);
    return text;
}

QString sourceName(const SimulatedItemReport& report) { return pathText(report.sourcePath.filename()); }

QString projectedLine(const std::string& fileName) {
    return QStringLiteral("\u2192 ") + QString::fromStdString(fileName);
}

PlanInput planInput(BatchAppViewModel& viewModel) {
    // The last field is the negated preference: dated run folders switch the check for existing
    // files off.
    PlanInput input{viewModel.currentPreset(), {}, viewModel.configuration(),
                    !viewModel.preferences().datedRunFolders};
    for (const BatchItem& item : viewModel.queueItems())
        if (item.status == ProcessingStatus::pending || item.status == ProcessingStatus::failed)
            input.items.push_back(item);
    // Set on the copy, after the configuration was taken, so it replaces whatever pattern came
    // with it and leaves the view model's configuration alone.
    input.configuration.namingPattern = viewModel.namingPattern().value();
    return input;
}

} // namespace tessary::ui::output_preview
