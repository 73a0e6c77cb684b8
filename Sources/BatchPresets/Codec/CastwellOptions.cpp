/*
 * Maps the podcast preset to and from text settings, one key per option. A single table describes
 * how each key is written and read, and the shared encode and apply walk that table. Most keys
 * reach one field, but the standard and the level depend on each other: a standard can set the
 * level, and a level given alone picks the standard. The table therefore names the standard as the
 * key to apply first, and the level's setter looks at the whole set of pairs. Clip positions and
 * hum modes have their own text conversions here.
 */
#include "BatchPresets/Codec/CodecSupport.h"

#include "AudioVideoEngine/Speech/Chapters.h"

namespace tessary {

using Standard = CastwellPreset::LoudnessStandard;
using Chapters = CastwellPreset::ChapterMode;

namespace {

// The longest clip start the reader takes: a day covers any episode, and
// keeps the clock text and the pipeline's arithmetic well defined.
constexpr double longestClipStart = 86400;

} // namespace

// Tries the fixed words first and a clock time after them. Words match in any ASCII case and with
// spaces or tabs around them, so " Best " gives the automatic clip. An empty result means the text
// was refused, which the "clip" key turns into an invalid-value error.
std::optional<ClipChoice> PresetSettingsCodec::clip(const std::string& value) {
    const std::string_view trimmed = settings_text::trimmedSpacesAndTabs(value);
    const std::string word = settings_text::asciiLowercased(trimmed);
    // These spellings of zero are caught before the time parser, so they select the start choice
    // itself and not a clip at second 0. Such a choice is later written back as "start".
    for (const char* text : {"start", "0", "0:00", "00:00"})
        if (word == text) return ClipChoice::start();
    for (const char* text : {"auto", "best", "liveliest"})
        if (word == text) return ClipChoice::automatic();
    const auto seconds = ChapterBuilder::seconds(trimmed);
    // The range test is written as a negated "inside" check so that NaN, which fails every
    // comparison, is refused too. Both ends count as inside: 86400 is taken and 86401 is not.
    if (!seconds || !(*seconds >= 0 && *seconds <= longestClipStart)) return std::nullopt;
    return ClipChoice::at(*seconds);
}

// Writes words that the reader above accepts, so a saved start or automatic choice comes back as
// the same kind. The aliases are not kept: a clip read from "liveliest" is written as "auto". A
// fixed position becomes clock text.
std::string PresetSettingsCodec::clipText(const ClipChoice& choice) {
    switch (choice.kind()) {
    case ClipChoice::Kind::start: return "start";
    case ClipChoice::Kind::automatic: return "auto";
    case ClipChoice::Kind::at: break;
    }
    return ChapterBuilder::clock(choice.seconds(), false);
}

namespace {

// "50Hz" and "60 HZ"-less spellings: every "hz" is dropped before matching.
std::optional<CleanupOptions::HumMode> humMode(const std::string& value) {
    std::string word = settings_text::asciiLowercased(value);
    // The search starts over after each removal, so a pair formed by joining the two sides goes as
    // well: "hhzz" becomes "hz" and then nothing. "50Hz" is lower-cased to "50hz" and ends as
    // "50".
    for (std::size_t at; (at = word.find("hz")) != std::string::npos;) word.erase(at, 2);
    return CleanupOptions::humMode(word);
}

// Without a "standard" key, the level picks one (or custom).
void setLevel(CastwellPreset& p, double level, const PresetSettingsCodec::Settings& given) {
    // The level is stored first because setting a matched standard may replace it with that
    // standard's exact value. With a standard fixed at -16, a given -16.04 lies within the 0.05
    // tolerance and ends as -16. Without a match the standard becomes custom and the given level
    // stays.
    p.targetLUFS = level;
    // The presence of the key decides, not its value. In lenient mode a refused standard still
    // stops the matching here, so the preset keeps its earlier standard next to the new level.
    if (given.contains("standard")) return;
    const auto standard = Standard::matching(p.targetLUFS);
    p.setLoudnessStandard(standard.value_or(Standard::custom));
}

// Texts that named the original platform's speech requirement name the model
// transcription needs here.
codec_detail::OptionTable<CastwellPreset> makeTable() {
    using Keys = codec_detail::Keys<CastwellPreset>;
    using codec_detail::Via;
    // Row order shapes the option listing, not the order of applying. The last entry makes
    // "standard" go first. By key order "lufs" would precede it, and a fixed standard would then
    // overwrite the level: with standard=spotify and lufs=-19, the -19 must land last to survive.
    // Keys must be unique, since lookup stops at the first match, and must be literals, since the
    // descriptors keep views of them. Ranges are checked on reading only; writing puts out
    // whatever the field holds. The accessors take auto& so that one lambda serves both const
    // reads and stores.
    return {
        {
            Keys::text("show", "Podcast / show title", [](auto& p) -> auto& { return p.showTitle; }),
            Keys::text("host", "Host or artist name", [](auto& p) -> auto& { return p.hostName; }),
            Keys::whole("episode", "Episode number of the first file", 0, 99999,
                        [](auto& p) -> auto& { return p.episodeNumber; }),
            // A standard with a fixed level sets the level too.
            Keys::choice<Standard>("standard",
                                   "Loudness standard: apple | spotify | youtube | ebu | atsc | acx | custom",
                                   {{"apple", Standard::applePodcasts}, {"spotify", Standard::spotify},
                                    {"youtube", Standard::youtube}, {"ebu", Standard::ebuR128},
                                    {"atsc", Standard::atsc}, {"acx", Standard::acx}, {"custom", Standard::custom}},
                                   Via{[](const CastwellPreset& p) { return p.loudnessStandard(); },
                                       [](CastwellPreset& p, Standard standard) { p.setLoudnessStandard(standard); }},
                                   "apple, spotify, youtube, ebu, atsc, acx, custom"),
            Keys::number("lufs", "Custom target loudness, e.g. -19 for mono spoken word", -40, -5,
                         Via{[](const CastwellPreset& p) { return p.targetLUFS; }, setLevel}),
            Keys::flag("rumble", "Clean-up: 80 Hz rumble filter (true/false)",
                       [](auto& p) -> auto& { return p.cleanup.rumbleFilter; }),
            Keys::custom("hum", "Clean-up: hum removal off | auto | 50 | 60", "off, auto, 50 or 60", humMode,
                         CleanupOptions::rawValue, [](auto& p) -> auto& { return p.cleanup.humRemoval; }),
            Keys::flag("gate", "Clean-up: noise gate between phrases (true/false)",
                       [](auto& p) -> auto& { return p.cleanup.noiseGate; }),
            Keys::flag("leveler", "Clean-up: even out loud and quiet speakers (true/false)",
                       [](auto& p) -> auto& { return p.cleanup.leveler; }),
            Keys::flag("trimSilence", "Clean-up: cut dead air at the start and end (true/false)",
                       [](auto& p) -> auto& { return p.cleanup.trimSilence; }),
            Keys::number("maxPause", "Clean-up: shorten pauses longer than this many seconds, 0 for off", 0, 30,
                         [](auto& p) -> auto& { return p.cleanup.maxPauseSeconds; }),
            Keys::file("intro", "Path to intro music (empty for none)", [](auto& p) -> auto& { return p.introPath; }),
            Keys::file("outro", "Path to outro music (empty for none)", [](auto& p) -> auto& { return p.outroPath; }),
            Keys::flag("master", "Export the 24-bit WAV master (true/false)",
                       [](auto& p) -> auto& { return p.generateMaster; }),
            Keys::flag("rss", "Export the RSS file (true/false)", [](auto& p) -> auto& { return p.generateRSSMaster; }),
            Keys::flag("whisper", "Export the 16 kHz Whisper reference (true/false)",
                       [](auto& p) -> auto& { return p.generateWhisperReference; }),
            Keys::flag("transcript",
                       "On-device transcript as .srt, .vtt and .txt (true/false, the English speech model (pocketsphinx))",
                       [](auto& p) -> auto& { return p.generateTranscripts; }),
            Keys::flag("audiogram", "Export the audiogram video (true/false)",
                       [](auto& p) -> auto& { return p.generateAudiogram; }),
            Keys::flag("captions",
                       "Burn captions into the audiogram (true/false, the English speech model (pocketsphinx))",
                       [](auto& p) -> auto& { return p.captionAudiogram; }),
            Keys::custom("aspect", "Audiogram shape: square | vertical | wide", "square, vertical or wide",
                         [](const std::string& value) { return AudiogramGenerator::AspectRatio::fromKey(value); },
                         [](AudiogramGenerator::AspectRatio shape) { return shape.key(); },
                         [](auto& p) -> auto& { return p.audiogramAspect; }),
            Keys::custom("clip", "Audiogram clip: auto (liveliest part) | start | a start time like 12:30",
                         "auto, start or a time like 12:30", PresetSettingsCodec::clip, PresetSettingsCodec::clipText,
                         [](auto& p) -> auto& { return p.audiogramClip; }),
            Keys::number("clipLength", "Audiogram length in seconds, 10-120", 10, 120,
                         [](auto& p) -> auto& { return p.audiogramSeconds; }),
            Keys::flag("fillers",
                       "Cut um, uh and stuttered words (true/false, the English speech model (pocketsphinx))",
                       [](auto& p) -> auto& { return p.removeFillerWords; }),
            Keys::choice<Chapters>("chapters", "Chapter markers: off | auto | manual",
                                   {{"off", Chapters::off},
                                    {"auto", Chapters::automatic},
                                    {"manual", Chapters::manual}},
                                   [](auto& p) -> auto& { return p.chapterMode; }),
            Keys::text("chapterList", "Chapters for manual mode, e.g. \"0:00 Intro; 5:30 Interview\"",
                       [](auto& p) -> auto& { return p.chapterList; }),
            Keys::file("artwork", "Path to cover art (empty for none)", [](auto& p) -> auto& { return p.artworkPath; }),
            Keys::flag("showNotes",
                       "Write show notes: summary, title ideas, timestamps (true/false, the English speech model "
                       "(pocketsphinx))",
                       [](auto& p) -> auto& { return p.generateShowNotes; }),
            Keys::whole("socialClips",
                        "Vertical captioned clips of the best moments: 0-10 (the English speech model (pocketsphinx))",
                        0, 10, [](auto& p) -> auto& { return p.socialClips; }),
            Keys::number("socialClipSeconds", "About how long each social clip runs, 15-90", 15, 90,
                         [](auto& p) -> auto& { return p.socialClipSeconds; }),
            Keys::flag("reveal",
                       "Also save a before/after clip: raw recording, then the finished episode (true/false)",
                       [](auto& p) -> auto& { return p.revealClip; }),
        },
        "standard",
    };
}

} // namespace

// Built on the first call and shared from then on. Initialisation of a local static is
// thread-safe, and building it on demand avoids depending on the order in which globals are set
// up.
const codec_detail::OptionTable<CastwellPreset>& castwellOptionTable() {
    static const codec_detail::OptionTable<CastwellPreset> table = makeTable();
    return table;
}

// Writes every key, defaults included, with an empty text for an absent file. Standard and level
// therefore always appear together, so applying the result keeps a custom standard with its level
// and does not match it again.
PresetSettingsCodec::Settings PresetSettingsCodec::encode(const CastwellPreset& preset) {
    return codec_detail::encode(castwellOptionTable(), preset);
}

// Fields whose keys are absent keep their values, apart from the link between level and standard.
// In strict mode the first bad pair throws while the pairs applied before it stay in the preset,
// so a caller that needs all or nothing should apply to a copy. Lenient mode skips a bad pair and
// goes on.
void PresetSettingsCodec::apply(const Settings& values, CastwellPreset& preset, bool strict) {
    codec_detail::apply(castwellOptionTable(), values, preset, strict);
}

} // namespace tessary
