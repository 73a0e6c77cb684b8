#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace tessary {

// The one way audio enters the engine. Decodes the first audio track of any
// file the media libraries open (audio files of every container, and the
// sound of video files) to interleaved 32-bit float frames, 1.0 = full scale,
// streamed buffer by buffer so no file is ever held whole.
//
// Both operations are synchronous and share no state: several may run at
// once on different threads.
class PCMStream {
public:
    PCMStream() = delete;

    struct Format {
        double sampleRate = 0;      // Hz
        int channels = 0;           // 1 or 2 when it comes from format()
        double durationSeconds = 0; // the whole source

        friend bool operator==(const Format&, const Format&) = default;
    };

    // what() is the user-facing text; files are named by their last path component.
    class StreamError : public std::runtime_error {
    public:
        enum class Kind { noAudioTrack, readFailed };

        // "<name> has no audio track."
        static StreamError noAudioTrack(std::filesystem::path file);
        // "Could not read audio from <name>: <reason>"
        static StreamError readFailed(std::filesystem::path file, std::string reason);

        Kind kind() const noexcept { return kind_; }
        const std::filesystem::path& file() const noexcept { return file_; }
        // Empty for noAudioTrack.
        const std::string& reason() const noexcept { return reason_; }

    private:
        StreamError(Kind kind, std::filesystem::path file, std::string reason, const std::string& message);
        Kind kind_;
        std::filesystem::path file_;
        std::string reason_;
    };

    // Called once per decoded buffer, in file order, never concurrently.
    // `samples` holds frames × channels interleaved values (frame j, channel c
    // at j × channels + c); its storage is reused for the next buffer, so copy
    // what you keep. The frame count varies from call to call. Throwing stops
    // the reading: the exception leaves read() unchanged.
    using ChunkHandler = std::function<void(std::span<const float> samples, std::int64_t frames)>;

    // Rate, channels and duration of the file's first audio track. A rate the
    // file does not state reads 44100; channels are capped at 2 (0 reads 1).
    // Throws StreamError.
    static Format format(const std::filesystem::path& file);

    // Decodes the first audio track, resampled to `sampleRate` and mixed to
    // `channels` (each defaults to what format() reports), and hands it to
    // `chunk`. `maxDuration` (seconds) stops the frames at that time. Returns
    // the output rate and channels and the whole source's duration, even when
    // `maxDuration` cut the reading short.
    //
    // Channel mixing: the same count passes through; mono goes unchanged to
    // every output channel; stereo to mono is the average of both sides; more
    // channels downmix by their layout (centre and surrounds at -3 dB, LFE
    // dropped), and to mono as the average of that stereo downmix.
    //
    // A whole reading that decodes less than the container states (a WAV
    // data chunk's size, MP4 sample tables, an MP3's Xing/VBRI/LAME frame
    // count, FLAC's sample count), or meets data the decoder reports as
    // damaged, fails once the rest has been decoded, with the reason "the
    // file is cut off or damaged: <s> of its <t> seconds could be decoded" or
    // "the audio data is damaged or incomplete at <s> seconds": a cut-off
    // recording is never passed on as complete. An excerpt that `maxDuration`
    // ends before the missing part reads normally.
    //
    // Throws StreamError, or whatever `chunk` throws.
    static Format read(const std::filesystem::path& file, std::optional<double> sampleRate,
                       std::optional<int> channels, std::optional<double> maxDuration, const ChunkHandler& chunk);
};

} // namespace tessary
