#pragma once

// Generated test audio (interleaved 32-bit float) and libebur128 as an
// independent reference meter, shared by the meter and limiter tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include <ebur128.h>

namespace tessary::testing::loudness {

// `seconds` of mono audio at `rate`: signal(t) at every sample, t in seconds.
template <typename Signal>
std::vector<float> sampled(double rate, double seconds, Signal signal) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t n = 0; n < out.size(); ++n) out[n] = static_cast<float>(signal(static_cast<double>(n) / rate));
    return out;
}

// The same sine in every channel.
inline std::vector<float> sine(double rate, int channels, std::ptrdiff_t frames, double frequency, double amplitude,
                               double phase = 0.0) {
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    for (std::ptrdiff_t n = 0; n < frames; ++n) {
        const auto v = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate + phase));
        for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(n * channels + c)] = v;
    }
    return out;
}

struct ToneSegment {
    double dBFS;
    double seconds;
};

// A 1 kHz tone whose peak level steps through the segments, as in the EBU
// loudness test sequences.
inline std::vector<float> toneSequence(double rate, int channels, std::initializer_list<ToneSegment> segments) {
    std::vector<float> out;
    std::ptrdiff_t n = 0;
    for (const ToneSegment& segment : segments) {
        const double amplitude = std::pow(10.0, segment.dBFS / 20.0);
        const auto frames = static_cast<std::ptrdiff_t>(std::llround(segment.seconds * rate));
        for (std::ptrdiff_t i = 0; i < frames; ++i, ++n) {
            const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / rate));
            for (int c = 0; c < channels; ++c) out.push_back(v);
        }
    }
    return out;
}

// Deterministic white noise in [-1, 1).
class NoiseSource {
public:
    explicit NoiseSource(std::uint32_t seed) : state_(seed) {}
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>(state_ >> 8) / 8388608.0f - 1.0f;
    }

private:
    std::uint32_t state_;
};

// Speech-like audio: band-limited noise shaped into 4 Hz syllables, phrases
// of two seconds with half-second near-silent pauses, and a different mix in
// each channel.
inline std::vector<float> speechLike(double rate, int channels, double seconds, std::uint32_t seed = 7) {
    const auto frames = static_cast<std::ptrdiff_t>(seconds * rate);
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    NoiseSource noise(seed);
    std::vector<float> smooth(static_cast<std::size_t>(channels), 0.0f);
    for (std::ptrdiff_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double syllable = std::max(0.0, std::sin(2.0 * std::numbers::pi * 4.0 * t)) *
                                (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 0.37 * t));
        const double phrase = std::fmod(t, 2.5) < 2.0 ? 1.0 : 0.01;
        for (int c = 0; c < channels; ++c) {
            auto& s = smooth[static_cast<std::size_t>(c)];
            s = 0.8f * s + 0.2f * noise.next();
            const double voice = 1.2 * s + 0.15 * std::sin(2.0 * std::numbers::pi * (140.0 + 20.0 * c) * t);
            out[static_cast<std::size_t>(n * channels + c)] = static_cast<float>(0.5 * syllable * phrase * voice);
        }
    }
    return out;
}

// Voiced speech as a source-filter model: a glottal pulse train (pitch
// gliding between 95 and 165 Hz, harmonics falling with frequency) through
// three formant resonators that move from syllable to syllable, with a softer
// fricative hiss between some syllables, 4 Hz syllables and 2 s phrases. Its
// spectrum falls above 3 kHz as a voice's does, unlike speechLike.
inline std::vector<float> voiceLike(double rate, int channels, double seconds, std::uint32_t seed = 5) {
    const auto frames = static_cast<std::ptrdiff_t>(seconds * rate);
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    NoiseSource noise(seed);
    struct Resonator {
        double y1 = 0, y2 = 0;
        double run(double x, double frequency, double bandwidth, double rate) {
            const double r = std::exp(-std::numbers::pi * bandwidth / rate);
            const double a1 = -2.0 * r * std::cos(2.0 * std::numbers::pi * frequency / rate);
            const double a2 = r * r;
            const double y = (1.0 - r) * x - a1 * y1 - a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    constexpr double vowels[][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {570, 840, 2410}, {300, 870, 2240}};
    Resonator f1, f2, f3;
    double phase = 0, glottal = 0, lowpass = 0, hissLowpass = 0, hissPrevious = 0;
    for (std::ptrdiff_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const auto syllable = static_cast<std::size_t>(t * 4.0);
        const double* vowel = vowels[(syllable * 7 + seed) % 5];
        const double f0 = 130.0 + 35.0 * std::sin(2.0 * std::numbers::pi * 0.6 * t);
        phase += f0 / rate;
        const double pulse = phase >= 1.0 ? 1.0 : 0.0;
        if (phase >= 1.0) phase -= 1.0;
        // A leaky integrator turns the pulses into a falling sawtooth; its
        // slow average is taken off, so no DC builds up.
        glottal = 0.99 * glottal + pulse;
        lowpass = 0.97 * lowpass + 0.03 * glottal;
        const double source = glottal - lowpass;
        const double voiced = 6.0 * f1.run(source, vowel[0], 90, rate) + 3.0 * f2.run(source, vowel[1], 110, rate) +
                              1.5 * f3.run(source, vowel[2], 160, rate);
        const double white = noise.next();
        hissLowpass = 0.6 * hissLowpass + 0.4 * white;
        const double hiss = hissLowpass - hissPrevious; // band-pass, mostly 3-8 kHz
        hissPrevious = hissLowpass;
        const double envelope = std::max(0.0, std::sin(2.0 * std::numbers::pi * 4.0 * t));
        const bool fricative = syllable % 3 == 1 && envelope < 0.3;
        const double phrase = std::fmod(t, 2.5) < 2.0 ? 1.0 : 0.0;
        const double value = phrase * (envelope * voiced + (fricative ? 0.08 * hiss : 0.0));
        for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(n * channels + c)] = static_cast<float>(value * (1.0 - 0.1 * c));
    }
    // Scaled to a -3 dBFS sample peak.
    float peak = 0.0f;
    for (const float v : out) peak = std::max(peak, std::abs(v));
    if (peak > 0.0f) {
        const float gain = 0.708f / peak;
        for (float& v : out) v *= gain;
    }
    return out;
}

// Logarithmic sine sweep from f0 to f1, the same in every channel, faded in
// and out over 50 ms as a test sweep is.
inline std::vector<float> sweep(double rate, int channels, double seconds, double f0, double f1, double amplitude) {
    const auto frames = static_cast<std::ptrdiff_t>(seconds * rate);
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    const double k = std::log(f1 / f0);
    for (std::ptrdiff_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double phase = 2.0 * std::numbers::pi * f0 * seconds / k * (std::exp(t / seconds * k) - 1.0);
        const double edge = std::min(t, seconds - t) / 0.05;
        const double fade = edge >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge);
        const auto v = static_cast<float>(amplitude * fade * std::sin(phase));
        for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(n * channels + c)] = v;
    }
    return out;
}

struct ReferenceMeasurement {
    double integratedLUFS;
    double truePeakDBTP;
};

// libebur128's integrated loudness and true peak (largest channel) of the
// interleaved audio.
inline ReferenceMeasurement referenceMeasurement(std::span<const float> samples, int channels, unsigned long rate) {
    struct Deleter {
        void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
    };
    std::unique_ptr<ebur128_state, Deleter> state(
        ebur128_init(static_cast<unsigned>(channels), rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
    ebur128_add_frames_float(state.get(), samples.data(), samples.size() / static_cast<std::size_t>(channels));
    ReferenceMeasurement result{};
    ebur128_loudness_global(state.get(), &result.integratedLUFS);
    double peak = 0.0;
    for (int c = 0; c < channels; ++c) {
        double channelPeak = 0.0;
        ebur128_true_peak(state.get(), static_cast<unsigned>(c), &channelPeak);
        peak = std::max(peak, channelPeak);
    }
    result.truePeakDBTP = 20.0 * std::log10(std::max(1e-9, peak));
    return result;
}

} // namespace tessary::testing::loudness
