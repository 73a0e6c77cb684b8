// Straightening a strongly converging photo crops much of its width away:
// the log says how much, so a photographer knows why the photo is narrower.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresetsTests/ItemRuns.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "TestSupport/ArchitectureScenes.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// Photographs a synthetic tower with a chosen keystone, runs it once through an Estavue item that
// straightens verticals, and searches the returned log for the crop message. A hard lean must
// produce the line with a percentage, and a gentle one must leave it out.
std::vector<std::string> straightened(const scenes::ArchitectureScene& scene, const fs::path& folder) {
    const fs::path photo = folder / "tower.jpg";
    image_files::encode(scenes::scenePhoto(scene), photo, {"jpeg", SampleDepth::uint8, 0.95, nullptr});
    EstavuePreset preset;
    preset.autoStraightenVerticals = true;
    preset.exportPrintPackage = true;
    preset.exportWebPackage = false;
    const auto outcome =
        tessary::testing::runOnce(preset, photo, BatchConfiguration(folder / "out", true, "{name}", false, 1, false, false, {}));
    EXPECT_FALSE(outcome.failed);
    return outcome.logs;
}

} // namespace

TEST(EstavueStraightenCrop, AHardCropIsSaidWithItsShareOfTheWidth) {
    struct Case {
        const char* name;
        double keystone;
        bool said;
    };
    for (const Case& c : {Case{"a tower leaning in hard", 0.2, true}, Case{"a gentle convergence", 0.03, false}}) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const scenes::ArchitectureScene scene{.keystone = c.keystone};
        const std::vector<std::string> logs = straightened(scene, folder.path());
        // regex_match needs the whole log line to fit, and "tower" is the stem of the photo the
        // helper writes, so renaming that file breaks the match.
        const std::regex line("tower: straightening cropped ([0-9]+)% of the width");
        const auto found = std::find_if(logs.begin(), logs.end(), [&](const std::string& l) { return std::regex_match(l, line); });
        // One comparison serves both cases: the line must be present at keystone 0.2 and absent at
        // 0.03. On a mismatch the whole log is printed.
        EXPECT_EQ(found != logs.end(), c.said) << ::testing::PrintToString(logs);
        if (found != logs.end()) {
            // The match holds iterators into the string in logs, so that vector must stay alive
            // and unchanged until the number is read.
            std::smatch match;
            std::regex_match(*found, match, line);
            EXPECT_GE(std::stoi(match[1]), 26);
        }
    }
}
