#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "AudioVideoEngine/Audio/CleanupPlan.h"
#include "AudioVideoEngine/Audio/LoudnessTargets.h"
#include "AudioVideoEngine/Podcast/PodcastEdits.h"

namespace tessary {

// Turns one recording into a cleaned, loudness-normalised 24-bit WAV, and
// edits or inspects audio files without loading them whole. Every operation
// streams, keeps no state between calls and may run for several files at once
// on different threads. Files are written atomically: a failed call leaves no
// partial file, and any older file of the destination's name stays.
//
// Errors: PCMStream::StreamError for sources, WAVWriter::WriteError for
// destinations, NormalizerError for audio without measurable loudness.
class LoudnessNormalizer {
public:
    using LoudnessTarget = tessary::LoudnessTarget;
    using Measurement = LoudnessMeasurement;
    using Result = NormalizationResult;
    using ACXReport = tessary::ACXReport;
    using NormalizerError = tessary::NormalizerError;

    // One analysis pass, the clean-up plan, then a render at the gain that
    // brings the source to the target (RMS level for ACX targets, integrated
    // loudness otherwise). A render that misses the target by more than 0.3 dB
    // is repeated with the shortfall added, at most twice, and never at 40 dB
    // of gain or more. The destination is replaced only when the whole call
    // succeeds. Throws NormalizerError for silent or too short audio.
    Result process(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const LoudnessTarget& target, const CleanupOptions& cleanup) const;

    // `process` with every clean-up switch off.
    Result normalize(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const LoudnessTarget& target) const;

    // The analysis alone; silence reads -70 LUFS instead of failing.
    Measurement measure(const std::filesystem::path& file) const;

    // A level and a brightness (first-difference energy relative to the
    // signal's, dB) for every complete 20 ms of the file at 16 kHz mono.
    std::vector<FillerRemover::SpeechFrame> speechFrames(const std::filesystem::path& file) const;

    // A copy with the given time ranges left out, faded over 6 ms on both
    // sides of every splice. Ranges are taken in any order; overlapping ones
    // merge.
    void cut(const std::filesystem::path& source, const std::filesystem::path& destination,
             std::span<const TimeRange> removing) const;

    // The files end to end at the given rate and channel count, each faded in
    // from silence and out over 15 ms. An empty list writes a file with no audio.
    void concatenate(std::span<const std::filesystem::path> files, const std::filesystem::path& destination,
                     double sampleRate, int channels) const;

    // Linear RMS amplitude (1.0 = full scale) of every complete `step` seconds
    // of the file at 8 kHz mono.
    std::vector<float> levels(const std::filesystem::path& file, double step) const;

    // `length` seconds of the source from `start`, faded in and out over
    // 20 ms; shorter when the source ends first, empty when it ends before
    // `start`.
    void excerpt(const std::filesystem::path& source, const std::filesystem::path& destination, double start,
                 double length) const;
};

} // namespace tessary
