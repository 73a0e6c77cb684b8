#pragma once

// Power-of-two texture sizes, exact-size Lanczos scaling and mipmap chains.
// Stateless; safe from any thread.

#include "ImageEngine/Core/Image.h"

#include <vector>

namespace tessary {

class PowerOfTwoScaler {
public:
    // How one side becomes its target length.
    class ScaleMode {
    public:
        enum class Kind {
            fixedTarget,         // the carried length, whatever the side
            nearestPowerOfTwo,   // the closer power of two; a tie goes up
            roundUpPowerOfTwo,   // the smallest power of two not below the side
            roundDownPowerOfTwo, // the largest power of two not above the side
        };
        static constexpr ScaleMode fixedTarget(int side) { return ScaleMode(Kind::fixedTarget, side); }
        static const ScaleMode nearestPowerOfTwo;
        static const ScaleMode roundUpPowerOfTwo;
        static const ScaleMode roundDownPowerOfTwo;

        constexpr Kind kind() const { return kind_; }
        // The length of fixedTarget; 0 for the other kinds.
        constexpr int target() const { return target_; }
        friend constexpr bool operator==(const ScaleMode&, const ScaleMode&) = default;

    private:
        constexpr ScaleMode(Kind kind, int target) : kind_(kind), target_(target) {}
        Kind kind_;
        int target_;
    };

    struct Size {
        int width = 0;
        int height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };

    struct MipmapLevel {
        int level = 0;
        // The longer side: the previous level's halved in integers.
        int dimension = 0;
        Image image;
    };

    // One side's target length. Sides below 2 count as 1. Powers of two above
    // 2^30 do not fit an int; such sides get 2^30.
    int computePOTDimension(int side, ScaleMode mode) const;

    // Both sides' targets; with forceSquare both become the larger.
    Size potSize(int width, int height, ScaleMode mode, bool forceSquare) const;

    // The image Lanczos-scaled (shared resampler, edges extended) to exactly
    // toWidth × height. An empty image, or a side below 1, gives an empty
    // image.
    Image scale(const Image& image, int toWidth, int height) const;

    // The image scaled to the power-of-two size of its own sides.
    Image scaleToPOT(const Image& image, ScaleMode mode, bool forceSquare) const;

    // How a level's 2 × 2 blocks are averaged. Colour maps (base colour,
    // albedo, emissive, pictures) hold sRGB-encoded colour, which averages
    // in linear light: a black and white checker becomes the grey of half
    // the light (188), not 128, so fine bright detail keeps its brightness.
    // Data maps (normal, roughness, ORM, height) hold numbers, averaged as
    // they are. Alpha is always averaged as it is.
    enum class Averaging { plain, linearLight };

    // Level 0 is the image itself with its longer side as dimension. While
    // minDimension is below the last dimension, the next level halves the
    // last one: its pixel sides are the integer halves (at least 1), its
    // dimension the last dimension halved in integers, and its pixels 2 × 2
    // box averages of the level before (colour weighted by alpha), in the
    // given averaging. The chain ends with the first level whose dimension
    // is at most minDimension, and never goes below dimension 1 (a minimum
    // below 1 counts as 1).
    std::vector<MipmapLevel> generateMipmaps(Image image, int minDimension, Averaging averaging = Averaging::plain) const;
};

inline constexpr PowerOfTwoScaler::ScaleMode PowerOfTwoScaler::ScaleMode::nearestPowerOfTwo{Kind::nearestPowerOfTwo, 0};
inline constexpr PowerOfTwoScaler::ScaleMode PowerOfTwoScaler::ScaleMode::roundUpPowerOfTwo{Kind::roundUpPowerOfTwo, 0};
inline constexpr PowerOfTwoScaler::ScaleMode PowerOfTwoScaler::ScaleMode::roundDownPowerOfTwo{Kind::roundDownPowerOfTwo,
                                                                                               0};

} // namespace tessary
