#include <filesystem>
#include <string>

#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Planner/PlanProjection.h"
#include "BatchPresets/Planner/PlanSupport.h"
#include "ImageEngine/Photo/BracketMerger.h"

namespace tessary::planner {

void planPhoto(const EstavuePreset& preset, const ItemContext& context, ItemPlan& plan) {
    if (preset.mergeBrackets) {
        const auto bracket = BracketMerger::brackets(context.item.sourceURL, preset.supportedExtensions());
        if (bracket.size() >= 2) {
            if (!sameFile(bracket.front(), context.item.sourceURL)) {
                plan.warnings.push_back("Skipped: merged into " + bracket.front().filename().string() + "'s bracket");
                return;
            }
            plan.warnings.push_back("Merges " + std::to_string(bracket.size()) + " exposures into one photo");
        }
    }

    const auto named = [&](const char* size) {
        return context.resolve({{"address", preset.propertyAddress}, {"size", size}});
    };
    const bool patternHasSize = context.configuration.namingPattern.find("{size}") != std::string::npos;

    if (preset.exportPrintPackage) plan.entries.push_back(Entry::plain("Print_Package/" + named("Print") + ".jpg"));
    if (preset.exportWebPackage)
        plan.entries.push_back(
            Entry::plain(std::string(preset.portal().folderName()) + "/" + named("Web") + ".jpg"));
    if (preset.twilight)
        plan.entries.push_back(Entry::noted(
            "Twilight/" + named("Twilight") + (patternHasSize ? "" : "_Twilight") + ".jpg", "outdoor photos only"));
    if (preset.revealClip)
        plan.entries.push_back(Entry::descriptive("Reveal_Clips/ (a before/after video for each visibly changed photo)"));
    if (!preset.exportPrintPackage && !preset.exportWebPackage)
        plan.warnings.push_back("Both output sets are turned off");
}

} // namespace tessary::planner
