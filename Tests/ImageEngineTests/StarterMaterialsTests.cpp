/*
 * Runs the starter material installer on temporary folders and judges it by what it returns and
 * what it leaves on disk. Small generated photos go through StarterMaterials::install, and the
 * checks compare folder listings, returned materials and failures, recorded progress calls and the
 * notes file. Covered are a first run, a repeat run, half-finished leftovers, unreadable photos,
 * an empty source and two installs at once. Each test makes its own temporary folders, so none
 * relies on files from another.
 */
#include <gtest/gtest.h>

#include "ImageEngine/Texture/StarterMaterials.h"
#include "ImageEngineTests/MaterialTestImages.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <stdlib.h>

#include <fstream>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

using namespace tessary;
using tessary::testing::ScopedEnvironment;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// Passed to install in place of StarterMaterials::size. A square map of 64 has 256 times fewer
// pixels than one of 1024, which keeps the tests quick.
constexpr int kMapSize = 64;

// The photo is neither square nor a multiple of kMapSize, so a 64-pixel map cannot be a plain copy
// of it.
fs::path writePhoto(const fs::path& file, std::uint32_t seed) {
    return tessary::testing::writeRGBA(file, 200, 180, tessary::testing::surfacePhoto(200, 180, seed));
}

// Keeps the order of the input, so a comparison also checks how photos() sorts.
std::vector<std::string> names(const std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (const fs::path& f : files) out.push_back(f.filename().string());
    return out;
}

// A set, because directory_iterator gives entries in no fixed order. Dot files are included, so a
// forgotten staging folder makes an exact comparison fail. Throws if the folder does not exist.
std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

using Calls = std::vector<std::tuple<int, int, std::string>>;

} // namespace

TEST(StarterMaterialsTest, PhotosNamesAndPlaces) {
    TemporaryDirectory folder;
    for (const char* name : {"b.jpg", "PHOTO.JPG", "a10.png", "a9.jpeg", "c.tif", "d.heic", ".hidden.jpg", "notes.txt"})
        folder.write(name, "x");
    // The files hold only "x", so the choice rests on names alone. Extensions match in either
    // case, 9 sorts before 10 by value, and PHOTO follows b because case is ignored. Hidden files
    // and the tif, heic and txt ones are left out.
    EXPECT_EQ(names(StarterMaterials::photos(folder.path())), (std::vector<std::string>{"a9.jpeg", "a10.png", "b.jpg", "PHOTO.JPG"}));
    EXPECT_TRUE(StarterMaterials::photos(folder / "missing").empty());

    EXPECT_EQ(StarterMaterials::displayName("x/Wood_Planks_01.jpg"), "Wood Planks 01");
    EXPECT_EQ(StarterMaterials::size, 1024);

    // HOME points into the temporary folder and XDG_CONFIG_HOME is unset, so the settings of the
    // machine running the test cannot change the expected path.
    ScopedEnvironment home("HOME", folder.path().string());
    ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(StarterMaterials::destination("Tessary"), folder / "Documents" / "Tessary Starter Materials");

    {
        // The override is returned as given even when no such folder exists; photos() then yields
        // an empty list.
        ScopedEnvironment source("QN_STARTER_SOURCE", "/no/such/folder");
        EXPECT_EQ(StarterMaterials::sourceFolder(), fs::path("/no/such/folder"));
        EXPECT_TRUE(StarterMaterials::photos(*StarterMaterials::sourceFolder()).empty());
    }
    {
        // Empty means unset: the shipped photos beside the program are used.
        ScopedEnvironment source("QN_STARTER_SOURCE", "");
        const auto shipped = StarterMaterials::sourceFolder();
        ASSERT_TRUE(shipped) << "the build tree carries share/tessary/StarterMaterials";
        EXPECT_EQ(shipped->filename(), "StarterMaterials");
        EXPECT_GE(StarterMaterials::photos(*shipped).size(), 3u);
    }

    struct Stem {
        const char* stem;
        bool safe;
    };
    // An empty stem or "." appended to the destination means the destination itself, ".." means
    // its parent, and a slash leads to some other folder. "..x" is an ordinary file name despite
    // its dots.
    for (const Stem& s : {Stem{"Wood", true}, Stem{"..x", true}, Stem{"", false}, Stem{".", false}, Stem{"..", false},
                          Stem{"a/b", false}, Stem{"/", false}})
        EXPECT_EQ(StarterMaterials::isSafeStem(s.stem), s.safe) << s.stem;
}

TEST(StarterMaterialsTest, InstallsEachPhotoAsACompleteMaterialOnce) {
    TemporaryDirectory source;
    TemporaryDirectory documents;
    writePhoto(source / "Wood_Planks_01.jpg", 3);
    writePhoto(source / "Stone.png", 4);
    const fs::path destination = documents / "App Starter Materials";
    EXPECT_FALSE(StarterMaterials::isComplete(source.path(), destination));

    Calls calls;
    // Captures calls by reference, so clearing that vector lets the same callback record the
    // second run.
    const auto progress = [&](int done, int total, const std::string& name) { calls.emplace_back(done, total, name); };
    const auto first = StarterMaterials::install(source.path(), destination, kMapSize, progress);
    EXPECT_TRUE(first.failures.empty());
    // The first number counts photos already finished when the named one starts. A closing call
    // with done equal to total and an empty name ends the run.
    EXPECT_EQ(calls, (Calls{{0, 2, "Stone"}, {1, 2, "Wood Planks 01"}, {2, 2, ""}}));
    ASSERT_EQ(first.materials.size(), 2u);
    EXPECT_EQ(first.materials[0].name, "Stone");
    EXPECT_EQ(first.materials[1].name, "Wood Planks 01");
    // The reported folder is canonical, so the expected path must be too, or a temporary directory
    // behind a symbolic link would not match. The folder keeps the underscores that the display
    // name turns into spaces.
    EXPECT_EQ(first.materials[1].folder, fs::canonical(destination) / "Wood_Planks_01");
    EXPECT_EQ(listing(destination / "Wood_Planks_01"),
              (std::set<std::string>{"Wood_Planks_01_BaseColor.png", "Wood_Planks_01_Height.png", "Wood_Planks_01_NormalGL.png",
                                     "Wood_Planks_01_Roughness.png", "Wood_Planks_01_AO.png"}));
    const auto stored = tessary::testing::readStoredImage(destination / "Wood_Planks_01" / "Wood_Planks_01_NormalGL.png");
    EXPECT_EQ(stored.width, kMapSize);
    EXPECT_EQ(stored.channels, 4);
    ASSERT_TRUE(first.materials[1].maps.ambientOcclusion);
    EXPECT_EQ(first.materials[1].maps.normal->filename(), "Wood_Planks_01_NormalGL.png");
    // No staging folder or lock file is left among the user's documents; the
    // notes file is there, word for word.
    EXPECT_EQ(listing(destination), (std::set<std::string>{"About these materials.txt", "Stone", "Wood_Planks_01"}));
    const std::string notes = tessary::testing::readFile(destination / "About these materials.txt");
    EXPECT_EQ(notes, StarterMaterials::notesText());
    EXPECT_TRUE(notes.starts_with("Starter materials\n\nEach folder is a tileable PBR material made by Didov uz Izoveder from one photo:\n"));
    EXPECT_NE(notes.find("\n               drop the file on the app with \"Normal Map: DirectX \u21C4 OpenGL\" to flip it.\n"), std::string::npos);
    EXPECT_FALSE(notes.ends_with("\n"));
    EXPECT_TRUE(StarterMaterials::isComplete(source.path(), destination));

    // A second run builds nothing, yet reports every photo and rewrites the notes.
    const auto before = fs::last_write_time(destination / "Stone" / "Stone_BaseColor.png");
    fs::remove(destination / "About these materials.txt");
    calls.clear();
    const auto second = StarterMaterials::install(source.path(), destination, kMapSize, progress);
    // Progress is the same as on the first run, so only the unchanged write time below shows that
    // Stone was not built again.
    EXPECT_EQ(calls, (Calls{{0, 2, "Stone"}, {1, 2, "Wood Planks 01"}, {2, 2, ""}}));
    EXPECT_EQ(second.materials, first.materials);
    EXPECT_EQ(fs::last_write_time(destination / "Stone" / "Stone_BaseColor.png"), before);
    EXPECT_TRUE(fs::exists(destination / "About these materials.txt"));
}

TEST(StarterMaterialsTest, LeftoversAndIncompleteFoldersAreReplaced) {
    TemporaryDirectory source;
    TemporaryDirectory destination;
    writePhoto(source / "Rock.jpg", 5);
    writePhoto(source / "Sand.jpg", 6);
    // Neither folder counts as installed: one is a dot-named partial folder, the other has a base
    // colour but no further maps.
    destination.write(".Rock-partial/Rock_BaseColor.png", "half written");
    destination.write("Sand/Sand_BaseColor.png", "no normal or roughness beside it");
    EXPECT_TRUE(StarterMaterials::installed(destination.path()).empty());

    const auto result = StarterMaterials::install(source.path(), destination.path(), kMapSize, nullptr);
    EXPECT_TRUE(result.failures.empty());
    ASSERT_EQ(result.materials.size(), 2u);
    EXPECT_FALSE(fs::exists(destination / ".Rock-partial"));
    EXPECT_EQ(listing(destination / "Sand").size(), 5u);
    // The placeholder text is 32 bytes long, so a size above 100 shows that the file was really
    // replaced.
    EXPECT_GT(fs::file_size(destination / "Sand" / "Sand_BaseColor.png"), 100u);
}

TEST(StarterMaterialsTest, HostileAndBrokenPhotosDeleteNothingAndStopNothing) {
    TemporaryDirectory home;
    const fs::path source = home / "photos";
    const fs::path destination = home / "Documents" / "App Starter Materials";
    writePhoto(source / "Good.jpg", 7);
    // Copies off other systems and names that would resolve to the
    // destination or its parent when used as a folder.
    for (const char* name : {"..jpg", "...jpg", "._Good.jpg", ".jpg"}) {
        // path::stem() cuts at the last dot, so "..jpg" gives "." and "...jpg" gives "..". ".jpg"
        // has no extension at all, since its only dot comes first.
        fs::create_directories(source);
        std::ofstream(source / name) << "not a photo";
    }
    std::ofstream(source / "Broken.jpg") << "not a photo either";
    fs::create_directories(destination);
    // These two files sit where stems "." and ".." would lead, so replacing either folder would
    // delete one of them.
    std::ofstream(destination / "keep-me.txt") << "the user's file";
    std::ofstream(home / "Documents" / "also-keep.txt") << "another";

    const auto result = StarterMaterials::install(source, destination, kMapSize, nullptr);
    // Only Broken.jpg, whose name is acceptable, counts as a failure; the four dot names are
    // passed over without a report.
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].photo.filename(), "Broken.jpg");
    EXPECT_EQ(result.failures[0].message, "Could not read texture map Broken.jpg.");
    ASSERT_EQ(result.materials.size(), 1u);
    EXPECT_EQ(result.materials[0].name, "Good");
    EXPECT_TRUE(fs::exists(destination / "keep-me.txt"));
    EXPECT_TRUE(fs::exists(home / "Documents" / "also-keep.txt"));
    EXPECT_TRUE(fs::exists(source / "..jpg"));
    EXPECT_TRUE(fs::exists(destination / "About these materials.txt"));
}

TEST(StarterMaterialsTest, EmptySourceAndConcurrentInstalls) {
    TemporaryDirectory home;
    const fs::path destination = home / "Docs" / "X Starter Materials";
    // With no photos there is nothing left to install, so even a destination not yet created
    // counts as complete.
    EXPECT_TRUE(StarterMaterials::isComplete(home / "none", destination));
    Calls calls;
    const auto empty = StarterMaterials::install(home / "none", destination, kMapSize,
                                                 [&](int d, int t, const std::string& n) { calls.emplace_back(d, t, n); });
    EXPECT_EQ(calls, (Calls{{0, 0, ""}}));
    EXPECT_TRUE(empty.materials.empty());
    EXPECT_TRUE(fs::exists(destination / "About these materials.txt"));

    const fs::path source = home / "photos";
    for (std::uint32_t i = 0; i < 3; ++i) writePhoto(source / ("P" + std::to_string(i) + ".png"), 20 + i);
    // Sized before the threads start, so each writes its own element and no lock is needed.
    std::vector<StarterMaterials::Installation> results(2);
    {
        // Both jthreads join at the end of this block, so the results are read only after both
        // installs have finished.
        std::jthread a([&] { results[0] = StarterMaterials::install(source, destination, kMapSize, nullptr); });
        std::jthread b([&] { results[1] = StarterMaterials::install(source, destination, kMapSize, nullptr); });
    }
    for (const auto& r : results) {
        EXPECT_TRUE(r.failures.empty());
        EXPECT_EQ(r.materials.size(), 3u);
    }
    EXPECT_EQ(listing(destination), (std::set<std::string>{"About these materials.txt", "P0", "P1", "P2"}));
    EXPECT_TRUE(StarterMaterials::isComplete(source, destination));
}
