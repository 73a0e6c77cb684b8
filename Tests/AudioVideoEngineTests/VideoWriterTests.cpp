/*
 * Renders short audiograms and reveal clips to real files and checks them from outside. The path
 * is the same in most rendering tests: make a sound or picture in a temporary folder, call the
 * generator, read the stream data back with probe, then decode single frames with frameAt and
 * compare a few pixels through pixel and near. Sizes, colours, envelopes and bit rates are checked
 * directly, without a file. Failure tests also look at the folder afterwards, since a broken run
 * must leave no partial output.
 */
#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Podcast/FFmpegRunnerProcess.h"
#include "AudioVideoEngine/Video/AudiogramGenerator.h"
#include "AudioVideoEngine/Video/RevealVideo.h"
#include "AudioVideoEngineTests/MediaFixtures.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "TestSupport/FileSizeLimit.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cairo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

const fs::path ffmpegTool = "/usr/bin/ffmpeg";
const fs::path ffprobeTool = "/usr/bin/ffprobe";

// -count_frames makes ffprobe decode the streams and fill in nb_read_frames, which the frame
// counts are checked against. ffprobe writes that field, the rates and the durations as JSON
// strings, so callers compare text or use std::stod.
nlohmann::json probe(const fs::path& file) {
    const auto result = detail::runChildProcess(
        ffprobeTool, {"-v", "error", "-count_frames", "-show_format", "-show_streams", "-of", "json", file.string()});
    if (result.status != 0) throw std::runtime_error(result.output);
    return nlohmann::json::parse(result.output);
}

// The result points into info, so the caller must keep info alive while using it. Null means that
// the file has no stream of that type.
const nlohmann::json* streamOf(const nlohmann::json& info, const std::string& type) {
    for (const auto& stream : info["streams"])
        if (stream["codec_type"] == type) return &stream;
    return nullptr;
}

// The video frame shown at `seconds`, decoded to RGB.
Image frameAt(const fs::path& video, double seconds, const fs::path& folder) {
    // The name comes from the time in milliseconds, so 0.8 s gives frame-800.png. A second call
    // for the same time in the same folder overwrites the first picture, which -y allows.
    const fs::path png = folder / fmt::format("frame-{}.png", std::lround(seconds * 1000));
    const auto result = detail::runChildProcess(ffmpegTool, {"-v", "error", "-y", "-ss", fmt::format("{:.3f}", seconds), "-i",
                                                             video.string(), "-frames:v", "1", png.string()});
    if (result.status != 0) throw std::runtime_error(result.output);
    auto image = CoreImagePipeline::shared().loadImage(png);
    if (!image) throw std::runtime_error("frame did not decode");
    // pixel steps three 8-bit samples at a time, so the picture must have exactly this layout.
    return image->converted(3, PixelType::uint8);
}

struct Colour {
    int r, g, b;
};
// Samples are interleaved row by row: (20, 290) in a picture 400 wide starts at (290 × 400 + 20) ×
// 3 = 348060. There is no range check, so x and y must lie inside the picture.
Colour pixel(const Image& image, int x, int y) {
    const auto s = image.samples<std::uint8_t>();
    const std::size_t at = (static_cast<std::size_t>(y) * image.width() + x) * 3;
    return {s[at], s[at + 1], s[at + 2]};
}
// Lossy video coding shifts colours a little, so each channel may differ by up to the tolerance,
// limits included.
bool near(Colour c, int r, int g, int b, int tolerance = 24) {
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

Image solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Image image(width, height, 3);
    auto s = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < s.size(); i += 3) {
        s[i] = r;
        s[i + 1] = g;
        s[i + 2] = b;
    }
    return image;
}

// Speech-like sound: a tone whose loudness comes and goes four times a second.
void writeSpeechLike(const fs::path& file, double seconds, int rate = 48000) {
    testing::writeMediaFile(file, testing::AudioTrackSpec{"pcm_s16le", rate, 1, static_cast<std::int64_t>(seconds * rate),
                                                          [rate](std::int64_t frame, int) {
                                                              const double t = static_cast<double>(frame) / rate;
                                                              // The gate moves between 0 and 1: it is 0.5 at the
                                                              // start, 1 at 0.125 s, 0 at 0.375 s, and repeats
                                                              // after 0.5 s. Frames at different times therefore
                                                              // get waveforms of different height.
                                                              const double gate = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 2 * t);
                                                              return static_cast<float>(0.5 * gate * std::sin(2 * std::numbers::pi * 220 * t));
                                                          }});
}

// --- Audiogram ----------------------------------------------------------

TEST(AudiogramAspectRatio, NamesAndKeys) {
    using AR = AudiogramGenerator::AspectRatio;
    EXPECT_EQ(AR::allCases.size(), 3u);
    EXPECT_EQ(AR(AR::landscape).rawValue(), "16:9 (1920x1080)");
    EXPECT_EQ(AR(AR::landscape).key(), "wide");
    EXPECT_EQ(AR(AR::vertical).shortName(), "Vertical 9:16 (Reels, TikTok, Shorts)");
    EXPECT_EQ(AR(AR::vertical).dimensions(), (std::pair{1080, 1920}));
    EXPECT_EQ(AR::fromRawValue("1:1 (1080x1080)"), AR(AR::square));
    EXPECT_FALSE(AR::fromRawValue("1:1 (1080X1080)"));
    // Keys match in any letter case but are not trimmed, so "16X9" is found and " wide" is not.
    // The raw value above must match exactly, down to the small x.
    const std::vector<std::pair<std::string, std::optional<AR>>> keys{
        {"square", AR::square}, {"1x1", AR::square},       {"REEL", AR::vertical},   {"story", AR::vertical},
        {"LANDSCAPE", AR::landscape}, {"16X9", AR::landscape}, {" wide", std::nullopt}, {"wide ", std::nullopt},
        {"portrait", std::nullopt}};
    for (const auto& [key, expected] : keys) EXPECT_EQ(AR::fromKey(key), expected) << key;
}

TEST(AudiogramColour, ParsesHexadecimalOrFallsBack) {
    // The digits are read as one number of up to 32 bits, of which the low 24 are kept: "#FFF" is
    // 0x000FFF, not white, and "#80FF0000" loses its first byte. A ninth digit overflows, and text
    // left over after the number, as in "#12 34", is refused; both give the default 0x3B82F6.
    const std::vector<std::pair<std::string, std::uint32_t>> cases{
        {"#3B82F6", 0x3B82F6}, {"  #3b82f6\t", 0x3B82F6}, {"3B82F6", 0x3B82F6}, {"#FFF", 0x000FFF},
        {"#80FF0000", 0xFF0000}, {"#", 0x3B82F6},          {"red", 0x3B82F6},    {"#+00FF00", 0x00FF00},
        {"#1FFFFFFFF", 0x3B82F6}, {"#12 34", 0x3B82F6},    {"", 0x3B82F6}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(AudiogramGenerator::parseColor(text), expected) << text;
}

TEST(AudiogramEnvelope, OneValuePerFrameNormalisedToThePeak) {
    // 45 s at 16 kHz and 30 fps: windows of 533 samples, 1350 values.
    std::vector<float> samples(720000, 0.25f);
    for (std::size_t i = 0; i < 533; ++i) samples[i] = 1.0f;
    // 16000 / 30 is cut to 533 samples, and 720000 / 533 to 1350 whole windows; the 450 samples
    // left over give no value. The first window is the peak, so the others stand at 0.25 of it and
    // come out as the square root, 0.5. Fewer than 533 samples make no window at all.
    const auto envelope = AudiogramGenerator::envelope(samples, 30);
    ASSERT_EQ(envelope.size(), 1350u);
    EXPECT_FLOAT_EQ(envelope[0], 1.0f);
    EXPECT_NEAR(envelope[1], std::sqrt(0.25f), 1e-6);
    EXPECT_TRUE(AudiogramGenerator::envelope(std::vector<float>(532, 1.0f), 30).empty());
}

TEST(Audiogram, RendersACaptionedClipWithItsSound) {
    TemporaryDirectory dir;
    const fs::path audio = dir / "episode.wav";
    writeSpeechLike(audio, 3.0);
    const fs::path destination = dir / "out" / "episode_Audiogram.mp4";

    AudiogramGenerator::AudiogramConfig config;
    config.aspectRatio = AudiogramGenerator::AspectRatio::square;
    // The 3 s recording is cut to 2 s, which at 30 frames a second gives the 60 frames expected
    // below. The last caption starts after the cut.
    config.maxDurationSeconds = 2.0;
    config.waveformColor = "#3B82F6";
    config.framesPerSecond = 30;
    config.title = "The Show";
    config.captions = {{"Hello", 0.2, 0.6}, {"there", 0.7, 1.1}, {"friends.", 1.2, 1.6}, {"Later", 2.5, 2.9}};
    AudiogramGenerator().generate(audio, destination, config);

    const auto info = probe(destination);
    const auto* video = streamOf(info, "video");
    const auto* sound = streamOf(info, "audio");
    ASSERT_TRUE(video && sound);
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*video)["width"], 1080);
    EXPECT_EQ((*video)["height"], 1080);
    EXPECT_EQ((*video)["r_frame_rate"], "30/1");
    EXPECT_EQ((*video)["nb_read_frames"], "60");
    EXPECT_EQ((*sound)["codec_name"], "aac");
    EXPECT_EQ((*sound)["sample_rate"], "44100");
    EXPECT_EQ((*sound)["channels"], 2);
    EXPECT_NEAR(std::stod((*sound)["bit_rate"].get<std::string>()), 192000, 20000);
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 2.0, 0.1);
    // The encoder states its rate control in the stream.
    EXPECT_NE(tessary::testing::readFile(destination).find("bitrate=4000"), std::string::npos);

    // At 0.8 s the first cue is on screen: caption pixels in the caption band,
    // which is empty once the cue has gone (the next starts at 2.5 s).
    const Image withCaption = frameAt(destination, 0.8, dir.path());
    // Row 820 crosses the caption text. The background is near (17, 17, 22), so a red or blue
    // above 150 has to come from something drawn there.
    const int bandY = static_cast<int>(0.76 * 1080);
    int bright = 0;
    for (int x = 100; x < 980; ++x) {
        const Colour c = pixel(withCaption, x, bandY);
        if (c.r > 150 || c.b > 150) ++bright;
    }
    EXPECT_GT(bright, 20);
    const Image centre = frameAt(destination, 0.3, dir.path());
    const Image later = frameAt(destination, 1.0, dir.path());
    // The waveform area changes from frame to frame.
    int changed = 0;
    // Blue tells a bar (0xF6) from the background (22) best. The sound's gate is about 0.21 at 0.3
    // s and 0.5 at 1.0 s, so the bars on the middle column differ in height between the two
    // frames.
    for (int y = 300; y < 650; y += 2) {
        const Colour a = pixel(centre, 540, y);
        const Colour b = pixel(later, 540, y);
        if (std::abs(a.b - b.b) > 60) ++changed;
    }
    EXPECT_GT(changed, 3);
    // Dark background outside everything drawn.
    EXPECT_TRUE(near(pixel(later, 20, 540), 17, 17, 22));
}

TEST(Audiogram, WithoutCaptionsTheBarsSitAtHalfHeight) {
    TemporaryDirectory dir;
    const fs::path audio = dir / "a.wav";
    writeSpeechLike(audio, 1.0);
    AudiogramGenerator::AudiogramConfig config;
    config.aspectRatio = AudiogramGenerator::AspectRatio::landscape;
    config.framesPerSecond = 30;
    AudiogramGenerator().generate(audio, dir / "a.mp4", config);
    const Image frame = frameAt(dir / "a.mp4", 0.5, dir.path());
    ASSERT_EQ(frame.width(), 1920);
    // The centre bar is blue at half height; the caption band stays dark.
    EXPECT_TRUE(near(pixel(frame, 960, 540), 0x3B, 0x82, 0xF6, 40));
    EXPECT_TRUE(near(pixel(frame, 960, static_cast<int>(0.76 * 1080)), 17, 17, 22));
    // The progress bar track runs along the bottom.
    EXPECT_FALSE(near(pixel(frame, 200, static_cast<int>(0.92 * 1080) - 3), 17, 17, 22, 4));
}

TEST(Audiogram, ErrorsAndFallbacks) {
    TemporaryDirectory dir;
    const fs::path shortAudio = dir / "short.wav";
    writeSpeechLike(shortAudio, 0.4);
    AudiogramGenerator::AudiogramConfig config;
    try {
        AudiogramGenerator().generate(shortAudio, dir / "x.mp4", config);
        FAIL() << "expected audioTooShort";
    } catch (const AudiogramGenerator::AudiogramError& error) {
        EXPECT_EQ(error.kind(), AudiogramGenerator::AudiogramError::Kind::audioTooShort);
        EXPECT_STREQ(error.what(), "Audio is too short for an audiogram.");
    }
    const fs::path longer = dir / "long.wav";
    writeSpeechLike(longer, 2.0);
    // The length is judged after the cut: 2 s of sound limited to 0.5 s is refused just like a
    // short file.
    config.maxDurationSeconds = 0.5;
    EXPECT_THROW(AudiogramGenerator().generate(longer, dir / "x.mp4", config), AudiogramGenerator::AudiogramError);
    EXPECT_FALSE(fs::exists(dir / "x.mp4"));

    // A video without sound has no audio track.
    const fs::path silent = dir / "silent.mp4";
    // Thirty frames at 30 a second make a 1 s clip with no sound, so the missing track is what
    // fails, not the length.
    RevealVideo::write(silent, 64, 64, 30, 30, [](cairo_t*, int) {});
    try {
        AudiogramGenerator().generate(silent, dir / "x.mp4", AudiogramGenerator::AudiogramConfig{});
        FAIL() << "expected noAudioTrack";
    } catch (const PCMStream::StreamError& error) {
        EXPECT_EQ(error.kind(), PCMStream::StreamError::Kind::noAudioTrack);
    }

    // An unreadable background and a bad colour still render.
    config.maxDurationSeconds.reset();
    // The 0.5 s limit from the earlier step had to be cleared first, or this call would end as too
    // short before the background or the colour mattered.
    config.backgroundImagePath = dir.write("cover.jpg", "not an image");
    config.waveformColor = "blue";
    AudiogramGenerator().generate(longer, dir / "ok.mp4", config);
    const Image frame = frameAt(dir / "ok.mp4", 0.2, dir.path());
    EXPECT_TRUE(near(pixel(frame, 20, 540), 17, 17, 22)) << "no dark veil without a picture";

    EXPECT_STREQ(AudiogramGenerator::AudiogramError(AudiogramGenerator::AudiogramError::Kind::writerSetupFailed).what(),
                 "Could not set up the audiogram video writer.");
    EXPECT_STREQ(AudiogramGenerator::AudiogramError(AudiogramGenerator::AudiogramError::Kind::ffmpegRequired).what(),
                 "FFmpeg is required to generate dynamic audiograms with waveform visualization.");
}

// A writer that cannot write says why after the audiogram's own text, and
// leaves nothing behind.
TEST(Audiogram, WriterFailuresCarryTheWritersReason) {
    TemporaryDirectory dir;
    const fs::path audio = dir / "a.wav";
    writeSpeechLike(audio, 1.0);
    const fs::path out = dir / "gram.mp4";
    std::string text;
    {
        // The recording is written before the limit begins, as the limit would hit it too. The
        // block ends the limit before the checks run.
        const testing::ScopedFileSizeLimit full(1);
        try {
            AudiogramGenerator().generate(audio, out, AudiogramGenerator::AudiogramConfig{});
        } catch (const std::exception& error) {
            text = error.what();
        }
    }
    EXPECT_TRUE(text.starts_with("Could not set up the audiogram video writer. ")) << text;
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(out));
    // The one entry left is a.wav, so no temporary file of the writer remains either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Audiogram, BackgroundImageIsVeiled) {
    TemporaryDirectory dir;
    const fs::path audio = dir / "a.wav";
    writeSpeechLike(audio, 1.0);
    const fs::path cover = dir / "cover.png";
    // With a single colour, scaling and cropping cannot matter: whichever part of the cover lands
    // on the tested pixel has the same value.
    CoreImagePipeline::shared().write(solid(300, 200, 200, 40, 40), cover, SampleDepth::uint8, 1.0);
    AudiogramGenerator::AudiogramConfig config;
    config.backgroundImagePath = cover;
    AudiogramGenerator().generate(audio, dir / "a.mp4", config);
    const Image frame = frameAt(dir / "a.mp4", 0.2, dir.path());
    // Red at 55 %: (200, 40, 40) × 0.55.
    EXPECT_TRUE(near(pixel(frame, 20, 540), 110, 22, 22));
}

// --- Reveal video -------------------------------------------------------

TEST(RevealVideoRules, EvenSizesAndBitRates) {
    // Sizes are rounded down to even numbers, with 2 as the least, because H.264 with the usual
    // halved colour planes needs even sides.
    const std::vector<std::tuple<int, int, int, int>> sizes{{1081, 720, 1080, 720}, {1, 0, 2, 2}, {2, 3, 2, 2}, {4, 5, 4, 4}};
    for (const auto& [w, h, ew, eh] : sizes) EXPECT_EQ(RevealVideo::frameSize(w, h), (std::pair{ew, eh})) << w << "x" << h;
    // The rate is four bits per pixel with a floor: 640 × 480 × 4 = 1,228,800 is raised to
    // 2,000,000, while 1920 × 1080 × 4 = 8,294,400 stands.
    EXPECT_EQ(RevealVideo::averageBitRate(640, 480), 2'000'000);
    EXPECT_EQ(RevealVideo::averageBitRate(1920, 1080), 8'294'400);
    // The longer side is brought down to the limit, here by 0.48, and the shape is kept. Smaller
    // pictures are not enlarged, only made even.
    EXPECT_EQ(RevealVideo::wipeSize(4000, 3000, 1920), (std::pair{1920, 1440}));
    EXPECT_EQ(RevealVideo::wipeSize(1000, 750, 1920), (std::pair{1000, 750}));
    EXPECT_EQ(RevealVideo::wipeSize(1001, 751, 1920), (std::pair{1000, 750}));
    // The edge moves from frame 24 to frame 96, so frame 60 is halfway: (60 - 24) / 72 = 0.5.
    EXPECT_EQ(RevealVideo::wipeProgress(24), 0.0);
    EXPECT_EQ(RevealVideo::wipeProgress(60), 0.5);
    EXPECT_EQ(RevealVideo::wipeProgress(96), 1.0);
    EXPECT_STREQ(RevealVideo::RevealError().what(), "Could not write the video clip.");
}

TEST(RevealVideoWrite, FramesInOrderFromTheTopLeftAtTheirTimes) {
    TemporaryDirectory dir;
    const fs::path destination = dir / "new" / "folder" / "clip.mp4";
    std::vector<int> seen;
    RevealVideo::write(destination, 161, 120, 30, 45, [&](cairo_t* cr, int index) {
        seen.push_back(index);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        // A white band over the top quarter.
        cairo_rectangle(cr, 0, 0, 160, 30);
        // Cairo's origin is the top left with y growing downwards. The rows tested later, 10 and
        // 100, lie inside and below the band, so a picture written upside down would fail.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
    });
    ASSERT_EQ(seen.size(), 45u);
    for (int i = 0; i < 45; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    const auto info = probe(destination);
    const auto* video = streamOf(info, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ(streamOf(info, "audio"), nullptr);
    EXPECT_EQ((*video)["width"], 160);
    EXPECT_EQ((*video)["height"], 120);
    EXPECT_EQ((*video)["nb_read_frames"], "45");
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 1.5, 0.05);
    const Image frame = frameAt(destination, 1.0, dir.path());
    EXPECT_TRUE(near(pixel(frame, 80, 10), 255, 255, 255));
    EXPECT_TRUE(near(pixel(frame, 80, 100), 0, 0, 0));
}

TEST(RevealVideoWrite, ReplacesAnOlderFileOnlyWhenComplete) {
    TemporaryDirectory dir;
    const fs::path destination = dir.write("clip.mp4", "older clip");
    // The drawing callback's exception comes through unchanged. The older file keeps its content
    // and is alone in the folder, so the half-made clip was neither moved into place nor left
    // behind.
    EXPECT_THROW(RevealVideo::write(destination, 64, 64, 30, 10,
                                    [](cairo_t*, int index) {
                                        if (index == 5) throw std::runtime_error("drawing failed");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(tessary::testing::readFile(destination), "older clip");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // Zero frames is not an error: nothing is drawn, yet the older file is replaced. A frame rate
    // of zero, below, is refused.
    RevealVideo::write(destination, 64, 64, 30, 0, [](cairo_t*, int) { FAIL() << "no frame to draw"; });
    EXPECT_NE(tessary::testing::readFile(destination), "older clip");
    EXPECT_THROW(RevealVideo::write(dir / "bad.mp4", 64, 64, 0, 10, [](cairo_t*, int) {}), RevealVideo::RevealError);
}

TEST(RevealVideoWipe, BeforeThenEdgeThenAfter) {
    TemporaryDirectory dir;
    const fs::path destination = dir / "wipe.mp4";
    // A before picture of another shape covers the canvas, never letterboxed.
    RevealVideo::wipe(solid(300, 300, 220, 30, 30), solid(400, 300, 30, 30, 220), destination, 1920, "Before", "After");
    const auto info = probe(destination);
    const auto* video = streamOf(info, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ((*video)["width"], 400);
    EXPECT_EQ((*video)["height"], 300);
    // 156 frames last 5.2 s: the edge has crossed by frame 96, and the after picture then holds
    // for the remaining 60. The size is that of the after picture.
    EXPECT_EQ((*video)["nb_read_frames"], "156");
    EXPECT_EQ((*video)["r_frame_rate"], "30/1");

    const Image first = frameAt(destination, 0.0, dir.path());
    // Row 290 keeps clear of the badges at the top. Fitted without cropping, the square before
    // picture would span x = 50 to 350, so columns 20 and 390 would show bars.
    EXPECT_TRUE(near(pixel(first, 20, 290), 220, 30, 30));
    EXPECT_TRUE(near(pixel(first, 390, 290), 220, 30, 30));
    // Frame 60: the edge at the middle, after on the left, before on the right.
    const Image middle = frameAt(destination, 2.0, dir.path());
    EXPECT_TRUE(near(pixel(middle, 150, 290), 30, 30, 220));
    EXPECT_TRUE(near(pixel(middle, 250, 290), 220, 30, 30));
    // The divider is thin and lies between two strong colours, which coding blends into it, hence
    // the wider tolerance.
    EXPECT_TRUE(near(pixel(middle, 200, 290), 255, 255, 255, 40)) << "divider on the edge";
    const Image last = frameAt(destination, 5.0, dir.path());
    EXPECT_TRUE(near(pixel(last, 20, 290), 30, 30, 220));
    EXPECT_TRUE(near(pixel(last, 390, 290), 30, 30, 220));
    // Badges: the before label upper right on the first frame, the after label upper left on the last.
    // m = 18 at this size; a badge's middle row is m + 0.85 m from the top.
    const int m = 18;
    const int badgeMiddle = 33;
    // Both columns lie 3 pixels inside the margin m, 379 on the right and 21 on the left. The
    // picture's strong channel is 220, so a value under 200 means that a badge covers it.
    EXPECT_LT(pixel(first, 400 - m - 3, badgeMiddle).r, 200) << "before badge darkens the corner";
    EXPECT_TRUE(near(pixel(first, m + 3, badgeMiddle), 220, 30, 30)) << "no after badge yet";
    EXPECT_LT(pixel(last, m + 3, badgeMiddle).b, 200) << "after badge darkens the corner";
    EXPECT_TRUE(near(pixel(last, 400 - m - 3, badgeMiddle), 30, 30, 220)) << "no before badge any more";
}

} // namespace
} // namespace tessary
