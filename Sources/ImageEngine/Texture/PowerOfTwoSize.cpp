// Power-of-two sizes, apart from the scaler so that presets can ask for them
// without the image code.
#include "ImageEngine/Texture/PowerOfTwoScaler.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tessary {

namespace {

constexpr std::uint32_t kLargestPower = 1u << 30;

} // namespace

int PowerOfTwoScaler::computePOTDimension(int side, ScaleMode mode) const {
    if (mode.kind() == ScaleMode::Kind::fixedTarget) return mode.target();
    const std::uint32_t x = side < 2 ? 1u : static_cast<std::uint32_t>(side);
    const std::uint32_t lower = std::min(std::bit_floor(x), kLargestPower);
    const std::uint32_t upper = x > kLargestPower ? kLargestPower : std::bit_ceil(x);
    switch (mode.kind()) {
    case ScaleMode::Kind::roundUpPowerOfTwo: return static_cast<int>(upper);
    case ScaleMode::Kind::roundDownPowerOfTwo: return static_cast<int>(lower);
    case ScaleMode::Kind::nearestPowerOfTwo:
    case ScaleMode::Kind::fixedTarget: break;
    }
    // A tie goes to the larger power.
    return static_cast<int>(x - lower < upper - x ? lower : upper);
}

PowerOfTwoScaler::Size PowerOfTwoScaler::potSize(int width, int height, ScaleMode mode, bool forceSquare) const {
    Size size{computePOTDimension(width, mode), computePOTDimension(height, mode)};
    if (forceSquare) size.width = size.height = std::max(size.width, size.height);
    return size;
}

} // namespace tessary
