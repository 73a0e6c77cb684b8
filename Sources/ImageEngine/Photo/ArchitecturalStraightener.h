#pragma once

// Straightens leaning and converging verticals in architectural photos.
//
// analyze() finds near-vertical lines in a small linear-light grey copy of
// the photo (Sobel gradients, then an angle-voting accumulator over ±20°),
// and from their slopes and positions estimates a rotation and a vertical
// keystone. straighten() applies both as one warp: the rotation about the
// centre, enlarged just enough that the frame has no empty corners, then
// the keystone that maps the frame's corners onto a trapezoid whose wider
// edge keeps the full width, cropped to the narrower edge (or, without
// autoCrop, kept at the wider edge with the uncovered wedges transparent).
//
// Lines are found with a fixed gradient threshold on the grey copy in
// linear light, where dark tones are compressed; when that finds fewer than
// two lines (a dark brick street, an overcast facade) the search runs again
// on the grey as the photo encodes it.
//
// Nothing here raises: images too small or too plain to measure, and
// measurements beyond the limits, give zero corrections, and straightening
// with zero corrections gives the input back. Stateless; every operation may
// run on many threads at once.

#include "ImageEngine/Core/Image.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tessary {

class ArchitecturalStraightener {
public:
    struct StraightenParameters {
        // Convergence of the verticals as a fraction (0.05 = 5%); positive
        // when they converge towards the top of the photo.
        double verticalKeystoneCorrection = 0;
        // Carried for callers; analyze() leaves it 0 and nothing reads it.
        double horizontalKeystoneCorrection = 0;
        // Counter-clockwise positive, as the photo is seen.
        double rotationAngleRadians = 0;
        // After a keystone: crop to the narrower edge (true) or keep the
        // full width of the wider edge (false).
        bool autoCrop = true;
        // Lines the analysis used; 0 when fewer than 2 were found.
        int linesDetected = 0;

        // No corrections, autoCrop on, no lines.
        static const StraightenParameters identity;

        // True when both the keystone and the rotation are below 0.0001.
        bool isIdentity() const;

        bool operator==(const StraightenParameters&) const = default;
    };

    // A line in bitmap pixels: x = x0 + slope × (y − height / 2), rows
    // counted from the top, so slope is the horizontal change per row down.
    struct DetectedLine {
        double x0 = 0;
        double slope = 0;
        int votes = 0; // edge points on the line

        bool operator==(const DetectedLine&) const = default;
    };

    // One byte of linear-light grey per pixel, rows from the top, packed.
    struct GrayBitmap {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> pixels;
    };

    // What analyze() found, with what the limits refused: a refused
    // correction is 0 in `parameters` and its measure is kept here.
    struct Measurement {
        StraightenParameters parameters;
        std::optional<double> refusedRotationRadians; // beyond 6°, as the rotation to apply
        std::optional<double> refusedKeystone;        // beyond 25%
        // The lines disagree by more than 5° but are too few (two) or too
        // close together to measure a keystone: nothing is corrected, and
        // refusedKeystone holds their keystone when it is beyond the limit.
        bool verticalsUnmeasured = false;
    };
    Measurement measure(const Image& image) const;

    // The corrections the photo needs; zero corrections when it cannot be
    // measured or the measure is beyond the limits (more than 6° of tilt,
    // more than 25% keystone) or too small to matter (under 0.15°, under
    // 0.8%).
    StraightenParameters analyze(const Image& image) const;

    // The corrected photo, with the input's channels, pixel type, properties
    // and colour profile; the input itself when there is nothing to correct.
    // The rotation keeps the photo's size; a keystone keeps its height and
    // crops its width. The horizontal keystone is ignored. A keystone without
    // autoCrop leaves two wedges beside the narrower edge that the photo does
    // not cover: the result then carries alpha (added when the photo had
    // none), 0 in the wedges with colour 0 under it, partial along their
    // edges.
    Image straighten(const Image& image, const StraightenParameters& parameters) const;
    Image straighten(Image&& image, const StraightenParameters& parameters) const;

    // The share of the photo's width that straighten() keeps for a photo of
    // this size (1 when nothing is cropped): the rotation's enlargement and,
    // with autoCrop, the keystone's crop to its narrower edge. Each is the
    // least that leaves no empty corner or wedge for that step alone.
    static double keptWidthFraction(const StraightenParameters& parameters, int width, int height);
    // More than a quarter of the width cropped away: worth a line in the log.
    static bool cropsHard(const StraightenParameters& parameters, int width, int height) {
        return keptWidthFraction(parameters, width, height) < 0.75;
    }

    // analyze(), then straighten() with what it found.
    std::pair<Image, StraightenParameters> autoStraighten(const Image& image) const;

    // The image scaled (never enlarged) so its longer side is at most
    // maxDimension, as linear-light grey bytes (Rec. 709 luminance; alpha
    // composited over black). None when the image, or its scaled copy, is
    // under 32 pixels on a side.
    static std::optional<GrayBitmap> grayscaleBitmap(const Image& image, double maxDimension);

    // Near-vertical lines (within ±20°) of the bitmap, strongest first, at
    // most 40, each with edge points on 22% of the rows. A slope the edge
    // points fit more than 1.5 accumulator steps (0.375°) away from the
    // accumulator's angle is replaced by the fit; x0 and votes are the
    // accumulator's.
    static std::vector<DetectedLine> detectVerticalLines(const GrayBitmap& bitmap);
};

inline const ArchitecturalStraightener::StraightenParameters ArchitecturalStraightener::StraightenParameters::identity{};

} // namespace tessary
