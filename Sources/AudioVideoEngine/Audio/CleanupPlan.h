#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "AudioVideoEngine/Audio/LoudnessMeter.h"

namespace tessary {

// The speech clean-up a user switches on for a recording.
struct CleanupOptions {
    // Mains hum to notch out. `autoDetect` stands for the stored text "auto"
    // (`auto` is a C++ keyword).
    enum class HumMode { off, autoDetect, hz50, hz60 };

    bool rumbleFilter = false;    // 80 Hz high-pass on every channel
    HumMode humRemoval = HumMode::off;
    bool noiseGate = false;       // quiet passages down by about 12 dB
    bool leveler = false;         // slow gain riding towards the file's loudness
    bool trimSilence = false;     // leading and trailing silence, keeping room tone
    double maxPauseSeconds = 0;   // longer interior silences are shortened; 0 = never
    double roomToneSeconds = 0.3; // silence kept at the start and end when trimming

    // Every switch off.
    static CleanupOptions none() { return {}; }

    // In this order: off, auto, 50, 60.
    [[gnu::visibility("hidden")]] static constexpr std::array<HumMode, 4> allHumModes{HumMode::off, HumMode::autoDetect, HumMode::hz50, HumMode::hz60};
    // "off", "auto", "50", "60".
    static std::string_view rawValue(HumMode mode);
    // "Off", "Auto-detect", "50 Hz (Europe, Asia)", "60 Hz (Americas)".
    static std::string_view displayName(HumMode mode);
    // Exactly the four raw values, case-sensitive; nothing for any other text.
    static std::optional<HumMode> humMode(std::string_view rawValue);

    friend bool operator==(const CleanupOptions&, const CleanupOptions&) = default;
};

// What one streaming pass learnt about a recording. Both block arrays hold one
// value per complete 100 ms block (max(1, round(rate × 0.1)) frames).
struct AudioAnalysis {
    double sampleRate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    std::optional<double> integratedLUFS;  // absent for silent or very short audio
    std::vector<double> weightedEnergy;    // mean over the block's frames of the channel sum of squared K-weighted samples
    std::vector<double> blockRMSdB;        // 10 log10 of the mean square over frames and channels
    std::optional<double> humFrequency;    // 50 or 60, only when detection was asked for
    double noiseFloorDB = -90;             // quietest half second
    double truePeak = -90;                 // dBTP
    double samplePeak = -90;               // dB
    double rmsDB = -90;                    // whole file
    double clippedFraction = 0;            // of all samples, in runs held at full scale
};

// A half-open range of frames.
struct FrameRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    std::int64_t length() const { return end - start; }
    friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// Everything a render will do to one recording, fixed from its analysis.
struct CleanupPlan {
    std::optional<double> humFrequency;    // fundamental to notch, Hz
    std::optional<double> gateThresholdDB; // absent: no gate
    std::vector<double> levelerGains;      // dB per 100 ms block; empty: no leveler
    std::vector<FrameRange> cuts;          // source frames left out, sorted by start

    // Linear in the number of blocks; cannot fail.
    static CleanupPlan make(const AudioAnalysis& analysis, const CleanupOptions& options);

    // The element at min(count - 1, trunc(p × (count - 1))) of the sorted
    // values; absent for none.
    static std::optional<double> percentile(std::span<const double> values, double p);

    friend bool operator==(const CleanupPlan&, const CleanupPlan&) = default;
};

// Pulls quiet passages down by 12 dB: the envelope follows sample peaks
// (instant rise, 50 ms decay), the gain opens in 3 ms and closes in 150 ms.
struct NoiseGate {
    float threshold;       // linear opening level
    float floorGain = 0.25f;
    float attack;          // per-frame coefficient while the gain rises
    float release;         // per-frame coefficient while the gain falls
    float envelopeRelease; // per-frame decay of the level envelope
    float envelope = 0.0f;
    float gain = 1.0f;

    NoiseGate(double thresholdDB, double sampleRate);

    // One frame: `level` is the largest absolute sample of the frame before
    // any gain. Returns the gain for the frame.
    float step(float level) {
        envelope = level > envelope ? level : level + (envelope - level) * envelopeRelease;
        const float target = envelope >= threshold ? 1.0f : floorGain;
        gain = target + (gain - target) * (target > gain ? attack : release);
        return gain;
    }
};

// Frame-accurate cuts with short linear fades on both sides of every splice.
// Frames must be asked for in non-decreasing order; the walk is amortised
// constant time.
class CutRenderer {
public:
    // The ranges are sorted, overlapping or touching ones merged and empty
    // ones dropped, so one forward walk sees every cut. fade >= 1 (smaller
    // values are raised to 1).
    CutRenderer(std::vector<FrameRange> cuts, std::int64_t fade);

    // Absent when `frame` is cut, otherwise its gain: the last kept frame
    // before a cut and the first after one get 1 / fade.
    std::optional<float> gain(std::int64_t frame) {
        const auto count = cuts_.size();
        while (index_ < count && frame >= cuts_[index_].end) ++index_;
        double g = 1.0;
        if (index_ < count) {
            const std::int64_t toCut = cuts_[index_].start - frame;
            if (toCut <= 0) return std::nullopt;
            if (toCut < fade_) g = static_cast<double>(toCut) / static_cast<double>(fade_);
        }
        if (index_ > 0) {
            const std::int64_t sinceCut = frame - cuts_[index_ - 1].end;
            if (sinceCut < fade_) {
                const double in = static_cast<double>(sinceCut + 1) / static_cast<double>(fade_);
                if (in < g) g = in;
            }
        }
        return static_cast<float>(g);
    }

    const std::vector<FrameRange>& cuts() const { return cuts_; }
    std::int64_t fade() const { return fade_; }

private:
    std::vector<FrameRange> cuts_;
    std::int64_t fade_;
    std::size_t index_ = 0;
};

// The audio-cookbook high-pass section, zero state.
Biquad highPassBiquad(double frequency, double sampleRate, double q);
// The audio-cookbook notch section (unity gain away from the notch), zero state.
Biquad notchBiquad(double frequency, double sampleRate, double q);

// Seconds to frames by truncation, tolerant of the representation error of
// products such as 0.29 × 48000 (13919.999…), which must give 13920.
std::int64_t framesFromSeconds(double seconds, double sampleRate);

} // namespace tessary
