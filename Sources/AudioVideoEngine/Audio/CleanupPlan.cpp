/*
 * Turns the measurements of a recording and the user's switches into a plan of edits, and builds
 * the tools that apply it. CleanupPlan::make estimates a speech level through percentile and
 * derives one silence threshold from it, which both steers levelerCurve and finds the pauses to
 * cut. Silence is searched in blocks of 100 ms, which become frames only when a cut is stored. The
 * constructors and filter functions turn decibels, seconds and hertz into the coefficients and
 * ordered ranges that per-frame code needs.
 */
#include "AudioVideoEngine/Audio/CleanupPlan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessary {

std::string_view CleanupOptions::rawValue(HumMode mode) {
    switch (mode) {
    case HumMode::off: return "off";
    case HumMode::autoDetect: return "auto";
    case HumMode::hz50: return "50";
    case HumMode::hz60: return "60";
    }
    return "off";
}

std::string_view CleanupOptions::displayName(HumMode mode) {
    switch (mode) {
    case HumMode::off: return "Off";
    case HumMode::autoDetect: return "Auto-detect";
    case HumMode::hz50: return "50 Hz (Europe, Asia)";
    case HumMode::hz60: return "60 Hz (Americas)";
    }
    return "Off";
}

std::optional<CleanupOptions::HumMode> CleanupOptions::humMode(std::string_view text) {
    for (const HumMode mode : allHumModes)
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

std::optional<double> CleanupPlan::percentile(std::span<const double> values, double p) {
    if (values.empty()) return std::nullopt;
    std::vector<double> sorted(values.begin(), values.end());
    const auto last = static_cast<double>(sorted.size() - 1);
    const double position = std::trunc(p * last);
    // The negated test sends a NaN or negative position to index 0 before the conversion to
    // size_t, which is undefined for them; min covers p above 1. Five values and p = 0.75 give
    // index 3, the fourth smallest.
    const auto index = !(position > 0) ? std::size_t{0} : static_cast<std::size_t>(std::min(position, last));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), sorted.end());
    return sorted[index];
}

namespace {

// Gains follow the file's loudness over a 3 s window, speech blocks only, and
// are smoothed over 2.1 s so the leveler rides slowly.
std::vector<double> levelerCurve(std::span<const double> energy, std::span<const double> blockDB, double integrated,
                                 double silenceThreshold) {
    const auto m = static_cast<std::ptrdiff_t>(energy.size());
    std::vector<double> prefix(static_cast<std::size_t>(m) + 1, 0.0);
    for (std::ptrdiff_t k = 0; k < m; ++k) prefix[static_cast<std::size_t>(k + 1)] = prefix[static_cast<std::size_t>(k)] + energy[static_cast<std::size_t>(k)];

    std::vector<double> raw(static_cast<std::size_t>(m));
    double u = 0.0;
    for (std::ptrdiff_t i = 0; i < m; ++i) {
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - 15);
        // hi is exclusive, so a full window is 30 blocks: 15 before block i and 15 from it on.
        // Near the ends the mean divides by the smaller real width.
        const std::ptrdiff_t hi = std::min(i + 15, m);
        const double mean = (prefix[static_cast<std::size_t>(hi)] - prefix[static_cast<std::size_t>(lo)]) / static_cast<double>(hi - lo);
        const double window = 10.0 * std::log10(std::max(1e-12, mean)) - 0.691;
        const double level = static_cast<std::size_t>(i) < blockDB.size() ? blockDB[static_cast<std::size_t>(i)] : -1e300;
        // u keeps its last value through silence and through passages 20 dB or more below the
        // file's loudness, so pauses are not pumped up; before the first speech it is 0 dB. With
        // integrated at -20, a window of -26 gives +6 dB, and one of -35 would give +15 but stops
        // at +8.
        if (level > silenceThreshold && window > integrated - 20.0) u = std::min(std::max(integrated - window, -6.0), 8.0);
        raw[static_cast<std::size_t>(i)] = u;
    }

    std::vector<double> rawPrefix(static_cast<std::size_t>(m) + 1, 0.0);
    for (std::ptrdiff_t k = 0; k < m; ++k) rawPrefix[static_cast<std::size_t>(k + 1)] = rawPrefix[static_cast<std::size_t>(k)] + raw[static_cast<std::size_t>(k)];
    std::vector<double> gains(static_cast<std::size_t>(m));
    for (std::ptrdiff_t k = 0; k < m; ++k) {
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, k - 10);
        const std::ptrdiff_t hi = std::min(k + 10, m - 1) + 1;
        gains[static_cast<std::size_t>(k)] =
            (rawPrefix[static_cast<std::size_t>(hi)] - rawPrefix[static_cast<std::size_t>(lo)]) / static_cast<double>(hi - lo);
    }
    return gains;
}

} // namespace

CleanupPlan CleanupPlan::make(const AudioAnalysis& a, const CleanupOptions& options) {
    CleanupPlan plan;
    switch (options.humRemoval) {
    case CleanupOptions::HumMode::off: break;
    case CleanupOptions::HumMode::autoDetect: plan.humFrequency = a.humFrequency; break;
    case CleanupOptions::HumMode::hz50: plan.humFrequency = 50.0; break;
    case CleanupOptions::HumMode::hz60: plan.humFrequency = 60.0; break;
    }

    const std::span<const double> blocks = a.blockRMSdB;
    const auto n = static_cast<std::int64_t>(blocks.size());
    // With no complete block there is no level to judge, so the plan carries only the hum choice.
    if (n == 0) return plan;

    std::vector<double> audible;
    for (const double v : blocks)
        if (v > -70.0) audible.push_back(v);
    const double speech = percentile(audible, 0.75).value_or(-30.0);
    const double floor = a.noiseFloorDB;
    // The cap at speech - 20 keeps a noisy room from turning speech into silence. Speech at -20
    // and floor at -60 give -52; with the floor at -35, floor + 8 is -27 and the cap lowers it to
    // -40.
    const double threshold = std::min(std::max(std::max(speech - 32.0, floor + 8.0), -65.0), speech - 20.0);

    if (options.noiseGate) plan.gateThresholdDB = std::min(speech - 20.0, floor + 10.0);

    if (options.leveler && a.integratedLUFS && a.weightedEnergy.size() >= 10)
        plan.levelerGains = levelerCurve(a.weightedEnergy, blocks, *a.integratedLUFS, threshold);

    if (!options.trimSilence && !(options.maxPauseSeconds > 0)) return plan;

    const std::int64_t b = std::max<std::int64_t>(1, std::llround(a.sampleRate * 0.1));
    const std::int64_t roomTone = std::max<std::int64_t>(1, std::llround(options.roomToneSeconds * 10.0));
    const std::int64_t pauseLimit = options.maxPauseSeconds > 0 ? std::llround(options.maxPauseSeconds * 10.0) : 0;
    // Integer division rounds the kept part down: a limit of 0.5 s is 5 blocks, keep is 2, and 4
    // blocks of the pause remain.
    const std::int64_t keep = pauseLimit / 2;
    const std::int64_t limit = std::max<std::int64_t>(1, a.frames);

    auto addCut = [&](std::int64_t start, std::int64_t end) {
        start = std::clamp<std::int64_t>(start, 0, limit);
        end = std::clamp<std::int64_t>(end, 0, limit);
        if (end > start) plan.cuts.push_back({start, end});
    };

    for (std::int64_t i = 0; i < n;) {
        if (blocks[static_cast<std::size_t>(i)] > threshold) {
            ++i;
            continue;
        }
        const std::int64_t start = i;
        while (i < n && blocks[static_cast<std::size_t>(i)] <= threshold) ++i;
        const std::int64_t end = i;
        // The room tone kept is the end of the run, next to the speech. A file that is silent
        // throughout also lands here, not in the trailing case.
        if (options.trimSilence && start == 0 && end > roomTone) {
            addCut(0, (end - roomTone) * b);
        } else if (options.trimSilence && end == n && roomTone < n - start) {
            // Cuts up to a.frames rather than n * b, so the incomplete block at the tail goes too.
            addCut((start + roomTone) * b, a.frames);
        } else if (options.maxPauseSeconds > 0 && start > 0 && end < n && end - start > pauseLimit) {
            addCut((start + keep) * b, (end - keep) * b);
        }
    }
    std::sort(plan.cuts.begin(), plan.cuts.end(), [](const FrameRange& x, const FrameRange& y) { return x.start < y.start; });
    return plan;
}

// Each coefficient is the share of the remaining distance kept per frame, so about 37% is left
// after the stated time. For 3 ms at 48000 Hz it is exp(-1/144), about 0.9931. A threshold of -40
// dB becomes 0.01.
NoiseGate::NoiseGate(double thresholdDB, double sampleRate)
    : threshold(static_cast<float>(std::pow(10.0, thresholdDB / 20.0))),
      attack(static_cast<float>(std::exp(-1.0 / (0.003 * sampleRate)))),
      release(static_cast<float>(std::exp(-1.0 / (0.15 * sampleRate)))),
      envelopeRelease(static_cast<float>(std::exp(-1.0 / (0.05 * sampleRate)))) {}

CutRenderer::CutRenderer(std::vector<FrameRange> cuts, std::int64_t fade) : fade_(std::max<std::int64_t>(1, fade)) {
    std::erase_if(cuts, [](const FrameRange& r) { return r.end <= r.start; });
    std::sort(cuts.begin(), cuts.end(), [](const FrameRange& x, const FrameRange& y) { return x.start < y.start; });
    for (const FrameRange& r : cuts) {
        // gain looks only at the current cut and the one before it, so touching cuts must become
        // one. max matters for nested cuts: {0, 20} followed by {5, 10} stays {0, 20}.
        if (!cuts_.empty() && r.start <= cuts_.back().end)
            cuts_.back().end = std::max(cuts_.back().end, r.end);
        else
            cuts_.push_back(r);
    }
}

Biquad highPassBiquad(double frequency, double sampleRate, double q) {
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double cw = std::cos(w);
    const double a0 = 1.0 + alpha;
    Biquad f;
    f.b0 = (1.0 + cw) / 2.0 / a0;
    f.b1 = -(1.0 + cw) / a0;
    f.b2 = (1.0 + cw) / 2.0 / a0;
    f.a1 = -2.0 * cw / a0;
    f.a2 = (1.0 - alpha) / a0;
    return f;
}

Biquad notchBiquad(double frequency, double sampleRate, double q) {
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    Biquad f;
    // These numerator terms put the zeros on the unit circle at w, which cancels that frequency
    // entirely. The notch is about frequency / q wide, so 50 Hz with q = 35 loses roughly 1.4 Hz.
    f.b0 = 1.0 / a0;
    f.b1 = -2.0 * std::cos(w) / a0;
    f.b2 = 1.0 / a0;
    f.a1 = f.b1;
    f.a2 = (1.0 - alpha) / a0;
    return f;
}

std::int64_t framesFromSeconds(double seconds, double sampleRate) {
    const double x = seconds * sampleRate;
    constexpr double kLimit = 9.0e18; // beyond any stream, inside int64
    if (std::isnan(x)) return 0;
    // Clamped because converting a double outside the int64 range is undefined.
    if (x >= kLimit) return static_cast<std::int64_t>(kLimit);
    if (x <= -kLimit) return -static_cast<std::int64_t>(kLimit);
    const double nearest = std::round(x);
    // The tolerance grows with x, as rounding error does: near 13920 it is about 0.000014 frame. A
    // real fraction still truncates towards zero, so 1.5 gives 1 and -1.5 gives -1.
    if (std::abs(x - nearest) <= 1e-9 * std::max(1.0, std::abs(x))) return static_cast<std::int64_t>(nearest);
    return static_cast<std::int64_t>(std::trunc(x));
}

} // namespace tessary
