#pragma once

// Presets and files for the preview tests: a stand-in preset that does what
// its script says and records what it was given, and small files for the
// real verticals.

#include <gtest/gtest.h>
#include <fmt/core.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BatchCore/Models/BatchSkip.h"
#include "BatchPresetsTests/PlannerFixtures.h"
#include "BatchUI/Preview/PreviewRequest.h"
#include "BatchUI/Preview/PreviewWorkers.h"
#include "TestSupport/StandInPreset.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui::testing {

namespace fs = std::filesystem;

// Holds a preset inside process() until opened; tells when it got there.
struct Gate {
    std::latch entered{1};
    std::latch open{1};
};

// What a scripted preset does with its item, in this order.
struct Script {
    std::vector<std::string> lines{};  // logged, every other one from a thread of its own
    std::vector<std::string> writes{}; // files written under the output folder
    std::optional<std::string> skip{}; // then declines the item
    std::optional<std::string> error{}; // then fails it
    std::shared_ptr<Gate> gate{};      // first waits here
};

// What a scripted preset was given; shared by its clones.
struct Seen {
    std::mutex mutex;
    int calls = 0;
    std::optional<fs::path> source;
    std::optional<BatchConfiguration> configuration;
    std::int64_t itemIndex = 0;
    std::int64_t totalItems = 0;
};

class ScriptedPreset : public tessary::testing::StandInPreset<ScriptedPreset> {
public:
    explicit ScriptedPreset(Script script)
        : StandInPreset({.id = "test.scripted", .displayName = "Scripted", .supportedExtensions = {"txt", "jpg"}}),
          script_(std::move(script)) {}

    std::shared_ptr<Seen> seen = std::make_shared<Seen>();

    std::vector<fs::path> process(const BatchItem& item, const ProcessingContext& context) override {
        {
            const std::lock_guard lock(seen->mutex);
            ++seen->calls;
            seen->source = item.sourcePath;
            seen->configuration = context.configuration;
            seen->itemIndex = context.itemIndex;
            seen->totalItems = context.totalItems;
        }
        if (script_.gate) {
            script_.gate->entered.count_down();
            script_.gate->open.wait();
        }
        for (std::size_t i = 0; i < script_.lines.size(); ++i) {
            if (i % 2 == 0) context.log(script_.lines[i]);
            else std::thread([&] { context.log(script_.lines[i]); }).join();
        }
        std::vector<fs::path> written;
        for (const std::string& name : script_.writes) {
            const fs::path file = context.configuration.outputDirectory / name;
            fs::create_directories(file.parent_path());
            std::ofstream(file) << name;
            written.push_back(file);
        }
        if (script_.skip) throw BatchSkip(*script_.skip);
        if (script_.error) throw std::runtime_error(*script_.error);
        return written;
    }

private:
    Script script_;
};

inline PreviewRequest requestFor(const BatchPreset& preset, fs::path source, std::string pattern = "{name}") {
    return PreviewRequest(preset.clone(), std::move(source), std::move(pattern));
}

// Waits until no preview task (a run, a folder's removal) is left.
inline bool previewWorkFinished() { return previewWorkers().waitForDone(120'000); }

// The entries of a folder, by name.
inline std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A JPEG frame of an exposure bracket: a ramp brightened by `brightness`,
// with the capture time and exposure time bracket discovery reads.
inline fs::path writeBracketFrame(const fs::path& file, int second, std::uint32_t exposureDenominator, double brightness) {
    fs::create_directories(file.parent_path());
    Image pixels(96, 64, 3);
    auto samples = pixels.samples<std::uint8_t>();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            for (int c = 0; c < 3; ++c)
                samples[static_cast<std::size_t>((y * 96 + x) * 3 + c)] =
                    static_cast<std::uint8_t>(std::min(255.0, (40 + x * 2 + y) * brightness));
    image_files::encode(pixels, file, {"jpeg", SampleDepth::uint8, 0.95, nullptr});
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    Exiv2::ExifData data;
    data["Exif.Photo.DateTimeOriginal"] = fmt::format("2024:05:06 10:11:{:02}", second);
    data["Exif.Photo.ExposureTime"] = Exiv2::URational(1, exposureDenominator);
    data["Exif.Photo.FNumber"] = Exiv2::URational(8, 1);
    image->setExifData(data);
    image->writeMetadata();
    return file;
}

// a.jpg to e.jpg: one bracket of five exposures a stop apart, a second apart.
inline std::vector<fs::path> writeFiveFrameBracket(const fs::path& folder) {
    const std::pair<const char*, std::pair<std::uint32_t, double>> frames[] = {
        {"a.jpg", {500, 0.25}}, {"b.jpg", {250, 0.5}}, {"c.jpg", {125, 1.0}}, {"d.jpg", {60, 1.6}}, {"e.jpg", {30, 2.4}}};
    std::vector<fs::path> files;
    int second = 10;
    for (const auto& [name, look] : frames) files.push_back(writeBracketFrame(folder / name, second++, look.first, look.second));
    return files;
}

} // namespace tessary::ui::testing
