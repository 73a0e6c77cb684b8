#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessary::testing {

// Sample of `channel` at frame `frame`, 1.0 = full scale.
using SampleFunction = std::function<float(std::int64_t frame, int channel)>;

struct AudioTrackSpec {
    std::string encoder; // an FFmpeg encoder name: "pcm_s16le", "flac", "libmp3lame", "aac", ...
    int sampleRate = 48000;
    int channels = 2;
    std::int64_t frames = 48000;
    SampleFunction sample;
};

struct VideoTrackSpec {
    int frames = 10;
    int framesPerSecond = 10;
};

// Encodes a media file with FFmpeg's libraries; the container follows the file
// name's extension. `muxerOptions` go to the container writer as
// "key=value:key=value" (for example "movflags=+faststart"). Throws
// std::runtime_error on failure.
void writeMediaFile(const std::filesystem::path& file, const std::optional<AudioTrackSpec>& audio,
                    const std::optional<VideoTrackSpec>& video = std::nullopt, const std::string& muxerOptions = {});

// A minimal 16-bit WAV written byte by byte, for headers the encoders refuse
// to make (a channel count of 0, an unknown format tag).
void writeRawWAV(const std::filesystem::path& file, int channels, int sampleRate, const std::vector<std::int16_t>& samples,
                 std::uint16_t formatTag = 1);

} // namespace tessary::testing
