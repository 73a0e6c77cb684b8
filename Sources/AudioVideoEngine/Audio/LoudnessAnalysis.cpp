/*
 * Measures a file in one streaming pass and tests mono audio for mains hum. analyzeAudio feeds
 * every decoded buffer to the loudness meter, to its own K-weighting filters and block sums, and
 * to an optional HumDetector; the summary values are worked out only once the read has ended.
 * detectHum runs the same detector over samples already in memory. noiseFloorDB works on the block
 * levels the pass has collected.
 */
#include "AudioVideoEngine/Audio/LoudnessAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "AudioVideoEngine/Audio/PCMStream.h"

namespace tessary {

namespace {

// Goertzel recurrence: two state values give the power at one frequency without a full transform.
// The result is divided by the window length, so the window must not be empty. The clamp removes a
// tiny negative value that rounding can leave.
double goertzelPower(std::span<const float> window, double frequency, double rate) {
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (const float x : window) {
        const double s = static_cast<double>(x) + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(window.size());
}

// Compares the summed power at four harmonics with the mean of the power 7 Hz below and above
// them. A hum sum of 12 against a side sum of 4 scores 12 / 2 = 6. The floor on the divisor makes
// digital silence score 0 instead of dividing zero by zero.
double humScore(std::span<const float> window, double rate, double fundamental) {
    double humPower = 0.0;
    double sidePower = 0.0;
    for (int j = 1; j <= 4; ++j) {
        const double f = j * fundamental;
        humPower += goertzelPower(window, f, rate);
        sidePower += goertzelPower(window, f - 7.0, rate) + goertzelPower(window, f + 7.0, rate);
    }
    return humPower / std::max(1e-15, 0.5 * sidePower);
}

// Scores one-second windows of mono samples as they stream past, one window
// at the start of every `stride` samples; keeps only the window being filled.
class HumDetector {
public:
    // The stride is raised to at least one window, so phase_ cannot wrap before a window has
    // filled.
    HumDetector(double sampleRate, std::size_t stride)
        : rate_(sampleRate), n_(static_cast<std::size_t>(std::trunc(sampleRate))), stride_(std::max(stride, n_)) {
        window_.resize(n_);
    }

    // A window is scored on its last sample; one left incomplete when the stream ends adds
    // nothing. Samples between the window's end and the stride are only counted.
    void add(float sample) {
        if (phase_ < n_) {
            window_[phase_] = sample;
            if (phase_ + 1 == n_) {
                sum50_ += humScore(window_, rate_, 50.0);
                sum60_ += humScore(window_, rate_, 60.0);
                ++windows_;
            }
        }
        if (++phase_ == stride_) phase_ = 0;
        ++seen_;
    }

    std::optional<double> result() const {
        if (seen_ <= n_ || windows_ == 0) return std::nullopt;
        // Averaging keeps a single tonal window from passing as hum: one score of 30 among nine of
        // 1 gives 3.9, below the threshold.
        const double s50 = sum50_ / static_cast<double>(windows_);
        const double s60 = sum60_ / static_cast<double>(windows_);
        if (std::max(s50, s60) < 6.0) return std::nullopt;
        return s60 < s50 ? 50.0 : 60.0;
    }

private:
    double rate_;
    // Must stay declared before stride_, whose initialiser reads it.
    std::size_t n_;
    std::size_t stride_;
    std::vector<float> window_;
    std::size_t phase_ = 0;
    std::size_t seen_ = 0;
    double sum50_ = 0.0;
    double sum60_ = 0.0;
    std::size_t windows_ = 0;
};

// Hum windows over a whole file: every four seconds, spread wider on long
// files so at most this many are scored.
constexpr double kHumWindowsPerFile = 60;

} // namespace

AudioAnalysis analyzeAudio(const std::filesystem::path& file, bool detectHumming) {
    const PCMStream::Format format = PCMStream::format(file);
    AudioAnalysis a;
    a.sampleRate = format.sampleRate;
    a.channels = format.channels;
    const int ch = format.channels;

    LoudnessMeter meter(format.sampleRate, ch);
    std::vector<KWeighting> weighting(static_cast<std::size_t>(ch), KWeighting(format.sampleRate));
    // Frames per 100 ms block, 4410 at 44100 Hz; at least 1, as the block sums are divided by it.
    const std::int64_t b = std::max<std::int64_t>(1, std::llround(format.sampleRate * 0.1));
    // Windows across the whole recording: an intro jingle or music bed over
    // the first minute must not hide the hum under the speech after it.
    std::optional<HumDetector> hum;
    if (detectHumming && format.sampleRate >= 1.0) {
        const double second = std::trunc(format.sampleRate);
        // Ten minutes at 48000 Hz give 480000 samples, a window every 10 s. Two minutes would give
        // 2 s and are raised to 4 s. The upper clamp keeps the cast to size_t in range.
        const double spread = std::trunc(format.durationSeconds * format.sampleRate / kHumWindowsPerFile);
        hum.emplace(format.sampleRate, static_cast<std::size_t>(std::clamp(spread, 4.0 * second, 1e15)));
    }

    double blockWeighted = 0.0;
    double blockRaw = 0.0;
    std::int64_t inBlock = 0;
    double total = 0.0;
    std::int64_t sampleCount = 0;
    float peak = 0.0f;
    const double perChannel = 1.0 / static_cast<double>(ch);
    // Clipping shows as samples held at full scale for several frames on end;
    // a lone full-scale sample is a hot peak, not a clipped one.
    constexpr float kFullScale = 0.999f;
    constexpr std::int64_t kClippedRun = 3;
    std::vector<std::int64_t> fullScaleRun(static_cast<std::size_t>(ch), 0);
    std::int64_t clipped = 0;

    // Filters, block sums and full-scale runs live outside the callback, so a block or run that
    // spans two buffers is measured as one.
    PCMStream::read(file, format.sampleRate, ch, std::nullopt, [&](std::span<const float> samples, std::int64_t frames) {
        meter.process(samples, frames);
        const float* x = samples.data();
        for (std::int64_t j = 0; j < frames; ++j, x += ch) {
            double weighted = 0.0;
            double raw = 0.0;
            double mono = 0.0;
            for (int c = 0; c < ch; ++c) {
                const double v = x[c];
                const double k = weighting[static_cast<std::size_t>(c)].process(v);
                weighted += k * k;
                raw += v * v;
                mono += v;
                const float magnitude = std::abs(x[c]);
                peak = std::max(peak, magnitude);
                std::int64_t& run = fullScaleRun[static_cast<std::size_t>(c)];
                if (magnitude < kFullScale) {
                    run = 0;
                } else if (++run >= kClippedRun) {
                    // The third sample of a run also counts the two before it, and later ones add
                    // 1 each: a run of 5 adds 3 + 1 + 1, a run of 2 nothing.
                    clipped += run == kClippedRun ? kClippedRun : 1;
                }
            }
            // Weighted energy is summed over the channels, while the raw block energy is their
            // mean.
            blockWeighted += weighted;
            blockRaw += raw * perChannel;
            total += raw;
            if (hum) hum->add(static_cast<float>(mono * perChannel));
            // A last block that never fills is left out of both lists, though its samples still
            // count towards the peak, RMS and clipping figures.
            if (++inBlock == b) {
                a.weightedEnergy.push_back(blockWeighted / static_cast<double>(b));
                a.blockRMSdB.push_back(10.0 * std::log10(std::max(1e-12, blockRaw / static_cast<double>(b))));
                blockWeighted = blockRaw = 0.0;
                inBlock = 0;
            }
        }
        sampleCount += frames * ch;
        a.frames += frames;
    });

    a.integratedLUFS = meter.integratedLUFS();
    a.truePeak = 20.0 * std::log10(std::max(1e-9, static_cast<double>(meter.maxPeak())));
    a.samplePeak = 20.0 * std::log10(std::max(1e-9, static_cast<double>(peak)));
    // `total` sums every channel, so it is divided by samples, not frames. With no samples the
    // result is the floor, -120 dB.
    a.rmsDB = 10.0 * std::log10(std::max(1e-12, total / static_cast<double>(std::max<std::int64_t>(1, sampleCount))));
    a.noiseFloorDB = noiseFloorDB(a.blockRMSdB);
    a.clippedFraction = sampleCount > 0 ? static_cast<double>(clipped) / static_cast<double>(sampleCount) : 0.0;
    if (hum) a.humFrequency = hum->result();
    return a;
}

double noiseFloorDB(std::span<const double> levels) {
    if (levels.empty()) return -100.0;
    auto floored = [](double v) { return std::max(v, -100.0); };
    if (levels.size() < 5) {
        double smallest = floored(levels[0]);
        for (const double v : levels) smallest = std::min(smallest, floored(v));
        return smallest;
    }
    std::vector<double> energy(levels.size());
    // Levels are averaged as energy, not in dB: four blocks at -60 and one at -40 average to about
    // -46.8 dB, not -56. The -100 floor keeps every energy above zero, so the logarithm stays
    // finite.
    for (std::size_t i = 0; i < levels.size(); ++i) energy[i] = std::pow(10.0, floored(levels[i]) / 10.0);
    double quietest = 0.0;
    // The five-block window moves on by one block at a time, so a quiet stretch is found wherever
    // it starts.
    for (std::size_t i = 0; i + 5 <= energy.size(); ++i) {
        const double mean = (energy[i] + energy[i + 1] + energy[i + 2] + energy[i + 3] + energy[i + 4]) / 5.0;
        const double level = 10.0 * std::log10(mean);
        quietest = i == 0 ? level : std::min(quietest, level);
    }
    return quietest;
}

std::optional<double> detectHum(std::span<const float> mono, double sampleRate) {
    // Written as a negation so that NaN is refused too. Below 1 Hz the one-second window would
    // hold no samples.
    if (!(sampleRate >= 1.0)) return std::nullopt;
    // Ten seconds of audio give three windows, starting at 0, 4 and 8 s.
    HumDetector detector(sampleRate, 4 * static_cast<std::size_t>(std::trunc(sampleRate)));
    for (const float x : mono) detector.add(x);
    return detector.result();
}

} // namespace tessary
