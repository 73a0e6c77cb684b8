/*
 * Resizes images to exact or power-of-two sizes and builds mipmap chains. Scaling picks the target
 * size first and hands the image to the shared resampler, while a chain repeatedly halves its own
 * last level with a 2 × 2 box average. The averaging works on 8-bit or float pixels, either on the
 * stored values or in linear light. The linear-light path for 8-bit pixels relies on lookup tables
 * that are built once and then only read.
 */
#include "ImageEngine/Texture/PowerOfTwoScaler.h"

#include "Foundation/Support/SRGB.h"
#include "ImageEngine/Core/Resampler.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace tessary {

namespace {

// sRGB codes to linear light and back, for 8-bit colour averaged in
// linear light. A linear value becomes the code it rounds to: the number of
// code midpoints below it, so the curve is evaluated once per code, not per
// pixel, and a uniform block keeps its code exactly.
struct LinearLight {
    std::array<float, 256> linear{};
    std::array<float, 255> midpoints{}; // linear light halfway between codes k and k + 1
    LinearLight() {
        for (int k = 0; k < 256; ++k) linear[static_cast<std::size_t>(k)] = static_cast<float>(srgb::toLinear(k / 255.0));
        for (int k = 0; k < 255; ++k) midpoints[static_cast<std::size_t>(k)] = static_cast<float>(srgb::toLinear((k + 0.5) / 255.0));
    }
    // Counts the midpoints not above v. The linear value of code 10 lies above midpoints 0 to 9
    // and below midpoint 10, so the count is 10 again. With 255 midpoints the result stays within
    // 0 to 255, and the cast cannot overflow.
    std::uint8_t code(float v) const {
        return static_cast<std::uint8_t>(std::upper_bound(midpoints.begin(), midpoints.end(), v) - midpoints.begin());
    }
    static const LinearLight& shared() {
        static const LinearLight tables;
        return tables;
    }
};

// 2 × 2 box average of each output pixel's block (columns 2x, 2x + 1 and rows
// 2y, 2y + 1, clamped for one-pixel sides). With alpha, colours are weighted
// by it so invisible pixels lend no colour; a fully transparent block keeps
// the plain average.
template <class T>
void halveInto(const Image& source, Image& target, bool linearLight) {
    const int width = source.width();
    const int height = source.height();
    const std::size_t channels = static_cast<std::size_t>(source.channels());
    const bool weighted = source.hasAlpha();
    // Alpha is read as the last channel of a pixel; without alpha this index is not used.
    const std::size_t alpha = channels - 1;
    const LinearLight& light = LinearLight::shared();
    for (int y = 0; y < target.height(); ++y) {
        const auto row0 = source.row<T>(std::min(2 * y, height - 1));
        const auto row1 = source.row<T>(std::min(2 * y + 1, height - 1));
        T* out = target.row<T>(y).data();
        for (int x = 0; x < target.width(); ++x, out += channels) {
            // The clamp matters for a source one pixel wide, where both columns become 0. A source
            // 5 wide gives a target 2 wide, which reads columns 0 to 3.
            const std::size_t c0 = static_cast<std::size_t>(std::min(2 * x, width - 1)) * channels;
            const std::size_t c1 = static_cast<std::size_t>(std::min(2 * x + 1, width - 1)) * channels;
            const T* p[4] = {&row0[c0], &row0[c1], &row1[c0], &row1[c1]};
            if constexpr (std::is_same_v<T, std::uint8_t>) {
                const unsigned alphaSum = weighted ? unsigned{p[0][alpha]} + p[1][alpha] + p[2][alpha] + p[3][alpha] : 0;
                for (std::size_t k = 0; k < channels; ++k) {
                    const bool colour = !(weighted && k == alpha);
                    if (linearLight && colour) {
                        const auto lin = [&](int i) { return light.linear[p[i][k]]; };
                        if (!weighted || alphaSum == 0) {
                            out[k] = light.code((lin(0) + lin(1) + lin(2) + lin(3)) * 0.25f);
                        } else {
                            const float sum = lin(0) * static_cast<float>(p[0][alpha]) + lin(1) * static_cast<float>(p[1][alpha]) +
                                              lin(2) * static_cast<float>(p[2][alpha]) + lin(3) * static_cast<float>(p[3][alpha]);
                            out[k] = light.code(sum / static_cast<float>(alphaSum));
                        }
                        continue;
                    }
                    const unsigned sum = unsigned{p[0][k]} + p[1][k] + p[2][k] + p[3][k];
                    if (!colour || !weighted || alphaSum == 0) {
                        // Adding 2 rounds the quarter to nearest: 1, 2, 2, 2 sum to 7 and give 9 /
                        // 4 = 2, where plain division would give 1.
                        out[k] = static_cast<std::uint8_t>((sum + 2) / 4);
                    } else {
                        const unsigned weightedSum = unsigned{p[0][k]} * p[0][alpha] + unsigned{p[1][k]} * p[1][alpha] +
                                                     unsigned{p[2][k]} * p[2][alpha] + unsigned{p[3][k]} * p[3][alpha];
                        // Half the divisor is added to round to nearest. One pixel of 200 with
                        // alpha 255 beside three transparent ones gives (51000 + 127) / 255 = 200,
                        // so the transparent pixels do not darken it. The largest sum, 4 × 255 ×
                        // 255, fits easily.
                        out[k] = static_cast<std::uint8_t>((weightedSum + alphaSum / 2) / alphaSum);
                    }
                }
            } else {
                const float alphaSum = weighted ? p[0][alpha] + p[1][alpha] + p[2][alpha] + p[3][alpha] : 0.0f;
                for (std::size_t k = 0; k < channels; ++k) {
                    const bool colour = !(weighted && k == alpha);
                    const auto value = [&](int i) { return linearLight && colour ? srgb::toLinear(p[i][k]) : p[i][k]; };
                    float v;
                    // Written as a negated comparison so that a NaN alpha sum also takes the plain
                    // average and is not used as a divisor.
                    if (!colour || !weighted || !(alphaSum > 0.0f)) {
                        v = (value(0) + value(1) + value(2) + value(3)) * 0.25f;
                    } else {
                        v = (value(0) * p[0][alpha] + value(1) * p[1][alpha] + value(2) * p[2][alpha] + value(3) * p[3][alpha]) / alphaSum;
                    }
                    out[k] = linearLight && colour ? srgb::toEncoded(v) : v;
                }
            }
        }
    }
}

Image halved(const Image& source, bool linearLight) {
    const int width = std::max(1, source.width() / 2);
    const int height = std::max(1, source.height() / 2);
    // The pixels may start uninitialized because halveInto writes each channel of each target
    // pixel. Pixel types other than uint8 are processed as float.
    Image target = Image::uninitialized(width, height, source.channels(), source.pixelType());
    if (source.pixelType() == PixelType::uint8)
        halveInto<std::uint8_t>(source, target, linearLight);
    else
        halveInto<float>(source, target, linearLight);
    target.properties = source.properties;
    target.iccProfile = source.iccProfile;
    return target;
}

} // namespace

Image PowerOfTwoScaler::scale(const Image& image, int toWidth, int height) const {
    if (image.empty() || toWidth < 1 || height < 1) return Image();
    return resampled(image, toWidth, height);
}

// Each side is rounded by itself, so the proportions can change: 300 × 500 to the nearest power
// becomes 256 × 512, or 512 × 512 with forceSquare.
Image PowerOfTwoScaler::scaleToPOT(const Image& image, ScaleMode mode, bool forceSquare) const {
    const Size target = potSize(image.width(), image.height(), mode, forceSquare);
    return scale(image, target.width, target.height);
}

std::vector<PowerOfTwoScaler::MipmapLevel> PowerOfTwoScaler::generateMipmaps(Image image, int minDimension, Averaging averaging) const {
    std::vector<MipmapLevel> levels;
    int dimension = std::max(image.width(), image.height());
    // The dimension is read before this line because the image is moved into level 0 here.
    levels.push_back({0, dimension, std::move(image)});
    // Dimensions halve down to 1 and then would stay at 0: a minimum below 1
    // would never end the chain.
    const int minimum = std::max(minDimension, 1);
    if (minimum >= dimension) return levels;
    do {
        // The next level is finished before push_back, which may reallocate the vector and move
        // the image it was read from. A side of 256 with a minimum of 32 gives the dimensions 256,
        // 128, 64 and 32.
        Image next = halved(levels.back().image, averaging == Averaging::linearLight);
        dimension /= 2;
        levels.push_back({levels.back().level + 1, dimension, std::move(next)});
    } while (minimum < dimension);
    return levels;
}

} // namespace tessary
