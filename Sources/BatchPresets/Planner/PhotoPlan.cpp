/*
 * Lists what one photo item delivers. It first settles whether the item leads its exposure
 * bracket: other frames get a skip note and return before any entry is made. It then fixes the
 * index and total, by delivered photo when the job's brackets are known, and builds the names from
 * them.
 */
#include <filesystem>
#include <string>

#include "BatchPresets/Estavue/EstavueJob.h"
#include "BatchPresets/Estavue/EstavueOutputs.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Planner/PlanProjection.h"
#include "BatchPresets/Support/SameFile.h"
#include "ImageEngine/Photo/BracketMerger.h"

namespace fs = std::filesystem;

namespace tessary::planner {

void planPhoto(const EstavuePreset& preset, const ItemContext& context, ItemPlan& plan) {
    if (preset.mergeBrackets) {
        const auto bracket = context.bracket ? *context.bracket
                                             : BracketMerger::brackets(context.item.sourcePath, preset.supportedExtensions());
        // A bracket of one frame merges nothing and is planned as an ordinary photo.
        if (bracket.size() >= 2) {
            // The job's grouping decides the lead when present; otherwise it is the bracket's
            // first frame.
            const fs::path lead = context.photoBrackets ? context.photoBrackets->lead(bracket) : bracket.front();
            if (!sameFile(lead, context.item.sourcePath)) {
                plan.warnings.push_back("Skipped: merged into " + lead.filename().string() + "'s bracket");
                return;
            }
            plan.warnings.push_back("Merges " + std::to_string(bracket.size()) + " exposures into one photo");
        }
    }

    // The names the processing's writers use, relative to the output folder.
    // Numbered by delivered photo, as the run numbers them.
    std::int64_t index = context.index;
    std::int64_t total = context.total;
    if (context.photoBrackets)
        if (const auto number = context.photoBrackets->number(context.item.sourcePath)) {
            // With 4 items before this job, the second delivered photo is proposed number 6, even
            // if it is the third source file.
            index = context.numberAt(*number);
            total = context.itemsBefore() + context.photoBrackets->delivered();
        }
    const auto named = [&](estavue::OutputKind kind) {
        const auto file = estavue::outputFile(preset, kind, context.item, context.configuration, index, total);
        // Only the file name of the full path is kept and joined to the output's folder, which
        // makes the entry relative.
        return (fs::path(estavue::folderName(preset, kind)) / file.filename()).generic_string();
    };

    if (preset.exportPrintPackage) plan.entries.push_back(Entry::plain(named(estavue::OutputKind::print)));
    if (preset.exportWebPackage) plan.entries.push_back(Entry::plain(named(estavue::OutputKind::web)));
    if (preset.twilight) plan.entries.push_back(Entry::noted(named(estavue::OutputKind::twilight), "outdoor photos only"));
    if (preset.revealClip)
        plan.entries.push_back(Entry::descriptive("Reveal_Clips/ (a before/after video for each visibly changed photo)"));
    // Looks at the two sets only; a twilight or reveal line may still be listed.
    if (!preset.exportPrintPackage && !preset.exportWebPackage)
        plan.warnings.push_back("Both output sets are turned off");
}

} // namespace tessary::planner
