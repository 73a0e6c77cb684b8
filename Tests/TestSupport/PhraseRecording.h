#pragma once
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "AudioVideoEngine/Audio/WAVWriter.h"

namespace tessary::testing {

// A 16-bit mono WAV of a voice-band tone whose level rises and falls like
// phrases and whose pitch glides like a voice's: what an episode's
// processing needs to see speech-like sound (a tone of one pitch held for
// seconds is music to the speech segmenter).
inline std::filesystem::path writePhraseRecording(const std::filesystem::path& file, double seconds = 10) {
    std::filesystem::create_directories(file.parent_path());
    const int rate = 44100;
    const auto frames = static_cast<std::int64_t>(seconds * rate);
    std::vector<float> samples(static_cast<std::size_t>(frames));
    constexpr double pi = 3.14159265358979;
    double phase = 0;
    for (std::int64_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double envelope = 0.15 + 0.1 * std::sin(2 * pi * 0.4 * t);
        const double pitch = 220 * (1 + 0.25 * std::sin(2 * pi * 3.3 * t) + 0.1 * std::sin(2 * pi * 1.1 * t));
        samples[static_cast<std::size_t>(n)] = static_cast<float>(envelope * std::sin(phase));
        phase = std::fmod(phase + 2 * pi * pitch / rate, 2 * pi);
    }
    WAVWriter writer(file, rate, 1, 16);
    writer.write(samples, frames);
    writer.close();
    return file;
}

} // namespace tessary::testing
