/*
 * Turns interleaved float frames into a 16- or 24-bit integer PCM WAV file. The constructor checks
 * the format, opens the output and writes a header with zero sizes. Each write() quantizes its
 * samples into a staging buffer that goes to disk when full, and adds to a running byte count.
 * Closing flushes the rest, rewrites the header with the real sizes and commits the output as the
 * very last step. A failed sample write is remembered, so later writes repeat the error and the
 * file is never committed.
 */
#include "AudioVideoEngine/Audio/WAVWriter.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/FileDescriptor.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

// 12 bytes of RIFF/WAVE preamble, 24 of "fmt " chunk and 8 of "data" chunk header; samples start
// right after.
constexpr std::size_t kHeaderBytes = 44;
// RIFF sizes are 32-bit: the RIFF chunk's size counts everything after its
// first 8 bytes, including the pad byte of an odd-sized data chunk.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8) - 1;
constexpr std::size_t kStagingBytes = 1 << 18;

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Keeps only the low 16 bits of v, which putLE32 relies on when it passes its value whole. 44100
// (0xAC44) is stored as 44 AC.
void putLE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void putLE32(std::uint8_t* p, std::uint32_t v) {
    putLE16(p, v);
    putLE16(p + 2, v >> 16);
}

std::array<std::uint8_t, kHeaderBytes> makeHeader(std::uint32_t rate, int channels, int bits, std::uint32_t dataBytes) {
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(channels) * static_cast<std::uint32_t>(bits / 8);
    // The pad byte counts here but not in the data chunk's own size: 3 data bytes give 36 + 3 + 1
    // = 40, while the data field says 3.
    const std::uint32_t riffBytes = static_cast<std::uint32_t>(kHeaderBytes - 8) + dataBytes + (dataBytes & 1u);
    std::array<std::uint8_t, kHeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    putLE32(h.data() + 4, riffBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    putLE32(h.data() + 16, 16);
    putLE16(h.data() + 20, 1); // integer PCM
    putLE16(h.data() + 22, static_cast<std::uint32_t>(channels));
    putLE32(h.data() + 24, rate);
    // Bytes per second. checkedRate() has already made sure the product fits 32 bits; 48000 Hz
    // stereo at 24 bits gives 48000 × 6 = 288000.
    putLE32(h.data() + 28, rate * blockAlign);
    putLE16(h.data() + 32, blockAlign);
    putLE16(h.data() + 34, static_cast<std::uint32_t>(bits));
    std::memcpy(h.data() + 36, "data", 4);
    putLE32(h.data() + 40, dataBytes);
    return h;
}

// Round to nearest (ties to even), clip to [-2^(bits-1), 2^(bits-1) - 1].
// In double the power-of-two scaling is exact, and adding then removing
// 1.5 × 2^52 leaves the value rounded to an integer by the FPU's own
// round-to-nearest: no library call in the per-sample loop.
template <int Bits>
inline std::int32_t quantize(float v) {
    constexpr double scale = static_cast<double>(1 << (Bits - 1));
    constexpr double lo = -scale;
    constexpr double hi = scale - 1.0;
    constexpr double roundingMagic = 6755399441055744.0;
    double s = static_cast<double>(v) * scale;
    // At 16 bits, 1.0 scales to 32768 and clips to 32767, while -1.0 gives exactly -32768. NaN
    // fails both comparisons and so reaches the test below, which must come before the cast
    // because converting NaN to an integer is undefined.
    s = s > hi ? hi : s;
    s = s < lo ? lo : s;
    s = s == s ? s : 0.0; // NaN
    // Needs strict floating-point semantics: a compiler allowed to reassociate would cancel the
    // two operations and leave the cast to truncate.
    s = (s + roundingMagic) - roundingMagic;
    return static_cast<std::int32_t>(s);
}

// Returns 0 or the errno of the failed write.
int writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // write() may take fewer bytes than asked, so the loop advances by what was taken; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int pwriteAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return 0;
}

} // namespace

WAVWriter::WriteError::WriteError(fs::path file, std::string reason)
    : std::runtime_error("Could not write audio to " + file.filename().string() + ": " + reason),
      file_(std::move(file)),
      reason_(std::move(reason)) {}

// Members initialize in declaration order: `output` must precede `fd`, which opens the path that
// `output` provides.
struct WAVWriter::Impl {
    fs::path destination;
    std::uint32_t rate;
    int channels;
    int bits;
    int bytesPerSample;
    AtomicOutputFile output;
    FileDescriptor fd;
    // Sample bytes accepted so far, including those still in staging, without header or pad byte.
    std::uint64_t dataBytes = 0;
    std::vector<std::uint8_t> staging;
    std::size_t staged = 0;
    std::optional<std::string> failure; // set by a failed write: the file is unusable
    int exceptionsAtCreation;

    Impl(const fs::path& url, std::uint32_t sampleRate, int channelCount, int bitDepth)
        : destination(url),
          rate(sampleRate),
          channels(channelCount),
          bits(bitDepth),
          bytesPerSample(bitDepth / 8),
          output(url),
          fd(::open(output.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)),
          exceptionsAtCreation(std::uncaught_exceptions()) {
        if (fd.get() < 0) throw WriteError(destination, errnoText(errno));
        // Reserves the first 44 bytes so samples can be appended behind them; finish() overwrites
        // this header once the size is known.
        const auto header = makeHeader(rate, channels, bits, 0);
        if (const int error = writeAll(fd.get(), header.data(), header.size())) throw WriteError(destination, errnoText(error));
        staging.resize(kStagingBytes);
    }

    // Finishes a file that was never closed explicitly. Errors are swallowed because a destructor
    // must not throw, so only close() reports them.
    ~Impl() {
        if (fd.get() < 0 || failure) return;
        // Unwinding: the caller failed mid-file; keep whatever was there before.
        if (std::uncaught_exceptions() > exceptionsAtCreation) return;
        try {
            finish();
        } catch (...) {
        }
    }

    void flushStaging() {
        if (staged == 0) return;
        if (const int error = writeAll(fd.get(), staging.data(), staged)) throw WriteError(destination, errnoText(error));
        staged = 0;
    }

    template <int Bits>
    void append(const float* samples, std::size_t count) {
        constexpr std::size_t width = Bits / 8;
        while (count > 0) {
            // Flushes once not even one sample fits, so `room` below is at least 1 and the loop
            // always advances. At 24 bits, 87381 samples fill 262143 of the 262144 bytes, and the
            // last byte stays unused.
            if (staged + width > staging.size()) flushStaging();
            const std::size_t room = (staging.size() - staged) / width;
            const std::size_t n = count < room ? count : room;
            std::uint8_t* out = staging.data() + staged;
            for (std::size_t i = 0; i < n; ++i) {
                // The unsigned conversion keeps the two's complement bits: -2 becomes 0xFFFFFFFE,
                // stored at 16 bits as FE FF.
                const auto v = static_cast<std::uint32_t>(quantize<Bits>(samples[i]));
                out[0] = static_cast<std::uint8_t>(v);
                out[1] = static_cast<std::uint8_t>(v >> 8);
                if constexpr (Bits == 24) out[2] = static_cast<std::uint8_t>(v >> 16);
                out += width;
            }
            staged += n * width;
            samples += n;
            count -= n;
        }
    }

    void finish() {
        if (failure) throw WriteError(destination, *failure);
        flushStaging();
        // RIFF chunks are padded to even length. Only 24-bit audio with an odd sample count gets
        // here, such as one mono frame of 3 bytes.
        if (dataBytes & 1u) {
            const std::uint8_t pad = 0;
            if (const int error = writeAll(fd.get(), &pad, 1)) throw WriteError(destination, errnoText(error));
        }
        const auto header = makeHeader(rate, channels, bits, static_cast<std::uint32_t>(dataBytes));
        if (const int error = pwriteAll(fd.get(), header.data(), header.size(), 0)) throw WriteError(destination, errnoText(error));
        // Closing can still report a write error, so it is checked before the commit.
        if (const int error = fd.close()) throw WriteError(destination, errnoText(error));
        try {
            output.commit();
        } catch (const fs::filesystem_error& e) {
            throw WriteError(destination, e.code().message());
        }
    }
};

namespace {

std::uint32_t checkedRate(const fs::path& url, double sampleRate, int channels, int bitDepth) {
    const std::string unsupported = "unsupported WAV format";
    if (bitDepth != 16 && bitDepth != 24) throw WAVWriter::WriteError(url, unsupported);
    if (channels < 1 || channels > 0xFFFF) throw WAVWriter::WriteError(url, unsupported);
    const double rounded = std::round(sampleRate);
    const double blockAlign = static_cast<double>(channels) * (bitDepth / 8);
    // The negated comparison also rejects NaN, and an infinite rate fails the product test. Block
    // alignment is a 16-bit header field, which caps 24-bit audio at 21845 channels (65535 bytes
    // per frame).
    if (!(rounded >= 1.0) || rounded * blockAlign > static_cast<double>(std::numeric_limits<std::uint32_t>::max()) ||
        blockAlign > 0xFFFF)
        throw WAVWriter::WriteError(url, unsupported);
    return static_cast<std::uint32_t>(rounded);
}

} // namespace

WAVWriter::WAVWriter(const fs::path& url, double sampleRate, int channels, int bitDepth) : url_(url), channels_(channels) {
    // Runs before Impl exists, so an unsupported format throws without opening any file.
    const std::uint32_t rate = checkedRate(url, sampleRate, channels, bitDepth);
    try {
        impl_ = std::make_unique<Impl>(url, rate, channels, bitDepth);
    } catch (const fs::filesystem_error& e) {
        throw WriteError(url, e.code().message());
    }
}

WAVWriter::~WAVWriter() = default;
WAVWriter::WAVWriter(WAVWriter&&) noexcept = default;
// Assigning over an open writer destroys its Impl, which finishes that file silently; close it
// first to see errors.
WAVWriter& WAVWriter::operator=(WAVWriter&&) noexcept = default;

void WAVWriter::write(std::span<const float> interleaved, std::int64_t frames) {
    if (frames <= 0) return;
    const auto frameCount = static_cast<std::uint64_t>(frames);
    const auto channelCount = static_cast<std::uint64_t>(channels_);
    // Dividing avoids overflow in frames × channels. Surplus samples are ignored: 5 stereo samples
    // allow 2 frames.
    if (frameCount > interleaved.size() / channelCount)
        throw std::invalid_argument("WAVWriter::write: fewer samples than frames × channels");
    if (!impl_) throw WriteError(url_, "the writer is already closed");
    Impl& impl = *impl_;
    if (impl.failure) throw WriteError(url_, *impl.failure);
    const std::uint64_t samples = frameCount * channelCount;
    const std::uint64_t bytes = samples * static_cast<std::uint64_t>(impl.bytesPerSample);
    // The subtraction cannot wrap, since dataBytes never passes the limit. This refusal comes
    // before anything is staged, so the writer stays usable.
    if (bytes > kMaxDataBytes - impl.dataBytes)
        throw WriteError(impl.destination, "the audio is too long for a WAV file (over 4 GB)");
    try {
        if (impl.bits == 16) impl.append<16>(interleaved.data(), samples);
        else impl.append<24>(interleaved.data(), samples);
    } catch (const WriteError& e) {
        // Part of the call may already be on disk: the file can no longer be finished.
        impl.failure = e.reason();
        throw;
    }
    impl.dataBytes += bytes;
}

void WAVWriter::close() {
    if (!impl_) return;
    // Taking Impl out first leaves the writer closed even if finish() throws. A second close()
    // does nothing, and the Impl destroyed during unwinding does not try to finish again.
    std::unique_ptr<Impl> impl = std::move(impl_);
    impl->finish();
}

} // namespace tessary
