// The episode export's later stages: chapters, RSS master, reference WAV,
// transcripts, audiogram, show notes, social clips and the before/after clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Podcast/PodcastEdits.h"
#include "AudioVideoEngine/Speech/Chapters.h"
#include "AudioVideoEngine/Speech/ShowNotes.h"
#include "AudioVideoEngineTests/EpisodeFixtures.h"
#include "AudioVideoEngineTests/StandInScripts.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using namespace tessary::testing::episode;
using tessary::testing::TemporaryDirectory;
using tessary::testing::readFile;
using tessary::testing::splitNul;
using tessary::testing::writeScript;
namespace fs = std::filesystem;

namespace {

// Tests that need a real encoder look for it here and skip when it is missing. The same path goes
// into the runner's list, so the file that was checked for is the one that runs.
const fs::path realFFmpeg = "/usr/bin/ffmpeg";

// Puts a pipeline together from a fixed word list instead of real speech recognition. An empty
// list stands for an episode with no transcript, which is what the "need the transcript" cases
// rely on. The default runner gets no ffmpeg path at all; the MP3 tests pass a runner of their
// own.
AudioVideoPipeline pipelineWith(std::vector<CaptionWord> words, FFmpegRunner runner = FFmpegRunner(std::vector<fs::path>{})) {
    return AudioVideoPipeline(std::move(runner), std::make_shared<ScriptedRecognizer>(std::move(words)));
}

// Keeps the order of the outputs, so a comparison with the result checks which files came out and
// in what order, but not which folder they are in.
std::vector<std::string> names(const std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (const fs::path& file : files) out.push_back(file.filename().string());
    return out;
}

// Reads the start times, in seconds, back from the written file, so the tests check what a podcast
// app would load and not a value inside the pipeline. Malformed JSON throws here and fails the
// test.
std::vector<double> chapterStarts(const fs::path& json) {
    std::vector<double> starts;
    const nlohmann::json file = nlohmann::json::parse(readFile(json));
    for (const auto& chapter : file["chapters"]) starts.push_back(chapter["startTime"].get<double>());
    return starts;
}

// Gives the container's length, which ffprobe writes as a string, hence stod. The result is empty
// without probe data and also without an h264 stream; callers then leave out their length check.
std::optional<double> mp4Duration(const fs::path& file) {
    const auto info = ffprobe(file);
    if (!info) return std::nullopt;
    for (const auto& stream : (*info)["streams"]) {
        if (stream["codec_name"] == "h264") return std::stod((*info)["format"]["duration"].get<std::string>());
    }
    return std::nullopt;
}

} // namespace

// MARK: chapters

TEST(EpisodeChapters, ManualAutomaticAndOffGiveTheirFilesAndLines) {
    TemporaryDirectory dir;
    // The lengths set the expected automatic chapters: the intro starts at 0, the speech after its
    // 2 s, and the outro at 2 + 10 = 12 s. Without music the speech chapter starts at 0.
    const fs::path source = writeSpeech(dir / "a.wav", 10.0);
    const fs::path intro = writeTone(dir / "intro.wav", 2.0, 440);
    const fs::path outro = writeTone(dir / "outro.wav", 3.0, 660);
    // One message covers three inputs: an empty list, lines without a time, and a time outside the
    // episode, such as 9:00 (540 s) in a recording of 10 s.
    const std::string unreadable =
        "Chapters skipped: couldn't read the chapter list (use lines like \"5:30 Interview\")";
    struct Case {
        const char* name;
        ChapterSetting setting;
        bool withMusic;
        std::vector<CaptionWord> words;
        std::vector<std::string> lines; // every line starting "Chapters"
        std::vector<double> starts;     // empty: no chapter files
    };
    const std::vector<CaptionWord> words = scriptedSentences(0.3, 9.0);
    // Manual times count from the start of the finished episode, so 0:04 stays at 4 s behind a 2 s
    // intro instead of moving to 6. A list that starts later than 0 gets a "Start" chapter at 0,
    // which makes two chapters out of one typed line. The log names at most four titles: four are
    // listed in full, six end in an ellipsis. The two automatic cases that have words leave their
    // lines empty because a pattern checks them further down.
    const Case cases[] = {
        {"off", ChapterSetting::off(), true, words, {}, {}},
        {"manual, empty", ChapterSetting::manual(""), false, {}, {unreadable}, {}},
        {"manual, unreadable", ChapterSetting::manual("soon\nlater"), false, {}, {unreadable}, {}},
        {"manual, beyond the end", ChapterSetting::manual("9:00 Late"), false, {}, {unreadable}, {}},
        {"manual, times as typed despite the intro", ChapterSetting::manual("0:00 Welcome\n0:04 Interview"), true, {},
         {"Chapters: 2 (Welcome \u00B7 Interview)"}, {0, 4}},
        {"manual, a Start chapter in front", ChapterSetting::manual("0:03 Late start"), false, {},
         {"Chapters: 2 (Start \u00B7 Late start)"}, {0, 3}},
        {"manual, four titles", ChapterSetting::manual("0:00 A\n0:01 B\n0:02 C\n0:03 D"), false, {},
         {"Chapters: 4 (A \u00B7 B \u00B7 C \u00B7 D)"}, {0, 1, 2, 3}},
        {"manual, six titles", ChapterSetting::manual("0:00 A;0:01 B;0:02 C;0:03 D;0:04 E;0:05 F"), false, {},
         {"Chapters: 6 (A \u00B7 B \u00B7 C \u00B7 D \u2026)"}, {0, 1, 2, 3, 4, 5}},
        {"automatic without words", ChapterSetting::automatic(), false, {},
         {"Chapters skipped: automatic chapters need the transcript"}, {}},
        {"automatic with intro and outro", ChapterSetting::automatic(), true, words, {}, {0, 2, 12}},
        {"automatic alone", ChapterSetting::automatic(), false, words, {}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out";
        // Each case begins without an output folder, so chapter files from the case before can't
        // pass for this one's.
        fs::remove_all(out);
        auto request = quietRequest(source, out);
        request.chapters = c.setting;
        if (c.withMusic) {
            request.introPath = intro;
            request.outroPath = outro;
        }
        Recorder recorder;
        const auto outputs = pipelineWith(c.words).processMultiFormat(request, recorder.onProgress(), recorder.onLog());
        std::vector<std::string> lines = recorder.linesStarting("Chapters");
        if (c.setting.kind() == ChapterSetting::Kind::automatic && !c.words.empty()) {
            // The spoken chapter's title comes from the transcript.
            ASSERT_EQ(lines.size(), 1u);
            // With music the count is three, the one spoken chapter sitting between intro and
            // outro. Without it the title may not contain the separator dot, so a line that listed
            // a second title would not match.
            const std::string expected = c.withMusic ? R"(Chapters: 3 \(Intro · .+ · Outro\))" : R"(Chapters: 1 \([^·]+\))";
            EXPECT_TRUE(std::regex_match(lines[0], std::regex(expected))) << lines[0];
        } else {
            EXPECT_EQ(lines, c.lines);
        }
        // Chapters are the one thing these requests ask for, so a skipped list must leave no
        // output at all. The early continue also keeps the checks below from reading outputs that
        // aren't there.
        if (c.starts.empty()) {
            EXPECT_TRUE(outputs.empty());
            continue;
        }
        ASSERT_EQ(names(outputs), (std::vector<std::string>{"Ep1_Chapters.json", "Ep1_Chapters.txt"}));
        const std::vector<double> starts = chapterStarts(outputs[0]);
        ASSERT_EQ(starts.size(), c.starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], c.starts[i], 0.01) << i;
        EXPECT_FALSE(readFile(outputs[1]).empty());
    }
}

// MARK: RSS master

TEST(EpisodeRSSMaster, FFmpegGetsAbsolutePathsAndThe44kRateAndTheTaggerGetsTheChapters) {
    if (!fs::exists(realFFmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
    TemporaryDirectory dir;
    const fs::path record = dir / "calls";
    // Records each call's arguments, then lets the real ffmpeg do the work.
    const fs::path wrapper = writeScript(dir, "bin/ffmpeg",
                                          "printf '%s\\0' \"$@\" >> '" + record.string() + "'\nprintf '\\n\\0' >> '" +
                                              record.string() + "'\nexec " + realFFmpeg.string() + " \"$@\"\n");
    const fs::path source = writeSpeech(dir / "a.wav", 4.0);
    for (const bool acx : {false, true}) {
        SCOPED_TRACE(acx ? "ACX" : "-16 LUFS");
        // The wrapper appends, so without this the ACX round would also read the calls of the
        // round before it.
        fs::remove(record);
        auto request = quietRequest(source, dir / "out", acx ? LoudnessTarget::audibleACX : LoudnessTarget::stereoPodcast);
        request.generateRSSMaster = true;
        request.chapters = ChapterSetting::manual("0:00 Welcome\n0:02 Talk");
        Recorder recorder;
        const auto outputs = pipelineWith({}, FFmpegRunner(std::vector<fs::path>{wrapper})).processMultiFormat(request, recorder.onProgress(), recorder.onLog());

        std::vector<std::string> expectedNames{"Ep1_Chapters.json", "Ep1_Chapters.txt", "Ep1_RSS_192k.mp3"};
        // The ACX target adds its check report, which comes before the chapter files in the
        // outputs.
        if (acx) expectedNames.insert(expectedNames.begin(), "Ep1_ACX_Check.txt");
        EXPECT_EQ(names(outputs), expectedNames);
        EXPECT_TRUE(recorder.reported("Encoding 192kbps MP3 RSS Master with ID3 tags..."));

        // Starts with one open call, and each newline entry opens the next. The entry after the
        // last call therefore leaves an empty call at the end, which the pop_back below removes.
        std::vector<std::vector<std::string>> calls(1);
        for (const std::string& piece : splitNul(readFile(record))) {
            if (piece == "\n") calls.emplace_back();
            else calls.back().push_back(piece);
        }
        calls.pop_back();
        ASSERT_GE(calls.size(), 2u) << "the encode, corrected encodes when needed, then the tagging";
        ASSERT_LE(calls.size(), 5u) << "at most three corrections";
        // Looks at the calls between the first encode and the final tagging; with two calls there
        // are none and the loop does not run. A corrected encode carries its gain right before the
        // output path, so the last three arguments are "-af", the volume filter and the file. The
        // gain has two decimals and may be negative.
        for (std::size_t index = 1; index + 1 < calls.size(); ++index) {
            const std::vector<std::string>& corrected = calls[index];
            ASSERT_GE(corrected.size(), 3u);
            EXPECT_EQ(corrected[corrected.size() - 3], "-af");
            EXPECT_TRUE(std::regex_match(corrected[corrected.size() - 2], std::regex("volume=-?[0-9]+\\.[0-9]{2}dB")))
                << corrected[corrected.size() - 2];
        }
        const std::vector<std::string>& encode = calls[0];
        // The encode is checked by position: six fixed arguments, the input at index 6, the codec
        // settings from index 7, and the output last. A new option in the pipeline's command has
        // to be added to one of these lists.
        const std::vector<std::string> prefix{"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i"};
        ASSERT_GE(encode.size(), prefix.size() + 1);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), encode.begin()));
        const fs::path input = encode[6];
        EXPECT_TRUE(input.is_absolute());
        // A path equal to its normal form has no "." or ".." parts left in it.
        EXPECT_EQ(input, input.lexically_normal());
        EXPECT_EQ(input.filename(), "episode.wav");
        std::vector<std::string> rest(encode.begin() + 7, encode.end() - 1);
        EXPECT_EQ(rest, (std::vector<std::string>{"-codec:a", "libmp3lame", "-b:a", "192k", "-ar", "44100"}));
        EXPECT_EQ(fs::path(encode.back()).filename(), "rss.mp3");
        EXPECT_TRUE(fs::path(encode.back()).is_absolute());
        // The chapter file belongs to the last call, the tagging. The encode's exact argument list
        // above has no place for it, so chapters must be put in after the sound is final.
        EXPECT_NE(std::find_if(calls.back().begin(), calls.back().end(),
                               [](const std::string& a) { return fs::path(a).filename() == "chapters.ffmeta"; }),
                  calls.back().end());
        const auto info = ffprobe(outputs.back());
        ASSERT_TRUE(info);
        EXPECT_EQ((*info)["streams"][0]["codec_name"], "mp3");
        EXPECT_EQ((*info)["streams"][0]["sample_rate"], "44100");
        EXPECT_EQ((*info)["chapters"].size(), 2u);
    }
}

// MP3 has no 192 kbit/s setting at sample rates of 24 kHz and below, where its highest rate is
// 160. Sources at 8, 16 and 22.05 kHz therefore have to be raised to 44.1 kHz, or the bit rate
// promised in the file name could not be kept.
TEST(EpisodeRSSMaster, LowRateSourcesBecome44kAt192k) {
    if (!fs::exists(realFFmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
    TemporaryDirectory dir;
    for (const int rate : {8000, 16000, 22050}) {
        SCOPED_TRACE(rate);
        const fs::path source = writeTone(dir / fmt::format("tone{}.wav", rate), 4.0, 440, rate, 1);
        auto request = quietRequest(source, dir / fmt::format("out{}", rate));
        request.generateRSSMaster = true;
        const auto outputs = pipelineWith({}, FFmpegRunner(std::vector<fs::path>{realFFmpeg})).processMultiFormat(request);
        ASSERT_EQ(names(outputs), (std::vector<std::string>{"Ep1_RSS_192k.mp3"}));
        const auto info = ffprobe(outputs.back());
        if (!info) GTEST_SKIP() << "ffprobe is not installed";
        EXPECT_EQ((*info)["streams"][0]["sample_rate"], "44100");
        // ffprobe reports sample and bit rates as strings, unlike a video's width and height, so
        // both are compared with text.
        EXPECT_EQ((*info)["streams"][0]["bit_rate"], "192000");
    }
}

TEST(EpisodeRSSMaster, TheUploadedMP3MeetsTheTargetUnderTheCeilingAndIsLogged) {
    if (!fs::exists(realFFmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
    TemporaryDirectory dir;
    // Bright speech loses loudness in the encoder's low-pass.
    std::vector<float> samples = tessary::testing::loudness::speechLike(48000, 2, 20.0);
    tessary::testing::loudness::NoiseSource hiss(3);
    for (float& s : samples) s += 0.05f * hiss.next();
    writeWAV(dir / "bright.wav", 48000, 2, samples);
    struct Case {
        const char* name;
        LoudnessTarget target;
    };
    for (const Case& c : {Case{"-16 LUFS", LoudnessTarget::stereoPodcast}, Case{"-19 LUFS", LoudnessTarget::monoPodcast}}) {
        SCOPED_TRACE(c.name);
        auto request = quietRequest(dir / "bright.wav", dir / "out", c.target);
        request.generateRSSMaster = true;
        Recorder recorder;
        const auto outputs = pipelineWith({}, FFmpegRunner(std::vector<fs::path>{realFFmpeg}))
                                 .processMultiFormat(request, {}, recorder.onLog());
        ASSERT_EQ(names(outputs), std::vector<std::string>{"Ep1_RSS_192k.mp3"});
        // Measures the MP3 after encoding, since the encoder changes both loudness and peaks; a
        // check of the master alone would not show that.
        const LoudnessMeasurement m = LoudnessNormalizer().measure(outputs.back());
        // On the target, or as near as the ceiling lets it come.
        EXPECT_LE(m.truePeakDBTP, c.target.truePeakDB + 0.05);
        // Two results are accepted. For a target of -16, a file at -16.1 passes on its own, and
        // one at -16.4 passes only if its peak is within 0.1 dB of the ceiling, so that more gain
        // would break it. One at -15.8 fails either way, because the second condition takes
        // quieter files only.
        EXPECT_TRUE(std::abs(m.integratedLUFS - c.target.integratedLUFS) <= 0.1 ||
                    (m.integratedLUFS < c.target.integratedLUFS && m.truePeakDBTP >= c.target.truePeakDB - 0.1))
            << m.integratedLUFS << " LUFS, " << m.truePeakDBTP << " dBTP";
        // The expected line is built from the test's own measurement of the delivered file, so a
        // log line that quoted the master's figures would fail as soon as they differ in the first
        // decimal.
        EXPECT_EQ(recorder.linesStarting("Ep1_RSS_192k.mp3 measures"),
                  std::vector<std::string>{fmt::format("Ep1_RSS_192k.mp3 measures {:.1f} LUFS, true peak {:.1f} dBTP",
                                                       m.integratedLUFS, m.truePeakDBTP)});
    }
}

// Loud sources whose MP3 comes out over the ceiling or under the target:
// short bursts of a bright square wave over quiet speech. The encoder's
// reconstruction lifts the bursts' peaks well past the master's.
std::vector<float> burstsOverSpeech(double rate, double seconds, float speechLevel, double burstSeconds) {
    std::vector<float> samples = tessary::testing::loudness::speechLike(rate, 2, seconds);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The samples are interleaved stereo, so i / 2 is the frame number and both channels get
        // the same burst at the same time.
        const double t = static_cast<double>(i / 2) / rate;
        // A burst opens every quarter of a second, 120 of them in 30 s. At 44100 Hz a length of
        // 0.005 s is about 220 frames, while 3.0 / 44100 is about three, less than half of one
        // 7.3-frame period of the square wave, and so a bare click.
        const bool burst = std::fmod(t, 0.25) < burstSeconds;
        const float square = std::fmod(t * 6007.0, 1.0) < 0.5 ? 0.9f : -0.9f;
        samples[i] = speechLevel * samples[i] + (burst ? square : 0.0f);
    }
    return samples;
}

TEST(EpisodeRSSMaster, TheDeliveredMP3IsUnderTheCeilingOrSaysWhyItIsUnderTheTarget) {
    if (!fs::exists(realFFmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
    TemporaryDirectory dir;
    struct Case {
        const char* name;
        std::vector<float> samples;
        LoudnessTarget target;
        // Says whether the target can be met under the ceiling with these samples, and so picks
        // between two sets of checks below: close to the target with no warning, or a warning with
        // an exact text.
        bool reachesTarget;
    };
    const LoudnessTarget apple{-16.0, -1.0, 11.0, false};
    const LoudnessTarget streaming{-14.0, -1.0, 11.0, false};
    // The first two cases share their samples and their -1 dBTP ceiling; the 2 dB higher target
    // alone puts the second out of reach. The third goes back to -16 but has clicks for bursts,
    // which add high peaks and hardly any loudness.
    const Case cases[] = {
        {"bursts, -16 LUFS", burstsOverSpeech(44100, 30.0, 0.3f, 0.005), apple, true},
        {"bursts, -14 LUFS", burstsOverSpeech(44100, 30.0, 0.3f, 0.005), streaming, false},
        {"clicks, -16 LUFS", burstsOverSpeech(44100, 30.0, 0.3f, 3.0 / 44100), apple, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeWAV(dir / "loud.wav", 44100, 2, c.samples);
        auto request = quietRequest(dir / "loud.wav", dir / "out", c.target);
        request.generateRSSMaster = true;
        Recorder recorder;
        // Warnings arrive through a callback of their own, the fourth argument, apart from the log
        // that gets the "measures" line.
        std::vector<std::string> warnings;
        const auto outputs = pipelineWith({}, FFmpegRunner(std::vector<fs::path>{realFFmpeg}))
                                 .processMultiFormat(request, {}, recorder.onLog(),
                                                     [&warnings](const std::string& line) { warnings.push_back(line); });
        ASSERT_EQ(names(outputs), std::vector<std::string>{"Ep1_RSS_192k.mp3"});
        // Our meter on the file as delivered, tags and all.
        const LoudnessMeasurement m = LoudnessNormalizer().measure(outputs.back());
        // No tolerance here: a file even slightly over the ceiling fails, whether or not it
        // reaches its loudness.
        EXPECT_LE(m.truePeakDBTP, c.target.truePeakDB) << m.integratedLUFS << " LUFS";
        EXPECT_EQ(recorder.linesStarting("Ep1_RSS_192k.mp3 measures"),
                  std::vector<std::string>{fmt::format("Ep1_RSS_192k.mp3 measures {:.1f} LUFS, true peak {:.1f} dBTP",
                                                       m.integratedLUFS, m.truePeakDBTP)});
        // Picks out the MP3's own line by its opening words, so warnings about something else
        // neither satisfy nor break the checks.
        const auto mp3Warning = std::find_if(warnings.begin(), warnings.end(),
                                             [](const std::string& w) { return w.starts_with("Ep1_RSS_192k.mp3 is "); });
        if (c.reachesTarget) {
            EXPECT_NEAR(m.integratedLUFS, c.target.integratedLUFS, 0.5);
            EXPECT_EQ(mp3Warning, warnings.end());
        } else {
            ASSERT_NE(mp3Warning, warnings.end()) << m.integratedLUFS << " LUFS and not a word";
            // The reason is added only when the peak is within 0.3 dB of the ceiling. With a
            // ceiling of -1.0, a peak of -1.2 gets the "leaves no room" part, while at -1.6 the
            // line ends after the target, because the ceiling would not be what held the file
            // back.
            EXPECT_EQ(*mp3Warning, fmt::format("Ep1_RSS_192k.mp3 is {:.1f} LUFS, under the {:.1f} LUFS target{}",
                                               m.integratedLUFS, c.target.integratedLUFS,
                                               m.truePeakDBTP >= c.target.truePeakDB - 0.3
                                                   ? fmt::format(": the {:.1f} dBTP true-peak ceiling leaves no room to raise it",
                                                                 c.target.truePeakDB)
                                                   : std::string()));
        }
    }
}

// The runner's one candidate path does not exist, so the export has to fall back to AAC instead of
// failing. The chapter files are still written beside it, but the .m4a itself carries tags and no
// chapters.
TEST(EpisodeRSSMaster, WithoutFFmpegTheMasterIsTaggedAACWithoutChapters) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 4.0);
    auto request = quietRequest(source, dir / "out");
    request.generateRSSMaster = true;
    request.chapters = ChapterSetting::manual("0:00 Welcome\n0:02 Talk");
    Recorder recorder;
    const auto outputs = pipelineWith({}, FFmpegRunner(std::vector<fs::path>{dir / "nowhere" / "ffmpeg"}))
                             .processMultiFormat(request, recorder.onProgress(), recorder.onLog());
    EXPECT_EQ(names(outputs), (std::vector<std::string>{"Ep1_Chapters.json", "Ep1_Chapters.txt", "Ep1_RSS.m4a"}));
    EXPECT_TRUE(recorder.reported("Encoding AAC RSS Master with tags..."));
    ASSERT_FALSE(recorder.log.empty());
    // The hint has to be the last log line, where a user who reads the end of the log will see it.
    EXPECT_EQ(recorder.log.back(), "RSS master written as AAC (.m4a). Install FFmpeg (sudo apt install ffmpeg) to get MP3 instead.");
    const auto info = ffprobe(outputs.back());
    if (!info) GTEST_SKIP() << "ffprobe is not installed";
    EXPECT_EQ((*info)["streams"][0]["codec_name"], "aac");
    EXPECT_EQ((*info)["format"]["tags"]["title"], "Pilot");
    EXPECT_TRUE((*info)["chapters"].empty());
}

TEST(EpisodeRSSMaster, AFailingFFmpegFailsTheExportWithItsText) {
    TemporaryDirectory dir;
    // Made before the export starts, so that it can tell afterwards whether the failed run left a
    // work folder behind.
    const WorkFolderWatch watch;
    // The text on the error stream and the exit status both have to reach the user: the expected
    // message holds "exit 3" and the echoed line without its line break.
    const fs::path failing = writeScript(dir, "bin/ffmpeg", "echo 'rss.mp3: Permission denied' >&2\nexit 3\n");
    const fs::path source = writeSpeech(dir / "a.wav", 4.0);
    auto request = quietRequest(source, dir / "out");
    // The WAV master is written before the MP3 step fails, which gives the last check a finished
    // file that must survive the error.
    request.generateMaster = true;
    request.generateRSSMaster = true;
    try {
        pipelineWith({}, FFmpegRunner(std::vector<fs::path>{failing})).processMultiFormat(request);
        FAIL() << "no error";
    } catch (const FFmpegError& error) {
        EXPECT_STREQ(error.what(), "FFmpeg failed (exit 3): rss.mp3: Permission denied");
    }
    EXPECT_TRUE(watch.workFolders().empty());
    EXPECT_TRUE(fs::exists(dir / "out" / "Ep1_Master_-16LUFS.wav")) << "what was written before stays";
}

// MARK: reference WAV and transcripts

TEST(EpisodeReference, IsTheWholeEpisodeAt16kMono16Bit) {
    TemporaryDirectory dir;
    // 48 kHz stereo, so the reference has to be both resampled and mixed down to meet the checks.
    const fs::path source = writeSpeech(dir / "a.wav", 5.0, 48000, 2);
    auto request = quietRequest(source, dir / "out");
    request.generateWhisperReference = true;
    request.introPath = writeTone(dir / "intro.wav", 2.0, 440);
    request.outroPath = writeTone(dir / "outro.wav", 1.5, 660);
    Recorder recorder;
    const auto outputs = pipelineWith({}).processMultiFormat(request, recorder.onProgress(), recorder.onLog());
    ASSERT_EQ(names(outputs), std::vector<std::string>{"Ep1_WhisperRef_16k.wav"});
    const PCMStream::Format format = PCMStream::format(outputs[0]);
    EXPECT_EQ(format.sampleRate, 16000);
    EXPECT_EQ(format.channels, 1);
    // Intro, speech and outro add up to 2 + 5 + 1.5 = 8.5 s. A reference made from the speech
    // alone would be 5 s long.
    EXPECT_NEAR(format.durationSeconds, 8.5, 0.02);
    const std::string bytes = readFile(outputs[0]);
    ASSERT_GE(bytes.size(), 36u);
    // In a plain WAV header the format chunk comes first and the bits per sample are the two bytes
    // at offset 34, low byte first. The size check before this covers both.
    EXPECT_EQ(static_cast<unsigned char>(bytes[34]), 16u) << "bits per sample";
    EXPECT_TRUE(recorder.reported("Generating 16kHz mono Whisper transcript reference..."));
}

// The recognizer's times count from the start of the recording, but listeners hear the finished
// episode, so each file's times move by the length of the intro. The first word, at 0.5 s, must be
// shown at 3.0 s behind an intro of 2.5 s.
TEST(EpisodeTranscripts, TimesFollowTheIntroAndNeedWords) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 6.0);
    const std::vector<CaptionWord> words{{"Hello", 0.5, 0.9}, {"and", 1.0, 1.2}, {"welcome.", 1.3, 1.8}, {"Today", 3.0, 3.4}};
    for (const bool intro : {false, true}) {
        SCOPED_TRACE(intro ? "with intro" : "without intro");
        auto request = quietRequest(source, dir / "out");
        request.generateTranscripts = true;
        if (intro) request.introPath = writeTone(dir / "intro.wav", 2.5, 440);
        Recorder recorder;
        const auto outputs = pipelineWith(words).processMultiFormat(request, recorder.onProgress(), recorder.onLog());
        ASSERT_EQ(names(outputs), (std::vector<std::string>{"Ep1_Transcript.srt", "Ep1_Transcript.vtt", "Ep1_Transcript.txt"}));
        const double offset = intro ? 2.5 : 0.0;
        // The cues are built from unshifted times and the offset is applied when each format is
        // written. The arguments must match the pipeline's own, or the texts and the logged
        // caption count will differ.
        const auto cues = Transcriber::cues(words, 42, 4.0);
        EXPECT_EQ(readFile(outputs[0]), Transcriber::srt(cues, offset));
        EXPECT_EQ(readFile(outputs[1]), Transcriber::vtt(cues, offset));
        EXPECT_EQ(readFile(outputs[2]), Transcriber::plainText(words, offset));
        // The comparisons above use the same Transcriber functions as the export; this one fixed
        // time stamp would still catch an offset that those functions got wrong.
        EXPECT_NE(readFile(outputs[0]).find(intro ? "00:00:03,000 -->" : "00:00:00,500 -->"), std::string::npos);
        EXPECT_TRUE(recorder.logged(fmt::format("Transcript: 4 words, {} captions", cues.size())));
    }

    // Wanted, but no words: nothing written, nothing said.
    auto request = quietRequest(source, dir / "empty");
    request.generateTranscripts = true;
    Recorder recorder;
    EXPECT_TRUE(AudioVideoPipeline(FFmpegRunner(std::vector<fs::path>{}), std::make_shared<ScriptedRecognizer>(std::vector<CaptionWord>{}, false))
                    .processMultiFormat(request, {}, recorder.onLog())
                    .empty());
    EXPECT_TRUE(recorder.linesStarting("Transcript:").empty());
}

// MARK: audiogram, show notes, clips, before/after

TEST(EpisodeAudiogram, TheClipStartStaysInsideTheSpeechAndShortStartsUseTheWholeFile) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 8.0);
    struct Case {
        const char* name;
        ClipChoice clip;
        std::optional<std::string> line;
    };
    // A start that is too late moves back to the last place where the clip fits: 8 s of speech
    // less a clip of 2 s gives 6 s. Up to and including 0.05 s the request counts as "from the
    // start", with no cut and no log line; 0.06 s does cut, though the line shows whole seconds
    // and reads 00:00. Not-a-number has to end like the plain start.
    const Case cases[] = {
        {"beyond the end", ClipChoice::at(600), "Audiogram clip: 00:06 to 00:08"},
        {"at the threshold", ClipChoice::at(0.05), std::nullopt},
        {"just past it", ClipChoice::at(0.06), "Audiogram clip: 00:00 to 00:02"},
        {"start", ClipChoice::start(), std::nullopt},
        {"not a number", ClipChoice::at(std::nan("")), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = quietRequest(source, dir / "out");
        request.generateAudiogram = true;
        request.audiogramSeconds = 2;
        request.audiogramClip = c.clip;
        Recorder recorder;
        const auto outputs = pipelineWith({}).processMultiFormat(request, recorder.onProgress(), recorder.onLog());
        ASSERT_EQ(names(outputs), std::vector<std::string>{"Ep1_Audiogram.mp4"});
        const auto lines = recorder.linesStarting("Audiogram clip: ");
        // An absent line and an expected nullopt compare equal, so cases that should say nothing
        // are checked just as strictly as the others.
        EXPECT_EQ(lines.empty() ? std::nullopt : std::optional<std::string>(lines[0]), c.line);
        EXPECT_TRUE(recorder.reported("Rendering social audiogram video snippet..."));
        if (const auto seconds = mp4Duration(outputs[0])) {
            EXPECT_NEAR(*seconds, 2.0, 0.15);
        }
    }
}

// Runs one request twice, without and then with words. The first run must skip the step
// altogether, with no progress message for it; the second writes a draft and logs why it is only
// that.
TEST(EpisodeShowNotes, NeedTheTranscriptAndNameWhyTheyAreADraft) {
    TemporaryDirectory dir;
    ::unsetenv("TESSARY_LANGUAGE_MODEL_URL");
    const fs::path source = writeSpeech(dir / "a.wav", 12.0);
    auto request = quietRequest(source, dir / "out");
    request.generateShowNotes = true;

    Recorder without;
    EXPECT_TRUE(pipelineWith({}).processMultiFormat(request, without.onProgress(), without.onLog()).empty());
    EXPECT_EQ(without.linesStarting("Show notes"), std::vector<std::string>{"Show notes skipped: they need the transcript"});
    EXPECT_FALSE(without.reported("Writing show notes..."));

    Recorder with;
    const auto outputs =
        pipelineWith(scriptedSentences(0.5, 11.0)).processMultiFormat(request, with.onProgress(), with.onLog());
    ASSERT_EQ(names(outputs), std::vector<std::string>{"Ep1_ShowNotes.md"});
    EXPECT_TRUE(with.reported("Writing show notes..."));
    // The reason's wording is taken from ShowNotesWriter, so it can change without breaking this
    // test. It is dereferenced, so this line needs there to be a reason, that is, no language
    // model available.
    EXPECT_EQ(with.linesStarting("Show notes"),
              std::vector<std::string>{"Show notes: draft from the transcript's own sentences (" +
                                       *ShowNotesWriter::modelUnavailableReason() + ")"});
    const std::string markdown = readFile(outputs[0]);
    EXPECT_NE(markdown.find("The Show"), std::string::npos);
    EXPECT_NE(markdown.find("Pilot"), std::string::npos);
}

TEST(EpisodeSocialClips, ClipsAreNamedBySpeechTimeAndListedByEpisodeTime) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 24.0);
    const std::vector<CaptionWord> words = scriptedSentences(0.3, 23.5);
    auto request = quietRequest(source, dir / "out");
    request.socialClips = 2;
    request.socialClipSeconds = 5;
    request.introPath = writeTone(dir / "intro.wav", 2.0, 440);
    Recorder recorder;
    const auto outputs = pipelineWith(words).processMultiFormat(request, recorder.onProgress(), recorder.onLog());

    // Works out the expected moments with the picker itself, on the 24 s of speech without the
    // intro, because the words' times count from there. A change in how moments are scored
    // therefore doesn't break this test as long as two are found.
    const auto moments = ClipPicker::bestMoments(words, 24.0, 2, 5.0);
    ASSERT_EQ(moments.size(), 2u) << "the fixture must give two moments";
    const fs::path folder = dir / "out" / "Ep1_Clips";
    std::vector<fs::path> expected;
    std::string list;
    for (std::size_t i = 0; i < moments.size(); ++i) {
        // The file name uses speech time, the list below adds the 2 s intro. A moment at second 7
        // of the recording is named by 7 but listed at 9. Colons become dashes because some file
        // systems don't allow them in names.
        std::string stamp = ChapterBuilder::clock(moments[i].start, false);
        std::replace(stamp.begin(), stamp.end(), ':', '-');
        const std::string name = fmt::format("Ep1_Clip{}_{}.mp4", i + 1, stamp);
        expected.push_back(folder / name);
        list += fmt::format("Clip {}  {} to {}  {}\n{}\n\n", i + 1, ChapterBuilder::clock(moments[i].start + 2.0, false),
                            ChapterBuilder::clock(moments[i].end + 2.0, false), name, moments[i].text);
    }
    // The list file comes last in the outputs, after the clips it describes.
    expected.push_back(folder / "Ep1_Clips.txt");
    EXPECT_EQ(outputs, expected);
    EXPECT_EQ(readFile(folder / "Ep1_Clips.txt"), list);
    EXPECT_TRUE(recorder.logged("Social clips: 2 vertical clips in Ep1_Clips"));
    std::vector<std::pair<double, std::string>> clipProgress;
    for (const auto& p : recorder.progress)
        if (p.second.rfind("Rendering clip", 0) == 0) clipProgress.push_back(p);
    ASSERT_EQ(clipProgress.size(), 2u);
    EXPECT_DOUBLE_EQ(clipProgress[0].first, 0.92);
    EXPECT_EQ(clipProgress[0].second, "Rendering clip 1 of 2...");
    // The second clip reports 0.035 after the first. That is half of the 0.07 between 0.92 and the
    // 0.99 at which the before/after step reports, so two clips share this stretch evenly.
    EXPECT_DOUBLE_EQ(clipProgress[1].first, 0.955);
    EXPECT_EQ(clipProgress[1].second, "Rendering clip 2 of 2...");
    if (const auto info = ffprobe(expected[0])) {
        EXPECT_EQ((*info)["streams"][0]["width"], 1080);
        EXPECT_EQ((*info)["streams"][0]["height"], 1920);
    }
}

TEST(EpisodeSocialClips, NoTranscriptOrNoMomentIsSaidAndMakesNoFolder) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 4.0);
    auto request = quietRequest(source, dir / "out");
    request.socialClips = 3;
    Recorder without;
    pipelineWith({}).processMultiFormat(request, {}, without.onLog());
    EXPECT_EQ(without.linesStarting("Social clips"), std::vector<std::string>{"Social clips skipped: they need the transcript"});

    // No moment found: a too short episode says so in the one line a user
    // knows; a longer one whose sentences fit no clip is told why.
    const auto evenly = [](int count, double every, const char* text) {
        std::vector<CaptionWord> words;
        for (int k = 0; k < count; ++k) words.push_back({text, every * k, every * k + 0.05});
        return words;
    };
    struct Case {
        const char* name;
        std::vector<CaptionWord> words;
        double clipSeconds;
        std::string line;
    };
    const std::string tooShort = "Social clips: the episode is too short to cut clips from";
    // The clip length is capped at the 4 s episode, so 40 s asks for windows of at least 2 s.
    // Twenty words 0.075 s apart span only 19 * 0.075 + 0.05 = 1.475 s. In the last case they span
    // 3.66 s with no sentence end to cut at, more than the 2.4 s that 1.2 times the clip allows.
    const Case cases[] = {
        {"one word", {{"hi", 0.5, 0.8}}, 40, tooShort},
        {"twelve words", evenly(12, 0.3, "word."), 40, tooShort},
        // Enough words, all said within 1.5 s of an episode shorter than one clip.
        {"shorter than a clip", evenly(20, 0.075, "word"), 40, tooShort},
        // Enough words over the whole 4 s, no sentence ending, 2 s clips.
        {"no sentence fits", evenly(20, 0.19, "word"), 2,
         "Social clips skipped: no run of whole sentences lasts between 1 and 2 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the fixture first: if the picker did find a moment here, the case would no longer
        // be about the message for finding none.
        ASSERT_TRUE(ClipPicker::bestMoments(c.words, 4.0, 3, std::min(4.0, c.clipSeconds)).empty());
        auto shortRequest = request;
        shortRequest.socialClipSeconds = c.clipSeconds;
        Recorder recorder;
        pipelineWith(c.words).processMultiFormat(shortRequest, {}, recorder.onLog());
        EXPECT_EQ(recorder.linesStarting("Social clips"), std::vector<std::string>{c.line});
        EXPECT_FALSE(fs::exists(dir / "out" / "Ep1_Clips"));
    }
}

TEST(EpisodeBeforeAfter, BothHalvesAreTheSameStretchOfTheRecording) {
    // 12 s of speech, then 8 s of loud 20 Hz rumble that the clean-up filters
    // out: the raw file's loudest stretch is the rumble, the cleaned one's is
    // speech, and the "before" half must be that speech too.
    TemporaryDirectory dir;
    constexpr int rate = 48000;
    std::vector<float> samples = tessary::testing::loudness::speechLike(rate, 1, 12.0);
    // The loop adds 8 s at 48 kHz, 384000 samples of a 20 Hz sine at 0.3 of full scale, after the
    // speech. The clean-up has to have the rumble filter switched on below, or the rumble would
    // stay the loudest part in both versions.
    for (int n = 0; n < 8 * rate; ++n)
        samples.push_back(static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 20.0 * n / rate)));
    writeWAV(dir / "take.wav", rate, 1, samples);
    auto request = quietRequest(dir / "take.wav", dir / "out");
    request.cleanup.rumbleFilter = true;
    request.revealClip = true;
    const auto outputs = pipelineWith({}).processMultiFormat(request);
    ASSERT_EQ(names(outputs), std::vector<std::string>{"Ep1_BeforeAfter.mp4"});

    // Zero crossings per second of each half: the rumble makes 40, speech thousands.
    std::vector<float> sound;
    // Decodes the finished video's sound to 8 kHz mono, so a time in seconds turns into an index
    // with one multiplication and each sample is a single value.
    PCMStream::read(outputs[0], 8000.0, 1, std::nullopt,
                    [&](std::span<const float> chunk, std::int64_t) { sound.insert(sound.end(), chunk.begin(), chunk.end()); });
    const auto crossingsPerSecond = [&](double from, double to) {
        int crossings = 0;
        const auto a = static_cast<std::size_t>(from * 8000);
        const auto b = std::min(sound.size(), static_cast<std::size_t>(to * 8000));
        // Counts the places where the sign changes from one sample to the next. A 20 Hz tone does
        // this twice per cycle, 40 times a second, far below the limit of 500.
        for (std::size_t i = a + 1; i < b; ++i) crossings += (sound[i - 1] < 0) != (sound[i] < 0);
        return crossings / (to - from);
    };
    // The two stretches leave out 7 to 9 s, so sound around the change from one half to the other
    // counts for neither.
    EXPECT_GT(crossingsPerSecond(1.0, 7.0), 500.0) << "the before half is speech";
    EXPECT_GT(crossingsPerSecond(9.0, 15.0), 500.0) << "the after half is speech";
}

// A recording of 5 s is shown whole in each half, which makes 10 s of video. One of 2.5 s is too
// short: no file is written, yet the export completes and the step still reports its progress.
TEST(EpisodeBeforeAfter, ShowsBothHalvesOrNothingWhenTooShort) {
    TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 5.0);
    auto request = quietRequest(source, dir / "out");
    request.revealClip = true;
    Recorder recorder;
    const auto outputs = pipelineWith({}).processMultiFormat(request, recorder.onProgress(), recorder.onLog());
    ASSERT_EQ(names(outputs), std::vector<std::string>{"Ep1_BeforeAfter.mp4"});
    if (const auto seconds = mp4Duration(outputs[0])) {
        EXPECT_NEAR(*seconds, 10.0, 0.15);
    }

    const fs::path shortSource = writeSpeech(dir / "short.wav", 2.5);
    auto shortRequest = quietRequest(shortSource, dir / "short");
    shortRequest.revealClip = true;
    Recorder shortRecorder;
    EXPECT_TRUE(pipelineWith({}).processMultiFormat(shortRequest, shortRecorder.onProgress()).empty());
    // Guards the size() - 2 below, which would wrap around to a huge index with fewer than two
    // entries.
    ASSERT_GE(shortRecorder.progress.size(), 2u);
    EXPECT_EQ(shortRecorder.progress[shortRecorder.progress.size() - 2], std::make_pair(0.99, std::string("Making the before/after clip...")));
    EXPECT_EQ(shortRecorder.progress.back(), std::make_pair(1.0, std::string("Export complete.")));
}

