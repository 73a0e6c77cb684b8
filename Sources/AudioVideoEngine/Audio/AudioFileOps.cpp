// The normaliser's streaming file operations: speech frames, cuts, joins,
// levels and excerpts.
#include <algorithm>
#include <cmath>

#include "AudioVideoEngine/Audio/LoudnessNormalizer.h"
#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"

namespace tessary {
namespace fs = std::filesystem;

// Reads the file as 16 kHz mono and gives one entry for each full 20 ms: a level in dB, and the
// energy of the sample-to-sample differences relative to the signal's energy, also in dB. The
// second value rises with high-frequency content. Samples left over at the end that do not fill a
// frame give no entry.
std::vector<FillerRemover::SpeechFrame> LoudnessNormalizer::speechFrames(const fs::path& file) const {
    constexpr int kFrame = 320; // 20 ms at 16 kHz
    std::vector<FillerRemover::SpeechFrame> frames;
    // The sums, the count and the previous sample live outside the callback because a frame may
    // span two delivered blocks.
    double energy = 0.0;
    double difference = 0.0;
    int count = 0;
    float previous = 0.0f;
    PCMStream::read(file, 16000.0, 1, std::nullopt, [&](std::span<const float> samples, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            const float x = samples[static_cast<std::size_t>(i)];
            const double d = static_cast<double>(x) - previous;
            energy += static_cast<double>(x) * x;
            difference += d * d;
            previous = x;
            if (++count == kFrame) {
                // The 1e-10 floors keep the logarithm and the division finite: a silent frame
                // gives -100 dB and a ratio of 0 dB. A steady amplitude of 0.1 has a mean square
                // of 0.01, so -20 dB. The ratio needs no division by the frame length, since it
                // would cancel.
                frames.push_back({static_cast<float>(10.0 * std::log10(std::max(1e-10, energy / kFrame))),
                                  static_cast<float>(10.0 * std::log10(std::max(1e-10, difference) / std::max(1e-10, energy)))});
                energy = difference = 0.0;
                count = 0;
            }
        }
    });
    return frames;
}

// Copies the source at its own rate and channel count, as 24-bit, leaving out the given ranges.
// CutRenderer decides frame by frame what stays and at what gain.
void LoudnessNormalizer::cut(const fs::path& source, const fs::path& destination, std::span<const TimeRange> removing) const {
    const PCMStream::Format f = PCMStream::format(source);
    WAVWriter writer(destination, f.sampleRate, f.channels, 24);
    std::vector<FrameRange> ranges;
    ranges.reserve(removing.size());
    for (const TimeRange& r : removing)
        ranges.push_back({framesFromSeconds(r.start, f.sampleRate), framesFromSeconds(r.end, f.sampleRate)});
    // The 6 ms length is about 288 frames at 48 kHz, and at least one frame at very low rates.
    CutRenderer cuts(std::move(ranges), std::max<std::int64_t>(1, framesFromSeconds(0.006, f.sampleRate)));

    const int ch = f.channels;
    std::vector<float> kept;
    std::int64_t frame = 0;
    PCMStream::read(source, f.sampleRate, ch, std::nullopt, [&](std::span<const float> samples, std::int64_t n) {
        kept.resize(samples.size());
        float* out = kept.data();
        const float* in = samples.data();
        for (std::int64_t j = 0; j < n; ++j, in += ch) {
            // The counter advances for dropped frames too, so positions always refer to the source
            // and not to the shortened output.
            const std::optional<float> gain = cuts.gain(frame++);
            // Skipping without moving the output pointer closes the gap; the loop header still
            // steps the input past the frame.
            if (!gain) continue;
            for (int c = 0; c < ch; ++c) *out++ = in[c] * *gain;
        }
        const auto keptValues = static_cast<std::size_t>(out - kept.data());
        writer.write(std::span<const float>(kept.data(), keptValues), static_cast<std::int64_t>(keptValues) / ch);
    });
    writer.close();
}

// Joins the files end to end without overlap, each converted to the given rate and channel count
// and faded in and out over 15 ms.
void LoudnessNormalizer::concatenate(std::span<const fs::path> files, const fs::path& destination, double sampleRate,
                                     int channels) const {
    WAVWriter writer(destination, sampleRate, channels, 24);
    // At least one frame, so rates below 67 Hz cannot divide by zero.
    const double fade = static_cast<double>(std::max<std::int64_t>(1, framesFromSeconds(0.015, sampleRate)));
    std::vector<float> faded;
    for (const fs::path& file : files) {
        const std::int64_t expected = framesFromSeconds(PCMStream::format(file).durationSeconds, sampleRate);
        std::int64_t e = 0;
        PCMStream::read(file, sampleRate, channels, std::nullopt, [&](std::span<const float> samples, std::int64_t n) {
            faded.resize(samples.size());
            const float* in = samples.data();
            float* out = faded.data();
            for (std::int64_t j = 0; j < n; ++j, ++e) {
                // Distance to the nearer end of this file. At 48 kHz the fade is about 720 frames,
                // so frame 0 is silent, frame 360 has gain 0.5 and frame 720 is full. The clamp at
                // 0 mutes frames delivered past the expected length, which would otherwise get a
                // negative gain.
                const auto edge = static_cast<double>(std::min(std::max<std::int64_t>(0, expected - e), e));
                const auto gain = static_cast<float>(std::min(1.0, edge / fade));
                for (int c = 0; c < channels; ++c) *out++ = *in++ * gain;
            }
            writer.write(faded, n);
        });
    }
    writer.close();
}

// Root mean square of each full block of `step` seconds, on a linear scale, from the file read as
// 8 kHz mono: a step of 0.05 covers about 400 samples. A partial last block is left out.
std::vector<float> LoudnessNormalizer::levels(const fs::path& file, double step) const {
    const std::int64_t block = framesFromSeconds(step, 8000.0);
    if (block < 1) {
        PCMStream::format(file); // an unreadable file still reports its error
        return {};
    }
    std::vector<float> out;
    double sum = 0.0;
    std::int64_t count = 0;
    PCMStream::read(file, 8000.0, 1, std::nullopt, [&](std::span<const float> samples, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            const double x = samples[static_cast<std::size_t>(i)];
            sum += x * x;
            if (++count == block) {
                out.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(block))));
                sum = 0.0;
                count = 0;
            }
        }
    });
    return out;
}

void LoudnessNormalizer::excerpt(const fs::path& source, const fs::path& destination, double start, double length) const {
    const PCMStream::Format f = PCMStream::format(source);
    WAVWriter writer(destination, f.sampleRate, f.channels, 24);
    const std::int64_t s = framesFromSeconds(start, f.sampleRate);
    const std::int64_t e = framesFromSeconds(start + length, f.sampleRate);
    const double fade = static_cast<double>(std::max<std::int64_t>(1, framesFromSeconds(0.02, f.sampleRate)));
    const int ch = f.channels;
    std::vector<float> kept;
    std::int64_t frame = 0;
    // Reading is asked to go 0.1 s past the end; the frame test below sets the exact limits.
    PCMStream::read(source, f.sampleRate, ch, start + length + 0.1, [&](std::span<const float> samples, std::int64_t n) {
        kept.resize(samples.size());
        float* out = kept.data();
        const float* in = samples.data();
        for (std::int64_t j = 0; j < n; ++j, ++frame, in += ch) {
            if (frame < s || frame >= e) continue;
            // The + 1 makes both ends alike: the first frame and the last, e - 1, each get 1 /
            // fade.
            const auto gain = static_cast<float>(std::min(1.0, static_cast<double>(std::min(e - frame, frame - s + 1)) / fade));
            for (int c = 0; c < ch; ++c) *out++ = in[c] * gain;
        }
        const auto keptValues = static_cast<std::size_t>(out - kept.data());
        writer.write(std::span<const float>(kept.data(), keptValues), static_cast<std::int64_t>(keptValues) / ch);
    });
    writer.close();
}

} // namespace tessary
