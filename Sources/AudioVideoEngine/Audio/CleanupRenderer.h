#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "AudioVideoEngine/Audio/CleanupPlan.h"
#include "AudioVideoEngine/Audio/LoudnessTargets.h"

namespace tessary {

// What one render measured on the audio it wrote.
struct RenderResult {
    std::optional<double> integratedLUFS;
    double truePeakDBTP = -180;
    double limiterReductionDB = 0;
    double rmsDB = -120;
    double samplePeakDB = -180;
    double noiseFloorDB = -100;
    std::int64_t frames = 0;
};

// Renders `source` into a 24-bit WAV at its own rate and channel count
// through the fixed chain: rumble high-pass, hum notches, then one combined
// per-frame gain (noise gate detecting on the filtered signal, leveler,
// static gain), the look-ahead limiter (ceiling: the target's true peak less
// 0.2 dB, or exactly it for ACX), and last the silence cuts with 10 ms fades,
// taken on the limited signal in the source's timeline. Everything written is
// measured on the way out. The file appears only when complete (WAVWriter).
// Throws PCMStream::StreamError and WAVWriter::WriteError.
RenderResult renderCleanup(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const AudioAnalysis& analysis, const CleanupPlan& plan, const CleanupOptions& options,
                           double gainDB, const LoudnessTarget& target);

// The limiter ceiling a render uses for `target`, dB.
double limiterCeilingDB(const LoudnessTarget& target);

} // namespace tessary
