#pragma once

// Files and helpers the planner tests share: small images on disk and plans
// made with chosen machine facts.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchPresets/Planner/OutputPlanner.h"
#include "BatchPresets/Planner/PlanProjection.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::plannertest {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

inline BatchConfiguration configuration(const fs::path& output, std::string pattern) {
    return BatchConfiguration(output, true, std::move(pattern), false, 1, false, false, {});
}

inline std::vector<BatchItem> itemsOf(const std::vector<fs::path>& files) {
    std::vector<BatchItem> items;
    for (const auto& file : files) items.emplace_back(file);
    return items;
}

inline planner::MachineFacts facts(bool producesMP3, bool transcription) {
    return {[producesMP3] { return producesMP3; }, [transcription] { return transcription; }};
}

inline std::vector<SimulatedItemReport> planFiles(const BatchPreset& preset, const std::vector<fs::path>& files,
                                                  const fs::path& output, const std::string& pattern,
                                                  bool checkExisting = false,
                                                  const planner::MachineFacts& machine = facts(true, true)) {
    return planner::plan(preset, itemsOf(files), configuration(output, pattern), checkExisting, machine);
}

// An image of the given size: a smooth ramp, so its wrap-around edges do not
// match, or one flat grey, which tiles.
inline fs::path writeImage(const fs::path& file, int width, int height, bool ramp = false) {
    fs::create_directories(file.parent_path());
    Image pixels(width, height, 3);
    auto samples = pixels.samples<std::uint8_t>();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                samples[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    ramp ? static_cast<std::uint8_t>((x * 255) / std::max(1, width - 1)) : 128;
    image_files::encode(pixels, file, {image_files::formatForExtension(file), SampleDepth::uint8, 0.95, nullptr});
    return file;
}

// A JPEG frame carrying the capture time and exposure bracket discovery reads.
inline fs::path writeBracketFrame(const fs::path& file, const std::string& taken, std::uint32_t exposureDenominator) {
    writeImage(file, 24, 16);
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    Exiv2::ExifData data;
    data["Exif.Photo.DateTimeOriginal"] = taken;
    data["Exif.Photo.ExposureTime"] = Exiv2::URational(1, exposureDenominator);
    image->setExifData(data);
    image->writeMetadata();
    return file;
}

// a.jpg, b.jpg and c.jpg in `folder`: one bracket of three exposures taken
// within a second.
inline std::vector<fs::path> writeThreeFrameBracket(const fs::path& folder) {
    return {writeBracketFrame(folder / "a.jpg", "2024:05:06 10:11:12", 1000),
            writeBracketFrame(folder / "b.jpg", "2024:05:06 10:11:12", 250),
            writeBracketFrame(folder / "c.jpg", "2024:05:06 10:11:13", 60)};
}

inline Texts warningsWith(const SimulatedItemReport& report, const std::string& text) {
    Texts found;
    for (const auto& warning : report.warnings)
        if (warning.find(text) != std::string::npos) found.push_back(warning);
    return found;
}

} // namespace tessary::plannertest
