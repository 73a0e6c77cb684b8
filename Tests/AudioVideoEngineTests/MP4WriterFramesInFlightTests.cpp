// The video writer's memory follows the frames its encoder holds at once, so
// that number must stay small and must not grow with the clip's length or
// the machine's processor count.
#include "AudioVideoEngine/Podcast/FFmpegRunnerProcess.h"
#include "AudioVideoEngine/Video/MP4Writer.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// A bar moving across a grey frame: motion, so the encoder predicts and
// reorders as it does on an audiogram.
void drawFrame(std::span<std::uint8_t> pixels, int width, int height, int index) {
    std::memset(pixels.data(), 60, pixels.size());
    const int left = (index * 7) % std::max(1, width - 16);
    for (int y = height / 4; y < 3 * height / 4; ++y) {
        std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        for (int x = left; x < left + 16; ++x) {
            row[4 * x] = 240;
            row[4 * x + 1] = 130;
            row[4 * x + 2] = 60;
            row[4 * x + 3] = 255;
        }
    }
}

TEST(MP4WriterFramesInFlight, FewFramesHeldWhateverTheLength) {
    struct Case {
        int width, height, frames;
    };
    // The tallest frame is the social clips'; the lengths differ tenfold.
    const Case cases[] = {{1080, 1920, 45}, {320, 568, 45}, {320, 568, 450}};
    TemporaryDirectory dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << ", " << c.frames << " frames");
        const fs::path file = dir / "clip.mp4";
        MP4Writer writer(file, {c.width, c.height, 30, 2'000'000}, MP4Writer::AudioSettings{});
        for (int i = 0; i < c.frames; ++i) {
            drawFrame(writer.frameBuffer(), c.width, c.height, i);
            writer.appendFrame();
        }
        std::vector<float> silence(2 * 44100 * c.frames / 30, 0.0f);
        writer.appendAudio(silence, static_cast<std::int64_t>(silence.size() / 2));
        writer.finish();
        EXPECT_EQ(writer.framesAppended(), c.frames);
        // x264's own threading held a frame per thread besides its
        // look-ahead: two dozen and more on an eight-core machine.
        EXPECT_LE(writer.mostFramesHeld(), 10);

        const auto probe = detail::runChildProcess("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-show_streams",
                                                                        "-show_format", "-of", "json", file.string()});
        ASSERT_EQ(probe.status, 0) << probe.output;
        const auto info = nlohmann::json::parse(probe.output);
        const auto& video = info["streams"][0];
        EXPECT_EQ(video["codec_name"], "h264");
        EXPECT_EQ(video["width"], c.width);
        EXPECT_EQ(video["height"], c.height);
        EXPECT_EQ(video["nb_read_frames"], std::to_string(c.frames));
        EXPECT_EQ(info["streams"][1]["codec_name"], "aac");
        EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), c.frames / 30.0, 0.05);
    }
}

} // namespace
} // namespace tessary
