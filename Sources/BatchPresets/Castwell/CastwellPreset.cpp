/*
 * Holds the rules of the Castwell preset: its loudness standards, chapter modes, cleanup defaults
 * and descriptive texts. The chosen standard and targetLUFS are set together, from the level in
 * the constructor or from the standard in setLoudnessStandard. loudnessTarget and effectiveCleanup
 * then derive the values to use, with ACX overriding what is stored. The processing itself is
 * handed to an engine entry point.
 */
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "Foundation/Support/EnumCases.h"

#include <cmath>

namespace tessary {

std::optional<CastwellPreset::LoudnessStandard> CastwellPreset::LoudnessStandard::fromRawValue(std::string_view rawValue) {
    return caseWithRawValue<LoudnessStandard>(rawValue);
}

// These texts differ from some enumerator names ("apple", "ebu"), so an enumerator can be renamed
// without changing them.
std::string_view CastwellPreset::LoudnessStandard::rawValue() const {
    switch (value_) {
    case applePodcasts: return "apple";
    case spotify: return "spotify";
    case youtube: return "youtube";
    case ebuR128: return "ebu";
    case atsc: return "atsc";
    case acx: return "acx";
    case custom: break;
    }
    return "custom";
}

std::string_view CastwellPreset::LoudnessStandard::displayName() const {
    switch (value_) {
    case applePodcasts: return "Apple Podcasts (-16 LUFS)";
    case spotify: return "Spotify (-14 LUFS)";
    case youtube: return "YouTube (-14 LUFS)";
    case ebuR128: return "Broadcast EBU R128 (-23 LUFS)";
    case atsc: return "Broadcast ATSC A/85 (-24 LKFS)";
    case acx: return "Audible / ACX audiobook";
    case custom: break;
    }
    return "Custom";
}

// None means the standard brings no single level: custom leaves it to targetLUFS, and ACX has its
// own target in loudnessTarget.
std::optional<double> CastwellPreset::LoudnessStandard::lufs() const {
    switch (value_) {
    case applePodcasts: return -16.0;
    case spotify:
    case youtube: return -14.0;
    case ebuR128: return -23.0;
    case atsc: return -24.0;
    case acx:
    case custom: break;
    }
    return std::nullopt;
}

// loudnessTarget repeats these peaks as literals, so a change here has to be made there as well.
double CastwellPreset::LoudnessStandard::truePeak() const {
    switch (value_) {
    case atsc: return -2.0;
    case acx: return -3.5;
    default: break;
    }
    return -1.0;
}

// Standards without a level are skipped, so a number can never select ACX. Spotify and YouTube
// share -14, and whichever comes first in allCases wins.
std::optional<CastwellPreset::LoudnessStandard> CastwellPreset::LoudnessStandard::matching(double lufs) {
    for (const Value value : allCases) {
        const auto level = LoudnessStandard(value).lufs();
        // The tolerance absorbs small rounding: -16.04 still matches Apple Podcasts, while -16.1
        // matches nothing.
        if (level && std::fabs(*level - lufs) < 0.05) return LoudnessStandard(value);
    }
    return std::nullopt;
}

std::optional<CastwellPreset::ChapterMode> CastwellPreset::ChapterMode::fromRawValue(std::string_view rawValue) {
    return caseWithRawValue<ChapterMode>(rawValue);
}

std::string_view CastwellPreset::ChapterMode::rawValue() const {
    switch (value_) {
    case off: return "off";
    case automatic: return "auto";
    case manual: break;
    }
    return "manual";
}

std::string_view CastwellPreset::ChapterMode::displayName() const {
    switch (value_) {
    case off: return "Off";
    case automatic: return "Automatic (from pauses)";
    case manual: break;
    }
    return "My list";
}

CleanupOptions CastwellPreset::defaultCleanup() {
    CleanupOptions options;
    options.rumbleFilter = true;
    options.humRemoval = CleanupOptions::HumMode::autoDetect;
    options.noiseGate = false;
    options.leveler = true;
    options.trimSilence = true;
    options.maxPauseSeconds = 0;
    options.roomToneSeconds = 0.3;
    return options;
}

CastwellPreset::CastwellPreset() = default;

// The standard is derived from the level: -23 gives ebuR128, while -20 matches none and becomes
// custom. ACX has to be chosen through setLoudnessStandard.
CastwellPreset::CastwellPreset(std::string showTitle_, std::string hostName_, int episodeNumber_, double targetLUFS_,
                               bool generateRSSMaster_, bool generateWhisperReference_, bool generateAudiogram_,
                               std::optional<std::filesystem::path> artworkPath_)
    : showTitle(std::move(showTitle_)),
      hostName(std::move(hostName_)),
      episodeNumber(episodeNumber_),
      targetLUFS(targetLUFS_),
      generateRSSMaster(generateRSSMaster_),
      generateWhisperReference(generateWhisperReference_),
      generateAudiogram(generateAudiogram_),
      artworkPath(std::move(artworkPath_)),
      loudnessStandard_(LoudnessStandard::matching(targetLUFS_).value_or(LoudnessStandard::custom)) {}

void CastwellPreset::setLoudnessStandard(LoudnessStandard standard) {
    loudnessStandard_ = standard;
    // ACX and custom have no level, so targetLUFS keeps its earlier value: going from Spotify to
    // ACX leaves it at -14.
    if (const auto level = standard.lufs()) targetLUFS = *level;
}

LoudnessTarget CastwellPreset::loudnessTarget() const {
    // ACX ignores targetLUFS, which may still hold the level of the standard chosen before.
    if (loudnessStandard_ == LoudnessStandard::acx) return LoudnessTarget{-20, -3.5, 11, true};
    // With ATSC chosen through setLoudnessStandard this gives -24 with a -2 peak; a custom -18
    // gives -18 with a -1 peak.
    return LoudnessTarget{targetLUFS, loudnessStandard_ == LoudnessStandard::atsc ? -2.0 : -1.0, 11, false};
}

// Works on a copy, so the stored room tone length is back in force once another standard replaces
// ACX.
CleanupOptions CastwellPreset::effectiveCleanup() const {
    CleanupOptions options = cleanup;
    if (loudnessStandard_ == LoudnessStandard::acx) options.roomToneSeconds = 1.0;
    return options;
}

namespace {
constexpr std::string_view kCastwellExtensions[] = {"wav", "aif", "aiff", "mp3", "m4a", "flac", "mov", "mp4", "caf"};
} // namespace

// The texts are a static constant, so the returned reference stays valid for the whole run. The
// default pattern may use only tokens the renamer can resolve; show, ep and title are supplied by
// baseFileName.
const PresetTexts& CastwellPreset::texts() {
    static constexpr PresetTexts kTexts{
        .id = presetID,
        .displayName = presetDisplayName,
        .verticalName = "Podcasting & Video Editing",
        .description =
            "Cleans up and loudness-matches episodes for Apple, Spotify, YouTube, broadcast or Audible (ACX), adds "
            "intro/outro music, tags the RSS file, and makes on-device transcripts and captioned audiograms.",
        .systemIconName = "waveform.badge.mic",
        .supportedExtensions = kCastwellExtensions,
        .defaultNamingPattern = "{show}_{ep:02}_{title}",
    };
    return kTexts;
}

std::vector<std::filesystem::path> CastwellPreset::process(const BatchItem& item, const ProcessingContext& context) {
    return engineEntryPoints().castwell(*this, item, context);
}

} // namespace tessary
