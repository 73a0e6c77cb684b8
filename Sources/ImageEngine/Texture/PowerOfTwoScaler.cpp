#include "ImageEngine/Texture/PowerOfTwoScaler.h"

#include "ImageEngine/Core/Resampler.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tessary {

namespace {

// 2 × 2 box average of each output pixel's block (columns 2x, 2x + 1 and rows
// 2y, 2y + 1, clamped for one-pixel sides). With alpha, colours are weighted
// by it so invisible pixels lend no colour; a fully transparent block keeps
// the plain average.
template <class T>
void halveInto(const Image& source, Image& target) {
    const int width = source.width();
    const int height = source.height();
    const std::size_t channels = static_cast<std::size_t>(source.channels());
    const bool weighted = source.hasAlpha();
    const std::size_t alpha = channels - 1;
    for (int y = 0; y < target.height(); ++y) {
        const auto row0 = source.row<T>(std::min(2 * y, height - 1));
        const auto row1 = source.row<T>(std::min(2 * y + 1, height - 1));
        T* out = target.row<T>(y).data();
        for (int x = 0; x < target.width(); ++x, out += channels) {
            const std::size_t c0 = static_cast<std::size_t>(std::min(2 * x, width - 1)) * channels;
            const std::size_t c1 = static_cast<std::size_t>(std::min(2 * x + 1, width - 1)) * channels;
            const T* p[4] = {&row0[c0], &row0[c1], &row1[c0], &row1[c1]};
            if constexpr (std::is_same_v<T, std::uint8_t>) {
                const unsigned alphaSum = weighted ? unsigned{p[0][alpha]} + p[1][alpha] + p[2][alpha] + p[3][alpha] : 0;
                for (std::size_t k = 0; k < channels; ++k) {
                    const unsigned sum = unsigned{p[0][k]} + p[1][k] + p[2][k] + p[3][k];
                    if (!weighted || k == alpha || alphaSum == 0) {
                        out[k] = static_cast<std::uint8_t>((sum + 2) / 4);
                    } else {
                        const unsigned weightedSum = unsigned{p[0][k]} * p[0][alpha] + unsigned{p[1][k]} * p[1][alpha] +
                                                     unsigned{p[2][k]} * p[2][alpha] + unsigned{p[3][k]} * p[3][alpha];
                        out[k] = static_cast<std::uint8_t>((weightedSum + alphaSum / 2) / alphaSum);
                    }
                }
            } else {
                const float alphaSum = weighted ? p[0][alpha] + p[1][alpha] + p[2][alpha] + p[3][alpha] : 0.0f;
                for (std::size_t k = 0; k < channels; ++k) {
                    if (!weighted || k == alpha || !(alphaSum > 0.0f)) {
                        out[k] = (p[0][k] + p[1][k] + p[2][k] + p[3][k]) * 0.25f;
                    } else {
                        out[k] = (p[0][k] * p[0][alpha] + p[1][k] * p[1][alpha] + p[2][k] * p[2][alpha] +
                                  p[3][k] * p[3][alpha]) /
                                 alphaSum;
                    }
                }
            }
        }
    }
}

Image halved(const Image& source) {
    const int width = std::max(1, source.width() / 2);
    const int height = std::max(1, source.height() / 2);
    Image target = Image::uninitialized(width, height, source.channels(), source.pixelType());
    if (source.pixelType() == PixelType::uint8)
        halveInto<std::uint8_t>(source, target);
    else
        halveInto<float>(source, target);
    target.properties = source.properties;
    target.iccProfile = source.iccProfile;
    return target;
}

} // namespace

Image PowerOfTwoScaler::scale(const Image& image, int toWidth, int height) const {
    if (image.empty() || toWidth < 1 || height < 1) return Image();
    return resampled(image, toWidth, height);
}

Image PowerOfTwoScaler::scaleToPOT(const Image& image, ScaleMode mode, bool forceSquare) const {
    const Size target = potSize(image.width(), image.height(), mode, forceSquare);
    return scale(image, target.width, target.height);
}

std::vector<PowerOfTwoScaler::MipmapLevel> PowerOfTwoScaler::generateMipmaps(Image image, int minDimension) const {
    std::vector<MipmapLevel> levels;
    int dimension = std::max(image.width(), image.height());
    levels.push_back({0, dimension, std::move(image)});
    // Dimensions halve down to 1 and then would stay at 0: a minimum below 1
    // would never end the chain.
    const int minimum = std::max(minDimension, 1);
    if (minimum >= dimension) return levels;
    do {
        Image next = halved(levels.back().image);
        dimension /= 2;
        levels.push_back({levels.back().level + 1, dimension, std::move(next)});
    } while (minimum < dimension);
    return levels;
}

} // namespace tessary
