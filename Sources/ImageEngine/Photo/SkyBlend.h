#pragma once

// The blend zone step of the sky analysis: once the final hard sky mask is
// known, the sky colour everywhere, how strongly a new sky may show at each
// pixel (the mask, a thin ring, the textured darker fringe such as tree
// crowns against the sky, and sky-coloured gaps closed round by foliage),
// and the stranded ratio: sky-coloured area near the
// top that the zone still misses, relative to the sky's size. A pixel counts
// as sky-coloured only within a connected area that matches the sky's hue on
// average, so grain on pale concrete of nearly the sky's hue neither widens
// the zone over a facade nor counts as stranded sky; nor within a band lying
// mostly against a surface brighter than the sky (leaves blended into a pale
// wall pass through the sky's colour), so no halo spreads over the wall.

#include <cstdint>
#include <span>
#include <vector>

namespace tessary::sky_detail {

struct BlendInputs {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::span<const float> rgb;       // R G B interleaved, 0 … 1
    std::span<const float> luminance; // one per pixel
    std::span<const float> texture;   // box-blurred luminance gradient
    std::span<const std::uint8_t> sky; // final hard mask, 0/1
    std::int64_t skyCount = 0;
    std::int64_t maxRow = 0;          // lowest row holding sky
    const std::vector<float>* subject = nullptr; // optional, above 0.5 = subject
    // Optional, 0/1 per pixel: never sky whatever its colour (a facade grid,
    // water below a horizon). No zone there, no fringe into it, and its
    // sky-coloured pixels are not counted as stranded. Empty for none.
    std::span<const std::uint8_t> barred;
};

struct BlendResult {
    std::vector<float> estimate; // R G B interleaved per pixel
    std::vector<float> zone;     // 0 … 1 per pixel
    double strandedRatio = 0;
};

BlendResult blendZone(const BlendInputs& in);

// Where the photo is smooth (a sun's glow fading into clear sky), the mask's
// edge is where a per-pixel threshold happened to cut a shallow colour
// gradient, so grain makes it ragged. There the soft zone is refitted, window
// by window, as an affine function of the photo's colour (a guided filter),
// so its edge runs along the gradient's own smooth contours, and the soft
// core takes the zone's value: no colour test is left for the editor to make
// pixel by pixel. Beside a real edge (a roof, a crown, a window: `texture` as
// in BlendInputs) both planes keep their values. `rgb` holds R G B
// interleaved, 0 … 1; the planes are width × height, refined in place and
// kept within 0 … 1.
void followSmoothColour(std::span<const float> rgb, std::span<const float> texture, std::int64_t width, std::int64_t height,
                        std::vector<float>& core, std::vector<float>& zone);

} // namespace tessary::sky_detail
