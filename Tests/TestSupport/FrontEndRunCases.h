#pragma once

// One table of runs that every front end (the command line, the desktop view
// model, the single-vertical shell) must end alike: the rules that keep a
// user's files safe live in the one run path they share, so a front end that
// builds its jobs on its own shows here as an outcome that differs.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchItem.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/ImageFiles.h"

namespace tessary::testing::frontends {

namespace fs = std::filesystem;

// A small texture whose pixels depend on `seed`, so two files of one name
// can be told apart by their outputs.
inline void writeTexture(const fs::path& file, int width, int height, int seed) {
    Image image(width, height, 3);
    auto samples = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 53) % 251);
    fs::create_directories(file.parent_path());
    const auto bytes = image_files::encodeToMemory(image, {"png", SampleDepth::uint8, 0.9, nullptr});
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

struct RunCase {
    const char* name;
    // Makes the inputs under the case's root folder; returns the files and
    // folders to hand the front end, in that order.
    std::function<std::vector<fs::path>(const fs::path& root)> makeInputs;
    std::string outputFolder;                    // relative to the root
    std::string pattern;                         // empty: the vertical's default
    std::map<std::string, std::string> settings; // texture vertical, key=value
    // The outcome: each input's status (by its path relative to the root;
    // Pending for every input of a run refused before it started), and the
    // files that appear in the output folder (relative to it).
    std::map<std::string, ProcessingStatus> statuses;
    std::set<std::string> newOutputs;
};

inline std::vector<RunCase> runCases() {
    const std::map<std::string, std::string> pot{{"mode", "pot"}};
    return {
        RunCase{"SameNamesFromTwoFolders",
                [](const fs::path& root) {
                    writeTexture(root / "in/a/rock.png", 60, 40, 1);
                    writeTexture(root / "in/b/rock.png", 60, 40, 2);
                    return std::vector<fs::path>{root / "in"};
                },
                "out",
                "",
                pot,
                {{"in/a/rock.png", ProcessingStatus::completed}, {"in/b/rock.png", ProcessingStatus::completed}},
                {"rock_POT_64x32.png", "rock_POT_64x32 (2).png"}},
        RunCase{"OutputFolderIsTheInputFolder",
                [](const fs::path& root) {
                    writeTexture(root / "in/rock.png", 60, 40, 1);
                    return std::vector<fs::path>{root / "in/rock.png"};
                },
                "in",
                "{name}",
                pot,
                {{"in/rock.png", ProcessingStatus::failed}},
                {}},
        RunCase{"HardLinkOfAnInputUnderAnOutputName",
                [](const fs::path& root) {
                    writeTexture(root / "in/rock.png", 60, 40, 1);
                    fs::create_directories(root / "out");
                    fs::create_hard_link(root / "in/rock.png", root / "out/rock_POT_64x32.png");
                    return std::vector<fs::path>{root / "in/rock.png"};
                },
                "out",
                "",
                pot,
                {{"in/rock.png", ProcessingStatus::failed}},
                {}},
        RunCase{"PatternWithoutIndex",
                [](const fs::path& root) {
                    writeTexture(root / "in/a.png", 60, 40, 1);
                    writeTexture(root / "in/b.png", 60, 40, 2);
                    writeTexture(root / "in/c.png", 60, 40, 3);
                    return std::vector<fs::path>{root / "in"};
                },
                "out",
                "tile",
                pot,
                {{"in/a.png", ProcessingStatus::completed},
                 {"in/b.png", ProcessingStatus::completed},
                 {"in/c.png", ProcessingStatus::completed}},
                {"tile.png", "tile (2).png", "tile (3).png"}},
        // Every item would fail alike: the run is refused before any starts,
        // each input left Pending (not run) and the file in the way as it was.
        RunCase{"OutputFolderIsAFile",
                [](const fs::path& root) {
                    writeTexture(root / "in/a.png", 60, 40, 1);
                    writeTexture(root / "in/b.png", 60, 40, 2);
                    std::ofstream(root / "notes.txt") << "not a folder";
                    return std::vector<fs::path>{root / "in/a.png", root / "in/b.png"};
                },
                "notes.txt",
                "",
                pot,
                {{"in/a.png", ProcessingStatus::pending}, {"in/b.png", ProcessingStatus::pending}},
                {}},
    };
}

// Every regular file under `folder` (relative path to its bytes): what a run
// left, and proof that inputs did not change.
inline std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        files[it->path().lexically_relative(folder).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The files of `folder` now that `before` did not hold: what a run added.
inline std::set<std::string> addedFiles(const fs::path& folder, const std::map<std::string, std::string>& before) {
    std::set<std::string> added;
    for (const auto& [name, bytes] : filesUnder(folder))
        if (!before.contains(name)) added.insert(name);
    return added;
}

// Every file of `before` (taken from `root` before the run) is still there, byte for byte.
inline void expectUnchanged(const fs::path& root, const std::map<std::string, std::string>& before) {
    const std::map<std::string, std::string> after = filesUnder(root);
    for (const auto& [name, bytes] : before) {
        const auto now = after.find(name);
        ASSERT_NE(now, after.end()) << name << " is gone";
        EXPECT_TRUE(now->second == bytes) << name << " changed";
    }
}

} // namespace tessary::testing::frontends
