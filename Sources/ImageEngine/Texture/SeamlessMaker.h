#pragma once

// Seamless textures: a band of the right edge is folded over the left edge and
// a band of the bottom over the top, each overlap cut along a minimum-cost
// seam and feathered, and the result resampled back to size with wrap-around
// edges. All maps of a material can share the seam plan of their lead map so
// they stay in register. Stateless; safe from any thread.

#include "ImageEngine/Texture/ChannelPacker.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tessary {

class SeamlessMaker {
public:
    struct Plan {
        int width = 0;   // the size of the pixels the plan was made for
        int height = 0;
        int overlapX = 0; // columns folded from the right edge onto the left
        int overlapY = 0; // rows folded from the bottom onto the top
        // Per row: the column inside the left band where the left–right cut runs.
        std::vector<int> cutX;
        // Per column of the left–right merged image: the row inside the top
        // band where the top–bottom cut runs.
        std::vector<int> cutY;
        int feather = 1; // half the width of the blend across each cut

        int outputWidth() const { return width - overlapX; }
        int outputHeight() const { return height - overlapY; }
        friend bool operator==(const Plan&, const Plan&) = default;
    };

    // The band fraction every caller of this system passes.
    static constexpr double standardOverlap = 0.14;

    // Plans the cuts for RGBA pixels of width × height; `overlap` is the band
    // size as a fraction of each side. Throws std::invalid_argument when a
    // side is below 5 (no room for a fold) or the buffer does not match.
    static Plan plan(std::span<const std::uint8_t> rgba, int width, int height, double overlap);

    // Cuts and blends the pixels (the plan's width × height, RGBA) along the
    // plan's seams: outputWidth × outputHeight, alpha 255.
    static PackedTexture apply(const Plan& plan, std::span<const std::uint8_t> rgba);

    // The texture Lanczos-resampled to width × height with wrap-around edges,
    // so the border pixels are filtered from their neighbours across the tile
    // edge; alpha 255. The same size returns the texture unchanged. Throws
    // compositionFailed when it cannot be resampled (a side below 1): a
    // texture of the wrong size is never handed back.
    static PackedTexture resized(const PackedTexture& texture, int width, int height);

    // Flattens large-scale lighting of R, G and B in place: each value minus
    // its heavily blurred surroundings plus the channel's mean. Alpha stays.
    static void evenOut(std::span<std::uint8_t> rgba, int width, int height);

    // The file made seamless at its own size. `planFrom` is the material's
    // lead map whose pixels decide the seams (resampled to this map's size);
    // when it cannot be read the map plans from its own pixels. A normal map
    // is never evened out. Throws cannotRead when the file cannot be read or
    // is narrower or lower than 32 pixels.
    static PackedTexture makeSeamless(const std::filesystem::path& url, const std::optional<std::filesystem::path>& planFrom,
                                      bool evenLighting);

    // The minimum-cost path through a length × breadth cost matrix (row by
    // row), moving at most one column per row: one column per row. A cyclic
    // seam ends within one column of where it starts.
    static std::vector<int> seam(std::span<const float> cost, int length, int breadth, bool cyclic);
};

} // namespace tessary
