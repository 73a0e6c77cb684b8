#include "BatchPresets/Castwell/CastwellNaming.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "BatchCore/Engine/TokenRenamer.h"

namespace tessary::castwell {

int episodeNumber(const CastwellPreset& preset, std::int64_t itemIndex) {
    // Saturate rather than wrap: a huge preset number must not turn negative.
    const std::int64_t number = static_cast<std::int64_t>(preset.episodeNumber) + itemIndex - 1;
    return static_cast<int>(std::clamp<std::int64_t>(number, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

std::string baseFileName(const CastwellPreset& preset, const BatchItem& item, std::string_view namingPattern,
                         std::int64_t itemIndex, std::int64_t totalItems) {
    const std::map<std::string, std::string> variables{
        {"show", preset.showTitle},
        {"ep", std::to_string(episodeNumber(preset, itemIndex))},
        {"title", item.originalFileName},
    };
    return TokenRenamer::safeFileNameStem(
        TokenRenamer().resolve(namingPattern, item, itemIndex, totalItems, variables));
}

std::string episodeTitle(const BatchItem& item) {
    std::string title = item.originalFileName;
    std::replace(title.begin(), title.end(), '_', ' ');
    return title;
}

std::string episodeComment(const CastwellPreset& preset) {
    if (preset.loudnessStandard() == CastwellPreset::LoudnessStandard::acx)
        return "Exported with Castwell for Audible / ACX.";
    return fmt::format("Exported with Castwell. Loudness normalized to {:.0f} LUFS.", preset.targetLUFS);
}

} // namespace tessary::castwell
