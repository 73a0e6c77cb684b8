#pragma once

// Generated recordings for the clean-up and normaliser tests, and small
// helpers to read rendered files back.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <vector>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngineTests/LoudnessSignals.h"
#include "MediaFixtures.h"

namespace tessary::testing::cleanup {

// Writes interleaved samples as a 32-bit float WAV, so they read back exactly.
inline void writeFloatWAV(const std::filesystem::path& file, int rate, int channels, const std::vector<float>& samples) {
    AudioTrackSpec spec;
    spec.encoder = "pcm_f32le";
    spec.sampleRate = rate;
    spec.channels = channels;
    spec.frames = static_cast<std::int64_t>(samples.size()) / channels;
    spec.sample = [&samples, channels](std::int64_t frame, int channel) {
        return samples[static_cast<std::size_t>(frame * channels + channel)];
    };
    writeMediaFile(file, spec);
}

struct Decoded {
    PCMStream::Format format;
    std::vector<float> samples;
    std::int64_t frames = 0;

    float at(std::int64_t frame, int channel = 0) const {
        return samples[static_cast<std::size_t>(frame * format.channels + channel)];
    }
};

// The whole file at its own rate and channel count.
inline Decoded readWhole(const std::filesystem::path& file) {
    Decoded d;
    d.format = PCMStream::read(file, std::nullopt, std::nullopt, std::nullopt, [&](std::span<const float> s, std::int64_t n) {
        d.samples.insert(d.samples.end(), s.begin(), s.end());
        d.frames += n;
    });
    return d;
}

// Bits per sample from a canonical WAV header.
inline int wavBitDepth(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[36] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    return header[34] | (header[35] << 8);
}

// Power (dB, arbitrary reference) at one frequency of one channel, over
// frames [first, first + count).
inline double powerDB(const Decoded& d, double frequency, std::int64_t first, std::int64_t count, int channel = 0) {
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / d.format.sampleRate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::int64_t n = first; n < first + count; ++n) {
        const double s = d.at(n, channel) + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return 10.0 * std::log10(std::max(1e-30, (s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(count)));
}

// One stretch of a recording: speech-like sound at `speech` amplitude, or a
// pause when it is 0.
struct Stretch {
    double seconds;
    double speech;
};

struct Background {
    double humHz = 0;      // mains fundamental; 0 = none
    double humAmplitude = 0; // fundamental's amplitude; harmonics 2 to 4 fall off
    double rumbleAmplitude = 0; // 20 Hz
    double floorAmplitude = 0;  // white noise
};

// Speech-like sound (band-passed noise in 3 Hz syllables that never fall
// silent) laid out in stretches, over a constant background of hum, rumble
// and a noise floor. Each channel gets its own noise.
inline std::vector<float> recording(int rate, int channels, std::initializer_list<Stretch> stretches, const Background& bg,
                                    std::uint32_t seed = 11) {
    std::vector<float> out;
    loudness::NoiseSource noise(seed);
    loudness::NoiseSource floorNoise(seed * 7 + 1);
    std::vector<double> fast(static_cast<std::size_t>(channels), 0.0);
    std::vector<double> slow(static_cast<std::size_t>(channels), 0.0);
    std::int64_t n = 0;
    for (const Stretch& s : stretches) {
        const auto frames = static_cast<std::int64_t>(std::llround(s.seconds * rate));
        for (std::int64_t i = 0; i < frames; ++i, ++n) {
            const double t = static_cast<double>(n) / rate;
            const double syllable = 0.25 + 0.75 * std::abs(std::sin(2.0 * std::numbers::pi * 3.0 * t));
            double background = bg.rumbleAmplitude * std::sin(2.0 * std::numbers::pi * 20.0 * t);
            if (bg.humHz > 0) {
                const double harmonic[] = {1.0, 0.5, 0.33, 0.25};
                for (int h = 0; h < 4; ++h)
                    background += bg.humAmplitude * harmonic[h] * std::sin(2.0 * std::numbers::pi * bg.humHz * (h + 1) * t + h);
            }
            for (int c = 0; c < channels; ++c) {
                const double x = noise.next();
                auto& f = fast[static_cast<std::size_t>(c)];
                auto& l = slow[static_cast<std::size_t>(c)];
                f = 0.8 * f + 0.2 * x;
                l = 0.98 * l + 0.02 * x;
                const double voice = s.speech * syllable * (f - l) * 3.0;
                out.push_back(static_cast<float>(voice + background + bg.floorAmplitude * floorNoise.next()));
            }
        }
    }
    return out;
}

// libebur128's loudness and true peak of a file.
inline loudness::ReferenceMeasurement referenceOf(const std::filesystem::path& file) {
    const Decoded d = readWhole(file);
    return loudness::referenceMeasurement(d.samples, d.format.channels, static_cast<unsigned long>(d.format.sampleRate));
}

} // namespace tessary::testing::cleanup
