// One generated two-minute episode (synthesised speech with pauses, an intro
// and an outro tone) exported with every deliverable on, checked as a set;
// then the same recording through the AAC route with an ACX target.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AudioVideoEngine/Audio/LoudnessNormalizer.h"
#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Podcast/FFmpegRunnerProcess.h"
#include "AudioVideoEngine/Speech/SpeechRecognizerPocketSphinx.h"
#include "AudioVideoEngineTests/EpisodeFixtures.h"
#include "AudioVideoEngineTests/LoudnessSignals.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using namespace tessary::testing::episode;
using tessary::testing::TemporaryDirectory;
using tessary::testing::readFile;
namespace fs = std::filesystem;

namespace {

// The fixture looks for both programs at these fixed paths only. When one is missing the tests are
// skipped, not failed.
const fs::path espeak = "/usr/bin/espeak-ng";
const fs::path ffmpeg = "/usr/bin/ffmpeg";

// The script is SSML, so the pauses are explicit. Each break lasts 2 or 3 seconds, well over the
// 0.7 second gap that SentenceMarkingRecognizer treats as a sentence end. "Um" and "uh" are there
// for filler removal to find. Shortening the text or the breaks can upset the chapter, clip and
// duration checks.
constexpr const char* kScript =
    "<speak>Welcome to the show. Today we talk about gardens, music and the small habits that make a week feel calm. "
    "<break time=\"2s\"/> Um, so first, the garden. We planted tomatoes in the spring, and they grew faster than anyone "
    "expected. The trick was simple: water in the morning, never at night, and give every plant a little room. "
    "<break time=\"3s\"/> Why does that matter? Because roots need air as much as they need water. <break time=\"2s\"/> "
    "Our second topic is music. I started playing the piano again after ten years away. It was hard at first, uh, my "
    "fingers forgot everything, but after a month the old pieces came back. <break time=\"3s\"/> Practice a little every "
    "day. Ten minutes is better than two hours once a week. <break time=\"2s\"/> The last topic is habits. A calm week "
    "starts on Sunday evening with a short plan: three things that matter, and nothing more. Write them down, put the "
    "list where you can see it, and cross them off when they are done. <break time=\"3s\"/> That is all for today. Thank "
    "you for listening, and see you next week on the show. <break time=\"2s\"/> Remember to water the garden, play a "
    "little music, and keep the list short. Goodbye. <break time=\"3s\"/> One more thing before we go. Next week we "
    "have a guest who builds small wooden boats by hand, and she will tell us how a boat begins as a single plank. Do "
    "not miss it.</speak>";

struct Whole {
    PCMStream::Format format;
    std::vector<float> samples;
};

// Collects the blocks that PCMStream::read passes to the callback into one vector, in arrival
// order and ignoring the position argument. The whole file ends up in memory, which is fine for a
// recording of about two minutes.
Whole readWhole(const fs::path& file) {
    Whole whole;
    whole.format = PCMStream::read(file, std::nullopt, std::nullopt, std::nullopt,
                                   [&](std::span<const float> s, std::int64_t) { whole.samples.insert(whole.samples.end(), s.begin(), s.end()); });
    return whole;
}

// The JSON must hold a "streams" array whose entries have "codec_name", because operator[] on a
// const object does not create missing keys. Cover art counts too: ffprobe lists it as a stream of
// its own, which is how the tests find "png".
bool hasStream(const nlohmann::json& info, const std::string& codec) {
    for (const auto& stream : info["streams"])
        if (stream["codec_name"] == codec) return true;
    return false;
}

// An MP4 with H.264 video and AAC sound lasting about `seconds`.
void expectVideo(const fs::path& file, double seconds, int width, int height) {
    // The helper runs for several videos, so the trace puts the file name into each failure
    // message.
    SCOPED_TRACE(file.filename().string());
    const auto info = ffprobe(file);
    // A failed ASSERT leaves only this helper. The calling test carries on with its next check.
    ASSERT_TRUE(info);
    EXPECT_NE((*info)["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    EXPECT_TRUE(hasStream(*info, "h264"));
    EXPECT_TRUE(hasStream(*info, "aac"));
    // ffprobe reports the duration as a string, hence the conversion.
    EXPECT_NEAR(std::stod((*info)["format"]["duration"].get<std::string>()), seconds, 0.2);
    // The picture size is read from stream 0, so the video track has to come before the sound.
    EXPECT_EQ((*info)["streams"][0]["width"], width);
    EXPECT_EQ((*info)["streams"][0]["height"], height);
}

// The on-device recogniser gives no punctuation; this one ends a sentence
// wherever the speaker paused, as a recogniser with punctuation would, so the
// sentence-aligned pickers (clips, liveliest start) have sentences to work on.
class SentenceMarkingRecognizer : public SpeechRecognizer {
public:
    bool isAvailable() const override { return inner_.isAvailable(); }
    std::optional<std::string> supportedLocale(std::string_view identifier) const override {
        return inner_.supportedLocale(identifier);
    }
    // Lets the inner recogniser do the work, then adds a full stop to the text of each run that
    // precedes a long pause. Time ranges are left as they were, so captions keep their timing.
    std::vector<SpeechResult> recognize(const fs::path& file, const std::string& locale) const override {
        std::vector<SpeechResult> results = inner_.recognize(file, locale);
        // Pointers into the results let gaps be measured across result boundaries as well as
        // inside one result. They stay valid because no result or run is added or removed
        // afterwards. Runs without a time range are left out and never get a full stop.
        std::vector<SpeechRun*> timed;
        for (SpeechResult& result : results)
            for (SpeechRun& run : result)
                if (run.timeRange) timed.push_back(&run);
        for (std::size_t i = 0; i < timed.size(); ++i) {
            // A run ending at 10.0 s followed by one starting at 10.8 s gets a full stop; with a
            // start at 10.3 s it does not. The last timed run always gets one, and testing for it
            // first keeps timed[i + 1] in range.
            if (i + 1 == timed.size() || timed[i + 1]->timeRange->start - timed[i]->timeRange->end >= 0.7) timed[i]->text += ".";
        }
        return results;
    }

private:
    PocketSphinxRecognizer inner_;
};

// Builds the speech, tones and cover once for the suite, since synthesis is slow to repeat, and
// shares them through static members. The tests only read these inputs and write to separate
// subfolders, "every" and "acx", so their order does not matter.
class EpisodeEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TemporaryDirectory>();
        const fs::path speech = *folder_ / "episode-raw.wav";
        // speech_ is set only when synthesis exits with 0. An empty path is what SetUp reads as
        // "no speech", so a failed run also leads to a skip. The -m switch makes espeak-ng
        // interpret the SSML tags instead of speaking them.
        if (fs::exists(espeak) &&
            detail::runChildProcess(espeak, {"-m", "-s", "125", "-w", speech.string(), kScript}).status == 0)
            speech_ = speech;
        // The two tones differ in sample rate and channel count, so the export has to join unlike
        // formats. The intro's 4 seconds return in the tests as the start of the second chapter
        // and the earliest caption time.
        intro_ = writeTone(*folder_ / "intro.wav", 4.0, 440, 44100, 2);
        outro_ = writeTone(*folder_ / "outro.wav", 5.0, 330, 48000, 1);
        cover_ = *folder_ / "cover.png";
        // The exit status is not looked at here; SetUp checks that the cover file exists instead.
        if (fs::exists(ffmpeg))
            detail::runChildProcess(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "color=c=0x336699:s=400x400", "-frames:v",
                                             "1", cover_.string()});
    }
    static void TearDownTestSuite() { folder_.reset(); }
    // A skip raised here keeps the test body from running, so the tests can rely on the speech and
    // the cover being present.
    void SetUp() override {
        if (speech_.empty()) GTEST_SKIP() << "espeak-ng is not installed";
        if (!fs::exists(ffmpeg) || !fs::exists(cover_)) GTEST_SKIP() << "ffmpeg is not installed";
    }

    MultiFormatExportRequest request(const fs::path& destination, LoudnessTarget target, bool everything) const {
        ID3TagInjector::PodcastMetadata metadata = sampleMetadata();
        metadata.artworkPath = cover_;
        metadata.releaseYear = 2026;
        // The first two flags are on for both tests, while the last two follow `everything`. The
        // cover, intro and outro also go into both requests.
        MultiFormatExportRequest r(speech_, destination, "Ep7", metadata, true, true, everything, everything, target);
        r.introPath = intro_;
        r.outroPath = outro_;
        // The short request ends here, with every later option at its default. That is why the
        // second test can pass a null recogniser.
        if (!everything) return r;
        r.cleanup.rumbleFilter = true;
        r.cleanup.trimSilence = true;
        r.generateTranscripts = true;
        r.captionAudiogram = true;
        // The audiogram check expects this same length of 6 seconds.
        r.audiogramSeconds = 6;
        r.audiogramClip = ClipChoice::automatic();
        r.removeFillers = true;
        r.chapters = ChapterSetting::automatic();
        r.transcriptLocale = "en_US.UTF-8";
        r.generateShowNotes = true;
        r.socialClips = 2;
        r.socialClipSeconds = 8;
        r.revealClip = true;
        return r;
    }

    static inline std::unique_ptr<TemporaryDirectory> folder_;
    static inline fs::path speech_, intro_, outro_, cover_;
};

TEST_F(EpisodeEndToEnd, EveryDeliverableOfOneEpisode) {
    if (!Transcriber::isSupported()) GTEST_SKIP() << "the English speech model (pocketsphinx-en-us) is not installed";
    const WorkFolderWatch watch;
    const fs::path out = *folder_ / "every";
    Recorder recorder;
    // The wrapper replaces the plain recogniser so that the clip pickers get sentence ends to work
    // with.
    const AudioVideoPipeline pipeline(FFmpegRunner{}, std::make_shared<SentenceMarkingRecognizer>());
    ASSERT_TRUE(pipeline.producesMP3());
    const auto outputs = pipeline.processMultiFormat(request(out, LoudnessTarget::stereoPodcast, true),
                                                     recorder.onProgress(), recorder.onLog());
    std::string log;
    for (const std::string& line : recorder.log) log += line + "\n";
    // The joined log is attached to every later failure in this test, showing what the pipeline
    // reported during the run.
    SCOPED_TRACE(log);
    EXPECT_TRUE(watch.workFolders().empty());

    // Names, in the order written.
    std::vector<std::string> relative;
    for (const fs::path& file : outputs) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        relative.push_back(file.lexically_relative(out).string());
    }
    // The order matters as much as the names, because the checks below pick files by index: 0 is
    // the master, 1 the chapter JSON, 3 the MP3, 4 the 16 kHz reference, 5 to 7 the transcripts, 8
    // the audiogram and 9 the show notes.
    const std::vector<std::string> head{"Ep7_Master_-16LUFS.wav", "Ep7_Chapters.json", "Ep7_Chapters.txt",
                                        "Ep7_RSS_192k.mp3",       "Ep7_WhisperRef_16k.wav", "Ep7_Transcript.srt",
                                        "Ep7_Transcript.vtt",     "Ep7_Transcript.txt",     "Ep7_Audiogram.mp4",
                                        "Ep7_ShowNotes.md"};
    // Beyond the fixed names there must be at least one clip, the clip list and the before/after
    // video. Stopping here also keeps the unsigned subtraction below from wrapping and the indexes
    // in range.
    ASSERT_GE(relative.size(), head.size() + 3);
    EXPECT_EQ(std::vector<std::string>(relative.begin(), relative.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    // With 14 outputs this gives 14 - 10 - 2 = 2 clips. Two are requested, but one is accepted.
    const std::size_t clips = relative.size() - head.size() - 2;
    EXPECT_GE(clips, 1u);
    for (std::size_t i = 0; i < clips; ++i) {
        // Clip numbers start at 1 and follow the output order, so the first name looks like
        // Ep7_Clips/Ep7_Clip1_00-42.mp4.
        EXPECT_TRUE(std::regex_match(relative[head.size() + i], std::regex("Ep7_Clips/Ep7_Clip" + std::to_string(i + 1) + R"(_\d\d-\d\d\.mp4)")))
            << relative[head.size() + i];
    }
    EXPECT_EQ(relative[relative.size() - 2], "Ep7_Clips/Ep7_Clips.txt");
    EXPECT_EQ(relative.back(), "Ep7_BeforeAfter.mp4");

    // The master: at the target, under the ceiling, music included.
    const Whole master = readWhole(outputs[0]);
    const auto reference = tessary::testing::loudness::referenceMeasurement(
        master.samples, master.format.channels, static_cast<unsigned long>(master.format.sampleRate));
    // Accepts -17 to -15 LUFS, and a true peak up to -1.2 dBTP.
    EXPECT_NEAR(reference.integratedLUFS, -16.0, 1.0);
    EXPECT_LE(reference.truePeakDBTP, -1.5 + 0.3);
    EXPECT_GT(master.format.durationSeconds, 100.0);

    // The RSS master: MP3 with ID3 tags, the cover and the chapters.
    const auto mp3 = ffprobe(outputs[3]);
    ASSERT_TRUE(mp3);
    EXPECT_TRUE(hasStream(*mp3, "mp3"));
    EXPECT_TRUE(hasStream(*mp3, "png")) << "the cover";
    EXPECT_EQ((*mp3)["format"]["tags"]["title"], "Pilot");
    EXPECT_EQ((*mp3)["format"]["tags"]["album"], "The Show");
    // The fourth byte is the tag's major version, so this requires ID3v2.3 at the very start of
    // the file.
    EXPECT_EQ(readFile(outputs[3]).substr(0, 4), std::string("ID3\x03", 4));
    const nlohmann::json chapters = nlohmann::json::parse(readFile(outputs[1]));
    // Three is the minimum: the intro, at least one chapter in the speech, and the outro.
    ASSERT_GE(chapters["chapters"].size(), 3u);
    EXPECT_EQ(chapters["chapters"][0]["title"], "Intro");
    // The second chapter has to start where the 4 second intro ends.
    EXPECT_NEAR(chapters["chapters"][1]["startTime"].get<double>(), 4.0, 0.01);
    EXPECT_EQ(chapters["chapters"].back()["title"], "Outro");
    EXPECT_EQ((*mp3)["chapters"].size(), chapters["chapters"].size());

    // The reference: the whole episode at 16 kHz mono.
    const PCMStream::Format ref = PCMStream::format(outputs[4]);
    EXPECT_EQ(ref.sampleRate, 16000);
    EXPECT_EQ(ref.channels, 1);
    EXPECT_NEAR(ref.durationSeconds, master.format.durationSeconds, 0.02);

    // Transcripts, timed after the intro.
    const std::string srt = readFile(outputs[5]);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(srt.rfind("1\n", 0), 0u);
    // The search accepts a caption starting from 4.000 to 9.999 seconds. Times that ignored the
    // intro would be shifted 4 seconds too early.
    EXPECT_TRUE(std::regex_search(srt, std::regex(R"(00:00:0[4-9],\d{3} --> )"))) << "the first caption follows the 4 s intro";
    EXPECT_EQ(readFile(outputs[6]).rfind("WEBVTT", 0), 0u);
    EXPECT_FALSE(readFile(outputs[7]).empty());
    EXPECT_EQ(recorder.linesStarting("Transcript: ").size(), 1u);

    // Videos.
    expectVideo(outputs[8], 6.0, 1080, 1080);
    for (std::size_t i = 0; i < clips; ++i) {
        const auto info = ffprobe(outputs[head.size() + i]);
        ASSERT_TRUE(info);
        EXPECT_EQ((*info)["streams"][0]["height"], 1920);
    }
    expectVideo(outputs.back(), 16.0, 1080, 1080);

    // Show notes and the clip list.
    EXPECT_NE(readFile(outputs[9]).find("The Show"), std::string::npos);
    EXPECT_NE(readFile(outputs[relative.size() - 2]).find("Clip 1  "), std::string::npos);

    // The lines of the run.
    EXPECT_TRUE(recorder.linesStarting("Transcript skipped").empty());
    EXPECT_EQ(recorder.linesStarting("Chapters: ").size(), 1u);
    EXPECT_EQ(recorder.linesStarting("Show notes: draft").size(), 1u);
    EXPECT_EQ(recorder.linesStarting("Social clips: ").size(), 1u);
    EXPECT_EQ(recorder.progress.back(), std::make_pair(1.0, std::string("Export complete.")));
    EXPECT_TRUE(recorder.reported("Transcribing on this computer..."));
}

TEST_F(EpisodeEndToEnd, WithoutFFmpegTheACXEpisodeIsWrittenAsTaggedAAC) {
    const WorkFolderWatch watch;
    const fs::path out = *folder_ / "acx";
    Recorder recorder;
    // The runner is given a single candidate path, in a folder the test never creates, so the
    // pipeline finds no FFmpeg even though the machine has one.
    const AudioVideoPipeline pipeline(FFmpegRunner(std::vector<fs::path>{*folder_ / "hidden" / "ffmpeg"}), nullptr);
    ASSERT_FALSE(pipeline.producesMP3());
    const auto outputs = pipeline.processMultiFormat(request(out, LoudnessTarget::audibleACX, false),
                                                     recorder.onProgress(), recorder.onLog());
    EXPECT_TRUE(watch.workFolders().empty());
    // The complete list is compared, so an extra file fails as well as a missing one. It is an
    // ASSERT because the lines below index into it.
    ASSERT_EQ(outputs, (std::vector<fs::path>{out / "Ep7_Master_ACX.wav", out / "Ep7_ACX_Check.txt", out / "Ep7_RSS.m4a"}));

    const auto measured = LoudnessNormalizer().measure(outputs[0]);
    // ACX asks for an RMS level between -23 and -18 dB and peaks no higher than -3 dB.
    EXPECT_GE(measured.rmsDB, -23.0);
    EXPECT_LE(measured.rmsDB, -18.0);
    EXPECT_LE(measured.samplePeakDB, -3.0);
    EXPECT_NE(readFile(outputs[1]).find("RMS"), std::string::npos);
    EXPECT_EQ(recorder.linesStarting("ACX check: ").size(), 1u);

    // Only the pipeline is cut off from FFmpeg; the test still inspects the result with ffprobe.
    const auto m4a = ffprobe(outputs[2]);
    ASSERT_TRUE(m4a);
    EXPECT_TRUE(hasStream(*m4a, "aac"));
    EXPECT_EQ((*m4a)["format"]["tags"]["title"], "Pilot");
    EXPECT_EQ((*m4a)["format"]["tags"]["album"], "The Show");
    EXPECT_TRUE(hasStream(*m4a, "png")) << "the cover";
    EXPECT_TRUE((*m4a)["chapters"].empty());
    EXPECT_TRUE(recorder.logged("RSS master written as AAC (.m4a). Install FFmpeg (sudo apt install ffmpeg) to get MP3 instead."));
}

} // namespace
