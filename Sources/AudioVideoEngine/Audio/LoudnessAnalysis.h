#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "AudioVideoEngine/Audio/CleanupPlan.h"

namespace tessary {

// The normaliser's analysis pass: one streaming read of the whole file at its
// own rate and channel count, measuring loudness, peaks, 100 ms block levels
// and, when asked, mains hum (detectHum's test over one-second windows every
// four seconds, spread further apart on long files so that at most 60 windows
// cover the whole recording). Throws PCMStream::StreamError.
AudioAnalysis analyzeAudio(const std::filesystem::path& file, bool detectHum);

// The level of the quietest half second: the smallest energy mean of five
// consecutive block levels (values floored at -100 dB); with fewer than five
// blocks the smallest, with none -100.
double noiseFloorDB(std::span<const double> blockLevelsDB);

// 50 or 60 when the Goertzel power at the first four harmonics of either
// stands at least 6 times above the power 7 Hz either side of them, averaged
// over one-second windows taken every four seconds; equal scores give 60.
// Nothing for one second of audio or less.
std::optional<double> detectHum(std::span<const float> mono, double sampleRate);

} // namespace tessary
