#pragma once

// Finds the replaceable sky of an exterior photo, conservatively, or decides
// that there is none.
//
// The analysis runs on a copy of the photo at most `workSize` pixels on its
// longer side, with plain pixel rules: a sky-likeness test per pixel (bright
// and neutral, bluish, or a deep saturated blue), a region grown down from the top rows under strict
// colour-continuity limits, sky seen beside a foreground subject, enclosed
// pockets, detached patches of the same colour, two size gates, and a final
// check that not too much sky-coloured area was left outside the blend zone
// (a replacement would leave visible patches of old sky).
//
// Without a subject mask three guards keep the sky to what is sky: nothing
// from a straight, full-width colour step inside the grown sky (a sea
// horizon) down; nothing under a ridge where the sky's colour steps darker
// and less blue for good, followed along the columns (far hills or a
// headland on the horizon; the horizon beside them is then looked for
// across the columns they leave open); and nothing inside a facade grid
// (four or more alike dark windows in rows or columns), however sky-like
// the wall between them; and nothing from the top of water down, water
// being fine texture far stronger across the rows than along them (wave
// streaks) over a good part of the width. Such areas get no blend zone
// either, and a detached sky-coloured patch reaching into one is left out
// whole.
//
// Every plane and mask of an Analysis has the work image's size, row-major,
// row 0 at the top. Colour values are sRGB-encoded bytes / 255.
//
// Nothing here raises: "no sky" is the normal answer for photos without a
// replaceable one. Stateless; any number of photos may be analysed at once.
//
// When the environment holds QN_SKY_DEBUG (any value, also empty), each
// analysis that reaches the final check hands the caller's `debug` callback
// one line, "SKYDEBUG stranded <ratio> coverage <coverage>" (two decimals,
// no line feed), on the calling thread. Nothing is ever printed.

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/PixelImage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessary {

class SkyDetector {
public:
    SkyDetector() = delete;

    using DebugLog = std::function<void(const std::string& line)>;

    // Longest side, in pixels, of the image the analysis runs on.
    static constexpr std::int64_t workSize = 800;

    struct Analysis {
        std::int64_t width = 0;  // work image width (32 to 800)
        std::int64_t height = 0; // work image height (32 to 800)
        // The sky mask eroded by a 3 × 3 square, then box-blurred (radius 1): 0 outside the
        // mask, rising over its outermost two pixels to 1 further inside. Where the photo is
        // smooth all round (a glow fading into clear sky) it equals zoneSoft instead.
        std::vector<float> coreSoft;
        // The blend zone box-blurred (radius 1): how strongly a new sky may show, 0 to 1,
        // including the textured fringe (branches, crowns) standing against the sky. Where
        // the photo is smooth all round, refitted to its colour so that the edge follows
        // the gradient's smooth contours rather than the grain the mask was cut by.
        std::vector<float> zoneSoft;
        // Sky colour at every pixel, R G B interleaved: the real colour inside the mask, a
        // smooth fill from the nearest sky elsewhere.
        std::vector<float> estimate;
        // The hard sky mask: 1 for sky, 0 elsewhere.
        std::vector<std::uint8_t> core;
        // The foreground-subject mask the analysis used (above 0.5 = subject), if any.
        std::optional<std::vector<float>> subject;
        // Without a subject: where a building may stand, 1 or 0 per pixel. Not
        // water below a straight horizon, not far land under a ridge, not
        // foliage, not the band just under the sky (roofline shadows). Lit
        // windows are looked for only there.
        std::optional<std::vector<std::uint8_t>> building;
        double coverage = 0;        // share of pixels in the sky mask
        double topEdgeFraction = 0; // share of columns whose pixel in row 0 or row 2 is sky
        double horizon = 0;         // (lowest sky row + 1) / height, from the top
        // Mean chroma below 0.1 and mean blue − mean red below 0.078, and not warm.
        bool isOvercast = false;
        // A sunset or sunrise: smooth, bright, saturated warm sky (orange, red,
        // a sun's glow) running on from the mask over at least a quarter of
        // its area, on average no darker than the sky. Its pale parts may be
        // neutral enough for the mask, but such a sky is no grey one to replace.
        bool isWarm = false;
        double meanRed = 0;
        double meanGreen = 0;
        double meanBlue = 0;

        // "grey sky, 33% of the photo", "warm sky, …" or "blue sky, …".
        std::string summary() const;
    };

    // Renders the photo at workSize and analyses it with the foreground-subject
    // mask when one can be had. None for a photo below 8 × 8 pixels or without
    // a replaceable sky.
    static std::optional<Analysis> analyze(const Image& photo, const DebugLog& debug = {});

    // A per-pixel foreground value (0 to 1) at the image's size, or none. A
    // subject under 1 % or over 90 % of the picture counts as none. No
    // segmentation is available on this platform yet, so this answers none;
    // the analysis runs without a subject (no subject tests, a shorter fringe).
    static std::optional<std::vector<float>> subjectMask(const PixelImage& image);

    // The analysis proper, for an image of the work size. A subject plane
    // whose length is not width × height is ignored like a missing one.
    static std::optional<Analysis> analyze(const PixelImage& image, const std::optional<std::vector<float>>& subject,
                                           const DebugLog& debug = {});
};

} // namespace tessary
