#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace tessary {

// Writes an integer-PCM WAV file (16 or 24 bits, little-endian) from
// interleaved 32-bit float frames; 1.0 maps to integer full scale, values are
// rounded to the nearest step and clipped at full scale (NaN writes 0).
//
// The file is written beside the destination under a temporary name and
// renamed over it by close(), so a reader sees the old file or the finished
// new one, never a partial one. Destroying an open writer closes it, unless
// the writer is destroyed while an exception unwinds: then the partial output
// is discarded and any older file stays.
//
// One owner; not for use from two threads at once.
class WAVWriter {
public:
    // what(): "Could not write audio to <name>: <reason>".
    class WriteError : public std::runtime_error {
    public:
        WriteError(std::filesystem::path file, std::string reason);
        const std::filesystem::path& file() const noexcept { return file_; }
        const std::string& reason() const noexcept { return reason_; }

    private:
        std::filesystem::path file_;
        std::string reason_;
    };

    // Throws WriteError when the file cannot be created or the format is not
    // one the writer supports (bitDepth 16 or 24, channels >= 1, a rate of at
    // least 1 Hz).
    WAVWriter(const std::filesystem::path& url, double sampleRate, int channels, int bitDepth);
    ~WAVWriter();
    WAVWriter(WAVWriter&&) noexcept;
    WAVWriter& operator=(WAVWriter&&) noexcept;
    WAVWriter(const WAVWriter&) = delete;
    WAVWriter& operator=(const WAVWriter&) = delete;

    // Appends `frames` frames from `interleaved` (frame j, channel c at
    // j × channels + c). frames <= 0 writes nothing. Throws WriteError when the
    // writer is closed, the disk refuses the data or the file would outgrow
    // what a WAV header can describe (4 GiB), and std::invalid_argument when
    // `interleaved` holds fewer than frames × channels values: no frame is
    // ever dropped silently.
    void write(std::span<const float> interleaved, std::int64_t frames);

    // Finishes the header and moves the file into place. A second call does
    // nothing. Throws WriteError when the file cannot be finished, or when an
    // earlier write failed (the partial output is then discarded); the writer
    // is closed either way.
    void close();

    int channels() const noexcept { return channels_; }
    bool isOpen() const noexcept { return impl_ != nullptr; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::filesystem::path url_;
    int channels_ = 0;
};

} // namespace tessary
