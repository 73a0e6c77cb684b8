#pragma once

// Lays a watermark (a logo, usually with transparency) over a photo: scaled
// to a fraction of the photo's width, placed in a corner or the centre with
// a margin, faded to an opacity and drawn "over" the photo, which keeps its
// size.
//
// Placement is computed as on a y-up canvas (the lower-left corner of the
// watermark from the photo's lower-left corner) and then carried to rows
// from the top. Images here are pixels, not recipes, so the scaled
// watermark is rasterised at whole-pixel size and position: its size is
// scaleFraction × width by that × the watermark's aspect, each rounded to
// nearest; its left edge and its bottom edge (in y-up terms) are the exact
// positions rounded to nearest, halves away from zero. Whole-number
// positions, as in the usual 6000 × 4000 cases, are kept exactly.
//
// Colours are blended on the encoded sRGB values with straight alpha. Safe
// from any number of threads at once.

#include "ImageEngine/Core/Image.h"

namespace tessary {

class WatermarkRenderer {
public:
    enum class WatermarkPosition { bottomRight, bottomLeft, topRight, topLeft, center };

    struct WatermarkOptions {
        double opacity = 1;        // 0…1, multiplies the watermark's alpha; none applied from 0.999 up
        double scaleFraction = 0;  // the watermark's width over the photo's width
        double marginFraction = 0; // × width from the left/right edge, × height from the top/bottom edge
        WatermarkPosition position = WatermarkPosition::bottomRight;

        friend bool operator==(const WatermarkOptions&, const WatermarkOptions&) = default;
    };

    // Where the watermark lands, in pixels with rows from the top: its left
    // column, top row, width and height. May reach past the photo.
    struct Placement {
        long long x = 0;
        long long y = 0;
        long long width = 0;
        long long height = 0;

        friend bool operator==(const Placement&, const Placement&) = default;
    };

    // The placement for a photo and a watermark of these sizes; none-sized
    // (width or height 0) when the watermark would not cover a pixel or the
    // options are not finite numbers.
    static Placement placement(int photoWidth, int photoHeight, int watermarkWidth, int watermarkHeight,
                               const WatermarkOptions& options);

    // The photo with the watermark composited over it: the photo's size,
    // pixel type, properties and colour profile (grey photos become RGB so
    // the watermark keeps its colours). The photo unchanged when either
    // image is empty or the watermark covers no pixel.
    Image applyWatermark(const Image& photo, const Image& watermark, const WatermarkOptions& options) const;
};

} // namespace tessary
