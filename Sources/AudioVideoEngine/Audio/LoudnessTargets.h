#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessary {

// What a file is normalised to.
struct LoudnessTarget {
    double integratedLUFS = 0; // LUFS; for an ACX target the RMS level to reach, dB
    double truePeakDB = 0;     // ceiling: true peak, or for ACX the limiter ceiling with no margin
    double loudnessRangeLU = 0; // carried with the target, not used for normalising
    bool acx = false;           // normalise by RMS level and produce an ACX report

    static const LoudnessTarget stereoPodcast; // -16 LUFS, -1.5 dB, 11 LU
    static const LoudnessTarget monoPodcast;   // -19 LUFS, -1.5 dB, 11 LU
    static const LoudnessTarget audibleACX;    // -20 dB RMS, -3.5 dB, 11 LU, acx

    friend bool operator==(const LoudnessTarget&, const LoudnessTarget&) = default;
};

inline constexpr LoudnessTarget LoudnessTarget::stereoPodcast{-16.0, -1.5, 11.0, false};
inline constexpr LoudnessTarget LoudnessTarget::monoPodcast{-19.0, -1.5, 11.0, false};
inline constexpr LoudnessTarget LoudnessTarget::audibleACX{-20.0, -3.5, 11.0, true};

// The measurement of one file. Levels are dB re full scale.
struct LoudnessMeasurement {
    double integratedLUFS = 0;  // BS.1770 integrated loudness
    double truePeakDBTP = 0;
    double sampleRate = 0;      // Hz
    int channels = 0;
    double durationSeconds = 0; // frames / sampleRate
    double rmsDB = -90;         // over all samples of all channels
    double samplePeakDB = -90;  // largest absolute sample value
    double noiseFloorDB = -90;  // level of the quietest half second

    friend bool operator==(const LoudnessMeasurement&, const LoudnessMeasurement&) = default;
};

// Lowest to highest gain, dB (a closed range).
struct DecibelRange {
    double lowerBound = 0;
    double upperBound = 0;

    friend bool operator==(const DecibelRange&, const DecibelRange&) = default;
};

// The Audible / ACX conformance check of a finished file. The sample rate is
// shown but takes no part in the verdict. Any comparison with NaN is false,
// so a value that is not a number fails its check.
struct ACXReport {
    double rmsDB = 0;
    double peakDB = 0; // sample peak
    double noiseFloorDB = 0;
    double sampleRate = 0;

    bool rmsOK() const { return rmsDB >= -23.0 && rmsDB <= -18.0; }
    bool peakOK() const { return peakDB <= -3.0; }
    bool noiseOK() const { return noiseFloorDB <= -60.0; }
    bool passes() const { return rmsOK() && peakOK() && noiseOK(); }

    // The report as written to the ACX check file.
    std::string text() const;

    friend bool operator==(const ACXReport&, const ACXReport&) = default;
};

// The outcome of one normalisation.
struct NormalizationResult {
    LoudnessMeasurement input{};  // the source as analysed
    LoudnessMeasurement output{}; // the written file as measured while rendered
    double gainDB = 0;          // static gain of the render that was kept
    double limiterReductionDB = 0; // deepest limiter gain reduction (0 or negative)
    std::optional<double> humRemovedHz{};        // mains frequency whose harmonics were notched
    double secondsRemoved = 0;                   // silence cut out
    std::optional<DecibelRange> levelerRangeDB{}; // absent when the leveler gains spread 0.5 dB or less
    std::optional<ACXReport> acxReport{};        // ACX targets only
    double clippedFraction = 0;                  // of the source's samples, in runs held at full scale

    friend bool operator==(const NormalizationResult&, const NormalizationResult&) = default;
};

// The normaliser's own error. what() is the user-facing text.
class NormalizerError : public std::runtime_error {
public:
    enum class Kind { silentOrTooShort };

    // "<name> is silent or too short to measure loudness."
    static NormalizerError silentOrTooShort(std::filesystem::path source);

    Kind kind() const noexcept { return kind_; }
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    NormalizerError(Kind kind, std::filesystem::path file, const std::string& message);
    Kind kind_;
    std::filesystem::path file_;
};

} // namespace tessary
