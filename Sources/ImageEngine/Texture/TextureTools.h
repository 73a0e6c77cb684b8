#pragma once

// Normal maps made from height maps, and the tiling check with its 2 × 2
// preview. Stateless; safe from any thread.

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Texture/ChannelPacker.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tessary {

class NormalMapGenerator {
public:
    // Endings that mark a height map, tried in this order ("_Displacement"
    // before "_Disp").
    static std::span<const std::string_view> heightSuffixes();

    // The height file as grey, no larger than maxSize on its longer side when
    // maxSize is above 0, turned into a normal map. Throws cannotRead.
    static PackedTexture fromHeight(const std::filesystem::path& url, double strength,
                                    ChannelPacker::NormalConvention convention, int maxSize, bool wrap);

    // A tangent-space normal map from grey heights (one byte per pixel, rows
    // from the top) by a 3 × 3 Sobel gradient. Outside neighbours are the
    // nearest edge pixel, or with `wrap` the opposite edge, so a height map
    // that tiles gives a normal map that tiles. Throws std::invalid_argument
    // only when gray does not hold width × height bytes.
    static PackedTexture fromHeight(std::span<const std::uint8_t> gray, int width, int height, double strength,
                                    ChannelPacker::NormalConvention convention, bool wrap);

    struct HeightName {
        std::string stem;
        bool isNamedHeight = false;
        friend bool operator==(const HeightName&, const HeightName&) = default;
    };
    // The name without a height ending, or the whole name when it has none
    // (an ending as long as the name does not count).
    static HeightName stem(const std::filesystem::path& url);

    // True when the folder holds an image that is recognised as a normal map
    // of this stem (ignoring case). An unreadable folder holds none.
    static bool hasNormalMap(std::string_view stem, const std::filesystem::path& folder);
};

class TilingChecker {
public:
    struct Result {
        // The colour jump across the left/right and top/bottom wrap-around
        // edges, in multiples of the usual jump between neighbouring pixels
        // near those edges.
        double horizontalRatio = 0;
        double verticalRatio = 0;
        // The decoded image's size, not the reduced size the analysis used.
        int width = 0;
        int height = 0;

        // Tiling maps score about 1 (0.9–1.6 on real ground, rock and ice
        // sets, shifted round or not); the same maps cut at other offsets
        // mostly 1.8–5, since grain as strong as the jump keeps the ratio
        // low. Noise so fine that a cut scores below the limit shows no seam.
        static constexpr double threshold = 1.75;
        bool horizontalSeam() const { return horizontalRatio > threshold; }
        bool verticalSeam() const { return verticalRatio > threshold; }
        bool isSeamless() const { return !horizontalSeam() && !verticalSeam(); }
        // "tiles seamlessly", or "Visible seam: " and what does not match.
        std::string summary() const;
    };

    // Measures the file at no more than 2048 pixels on its longer side.
    // Throws cannotRead.
    static Result check(const std::filesystem::path& url);

    // The image four times, 2 × 2, each tile the whole image at no more than
    // maxTile pixels on its longer side (at least 1 × 1). RGBA, straight
    // alpha. Throws cannotRead, or compositionFailed when the canvas cannot
    // be made.
    static Image tiledPreview(const std::filesystem::path& url, int maxTile);
};

} // namespace tessary
