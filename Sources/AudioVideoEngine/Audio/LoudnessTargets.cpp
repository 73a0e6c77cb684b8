/*
 * Puts the ACX report and the normaliser's error into words for the user. The verdicts come from
 * the report's own checks, while the limits quoted beside them are plain text, so a changed limit
 * has to be changed in both places.
 */
#include "AudioVideoEngine/Audio/LoudnessTargets.h"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

namespace tessary {

namespace {

// Both marks are six characters wide, which keeps the columns aligned.
constexpr std::string_view verdictMark(bool ok) { return ok ? "PASS  " : "FAIL  "; }

// The rate in whole hertz, plain digits. Truncating a value with no integer
// form (NaN, infinity) would be undefined, so those print as they are.
std::string wholeHertz(double rate) {
    if (!std::isfinite(rate)) return fmt::format("{}", rate);
    // Truncated first because the format alone would round: 44100.7 prints as 44100, not 44101.
    return fmt::format("{:.0f}", std::trunc(rate) + 0.0); // + 0.0 turns -0 into 0
}

} // namespace

std::string ACXReport::text() const {
    std::string out;
    auto it = std::back_inserter(out);
    fmt::format_to(it, "Audible / ACX audio check\n==========================\n");
    // The check sees the unrounded level, so -17.96 prints as -18.0 and still fails.
    fmt::format_to(it, "{}RMS level      {:>6.1f} dB   (needs -23 to -18 dB)\n", verdictMark(rmsOK()), rmsDB);
    fmt::format_to(it, "{}Peak level     {:>6.1f} dB   (needs -3 dB or lower)\n", verdictMark(peakOK()), peakDB);
    fmt::format_to(it, "{}Noise floor    {:>6.1f} dB   (needs -60 dB or lower)", verdictMark(noiseOK()), noiseFloorDB);
    fmt::format_to(it, "\nSample rate    {} Hz    (ACX wants 44100 Hz; upload as 192 kbps CBR MP3)\n\nOverall: ",
                   wholeHertz(sampleRate));
    out += passes() ? "PASSES the ACX audio requirements." : "Does NOT pass yet. See the FAIL lines above.";
    out += '\n';
    if (!noiseOK()) out += "Tip: turn on the noise gate, or record with less background noise.";
    return out;
}

NormalizerError::NormalizerError(Kind kind, std::filesystem::path file, const std::string& message)
    : std::runtime_error(message), kind_(kind), file_(std::move(file)) {}

NormalizerError NormalizerError::silentOrTooShort(std::filesystem::path source) {
    // Built before the move below, after which the path may no longer hold the name.
    const std::string message = source.filename().string() + " is silent or too short to measure loudness.";
    return NormalizerError(Kind::silentOrTooShort, std::move(source), message);
}

} // namespace tessary
