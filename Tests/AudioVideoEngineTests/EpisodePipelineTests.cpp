// The episode export's request, its frame (work folder, callbacks, loudness
// and transcription steps, ACX check, failures) and its audio stages (filler
// cuts, intro and outro music, master).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Podcast/EpisodeExport.h"
#include "AudioVideoEngineTests/EpisodeFixtures.h"
#include "AudioVideoEngineTests/StandInScripts.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using namespace tessary::testing::episode;
using tessary::testing::TemporaryDirectory;
using tessary::testing::readFile;
namespace fs = std::filesystem;

namespace {

// An empty search list leaves the runner with no FFmpeg to find, so results don't depend on what
// the machine has installed; that is why one test below expects the AAC fallback warning. With
// canTranscribe false the recogniser reports itself unavailable and its words are never asked for.
AudioVideoPipeline pipelineWith(std::vector<CaptionWord> words, bool canTranscribe = true) {
    return AudioVideoPipeline(FFmpegRunner(std::vector<fs::path>{}), std::make_shared<ScriptedRecognizer>(std::move(words), canTranscribe));
}

double durationOf(const fs::path& file) { return PCMStream::format(file).durationSeconds; }

} // namespace

// MARK: request and instance

TEST(EpisodeRequest, MasterSuffixFollowsTheTarget) {
    // The last member of each LoudnessTarget below is its ACX flag, which decides the suffix
    // before the level is looked at.
    struct Case {
        const char* name;
        LoudnessTarget target;
        const char* suffix;
    };
    // The level is rounded to one decimal and a zero decimal is dropped: -23.4 stays as it is,
    // -23.96 becomes -24.0 and then -24. Two rows share -16.0 and differ only in the flag, which
    // shows that ACX wins over the number.
    const Case cases[] = {
        {"minus 16", {-16.0, -1.5, 11, false}, "_Master_-16LUFS.wav"},
        {"a tenth kept", {-23.4, -1.0, 11, false}, "_Master_-23.4LUFS.wav"},
        {"half a unit is not the ATSC level", {-24.5, -2.0, 11, false}, "_Master_-24.5LUFS.wav"},
        {"finer than a tenth rounds to it", {-23.96, -1.0, 11, false}, "_Master_-24LUFS.wav"},
        {"minus sign kept below zero", {-0.4, -1.0, 11, false}, "_Master_-0.4LUFS.wav"},
        {"ACX whatever the level", {-16.0, -1.5, 11, true}, "_Master_ACX.wav"},
        {"the ACX preset", LoudnessTarget::audibleACX, "_Master_ACX.wav"},
    };
    for (const Case& c : cases) EXPECT_EQ(AudioVideoPipeline::masterSuffix(c.target), c.suffix) << c.name;
}

TEST(EpisodeRequest, InitializerDefaultsNeedNoTranscript) {
    // The paths need not exist: building a request does not require the source to be there.
    const auto request = quietRequest("/in/a.wav", "/out");
    EXPECT_EQ(request.cleanup, CleanupOptions::none());
    EXPECT_FALSE(request.introPath);
    EXPECT_FALSE(request.outroPath);
    EXPECT_EQ(request.audiogramSeconds, 45);
    EXPECT_EQ(request.socialClipSeconds, 40);
    EXPECT_EQ(request.audiogramClip, ClipChoice::start());
    EXPECT_EQ(request.chapters, ChapterSetting::off());
    EXPECT_EQ(request.audiogramAspect, AudiogramGenerator::AspectRatio::square);
    EXPECT_EQ(request.socialClips, 0);
    EXPECT_FALSE(request.generateTranscripts || request.captionAudiogram || request.removeFillers ||
                 request.generateShowNotes || request.revealClip);
    EXPECT_FALSE(request.needsTranscript());

    // The kind of choice counts in the comparison as well as the seconds, so a clip set by hand to
    // 0 s is not the same as the default start.
    EXPECT_NE(ClipChoice::at(0), ClipChoice::start());
    EXPECT_EQ(ClipChoice::at(12.5), ClipChoice::at(12.5));
    // Seconds compare as floating-point numbers, and NaN is unequal to itself, so two choices
    // holding NaN differ. Code that looks for a changed setting would see a change each time.
    EXPECT_NE(ClipChoice::at(std::nan("")), ClipChoice::at(std::nan("")));
    // The chapter text is compared exactly, letter case included.
    EXPECT_NE(ChapterSetting::manual("0:00 Intro"), ChapterSetting::manual("0:00 intro"));
}

TEST(EpisodeRequest, TranscriptLocaleIsTheUsersAtCreation) {
    const char* saved = std::getenv("LC_ALL");
    ::setenv("LC_ALL", "en_GB.UTF-8", 1);
    // The locale is read from the environment while the request is built, so each check needs a
    // new request made after the variables change.
    EXPECT_EQ(quietRequest("/a.wav", "/out").transcriptLocale, "en_GB.UTF-8");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    // POSIX ranks LC_ALL and LC_MESSAGES above LANG, so both are removed first; a value left in
    // either could hide the one under test.
    EXPECT_EQ(quietRequest("/a.wav", "/out").transcriptLocale, "de_DE.UTF-8");
    ::unsetenv("LANG");
    // With none of the three variables set, the locale falls back to the plain C locale, not to an
    // empty name.
    EXPECT_EQ(quietRequest("/a.wav", "/out").transcriptLocale, "C");
    if (saved) ::setenv("LC_ALL", saved, 1);
}

TEST(EpisodeRequest, EachTranscriptConsumerAloneNeedsTheTranscript) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; converting
        // each one fixes its auto parameter to the request type.
        void (*set)(MultiFormatExportRequest&);
        bool needs;
    };
    // Rows come in pairs where a switch depends on another one. Captions and an automatic clip
    // start need words only when an audiogram is made, automatic chapters need them while manual
    // ones do not, and a social clip count must be above zero, so -2 counts as none.
    const Case cases[] = {
        {"transcripts", [](auto& r) { r.generateTranscripts = true; }, true},
        {"captions with audiogram", [](auto& r) { r.generateAudiogram = r.captionAudiogram = true; }, true},
        {"captions without audiogram", [](auto& r) { r.captionAudiogram = true; }, false},
        {"filler removal", [](auto& r) { r.removeFillers = true; }, true},
        {"automatic chapters", [](auto& r) { r.chapters = ChapterSetting::automatic(); }, true},
        {"manual chapters", [](auto& r) { r.chapters = ChapterSetting::manual("0:00 A"); }, false},
        {"automatic audiogram start", [](auto& r) { r.generateAudiogram = true; r.audiogramClip = ClipChoice::automatic(); }, true},
        {"automatic start without audiogram", [](auto& r) { r.audiogramClip = ClipChoice::automatic(); }, false},
        {"show notes", [](auto& r) { r.generateShowNotes = true; }, true},
        {"one social clip", [](auto& r) { r.socialClips = 1; }, true},
        {"negative social clips", [](auto& r) { r.socialClips = -2; }, false},
        {"before/after clip", [](auto& r) { r.revealClip = true; }, false},
    };
    for (const Case& c : cases) {
        // A fresh request for each row keeps a switch from an earlier row from making a later one
        // pass.
        auto request = quietRequest("/a.wav", "/out");
        c.set(request);
        EXPECT_EQ(request.needsTranscript(), c.needs) << c.name;
    }
}

TEST(EpisodeRequest, ProducesMP3FollowsTheSearchListAtEveryRead) {
    TemporaryDirectory dir;
    // The search list holds the path of the program itself, not of its folder, and nothing exists
    // there yet.
    const AudioVideoPipeline pipeline(FFmpegRunner(std::vector<fs::path>{dir / "bin" / "ffmpeg"}));
    EXPECT_FALSE(pipeline.producesMP3());
    tessary::testing::writeScript(dir, "bin/ffmpeg", "exit 0\n");
    // The same const pipeline now answers differently, so the search must run at each call.
    // Caching the first answer would break this, and a user who installs FFmpeg would have to
    // restart.
    EXPECT_TRUE(pipeline.producesMP3());
    // Compares addresses: the shared pipeline is one object, not a new one for each call.
    EXPECT_EQ(&AudioVideoPipeline::shared(), &AudioVideoPipeline::shared());
}

// MARK: frame

TEST(EpisodeFrame, MinimalRequestReportsStartAndEndAndLeavesNoWorkFolder) {
    TemporaryDirectory dir;
    // Must be constructed before the export runs, because it redirects TMPDIR, and must live until
    // the last check, because its folder goes with it.
    const WorkFolderWatch watch;
    const fs::path source = writeSpeech(dir / "interview.wav", 4.0);
    Recorder recorder;
    std::vector<fs::path> seenWorkFolders;
    unsigned seenMode = 0;
    // The work folder exists only while the export runs, so it has to be looked at from inside a
    // callback. This handler does what the recorder's own would do and also inspects the folder.
    const auto onProgress = [&](double fraction, const std::string& text) {
        recorder.progress.emplace_back(fraction, text);
        // Only the first sighting is kept, so the name and mode are those at the earliest progress
        // report, before the later steps could change them.
        if (seenWorkFolders.empty()) {
            seenWorkFolders = watch.workFolders();
            if (!seenWorkFolders.empty()) seenMode = modeOf(seenWorkFolders.front());
        }
    };
    const fs::path destination = dir / "out" / "nested";

    // With all switches off no file is delivered, yet loudness is still measured, which gives the
    // first progress text and the log line checked below.
    const auto outputs = pipelineWith({}).processMultiFormat(quietRequest(source, destination), onProgress, recorder.onLog());

    EXPECT_TRUE(outputs.empty());
    EXPECT_TRUE(fs::is_directory(destination)) << "made with its parents";
    EXPECT_TRUE(fs::is_empty(destination));
    // The whole list is compared, so an extra, missing or reordered report fails the test. Steps
    // that are switched off must stay silent.
    const std::vector<std::pair<double, std::string>> expected{{0.05, "Measuring loudness (ITU-R BS.1770)..."},
                                                               {1.0, "Export complete."}};
    EXPECT_EQ(recorder.progress, expected);
    ASSERT_EQ(seenWorkFolders.size(), 1u);
    // The name must be the prefix followed by an upper-case UUID in groups of 8, 4, 4, 4 and 12
    // hex digits. The watch finds folders by the same prefix, so changing it here alone would not
    // be enough.
    EXPECT_TRUE(std::regex_match(seenWorkFolders.front().filename().string(),
                                 std::regex("Castwell-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    // Mode 0700 gives access to the owner alone; the recording's intermediate audio sits in this
    // folder.
    EXPECT_EQ(seenMode, 0700u) << "the work folder is private";
    EXPECT_TRUE(watch.workFolders().empty());

    ASSERT_EQ(recorder.log.size(), 1u);
    // The result must read -16 point something, with an explicit sign on the gain. The limiter
    // part is optional because it appears only when the limiter did noticeable work.
    EXPECT_TRUE(std::regex_match(recorder.log[0], std::regex(R"(interview\.wav: -?\d+\.\d LUFS -> -16\.\d LUFS )"
                                                             R"(\(gain [+-]\d+\.\d dB, true peak -?\d+\.\d dBTP(, limiter -\d+\.\d dB)?\))")))
        << recorder.log[0];

    // Without callbacks the export runs just the same.
    EXPECT_TRUE(pipelineWith({}).processMultiFormat(quietRequest(source, destination)).empty());
}

TEST(EpisodeFrame, CleanupChangesTheFirstProgressTextAndAddsACleanupLine) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 4.0);
    struct Case {
        const char* name;
        CleanupOptions cleanup;
        const char* progress;
        const char* cleanupPrefix; // nullptr: no clean-up line
    };
    // Room tone on its own counts as clean-up for the progress text but adds nothing to the
    // clean-up line, so that line is absent in its row.
    CleanupOptions roomTone;
    roomTone.roomToneSeconds = 0.5;
    CleanupOptions filters;
    filters.rumbleFilter = true;
    filters.noiseGate = true;
    const Case cases[] = {
        {"none", CleanupOptions::none(), "Measuring loudness (ITU-R BS.1770)...", nullptr},
        {"room tone alone", roomTone, "Analysing and cleaning up audio...", nullptr},
        {"rumble and gate", filters, "Analysing and cleaning up audio...", "Clean-up: rumble filter, noise gate"},
    };
    for (const Case& c : cases) {
        auto request = quietRequest(source, dir / "out");
        request.cleanup = c.cleanup;
        Recorder recorder;
        pipelineWith({}).processMultiFormat(request, recorder.onProgress(), recorder.onLog());
        ASSERT_FALSE(recorder.progress.empty()) << c.name;
        // The fraction stays at 0.05 whichever text is shown; only the wording depends on the
        // clean-up options.
        EXPECT_EQ(recorder.progress.front(), std::make_pair(0.05, std::string(c.progress))) << c.name;
        const auto lines = recorder.linesStarting("Clean-up: ");
        if (c.cleanupPrefix == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            // Only the start is compared, since further pieces, such as silence that was cut, may
            // follow depending on the audio.
            EXPECT_EQ(lines[0].rfind(c.cleanupPrefix, 0), 0u) << lines[0];
        }
    }
}

TEST(EpisodeFrame, ACXTargetLogsLevelsAndWritesTheCheckAfterTheMaster) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "book.wav", 5.0, 44100);
    // Both rounds write to the same folder. In the second the master from the first is still on
    // disk, but the returned list must name only what this export made.
    for (const bool master : {true, false}) {
        auto request = quietRequest(source, dir / "out", LoudnessTarget::audibleACX);
        request.generateMaster = master;
        Recorder recorder;
        const auto outputs = pipelineWith({}).processMultiFormat(request, recorder.onProgress(), recorder.onLog());

        // Order matters: the master comes first and the check after it, and the check is written
        // even when no master was asked for.
        std::vector<fs::path> expected;
        if (master) expected.push_back(dir / "out" / "Ep1_Master_ACX.wav");
        expected.push_back(dir / "out" / "Ep1_ACX_Check.txt");
        EXPECT_EQ(outputs, expected);
        EXPECT_EQ(readFile(dir / "out" / "Ep1_ACX_Check.txt").empty(), false);
        ASSERT_FALSE(recorder.log.empty());
        // An ACX export reports RMS, peak and noise floor in place of LUFS and gain. The noise
        // floor may have more than one decimal here, unlike the other figures.
        EXPECT_TRUE(std::regex_match(recorder.log[0], std::regex(R"(book\.wav: RMS -?\d+\.\d dB -> -?\d+\.\d dB, peak -?\d+\.\d dB, noise floor -?\d+\.\d+ dB)")))
            << recorder.log[0];
        const auto acx = recorder.linesStarting("ACX check: ");
        ASSERT_EQ(acx.size(), 1u);
        // Either verdict is accepted, because the test fixes the wording of the line and not
        // whether the generated speech meets the limits.
        EXPECT_TRUE(acx[0] == "ACX check: passes" || acx[0] == "ACX check: does not pass yet, see Ep1_ACX_Check.txt") << acx[0];
    }
}

TEST(EpisodeFrame, TranscriptionIsSkippedWithALineAndTheExportGoesOn) {
    TemporaryDirectory dir;
    const WorkFolderWatch watch;
    const fs::path source = writeSpeech(dir / "a.wav", 4.0);
    const std::string unavailable = "Transcript skipped: on-device transcription needs the English speech model (pocketsphinx).";
    struct Case {
        const char* name;
        bool needed;
        bool available;
        std::vector<CaptionWord> words;
        std::vector<std::string> expectedSkips;
        bool transcribing;
    };
    // The first row shows that a missing recogniser is not mentioned when no step needs words. The
    // third reports progress and then a skip, since an empty word list makes the recogniser return
    // no results; the second never gets as far as the progress text.
    const Case cases[] = {
        {"not needed, recogniser missing", false, false, {}, {}, false},
        {"needed, recogniser missing", true, false, {}, {unavailable}, false},
        {"needed, nothing recognised", true, true, {}, {"Transcript skipped: No speech was recognised."}, true},
        {"needed, words found", true, true, {{"hello", 0.5, 0.9}}, {}, true},
    };
    for (const Case& c : cases) {
        auto request = quietRequest(source, dir / "out");
        // Filler removal is used as the switch that needs the transcript because it writes no file
        // of its own, so the master stays the only output in each row.
        request.removeFillers = c.needed;
        request.generateMaster = true;
        Recorder recorder;
        const auto outputs = pipelineWith(c.words, c.available).processMultiFormat(request, recorder.onProgress(), recorder.onLog());
        EXPECT_EQ(recorder.linesStarting("Transcript skipped"), c.expectedSkips) << c.name;
        EXPECT_EQ(recorder.reported("Transcribing on this computer..."), c.transcribing) << c.name;
        EXPECT_EQ(outputs.size(), 1u) << c.name << ": the export goes on to the master";
        EXPECT_EQ(recorder.progress.back().second, "Export complete.") << c.name;
        EXPECT_TRUE(watch.workFolders().empty()) << c.name;
    }
}

// Knows English alone, as the installed model does.
class EnglishOnlyRecognizer : public ScriptedRecognizer {
public:
    using ScriptedRecognizer::ScriptedRecognizer;
    // Cuts the identifier at the first of _ - . or @ and looks at what is left: en_GB.UTF-8 gives
    // en and is accepted, fr_FR gives fr and is refused. A name without any of these characters is
    // taken whole, as C is.
    std::optional<std::string> supportedLocale(std::string_view identifier) const override {
        const std::string_view language = identifier.substr(0, identifier.find_first_of("_-.@"));
        if (language.empty() || language == "C" || language == "en") return std::string("en-US");
        return std::nullopt;
    }
    // Throws for anything but the resolved name, so the test fails if the export passes on the
    // request's raw locale, even en_GB, instead of en-US.
    std::vector<SpeechResult> recognize(const fs::path& file, const std::string& locale) const override {
        if (locale != "en-US") throw std::runtime_error("only US English");
        return ScriptedRecognizer::recognize(file, locale);
    }
};

TEST(EpisodeFrame, AnyLocaleIsTranscribedWithTheEnglishModelAndSaysSo) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 4.0);
    const std::string english = "Transcribing with the English speech model (pocketsphinx)";
    struct Case {
        const char* locale;
        std::string line;
    };
    // A locale in another language is named in the line so the user knows which model was used;
    // British English and the C locale get the plain line, since the model serves them.
    const Case cases[] = {
        {"de_DE.UTF-8", english + ", the only one installed; the locale de_DE.UTF-8 has none of its own"},
        {"fr_FR", english + ", the only one installed; the locale fr_FR has none of its own"},
        {"en_GB.UTF-8", english},
        {"C", english},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        auto request = quietRequest(source, dir / "out");
        request.generateTranscripts = true;
        request.transcriptLocale = c.locale;
        Recorder recorder;
        // Built by hand because pipelineWith always installs the recogniser that accepts any
        // locale, which would hide the fallback.
        const AudioVideoPipeline pipeline(FFmpegRunner(std::vector<fs::path>{}),
                                          std::make_shared<EnglishOnlyRecognizer>(std::vector<CaptionWord>{{"hello", 0.5, 0.9}, {"there.", 1.0, 1.5}}));
        const auto outputs = pipeline.processMultiFormat(request, {}, recorder.onLog());
        // Exactly one such line is expected, so saying it again later in the export would fail.
        EXPECT_EQ(recorder.linesStarting("Transcribing with"), std::vector<std::string>{c.line});
        EXPECT_TRUE(recorder.linesStarting("Transcript skipped").empty());
        ASSERT_EQ(outputs.size(), 3u);
        // The two recognised words are joined by a single space, with the full stop that belongs
        // to the second.
        EXPECT_NE(readFile(dir / "out" / "Ep1_Transcript.txt").find("hello there."), std::string::npos);
    }
}

TEST(EpisodeFrame, WhatIsNotMadeOrNotUsedIsWarnedAboutApart) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 4.0);
    // The gone folder is never created, so both the music and the cover are missing in each row.
    const fs::path intro = dir / "gone" / "intro.wav";
    const fs::path cover = dir / "gone" / "cover.png";
    struct Case {
        const char* name;
        bool canTranscribe;
        std::vector<std::string> warnings;
    };
    const std::string noModel = "Transcript skipped: on-device transcription needs the English speech model (pocketsphinx).";
    // The order of the warnings is the order of the steps: cover, transcript, intro music,
    // chapters, RSS master, show notes, clips. In the second row two words ending at 1.5 s are
    // enough for chapters and show notes to go without a warning, but not for clips.
    const Case cases[] = {
        {"no transcript",
         false,
         {"Cover image not found: " + cover.string(), noModel, "Intro music not found: " + intro.string(),
          "Chapters skipped: automatic chapters need the transcript",
          "RSS master written as AAC (.m4a). Install FFmpeg (sudo apt install ffmpeg) to get MP3 instead.",
          "Show notes skipped: they need the transcript", "Social clips skipped: they need the transcript"}},
        {"a transcript too short for clips",
         true,
         {"Cover image not found: " + cover.string(), "Intro music not found: " + intro.string(),
          "RSS master written as AAC (.m4a). Install FFmpeg (sudo apt install ffmpeg) to get MP3 instead.",
          "Social clips: the episode is too short to cut clips from"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = quietRequest(source, dir / "out");
        request.introPath = intro;
        request.metadata.artworkPath = cover;
        request.chapters = ChapterSetting::automatic();
        request.generateRSSMaster = true;
        request.generateShowNotes = true;
        request.socialClips = 2;
        Recorder recorder;
        pipelineWith({{"hello", 0.5, 0.9}, {"there.", 1.0, 1.5}}, c.canTranscribe)
            .processMultiFormat(request, {}, recorder.onLog(), recorder.onWarning());
        // Compared as whole lists, so a step that warns twice or out of turn fails.
        EXPECT_EQ(recorder.warnings, c.warnings);
        // Warnings are a subset of the log: a caller that listens only to the log still learns of
        // each one.
        for (const std::string& warning : recorder.warnings) EXPECT_TRUE(recorder.logged(warning)) << "logged too";
    }
}

// What the producer should hear of the recording itself is a warning, once,
// without the detailed log: clipping, and hum taken out.
TEST(EpisodeFrame, ClippingAndHumRemovalAreWarnedOnce) {
    TemporaryDirectory dir;
    const auto speech = tessary::testing::loudness::speechLike(44100, 1, 6.0);
    auto clipped = speech; // tone bursts driven three times past full scale
    for (std::size_t i = 0; i < clipped.size(); ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        // The tone sounds for the first 0.4 s of each second with an amplitude of 3. Such a sine
        // lies beyond full scale for about 78% of its cycle, so after clamping about 0.4 x 0.78,
        // or 31%, of all samples sit at full scale.
        const double burst = std::fmod(t, 1.0) < 0.4 ? 3.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t) : 0.0;
        clipped[i] = std::clamp(static_cast<float>(0.3 * speech[i] + burst), -1.0f, 1.0f);
    }
    auto hotPeaks = speech; // lone full-scale samples: loud, not clipped
    // One sample every half second reaches 1.0. Detection must look for more than the peak value,
    // or this recording would be reported as clipped.
    for (std::size_t i = 0; i < hotPeaks.size(); i += 22050) hotPeaks[i] = 1.0f;
    struct Case {
        const char* name;
        std::vector<float> samples;
        CleanupOptions::HumMode hum;
        std::vector<std::string> warningsStarting;
    };
    // No hum is mixed into the last recording: choosing 60 Hz removal outright is enough for the
    // warning. The first two rows expect silence on both subjects.
    const Case cases[] = {
        {"clean.wav", speech, CleanupOptions::HumMode::off, {}},
        {"hot.wav", hotPeaks, CleanupOptions::HumMode::off, {}},
        {"clipped.wav", clipped, CleanupOptions::HumMode::off, {"clipped.wav clips: "}},
        {"humming.wav", speech, CleanupOptions::HumMode::hz60, {"humming.wav: 60 Hz mains hum removed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeWAV(dir / c.name, 44100, 1, c.samples);
        auto request = quietRequest(dir / c.name, dir / "out");
        request.cleanup.humRemoval = c.hum;
        Recorder recorder;
        pipelineWith({}).processMultiFormat(request, {}, {}, recorder.onWarning());
        // Keeps only warnings about clipping or hum and shortens each to the length of the
        // expected start, since the figures after it vary. A row that expects none keeps the full
        // text, so an unexpected warning shows up whole. A repeated warning makes the lists differ
        // in length.
        std::vector<std::string> starts;
        for (const std::string& warning : recorder.warnings)
            if (warning.find(" clips: ") != std::string::npos || warning.find(" hum removed") != std::string::npos)
                starts.push_back(warning.substr(0, c.warningsStarting.empty() ? warning.size()
                                                                         : std::min(warning.size(), c.warningsStarting[0].size())));
        EXPECT_EQ(starts, c.warningsStarting) << fmt::format("{}", fmt::join(recorder.warnings, " | "));
    }
    // The figure given is the share of samples held at full scale.
    Recorder recorder;
    // Reads the clipped file that the loop above left in the folder, so this must come after it.
    pipelineWith({}).processMultiFormat(quietRequest(dir / "clipped.wav", dir / "out"), {}, {}, recorder.onWarning());
    ASSERT_EQ(recorder.warnings.size(), 1u);
    // Accepts 25.0 to 39.9%, a band around the 31% worked out for the tone bursts, because the
    // speech mixed under them shifts the share a little.
    EXPECT_TRUE(std::regex_search(recorder.warnings[0], std::regex("clips: (2[5-9]|3[0-9])\\.[0-9]% of its samples are held at "
                                                                    "full scale \\(true peak \\+[0-9.]+ dBTP\\)")))
        << recorder.warnings[0];
}

TEST(EpisodeFrame, DebugWordsDumpListsTheTranscript) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 4.0);
    ::setenv("TESSARY_DEBUG_WORDS", "", 1);
    Recorder withWords;
    auto request = quietRequest(source, dir / "out");
    request.generateTranscripts = true;
    // The end time 0.904 is there to show rounding to two decimals: the dump prints 0.90.
    pipelineWith({{"hello", 0.5, 0.904}, {"there.", 1.0, 1.5}}).processMultiFormat(request, {}, withWords.onLog());
    Recorder withoutWords;
    pipelineWith({}).processMultiFormat(quietRequest(source, dir / "out"), {}, withoutWords.onLog());
    ::unsetenv("TESSARY_DEBUG_WORDS");
    Recorder unset;
    // Runs after the variable is removed, in the same process, so the export has to look it up
    // each time rather than once at start-up.
    pipelineWith({}).processMultiFormat(quietRequest(source, dir / "out"), {}, unset.onLog());

    EXPECT_TRUE(withWords.logged("Words: hello[0.50-0.90] there.[1.00-1.50]"));
    // The dump is written even when the request needs no transcript. The whole line is compared,
    // so the trailing space after the colon counts.
    EXPECT_TRUE(withoutWords.logged("Words: "));
    EXPECT_TRUE(unset.linesStarting("Words:").empty());
}

TEST(EpisodeFrame, FailuresEndTheExportWithTheStepsErrorAndRemoveTheWorkFolder) {
    TemporaryDirectory dir;
    const WorkFolderWatch watch;
    const fs::path speech = writeSpeech(dir / "a.wav", 4.0);
    // The name promises audio and the content is plain text, so the failure comes from reading the
    // file and not from looking for it.
    const fs::path notAudio = dir.write("notes.wav", "this is not audio");
    // An ordinary file, used below as the parent of a destination; a folder cannot be made beneath
    // it.
    const fs::path aFile = dir.write("occupied", "x");

    // No audio track: the normaliser's error; the destination exists already.
    try {
        pipelineWith({}).processMultiFormat(quietRequest(notAudio, dir / "out1"));
        ADD_FAILURE() << "no error";
    } catch (const PCMStream::StreamError& error) {
        // The message must name the file, since that is what tells the user which recording was at
        // fault.
        EXPECT_NE(std::string(error.what()).find("notes.wav"), std::string::npos) << error.what();
    }
    // The destination is made before the source is read, so it remains after the failure; only the
    // work folder is taken away.
    EXPECT_TRUE(fs::is_directory(dir / "out1"));
    EXPECT_TRUE(watch.workFolders().empty());

    // The destination cannot be made.
    EXPECT_THROW(pipelineWith({}).processMultiFormat(quietRequest(speech, aFile / "out")), fs::filesystem_error);
    EXPECT_TRUE(watch.workFolders().empty());

    // The master's name is taken by a folder: the copy fails after the work began.
    fs::create_directories(dir / "out3" / "Ep1_Master_-16LUFS.wav" / "inside");
    // The folder created above has the very name that the -16 LUFS master would get and is not
    // empty, so a file cannot take its place.
    auto request = quietRequest(speech, dir / "out3");
    request.generateMaster = true;
    EXPECT_THROW(pipelineWith({}).processMultiFormat(request), fs::filesystem_error);
    EXPECT_TRUE(watch.workFolders().empty());
    // A failed copy must leave what was already there untouched, including the contents of the
    // folder.
    EXPECT_TRUE(fs::is_directory(dir / "out3" / "Ep1_Master_-16LUFS.wav" / "inside"));
}

// MARK: filler cuts, music, master

TEST(EpisodeAudio, FillerWordsAreCutAndCountedMostFirst) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 8.0);
    // The fillers last 0.6, 0.4 and 0.6 s, 1.6 s in all, while the other words lie between them
    // and must survive.
    const std::vector<CaptionWord> words{{"so", 0.2, 0.5},     {"um", 0.6, 1.2},     {"we", 1.3, 1.5},
                                         {"talked", 1.6, 2.0}, {"uh", 2.5, 2.9},     {"about", 3.0, 3.4},
                                         {"um", 3.5, 4.1},     {"music.", 4.2, 4.8}};
    auto request = quietRequest(source, dir / "out");
    request.removeFillers = true;
    request.generateMaster = true;
    Recorder recorder;
    const auto outputs = pipelineWith(words).processMultiFormat(request, recorder.onProgress(), recorder.onLog());

    const auto lines = recorder.linesStarting("Filler words: ");
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    // The larger count comes first, so two um precede one uh. The saved time is captured to be
    // checked against the length of the master.
    ASSERT_TRUE(std::regex_match(lines[0], match, std::regex(R"(Filler words: removed 3 \(2 x um, 1 x uh\), (\d+\.\d) s shorter)")))
        << lines[0];
    const double shorter = std::stod(match[1]);
    // Only a lower limit is set, since the cuts need not match the 1.6 s of filler words exactly.
    EXPECT_GT(shorter, 1.0);
    EXPECT_TRUE(recorder.reported("Removing filler words..."));
    ASSERT_EQ(outputs.size(), 1u);
    // The log gives the saving to a tenth of a second, so it can be off by 0.05 s on its own; the
    // 0.06 s tolerance has to cover that rounding.
    EXPECT_NEAR(durationOf(outputs[0]), 8.0 - shorter, 0.06) << "the master is the cut speech";

    // Nothing to cut: one line, no progress.
    Recorder clean;
    // Uses the same request with words that hold no filler, so any difference comes from the
    // transcript alone.
    pipelineWith({{"so", 0.2, 0.5}, {"we", 1.3, 1.5}}).processMultiFormat(request, clean.onProgress(), clean.onLog());
    EXPECT_EQ(clean.linesStarting("Filler words: "), std::vector<std::string>{"Filler words: none found"});
    EXPECT_FALSE(clean.reported("Removing filler words..."));

    // No transcript words: no filler line at all.
    Recorder none;
    // Here the recogniser is unavailable, which is not the same as finding no filler: claiming
    // none were found would be untrue without a transcript.
    pipelineWith({}, false).processMultiFormat(request, none.onProgress(), none.onLog());
    EXPECT_TRUE(none.linesStarting("Filler words").empty());
}

TEST(EpisodeAudio, IntroAndOutroAreJoinedAroundTheSpeechAtItsFormat) {
    TemporaryDirectory dir;
    // Speech and music differ in rate and channels on purpose, so the join has to convert the
    // music: the master must come out at 48000 Hz mono like the speech.
    const fs::path source = writeSpeech(dir / "a.wav", 6.0, 48000, 1);
    const fs::path intro = writeTone(dir / "intro.wav", 2.0, 440, 22050, 2);
    const fs::path outro = writeTone(dir / "outro.wav", 3.0, 660, 44100, 2);
    const fs::path missing = dir / "gone" / "music.wav";
    struct Case {
        const char* name;
        std::optional<fs::path> intro, outro;
        double expectedSeconds;
        std::vector<std::string> notFound;
    };
    // Lengths simply add up, with no overlap between the parts: 6 + 2 = 8, 6 + 3 = 9 and 2 + 6 + 3
    // = 11 s. Missing music leaves the 6 s of speech and one line for each absent file.
    const Case cases[] = {
        {"intro only", intro, std::nullopt, 8.0, {}},
        {"outro only", std::nullopt, outro, 9.0, {}},
        {"both", intro, outro, 11.0, {}},
        {"neither exists", missing, missing, 6.0,
         {"Intro music not found: " + missing.string(), "Outro music not found: " + missing.string()}},
    };
    for (const Case& c : cases) {
        auto request = quietRequest(source, dir / "out");
        request.generateMaster = true;
        request.introPath = c.intro;
        request.outroPath = c.outro;
        Recorder recorder;
        const auto outputs = pipelineWith({}).processMultiFormat(request, recorder.onProgress(), recorder.onLog());
        ASSERT_EQ(outputs.size(), 1u) << c.name;
        const PCMStream::Format format = PCMStream::format(outputs[0]);
        EXPECT_NEAR(format.durationSeconds, c.expectedSeconds, 0.05) << c.name;
        EXPECT_EQ(format.sampleRate, 48000) << c.name;
        EXPECT_EQ(format.channels, 1) << c.name;
        // The step is announced whenever a music path was given, even if neither file turns out to
        // exist.
        EXPECT_TRUE(recorder.reported("Adding intro / outro music...")) << c.name;
        std::vector<std::string> notFound;
        for (const std::string& line : recorder.log)
            if (line.find(" music not found: ") != std::string::npos) notFound.push_back(line);
        EXPECT_EQ(notFound, c.notFound) << c.name;
    }
}

TEST(EpisodeAudio, MusicReachesTheEpisodeLoudnessAndAnACXEpisodeUsesMinus20) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 6.0, 44100, 1);
    const fs::path intro = writeTone(dir / "intro.wav", 4.0, 440, 44100, 1);
    for (const LoudnessTarget& target : {LoudnessTarget::stereoPodcast, LoudnessTarget::audibleACX}) {
        auto request = quietRequest(source, dir / "out", target);
        request.generateMaster = true;
        request.introPath = intro;
        const auto outputs = pipelineWith({}).processMultiFormat(request);
        ASSERT_FALSE(outputs.empty());
        // The master is first in the list for both targets; with ACX the check report follows it.
        EXPECT_EQ(outputs[0].filename(), "Ep1" + AudioVideoPipeline::masterSuffix(target));
        const fs::path introPart = dir / "intro-part.wav";
        // The excerpt lies within the 4 s intro, so no speech enters the measurement.
        LoudnessNormalizer().excerpt(outputs[0], introPart, 0.5, 3.0);
        // Music in an ACX episode is brought to -20 LUFS, although the speech there is reported by
        // RMS; otherwise it follows the episode's own -16 LUFS. A deviation of 1 LU is allowed.
        EXPECT_NEAR(LoudnessNormalizer().measure(introPart).integratedLUFS, target.acx ? -20.0 : -16.0, 1.0);
    }
}

TEST(EpisodeAudio, AnOlderMasterIsReplaced) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 4.0);
    // The old file is plain text under the master's exact name, so it could not be read as audio
    // if it were left in place.
    const fs::path old = dir.write("out/Ep1_Master_-16LUFS.wav", "an older master");
    auto request = quietRequest(source, dir / "out");
    request.generateMaster = true;
    EXPECT_EQ(pipelineWith({}).processMultiFormat(request), std::vector<fs::path>{old});
    // A readable length of 4 s proves that the content was replaced, not just that the path was
    // returned.
    EXPECT_NEAR(durationOf(old), 4.0, 0.01);
}

// MARK: the texts of the log lines

TEST(EpisodeLogLines, LoudnessAndCleanupLinesFollowTheirThresholds) {
    // Filled in by hand with values that need rounding, so the expected texts test the formatting
    // alone and no audio is involved.
    NormalizationResult r;
    r.input.integratedLUFS = -23.46;
    r.output.integratedLUFS = -16.04;
    r.gainDB = 7.44;
    r.output.truePeakDBTP = -1.52;
    r.input.rmsDB = -28.3;
    r.output.rmsDB = -20.0;
    r.output.samplePeakDB = -3.6;
    r.output.noiseFloorDB = -71.25;
    struct LimiterCase {
        double reduction;
        const char* expected;
    };
    // The limiter is mentioned only once it took off more than a tenth or so: -0.1 dB is left out
    // and -0.2 dB is shown.
    const LimiterCase limiter[] = {
        {0.0, "ep.wav: -23.5 LUFS -> -16.0 LUFS (gain +7.4 dB, true peak -1.5 dBTP)"},
        {-0.1, "ep.wav: -23.5 LUFS -> -16.0 LUFS (gain +7.4 dB, true peak -1.5 dBTP)"},
        {-0.2, "ep.wav: -23.5 LUFS -> -16.0 LUFS (gain +7.4 dB, true peak -1.5 dBTP, limiter -0.2 dB)"},
    };
    for (const LimiterCase& c : limiter) {
        r.limiterReductionDB = c.reduction;
        EXPECT_EQ(episode::loudnessLine("ep.wav", r, false), c.expected) << c.reduction;
    }
    // The same result with the ACX flag picks other fields: RMS before and after, sample peak and
    // noise floor. The halfway value -71.25 prints as -71.2.
    EXPECT_EQ(episode::loudnessLine("ep.wav", r, true), "ep.wav: RMS -28.3 dB -> -20.0 dB, peak -3.6 dB, noise floor -71.2 dB");
    // A negative gain keeps its own sign, where a positive one gets a plus.
    r.gainDB = -2.0;
    r.limiterReductionDB = 0;
    EXPECT_EQ(episode::loudnessLine("ep.wav", r, false), "ep.wav: -23.5 LUFS -> -16.0 LUFS (gain -2.0 dB, true peak -1.5 dBTP)");

    struct CleanupCase {
        const char* name;
        bool rumble, gate;
        std::optional<double> hum;
        std::optional<DecibelRange> leveler;
        double seconds;
        std::optional<std::string> expected;
    };
    // Silence counts from 0.1 s: 0.09 alone gives no line at all. The hum frequency is cut to a
    // whole number, not rounded, so 59.9 prints as 59. The leveler range always shows signs, and
    // 6.25 prints as +6.2.
    const CleanupCase cleanup[] = {
        {"nothing", false, false, std::nullopt, std::nullopt, 0.09, std::nullopt},
        {"silence at the threshold", false, false, std::nullopt, std::nullopt, 0.1, "Clean-up: 0.1 s of silence cut"},
        {"every piece in order", true, true, 59.9, DecibelRange{-3.04, 6.25}, 12.34,
         "Clean-up: rumble filter, 59 Hz hum removed, noise gate, leveler -3.0 to +6.2 dB, 12.3 s of silence cut"},
        {"hum alone", false, false, 50.0, std::nullopt, 0, "Clean-up: 50 Hz hum removed"},
    };
    for (const CleanupCase& c : cleanup) {
        CleanupOptions options;
        // The rumble filter and gate are taken from what was asked for, while hum, leveler range
        // and silence come from what the normaliser reports having done.
        options.rumbleFilter = c.rumble;
        options.noiseGate = c.gate;
        NormalizationResult result;
        result.humRemovedHz = c.hum;
        result.levelerRangeDB = c.leveler;
        result.secondsRemoved = c.seconds;
        EXPECT_EQ(episode::cleanupLine(options, result), c.expected) << c.name;
    }
}

TEST(EpisodeLogLines, FillerAndChapterLines) {
    FillerRemover::Plan plan;
    // Listed out of order so that the sort by count shows: 4, 2, 1. The total is 2 + 4 + 1 = 7,
    // and a label such as repeated words is counted like any filler.
    plan.removed = {{"uh", 2}, {"um", 4}, {"repeated words", 1}};
    // The time saved is the sum of the cuts, 0.5 + 0.9 + 0.5 = 1.9 s. There are fewer cuts than
    // removed words, so the two figures must not be derived from each other.
    plan.cuts = {{1.0, 1.5}, {3.0, 3.9}, {7.0, 7.5}};
    EXPECT_EQ(episode::fillerLine(plan), "Filler words: removed 7 (4 x um, 2 x uh, 1 x repeated words), 1.9 s shorter");

    // Builds n chapters one minute apart; n must not exceed 6, the number of titles.
    auto chapters = [](std::size_t n) {
        std::vector<Chapter> list;
        const char* titles[] = {"Intro", "Welcome back", "News", "Mail", "Outro", "Bonus"};
        for (std::size_t i = 0; i < n; ++i) list.push_back({static_cast<double>(i * 60), titles[i]});
        return list;
    };
    EXPECT_EQ(episode::chaptersLine(chapters(1)), "Chapters: 1 (Intro)");
    EXPECT_EQ(episode::chaptersLine(chapters(4)), "Chapters: 4 (Intro \u00B7 Welcome back \u00B7 News \u00B7 Mail)");
    // The count covers all six chapters but only the first four titles are spelled out, followed
    // by an ellipsis without another dot before it. Four chapters, as above, still fit in full.
    EXPECT_EQ(episode::chaptersLine(chapters(6)), "Chapters: 6 (Intro \u00B7 Welcome back \u00B7 News \u00B7 Mail \u2026)");
}

// MARK: several exports at once

TEST(EpisodeFrame, ExportsRunAtTheSameTimeOnOneInstance) {
    TemporaryDirectory dir;
    const WorkFolderWatch watch;
    // One const pipeline serves all threads, so an export must keep its state in locals and in its
    // own work folder, not in the instance.
    const AudioVideoPipeline pipeline = pipelineWith({});
    std::vector<fs::path> sources;
    for (int i = 0; i < 3; ++i) sources.push_back(writeSpeech(dir / fmt::format("s{}.wav", i), 3.0 + i));
    // Sized before the threads start: each thread assigns only its own element and the vector
    // never grows, so no lock is needed.
    std::vector<std::vector<fs::path>> results(sources.size());
    {
        // The jthreads join when this block ends, so the results are read only after each export
        // has finished.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // The index is copied because the loop goes on changing it; everything else is used by
            // reference and outlives the threads.
            threads.emplace_back([&, i] {
                // Each export has its own destination, since the shared base name Ep1 would make
                // them write the same files.
                auto request = quietRequest(sources[i], dir / fmt::format("out{}", i));
                request.generateMaster = true;
                request.generateWhisperReference = true;
                results[i] = pipeline.processMultiFormat(request);
            });
        }
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ASSERT_EQ(results[i].size(), 2u) << i;
        // The sources last 3, 4 and 5 s, so a master that took another export's audio would have
        // the wrong length.
        EXPECT_NEAR(durationOf(results[i][0]), 3.0 + static_cast<double>(i), 0.01) << i;
    }
    EXPECT_TRUE(watch.workFolders().empty());
}
