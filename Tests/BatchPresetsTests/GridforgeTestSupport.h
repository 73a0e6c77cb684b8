#pragma once

// Running the texture preset on one item the way the queue does, and the
// small generated textures its tests feed it.

#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresetsTests/ItemRuns.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary::testing {

inline ItemOutcome runItem(const GridforgePreset& preset, const std::filesystem::path& file,
                           const std::filesystem::path& outputFolder, const std::string& pattern = "{name}_{profile}_{pot}",
                           std::int64_t index = 1, std::int64_t total = 1) {
    return runOnce(preset, file, BatchConfiguration(outputFolder, true, pattern, false, 1, false, true, {}), index, total);
}

inline GridforgePreset presetIn(GridforgePreset::OperationalMode mode) {
    GridforgePreset preset;
    preset.operationalMode = mode;
    return preset;
}

// Every regular file under the folder, as paths relative to it, sorted.
inline std::vector<std::string> filesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) names.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed | 1u) {}
    int below(int n) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<int>(state_ % static_cast<std::uint32_t>(n));
    }

private:
    std::uint32_t state_;
};

// An image whose every sample comes from f(x, y, channel).
inline Image makeImage(int width, int height, int channels, const std::function<int(int, int, int)>& f) {
    Image image(width, height, channels);
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                row[static_cast<std::size_t>(x * channels + c)] = static_cast<std::uint8_t>(std::clamp(f(x, y, c), 0, 255));
    }
    return image;
}

inline std::filesystem::path writeImage(const Image& image, const std::filesystem::path& file) {
    PackedTexture::writePNG(image, file);
    return file;
}

inline std::filesystem::path writeGrey(const std::filesystem::path& file, int width, int height, int value) {
    return writeImage(makeImage(width, height, 1, [=](int, int, int) { return value; }), file);
}

// Grain that tiles: neighbours differ as much as the wrapped edges do.
inline Image tilingNoise(int width, int height, std::uint32_t seed) {
    Noise noise(seed);
    return makeImage(width, height, 3, [&](int, int, int) { return 100 + noise.below(30); });
}

// The same grain under a strong left-to-right ramp: the wrapped left and
// right edges jump far more than any two neighbours.
inline Image seamedNoise(int width, int height, std::uint32_t seed) {
    Noise noise(seed);
    return makeImage(width, height, 3, [&](int x, int y, int) { return 30 + 190 * x / width + 40 * y / height + noise.below(16); });
}

inline Image readBack(const std::filesystem::path& file) { return image_files::read(file).image; }

inline std::array<int, 4> pixel(const Image& image, int x, int y) {
    std::array<int, 4> values{0, 0, 0, 255};
    const auto row = image.row<std::uint8_t>(y);
    for (int c = 0; c < image.channels(); ++c)
        values[static_cast<std::size_t>(c)] = row[static_cast<std::size_t>(x * image.channels() + c)];
    return values;
}

} // namespace tessary::testing
