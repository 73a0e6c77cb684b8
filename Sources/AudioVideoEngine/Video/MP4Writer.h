#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace tessary {

// One H.264 (libx264) MPEG-4 file with an optional AAC sound track, written
// in-process through FFmpeg's libraries. Frames are drawn into a BGRA buffer
// (premultiplied alpha, 8 bits, rows from the top: Cairo's ARGB32 on a
// little-endian machine) and appended in order; audio is appended as
// interleaved float frames. Video and audio may be appended from two threads
// at once (one each); the muxer interleaves them.
//
// The file is written beside the destination and renamed over it by
// finish(), so a failed or abandoned write never leaves a partial file under
// the destination's name.
class MP4Writer {
public:
    struct VideoSettings {
        int width = 0;             // even, at least 2
        int height = 0;            // even, at least 2
        int framesPerSecond = 30;  // positive
        std::int64_t bitRate = 0;  // average, bit/s
    };
    struct AudioSettings {
        int sampleRate = 44100;
        int channels = 2;
        std::int64_t bitRate = 192000;
    };

    // what() is "<reason>", FFmpeg's own text for the failing step.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Creates the destination's folder and opens the encoders. Throws Error,
    // or std::filesystem::filesystem_error for the folder.
    MP4Writer(const std::filesystem::path& destination, const VideoSettings& video,
              const std::optional<AudioSettings>& audio);
    ~MP4Writer();
    MP4Writer(const MP4Writer&) = delete;
    MP4Writer& operator=(const MP4Writer&) = delete;

    int width() const;
    int height() const;
    // The frame to draw next: height rows of stride() bytes.
    std::span<std::uint8_t> frameBuffer();
    int stride() const;

    // Encodes frameBuffer() as the next frame (frame n is shown at n / fps).
    void appendFrame();
    // Encodes interleaved samples (frames × channels values) as the next stretch of sound.
    void appendAudio(std::span<const float> interleaved, std::int64_t frames);
    // Ends the audio; video may go on.
    void finishAudio();
    // Flushes both encoders, completes the file and renames it into place.
    void finish();

    std::int64_t framesAppended() const;
    // The most frames the video encoder has held at once, appended but not
    // yet out as packets: its memory grows with this, not with the length.
    std::int64_t mostFramesHeld() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessary
