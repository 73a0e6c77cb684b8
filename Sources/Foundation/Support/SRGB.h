#pragma once

// The sRGB transfer curve (IEC 61966-2-1) and the luma weights. Callers keep
// the precision they were written for: each function comes in float and in
// double, and every expression is the one those callers computed, so
// outputs stay bit for bit the same. The curve's constants are here too for
// the libraries that take them as parameters (lcms2, LibRaw).

#include <cmath>

namespace tessary::srgb {

inline constexpr double kGamma = 2.4;             // exponent of the curved segment
inline constexpr double kOffset = 0.055;          // (c + offset) / (1 + offset)
inline constexpr double kScale = 1.055;           // 1 + offset
inline constexpr double kLinearSlope = 12.92;     // slope of the straight segment
inline constexpr double kDecodeThreshold = 0.04045;  // encoded value where the segments meet
inline constexpr double kEncodeThreshold = 0.0031308; // linear value where the segments meet

// Encoded 0…1 → linear light.
inline float toLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
inline double toLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Linear light 0…1 → encoded.
inline float toEncoded(float v) {
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}
inline double toEncoded(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// Rec. 709 luminance, for linear light (and where a format defines its grey so).
inline float rec709Luminance(float r, float g, float b) {
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}
inline double rec709Luminance(double r, double g, double b) {
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// Rec. 601 luma, on encoded values: the grey the photo analyses use.
inline float rec601Luma(float r, float g, float b) {
    return 0.299f * r + 0.587f * g + 0.114f * b;
}

} // namespace tessary::srgb
