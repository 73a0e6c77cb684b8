#pragma once

// The hour of speech-like stereo audio the podcast benchmarks work on,
// written once as a 16-bit WAV.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <vector>

#include "AudioVideoEngine/Audio/WAVWriter.h"

namespace tessary::bench {

// `seconds` of stereo at `rate`: two voices (band-passed noise in syllables,
// a louder and a quieter one) taking turns in 37-second paragraphs that end
// in a 4 s pause, 5 s of room tone at each end, and throughout 50 Hz hum with
// its second harmonic (and a third of `thirdHarmonic` amplitude), 20 Hz
// rumble and a noise floor. Nothing is written when `file` exists.
inline void writeSpeechLikeWAV(const std::filesystem::path& file, int rate, double seconds, std::uint32_t seed,
                               double thirdHarmonic) {
    if (std::filesystem::exists(file)) return;
    constexpr int kChannels = 2;
    WAVWriter writer(file, rate, kChannels, 16);
    const auto total = static_cast<std::int64_t>(seconds * rate);
    constexpr std::int64_t kChunk = 8192;
    std::vector<float> buffer(static_cast<std::size_t>(kChunk * kChannels));
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    double fast[kChannels] = {};
    double slow[kChannels] = {};
    for (std::int64_t done = 0; done < total;) {
        const std::int64_t n = std::min(kChunk, total - done);
        for (std::int64_t j = 0; j < n; ++j) {
            const double t = static_cast<double>(done + j) / rate;
            const double inParagraph = std::fmod(t - 5.0, 37.0);
            const bool speaking = t >= 5.0 && t < seconds - 5.0 && inParagraph < 33.0;
            const double level = inParagraph < 16.0 ? 0.5 : 0.2;
            const double syllable = 0.25 + 0.75 * std::abs(std::sin(2.0 * std::numbers::pi * 3.1 * t));
            const double hum = 0.003 * std::sin(2.0 * std::numbers::pi * 50.0 * t) +
                               0.0015 * std::sin(2.0 * std::numbers::pi * 100.0 * t + 1.0) +
                               thirdHarmonic * std::sin(2.0 * std::numbers::pi * 150.0 * t + 2.0);
            const double rumble = 0.004 * std::sin(2.0 * std::numbers::pi * 20.0 * t);
            for (int c = 0; c < kChannels; ++c) {
                const double x = noise();
                fast[c] = 0.8 * fast[c] + 0.2 * x;
                slow[c] = 0.98 * slow[c] + 0.02 * x;
                const double voice = speaking ? level * syllable * (fast[c] - slow[c]) * 3.0 : 0.0;
                buffer[static_cast<std::size_t>(j * kChannels + c)] =
                    static_cast<float>(voice + hum + rumble + 0.0002 * noise());
            }
        }
        writer.write(buffer, n);
        done += n;
    }
    writer.close();
}

} // namespace tessary::bench
