/*
 * Turns a preset and a batch item into the names and tags of an episode. The item's position gives
 * the episode number, which goes into the base name, and that base name in turn prefixes the paths
 * a run claims. The functions keep no state, so the same arguments give the same names in a dry
 * run and a real one.
 */
#include "BatchPresets/Castwell/CastwellNaming.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "BatchCore/Engine/TokenRenamer.h"

namespace tessary::castwell {

// itemIndex counts from 1: with a preset number of 12, item 3 becomes 12 + 3 - 1 = 14.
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
    // The stem is made safe after the tokens are resolved, so characters brought in by the show
    // title or file name are covered too.
    return TokenRenamer::safeFileNameStem(
        TokenRenamer().resolve(namingPattern, item, itemIndex, totalItems, variables));
}

std::vector<std::filesystem::path> deliverableFiles(const CastwellPreset& preset, const std::filesystem::path& folder,
                                                    const std::string& baseName) {
    static constexpr std::string_view kSuffixes[] = {
        "_ACX_Check.txt",   "_RSS_192k.mp3",    "_RSS.m4a",        "_WhisperRef_16k.wav", "_Transcript.srt",
        "_Transcript.vtt",  "_Transcript.txt",  "_Chapters.json",  "_Chapters.txt",       "_Audiogram.mp4",
        "_BeforeAfter.mp4", "_ShowNotes.md",    "_Clips",          "_Clips.txt"};
    // The master's suffix depends on the loudness target, so it is computed while the others are
    // fixed.
    std::vector<std::filesystem::path> files{folder / (baseName + AudioVideoPipeline::masterSuffix(preset.loudnessTarget()))};
    for (const std::string_view suffix : kSuffixes) files.push_back(folder / (baseName + std::string(suffix)));
    return files;
}

std::string episodeTitle(const BatchItem& item) {
    std::string title = item.originalFileName;
    std::replace(title.begin(), title.end(), '_', ' ');
    return title;
}

std::string episodeComment(const CastwellPreset& preset) {
    // Tested first because targetLUFS does not describe an ACX episode, whose target is fixed in
    // loudnessTarget.
    if (preset.loudnessStandard() == CastwellPreset::LoudnessStandard::acx)
        return "Exported with Castwell for Audible / ACX.";
    return fmt::format("Exported with Castwell. Loudness normalized to {:.0f} LUFS.", preset.targetLUFS);
}

} // namespace tessary::castwell
