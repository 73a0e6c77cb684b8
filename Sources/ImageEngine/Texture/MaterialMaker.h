#pragma once

// Didov uz Izoveder: one photo of a surface becomes a seamlessly tiling PBR
// material (base colour, height, normal, roughness, ambient occlusion), and
// the map files of a material are grouped by name with their lead map.
// Stateless; safe from any thread.

#include "ImageEngine/Texture/ChannelPacker.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

class MaterialSet {
public:
    // Endings that mark a base-colour map, tried in this order (the first
    // match wins, so "_Base_Color" comes before "_Color").
    static std::span<const std::string_view> colourSuffixes();

    struct Stem {
        std::string stem;
        bool isColour = false;
        friend bool operator==(const Stem&, const Stem&) = default;
    };
    // The material name of a map file: by a base-colour ending, else by a
    // channel or normal-map ending. No result for any other name.
    static std::optional<Stem> stem(const std::filesystem::path& url);

    // The file whose pixels decide the seams of the set the file belongs
    // to: a base-colour file leads its own set; otherwise the first
    // base-colour image of the same stem beside it, else the first image of
    // that stem, by name. No result for an unrecognised file.
    static std::optional<std::filesystem::path> lead(const std::filesystem::path& url);
};

class MaterialMaker {
public:
    // One generated material: every map size × size, alpha 255.
    struct Maps {
        int size = 0;
        PackedTexture baseColor;
        PackedTexture height;           // grey
        PackedTexture normal;           // in the asked convention
        PackedTexture roughness;        // grey
        PackedTexture ambientOcclusion; // grey
    };

    // The largest side a photo is decoded at.
    static constexpr int maxDecodeSide = 8192;
    // The shortest shorter side a material is made from; a run planner
    // promises no maps below it.
    static constexpr int minimumSide = 160;

    // Makes the material from the photo (orientation applied, the centred
    // square cropped). The side N is the largest power of two not above
    // `size` and 0.86 × the photo's shorter side, and at least 64. `strength`
    // and `convention` shape the normal map; `evenLighting` flattens the
    // photo's lighting first. Throws cannotRead when the photo cannot be
    // decoded, tooSmall when its shorter side is below `minimumSide`.
    static Maps make(const std::filesystem::path& url, int size, double strength,
                     ChannelPacker::NormalConvention convention, bool evenLighting);

    // The side N of the maps for a photo whose shorter side is `side`.
    static int mapSize(int side, int size);

    // Three passes of a box blur of window 2 × radius + 1 over a square
    // plane, rows then columns, indices wrapping around the edges, so a
    // tiling plane stays tiling.
    static std::vector<float> wrapBlur(std::span<const float> values, int size, int radius);
};

} // namespace tessary
