#include "BatchPresets/Codec/CodecSupport.h"

#include "AudioVideoEngine/Speech/Chapters.h"

#include <array>

namespace tessary {

using codec_detail::choice;
using settings_text::fractional;
using Standard = CastwellPreset::LoudnessStandard;
using Chapters = CastwellPreset::ChapterMode;

namespace {

// Texts that named the original platform's speech requirement name the model
// transcription needs here.
constexpr std::array<PresetSettingsCodec::Option, 30> castwellOptions{{
    {"show", "Podcast / show title"},
    {"host", "Host or artist name"},
    {"episode", "Episode number of the first file"},
    {"standard", "Loudness standard: apple | spotify | youtube | ebu | atsc | acx | custom"},
    {"lufs", "Custom target loudness, e.g. -19 for mono spoken word"},
    {"rumble", "Clean-up: 80 Hz rumble filter (true/false)"},
    {"hum", "Clean-up: hum removal off | auto | 50 | 60"},
    {"gate", "Clean-up: noise gate between phrases (true/false)"},
    {"leveler", "Clean-up: even out loud and quiet speakers (true/false)"},
    {"trimSilence", "Clean-up: cut dead air at the start and end (true/false)"},
    {"maxPause", "Clean-up: shorten pauses longer than this many seconds, 0 for off"},
    {"intro", "Path to intro music (empty for none)"},
    {"outro", "Path to outro music (empty for none)"},
    {"master", "Export the 24-bit WAV master (true/false)"},
    {"rss", "Export the RSS file (true/false)"},
    {"whisper", "Export the 16 kHz Whisper reference (true/false)"},
    {"transcript", "On-device transcript as .srt, .vtt and .txt (true/false, the English speech model (pocketsphinx))"},
    {"audiogram", "Export the audiogram video (true/false)"},
    {"captions", "Burn captions into the audiogram (true/false, the English speech model (pocketsphinx))"},
    {"aspect", "Audiogram shape: square | vertical | wide"},
    {"clip", "Audiogram clip: auto (liveliest part) | start | a start time like 12:30"},
    {"clipLength", "Audiogram length in seconds, 10-120"},
    {"fillers", "Cut um, uh and stuttered words (true/false, the English speech model (pocketsphinx))"},
    {"chapters", "Chapter markers: off | auto | manual"},
    {"chapterList", "Chapters for manual mode, e.g. \"0:00 Intro; 5:30 Interview\""},
    {"artwork", "Path to cover art (empty for none)"},
    {"showNotes",
     "Write show notes: summary, title ideas, timestamps (true/false, the English speech model (pocketsphinx))"},
    {"socialClips", "Vertical captioned clips of the best moments: 0-10 (the English speech model (pocketsphinx))"},
    {"socialClipSeconds", "About how long each social clip runs, 15-90"},
    {"reveal", "Also save a before/after clip: raw recording, then the finished episode (true/false)"},
}};

// The longest clip start the reader takes: a day covers any episode, and
// keeps the clock text and the pipeline's arithmetic well defined.
constexpr double longestClipStart = 86400;

std::string switchText(bool on) { return on ? "true" : "false"; }
std::string pathText(const std::optional<std::filesystem::path>& path) { return path ? path->string() : std::string(); }

} // namespace

std::span<const PresetSettingsCodec::Option> castwellOptionTable() { return castwellOptions; }

std::optional<ClipChoice> PresetSettingsCodec::clip(const std::string& value) {
    const std::string_view trimmed = settings_text::trimmedSpacesAndTabs(value);
    const std::string word = settings_text::asciiLowercased(trimmed);
    for (const char* text : {"start", "0", "0:00", "00:00"})
        if (word == text) return ClipChoice::start();
    for (const char* text : {"auto", "best", "liveliest"})
        if (word == text) return ClipChoice::automatic();
    const auto seconds = ChapterBuilder::seconds(trimmed);
    if (!seconds || !(*seconds >= 0 && *seconds <= longestClipStart)) return std::nullopt;
    return ClipChoice::at(*seconds);
}

std::string PresetSettingsCodec::clipText(const ClipChoice& choice) {
    switch (choice.kind()) {
    case ClipChoice::Kind::start: return "start";
    case ClipChoice::Kind::automatic: return "auto";
    case ClipChoice::Kind::at: break;
    }
    return ChapterBuilder::clock(choice.seconds(), false);
}

PresetSettingsCodec::Settings PresetSettingsCodec::encode(const CastwellPreset& p) {
    return {
        {"show", p.showTitle},
        {"host", p.hostName},
        {"episode", std::to_string(p.episodeNumber)},
        {"standard", std::string(p.loudnessStandard().rawValue())},
        {"lufs", fractional(p.targetLUFS)},
        {"rumble", switchText(p.cleanup.rumbleFilter)},
        {"hum", std::string(CleanupOptions::rawValue(p.cleanup.humRemoval))},
        {"gate", switchText(p.cleanup.noiseGate)},
        {"leveler", switchText(p.cleanup.leveler)},
        {"trimSilence", switchText(p.cleanup.trimSilence)},
        {"maxPause", fractional(p.cleanup.maxPauseSeconds)},
        {"intro", pathText(p.introURL)},
        {"outro", pathText(p.outroURL)},
        {"master", switchText(p.generateMaster)},
        {"rss", switchText(p.generateRSSMaster)},
        {"whisper", switchText(p.generateWhisperReference)},
        {"transcript", switchText(p.generateTranscripts)},
        {"audiogram", switchText(p.generateAudiogram)},
        {"captions", switchText(p.captionAudiogram)},
        {"aspect", std::string(p.audiogramAspect.key())},
        {"clip", clipText(p.audiogramClip)},
        {"clipLength", fractional(p.audiogramSeconds)},
        {"fillers", switchText(p.removeFillerWords)},
        {"chapters", std::string(p.chapterMode.rawValue())},
        {"chapterList", p.chapterList},
        {"artwork", pathText(p.artworkURL)},
        {"showNotes", switchText(p.generateShowNotes)},
        {"socialClips", std::to_string(p.socialClips)},
        {"socialClipSeconds", fractional(p.socialClipSeconds)},
        {"reveal", switchText(p.revealClip)},
    };
}

void PresetSettingsCodec::apply(const Settings& values, CastwellPreset& p, bool strict) {
    const bool standardGiven = values.contains("standard");
    codec_detail::applyPairs(codec_detail::ordered(values, "standard"), Vertical::castwell, strict,
                             [&](const std::string& key, const std::string& value) {
        if (key == "show") p.showTitle = value;
        else if (key == "host") p.hostName = value;
        else if (key == "episode") p.episodeNumber = static_cast<int>(wholeNumber(key, value, 0, 99999));
        else if (key == "standard")
            p.setLoudnessStandard(choice<Standard>(key, value,
                                                   {{"apple", Standard::applePodcasts}, {"spotify", Standard::spotify},
                                                    {"youtube", Standard::youtube}, {"ebu", Standard::ebuR128},
                                                    {"atsc", Standard::atsc}, {"acx", Standard::acx},
                                                    {"custom", Standard::custom}},
                                                   "apple, spotify, youtube, ebu, atsc, acx, custom"));
        else if (key == "lufs") {
            p.targetLUFS = number(key, value, -40, -5);
            // Without a standard, the level picks one (or custom).
            if (!standardGiven) {
                const auto standard = Standard::matching(p.targetLUFS);
                p.setLoudnessStandard(standard.value_or(Standard::custom));
            }
        } else if (key == "rumble") p.cleanup.rumbleFilter = boolean(key, value);
        else if (key == "hum") {
            // "50Hz" and "60 HZ"-less spellings: every "hz" is dropped before matching.
            std::string word = settings_text::asciiLowercased(value);
            for (std::size_t at; (at = word.find("hz")) != std::string::npos;) word.erase(at, 2);
            const auto mode = CleanupOptions::humMode(word);
            if (!mode) throw CodecError::invalidValue(key, value, "off, auto, 50 or 60");
            p.cleanup.humRemoval = *mode;
        } else if (key == "gate") p.cleanup.noiseGate = boolean(key, value);
        else if (key == "leveler") p.cleanup.leveler = boolean(key, value);
        else if (key == "trimSilence") p.cleanup.trimSilence = boolean(key, value);
        else if (key == "maxPause") p.cleanup.maxPauseSeconds = number(key, value, 0, 30);
        else if (key == "intro") p.introURL = fileURL(value);
        else if (key == "outro") p.outroURL = fileURL(value);
        else if (key == "master") p.generateMaster = boolean(key, value);
        else if (key == "rss") p.generateRSSMaster = boolean(key, value);
        else if (key == "whisper") p.generateWhisperReference = boolean(key, value);
        else if (key == "transcript") p.generateTranscripts = boolean(key, value);
        else if (key == "audiogram") p.generateAudiogram = boolean(key, value);
        else if (key == "captions") p.captionAudiogram = boolean(key, value);
        else if (key == "aspect") {
            const auto shape = AudiogramGenerator::AspectRatio::fromKey(value);
            if (!shape) throw CodecError::invalidValue(key, value, "square, vertical or wide");
            p.audiogramAspect = *shape;
        } else if (key == "clip") {
            const auto choice = clip(value);
            if (!choice) throw CodecError::invalidValue(key, value, "auto, start or a time like 12:30");
            p.audiogramClip = *choice;
        } else if (key == "clipLength") p.audiogramSeconds = number(key, value, 10, 120);
        else if (key == "fillers") p.removeFillerWords = boolean(key, value);
        else if (key == "chapters")
            p.chapterMode = choice<Chapters>(key, value,
                                             {{"off", Chapters::off}, {"auto", Chapters::automatic},
                                              {"manual", Chapters::manual}},
                                             "off, auto or manual");
        else if (key == "chapterList") p.chapterList = value;
        else if (key == "artwork") p.artworkURL = fileURL(value);
        else if (key == "showNotes") p.generateShowNotes = boolean(key, value);
        else if (key == "socialClips") p.socialClips = static_cast<int>(wholeNumber(key, value, 0, 10));
        else if (key == "socialClipSeconds") p.socialClipSeconds = number(key, value, 15, 90);
        else if (key == "reveal") p.revealClip = boolean(key, value);
        else return false;
        return true;
    });
}

} // namespace tessary
