// Vertical straightening of a 24-megapixel photo (6000 x 4000, 8-bit RGB,
// in memory): the analysis alone (grey copy, edge points, line voting), the
// warp alone (rotation and keystone in one resampling, cropped), and both as
// the photo preset runs them. Reported in seconds per photo.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "ImageEngine/Photo/ArchitecturalStraightener.h"
#include "ImageEngine/Core/Image.h"

namespace {

using namespace tessary;

constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;

// A facade photographed tilted by 2° and tipped back (pillars converging
// by 8% towards the top), with grain, so the analysis finds real lines and
// the warp does both corrections.
const Image& photo() {
    static const Image image = [] {
        Image picture = Image::uninitialized(photoWidth, photoHeight, 3);
        const double tilt = std::tan(2.0 * std::numbers::pi / 180.0);
        const double keystone = 0.08;
        const double pillarSpacing = photoWidth / 8.0;
        const double pillarHalf = photoWidth / 40.0;
        std::uint32_t noise = 12345;
        for (int y = 0; y < photoHeight; ++y) {
            auto row = picture.row<std::uint8_t>(y);
            const double fromMiddle = y - photoHeight / 2.0;
            const double spread = 1 + keystone * fromMiddle / (photoHeight / 2.0);
            const bool floorBand = (y / 500) % 2 == 1 && y % 500 < 40;
            for (int x = 0; x < photoWidth; ++x) {
                // Undo the camera's tilt and keystone to find the pixel on the facade.
                const double facadeX = (x - photoWidth / 2.0 - tilt * fromMiddle) / spread;
                const double inSpacing = std::fmod(facadeX + 100 * pillarSpacing, pillarSpacing);
                const bool pillar = std::abs(inSpacing - pillarSpacing / 2) < pillarHalf;
                for (int c = 0; c < 3; ++c) {
                    noise = noise * 1664525u + 1013904223u;
                    const double grain = static_cast<double>(noise >> 28) - 7.5;
                    const double value = (pillar ? 225.0 : floorBand ? 150.0 : 70.0) + 6.0 * c + grain;
                    row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
                }
            }
        }
        return picture;
    }();
    return image;
}

void BM_Analyze(benchmark::State& state) {
    const Image& image = photo();
    const ArchitecturalStraightener straightener;
    for (auto _ : state) {
        const auto parameters = straightener.analyze(image);
        benchmark::DoNotOptimize(parameters);
        state.counters["keystone"] = parameters.verticalKeystoneCorrection;
        state.counters["rotationDegrees"] = parameters.rotationAngleRadians * 180 / std::numbers::pi;
        state.counters["lines"] = parameters.linesDetected;
    }
}

void BM_Warp(benchmark::State& state) {
    const Image& image = photo();
    const ArchitecturalStraightener straightener;
    const ArchitecturalStraightener::StraightenParameters parameters{0.08, 0, -2.0 * std::numbers::pi / 180.0, true, 0};
    for (auto _ : state) {
        Image result = straightener.straighten(image, parameters);
        benchmark::DoNotOptimize(result.data().data());
        state.counters["outputWidth"] = result.width();
    }
}

void BM_AutoStraighten(benchmark::State& state) {
    const Image& image = photo();
    const ArchitecturalStraightener straightener;
    for (auto _ : state) {
        auto [result, parameters] = straightener.autoStraighten(image);
        benchmark::DoNotOptimize(result.data().data());
        benchmark::DoNotOptimize(parameters);
    }
}

} // namespace

BENCHMARK(BM_Analyze)->Unit(benchmark::kSecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Warp)->Unit(benchmark::kSecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AutoStraighten)->Unit(benchmark::kSecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
