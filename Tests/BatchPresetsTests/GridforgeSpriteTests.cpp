// Sprite sheets from frame sequences: which files form a sequence, which item
// builds the sheet, how pages and data files are named and written.
#include "BatchPresetsTests/GridforgeTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::filesUnder;
using testing::readBack;
using testing::runItem;
using testing::TemporaryDirectory;
using Format = SpriteSheetCompiler::DataFormat;

// Taken from a default preset, so the sequence tests use the extensions the preset itself
// supports. The cases below rely on it holding png, tga and jpg-independent matching, and on bmp
// being absent.
const std::set<std::string> kExtensions = GridforgePreset().supportedExtensions();

// A small opaque frame inside a transparent border, different per seed.
fs::path writeFrame(const fs::path& file, int seed, int side = 24) {
    // With the default side of 24 the opaque part covers 3 to 20 in both directions, 18 by 18
    // pixels. The colour shifts by 37 per seed modulo 256; 37 is odd, so seeds 1 to 12 all give
    // different pictures. For seed 1, red at x = 3 is 37 + 9 = 46.
    return testing::writeImage(testing::makeImage(side, side, 4,
                                                  [=](int x, int y, int c) {
                                                      const bool inside = x >= 3 && y >= 3 && x < side - 3 && y < side - 3;
                                                      if (c == 3) return inside ? 255 : 0;
                                                      return inside ? (seed * 37 + c * 80 + x * 3) % 256 : 0;
                                                  }),
                                 file);
}

// Keeps the order of the list, so a test can check the sorting of frames without spelling out the
// temporary folder.
std::vector<std::string> names(const std::vector<fs::path>& files) {
    std::vector<std::string> result;
    for (const auto& file : files) result.push_back(file.filename().string());
    return result;
}

// --- sequences ----------------------------------------------------------------

TEST(GridforgeFrameSequence, FramesSortByNumberAndShareTheExactPrefixAndExtension) {
    TemporaryDirectory dir;
    for (const char* name : {"walk_10.png", "walk_2.png", "walk_03.PNG", "walk_1.png", "run_01.png", "walk_01.jpg", "walk_x.png", ".walk_04.png"})
        dir.write(name, "");
    fs::create_directories(dir / "walk_05.png"); // a folder is no frame

    const auto sequence = GridforgePreset::frameSequence(dir / "walk_03.PNG", kExtensions);
    EXPECT_EQ(sequence.name, "walk");
    EXPECT_EQ(names(sequence.frames), (std::vector<std::string>{"walk_1.png", "walk_2.png", "walk_03.PNG", "walk_10.png"}));
}

// One row: the files put in the folder, the one asked about, and the sequence name and ordered
// frames expected for it.
struct SequenceCase {
    const char* label;
    std::vector<std::string> files;
    std::string given;
    std::string name;
    std::vector<std::string> frames;
};
// Lets GoogleTest print the label of a failing row; it is found through the namespace of the type.
void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.label; }

class GridforgeSequenceName : public ::testing::TestWithParam<SequenceCase> {};

// Asks for the sequence through whichever file the row gives, which need not be the first frame.
TEST_P(GridforgeSequenceName, NamesTheSequenceAfterItsCleanedPrefix) {
    const SequenceCase& c = GetParam();
    TemporaryDirectory dir;
    for (const auto& file : c.files) dir.write(file, "");
    const auto sequence = GridforgePreset::frameSequence(dir / c.given, kExtensions);
    EXPECT_EQ(sequence.name, c.name);
    EXPECT_EQ(names(sequence.frames), c.frames);
}

// "walk - 01" has the prefix "walk - ", trimmed to "walk"; "001" has no prefix, so the name falls
// back to "Sprite". "hero.png" has no number and does not collect "hero_1.png". A bmp file still
// gets its cleaned name but no companions. The twenty-digit number exceeds 64 bits, so the whole
// stem becomes the name and the frame stands alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, GridforgeSequenceName,
    ::testing::Values(SequenceCase{"Unnumbered", {"hero.png", "hero_1.png"}, "hero.png", "hero", {"hero.png"}},
                      SequenceCase{"DigitsOnlyBecomeSprite", {"001.png", "002.png", "010.png"}, "002.png", "Sprite", {"001.png", "002.png", "010.png"}},
                      SequenceCase{"SeparatorsTrimmed", {"walk - 01.png", "walk - 02.png"}, "walk - 02.png", "walk", {"walk - 01.png", "walk - 02.png"}},
                      SequenceCase{"DotsAndDashes", {"fx.-_7.tga"}, "fx.-_7.tga", "fx", {"fx.-_7.tga"}},
                      SequenceCase{"UnsupportedExtensionStandsAlone", {"walk_1.bmp", "walk_2.bmp"}, "walk_1.bmp", "walk", {"walk_1.bmp"}},
                      SequenceCase{"NumberTooLargeIsUnnumbered",
                                   {"walk_99999999999999999999.png", "walk_1.png"},
                                   "walk_99999999999999999999.png",
                                   "walk_99999999999999999999",
                                   {"walk_99999999999999999999.png"}},
                      SequenceCase{"PrefixIsCaseSensitive", {"Walk_1.png", "walk_2.png"}, "walk_2.png", "walk", {"walk_2.png"}}),
    [](const auto& test) { return std::string(test.param.label); });

// One row of the naming test: a scale suffix, a page count and a data format in, the image and
// data file names out.
struct FileNameCase {
    const char* label;
    std::string suffix;
    int pages;
    Format format;
    std::vector<std::string> images;
    std::vector<std::string> data;
};
void PrintTo(const FileNameCase& c, std::ostream* out) { *out << c.label; }

class GridforgeSpriteFileNames : public ::testing::TestWithParam<FileNameCase> {};

// Works on names alone and writes nothing. The local variable hides the names() helper above.
TEST_P(GridforgeSpriteFileNames, NamePagesAndDataFiles) {
    const FileNameCase& c = GetParam();
    const auto names = GridforgePreset::spriteFileNames("walk", c.suffix, c.pages, c.format);
    EXPECT_EQ(names.images, c.images);
    EXPECT_EQ(names.data, c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GridforgeSpriteFileNames,
    ::testing::Values(FileNameCase{"CocosOnePage", "", 1, Format::cocos, {"walk_Atlas.png"}, {"walk_Atlas.plist"}},
                      FileNameCase{"NoPagesIsOne", "", 0, Format::jsonHash, {"walk_Atlas.png"}, {"walk_Atlas.json"}},
                      FileNameCase{"HalfScaleSuffix", "@1x", 1, Format::unity, {"walk_Atlas@1x.png"}, {"walk_Atlas@1x.png.meta"}},
                      FileNameCase{"ThreePagesArray",
                                   "",
                                   3,
                                   Format::jsonArray,
                                   {"walk_Atlas-0.png", "walk_Atlas-1.png", "walk_Atlas-2.png"},
                                   {"walk_Atlas-0.json", "walk_Atlas-1.json", "walk_Atlas-2.json"}},
                      FileNameCase{"GodotOneResource", "@1x", 2, Format::godot, {"walk_Atlas-0@1x.png", "walk_Atlas-1@1x.png"}, {"walk_Atlas@1x.tres"}}),
    [](const auto& test) { return std::string(test.param.label); });

// A sheet takes its folder's name only where another folder of the job holds
// a sequence of the same name; frame names alone decide, so the job's files
// need not exist.
TEST(GridforgeSheetName, FolderJoinsTheNameOnlyWhereSequenceNamesCollide) {
    // The sequence under test lives in "mrbomb", the folder name that should appear in front on a
    // collision.
    const GridforgePreset::FrameSequence walk{"walk", {"creatures/mrbomb/walk-0.png", "creatures/mrbomb/walk-1.png"}};
    struct Row {
        const char* name;
        std::vector<fs::path> job;
        const char* expected;
    };
    // A collision depends on the cleaned sequence name, so "walk_03" and the unnumbered "walk"
    // both clash with "walk-0", while "walking-0" does not. Folders are compared after
    // normalising: "creatures/./mrbomb" is the sequence's own folder and causes no clash.
    const std::vector<Row> rows{
        {"lone item", {}, "walk"},
        {"only its own frames", {"creatures/mrbomb/walk-0.png", "creatures/mrbomb/walk-1.png"}, "walk"},
        {"another walk", {"creatures/mrbomb/walk-0.png", "creatures/snowball/walk-0.png"}, "mrbomb_walk"},
        {"another walk, other separator", {"creatures/snowball/walk_03.png"}, "mrbomb_walk"},
        {"an unnumbered walk", {"creatures/snowball/walk.png"}, "mrbomb_walk"},
        {"its own folder written another way", {"creatures/./mrbomb/walk-5.png"}, "walk"},
        {"other names elsewhere", {"creatures/snowball/jump-0.png", "creatures/snowball/walking-0.png"}, "walk"},
    };
    for (const Row& row : rows) EXPECT_EQ(GridforgePreset::sheetName(walk, row.job), row.expected) << row.name;

    // The frame has no parent folder, so there is no name to put in front and the sheet stays
    // "walk" despite the other walk in the job.
    const GridforgePreset::FrameSequence rootless{"walk", {"walk-0.png"}};
    EXPECT_EQ(GridforgePreset::sheetName(rootless, std::vector<fs::path>{"other/walk-0.png"}), "walk");
}

// --- processing -----------------------------------------------------------------

class GridforgeSpriteSheet : public ::testing::Test {
protected:
    TemporaryDirectory dir;
    fs::path in = dir / "in";
    fs::path out = dir / "out";
    std::vector<fs::path> frames;

    // Writes walk_01.png to walk_12.png with a different seed for each, so frames[i] holds number
    // i + 1. Fixtures derived from this one get the same twelve frames.
    void SetUp() override {
        for (int i = 1; i <= 12; ++i) frames.push_back(writeFrame(in / fmt::format("walk_{:02}.png", i), i));
    }
    // Returns a fresh copy, so a test can change its settings without affecting another. The
    // default data format writes a .json file.
    static GridforgePreset preset() {
        GridforgePreset p;
        p.operationalMode = GridforgePreset::OperationalMode::spriteSheetAtlas;
        return p;
    }
};

// Runs all twelve items into one folder. The first must produce the image, the data and one log
// line; the eleven others must be skipped with the sequence's name.
TEST_F(GridforgeSpriteSheet, TheFirstFrameBuildsTheSheetAndTheOthersAreSkipped) {
    const auto first = runItem(preset(), frames.front(), out);
    ASSERT_FALSE(first.failed) << *first.failed;
    EXPECT_EQ(first.outputNames(), (std::vector<std::string>{"walk_Atlas.png", "walk_Atlas.json"}));
    ASSERT_EQ(first.logs.size(), 1u);
    EXPECT_TRUE(first.logs.front().starts_with("walk: 12 frames packed into ")) << first.logs.front();
    EXPECT_EQ(first.progress.front(), (std::pair<double, std::string>{0.4, "Packing 12 frames..."}));
    EXPECT_EQ(first.progress.back().second, "Texture processing finished.");

    // The data file must refer to the image by its bare name, because the two lie side by side.
    const auto json = nlohmann::json::parse(testing::readFile(out / "walk_Atlas.json"));
    EXPECT_EQ(json["meta"]["image"], "walk_Atlas.png");
    EXPECT_EQ(json["frames"].size(), 12u);
    // Has to be an ASSERT: the parsed document is const, and operator[] with an absent key on a
    // const JSON object is undefined.
    ASSERT_TRUE(json.contains("animations"));
    EXPECT_EQ(json["animations"]["walk"].size(), 12u);
    // The first and last entries pin the playing order, which must follow the frame numbers.
    EXPECT_EQ(json["animations"]["walk"][0], "walk_01.png");
    EXPECT_EQ(json["animations"]["walk"][11], "walk_12.png");
    const Image sheet = readBack(out / "walk_Atlas.png");
    // The recorded sheet width must equal that of the written picture, or frame positions in the
    // data would not fit the image.
    EXPECT_EQ(sheet.width(), json["meta"]["size"]["w"].get<int>());

    for (std::size_t i = 1; i < frames.size(); ++i) {
        const auto other = runItem(preset(), frames[i], out);
        // Index i holds frame number i + 1, so index 1 expects "walk_02".
        EXPECT_EQ(other.skipped, fmt::format("walk_{:02} is part of the walk sprite sheet", i + 1));
    }
    EXPECT_EQ(filesUnder(out), (std::vector<std::string>{"walk_Atlas.json", "walk_Atlas.png"}));
}

// The first frame exists in the folder and stays the builder although it is not run, so no later
// frame takes its place.
TEST_F(GridforgeSpriteSheet, AFirstFrameOutsideTheBatchMeansNoSheet) {
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(runItem(preset(), frames[i], out).skipped, fmt::format("walk_{:02} is part of the walk sprite sheet", i + 1));
    EXPECT_TRUE(filesUnder(out).empty());
}

// The half-scale pair follows the full-size pair in the output list, and the single log line
// covers both.
TEST_F(GridforgeSpriteSheet, HalfScaleFollowsTheFullSheetWithOneLogLine) {
    GridforgePreset p = preset();
    p.spriteHalfScale = true;
    const auto outcome = runItem(p, frames.front(), out);
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    EXPECT_EQ(outcome.outputNames(),
              (std::vector<std::string>{"walk_Atlas.png", "walk_Atlas.json", "walk_Atlas@1x.png", "walk_Atlas@1x.json"}));
    EXPECT_EQ(outcome.logs.size(), 1u);
    const auto half = nlohmann::json::parse(testing::readFile(out / "walk_Atlas@1x.json"));
    // The untrimmed side of 24 halves to 12. The frame keeps its plain key, since the @1x suffix
    // belongs to the sheet's file names.
    EXPECT_EQ(half["frames"]["walk_01.png"]["sourceSize"]["w"], 12);
}

TEST_F(GridforgeSpriteSheet, PagesNameEachOtherOnlyFromPageZero) {
    GridforgePreset p = preset();
    p.spriteFormat = Format::jsonArray;
    p.maxTextureSize = 64; // room for a few 20-pixel frames per page
    const auto outcome = runItem(p, frames.front(), out);
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    const auto written = outcome.outputNames();
    // Four files are two pages of an image and a data file each, so page 1, read further down,
    // exists.
    ASSERT_GE(written.size(), 4u);
    // The page count is taken from the run instead of being fixed, so the test does not depend on
    // how tightly the frames are packed.
    const int pages = static_cast<int>(written.size() / 2);
    std::vector<std::string> expected, related;
    for (int k = 0; k < pages; ++k) {
        expected.push_back(fmt::format("walk_Atlas-{}.png", k));
        expected.push_back(fmt::format("walk_Atlas-{}.json", k));
        // Page 0 must list its companions but not itself, so the expected list starts at page 1.
        if (k > 0) related.push_back(fmt::format("walk_Atlas-{}.json", k));
    }
    EXPECT_EQ(written, expected);
    const auto page0 = nlohmann::json::parse(testing::readFile(out / "walk_Atlas-0.json"));
    EXPECT_EQ(page0["meta"]["related_multi_packs"].get<std::vector<std::string>>(), related);
    const auto page1 = nlohmann::json::parse(testing::readFile(out / "walk_Atlas-1.json"));
    EXPECT_FALSE(page1["meta"].contains("related_multi_packs"));
    std::size_t frameTotal = 0;
    for (int k = 0; k < pages; ++k) {
        const auto page = nlohmann::json::parse(testing::readFile(out / fmt::format("walk_Atlas-{}.json", k)));
        // Summing over the pages and comparing with 12 shows a frame dropped between pages or
        // counted twice.
        frameTotal += page["frames"].size();
        EXPECT_LE(readBack(out / fmt::format("walk_Atlas-{}.png", k)).width(), 64);
    }
    EXPECT_EQ(frameTotal, 12u);
    EXPECT_TRUE(outcome.logs.front().ends_with(fmt::format(" ({} sheets)", pages))) << outcome.logs.front();
}

// Runs with several pages and rotation requested, to check that a single resource covers the pages
// and that rotation is not applied.
TEST_F(GridforgeSpriteSheet, GodotWritesOneResourceAfterAllPages) {
    GridforgePreset p = preset();
    p.spriteFormat = Format::godot;
    p.spriteRotate = true; // Godot cannot say a frame is rotated
    p.maxTextureSize = 64;
    const auto outcome = runItem(p, frames.front(), out);
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    const auto written = outcome.outputNames();
    // At least two pages and the resource, which makes the "-1" page looked for below certain to
    // exist.
    ASSERT_GE(written.size(), 3u);
    EXPECT_EQ(written.back(), "walk_Atlas.tres");
    // Covers all outputs but the last. Writing the bound as k + 1 < size avoids subtracting from
    // an unsigned size.
    for (std::size_t k = 0; k + 1 < written.size(); ++k) EXPECT_EQ(written[k], fmt::format("walk_Atlas-{}.png", k));
    const std::string resource = testing::readFile(out / "walk_Atlas.tres");
    EXPECT_TRUE(resource.starts_with("[gd_resource type=\"SpriteFrames\"")) << resource.substr(0, 80);
    EXPECT_NE(resource.find("walk_Atlas-1.png"), std::string::npos);
    EXPECT_NE(resource.find("\"walk\""), std::string::npos);
    // The log must not speak of rotated frames although the setting is on.
    EXPECT_EQ(outcome.logs.front().find("rotated"), std::string::npos);
}

TEST_F(GridforgeSpriteSheet, UnityWritesTheImportSettingsBesideTheSheet) {
    GridforgePreset p = preset();
    p.spriteFormat = Format::unity;
    const auto outcome = runItem(p, frames.front(), out);
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    EXPECT_EQ(outcome.outputNames(), (std::vector<std::string>{"walk_Atlas.png", "walk_Atlas.png.meta"}));
    // Looks for the name without ".png", so it holds whether or not the settings keep the
    // extension.
    EXPECT_NE(testing::readFile(out / "walk_Atlas.png.meta").find("walk_01"), std::string::npos);
}

// Returns the 32 characters after "guid: ", whose own length is the 6 added to the position.
// Without that key it returns an empty string, and near the end of the text a shorter one, so
// callers should check the length.
std::string guidOf(const fs::path& meta) {
    const std::string text = testing::readFile(meta);
    const auto at = text.find("guid: ");
    return at == std::string::npos ? std::string() : text.substr(at + 6, 32);
}

TEST_F(GridforgeSpriteSheet, UnityGuidsFollowTheSheetsFullPath) {
    GridforgePreset p = preset();
    p.spriteFormat = Format::unity;
    // The same frames go to two folders, so the sheets differ in nothing but their path.
    ASSERT_FALSE(runItem(p, frames.front(), out / "hero").failed);
    ASSERT_FALSE(runItem(p, frames.front(), out / "villain").failed);
    const std::string hero = guidOf(out / "hero" / "walk_Atlas.png.meta");
    const std::string villain = guidOf(out / "villain" / "walk_Atlas.png.meta");
    // Without this check, two empty results would satisfy the comparison after the re-run.
    ASSERT_EQ(hero.size(), 32u);
    EXPECT_NE(hero, villain) << "two sheets of one name in different folders";
    // Writes over the first sheet at the same path. A random guid would change here; one derived
    // from the path stays the same. No literal value is compared, because the temporary folder is
    // part of the path.
    ASSERT_FALSE(runItem(p, frames.front(), out / "hero").failed);
    EXPECT_EQ(guidOf(out / "hero" / "walk_Atlas.png.meta"), hero) << "a re-run keeps the guid";
}

// A frame that cannot be read would leave a hole in the animation: the sheet
// is not written and the item fails naming the frame.
class GridforgeUnreadableFrame : public GridforgeSpriteSheet, public ::testing::WithParamInterface<const char*> {};

TEST_P(GridforgeUnreadableFrame, FailsTheSheetNamingTheFrame) {
    // Overwrites walk_05.png, which SetUp wrote as a valid picture. The path is made relative
    // because write() is given names below the temporary folder. The item run is the first frame,
    // which is readable itself, so the failure must come from loading the rest of the sequence.
    dir.write(fs::relative(frames[4], dir.path()), GetParam());
    const auto outcome = runItem(preset(), frames.front(), out);
    ASSERT_TRUE(outcome.failed);
    EXPECT_NE(outcome.failed->find("walk_05.png"), std::string::npos) << *outcome.failed;
    EXPECT_TRUE(filesUnder(out).empty());
    // The "packed into" line must not be logged for a sheet that was not written.
    EXPECT_TRUE(outcome.logs.empty());
}

// The suffixes come from the index because the values themselves, an empty string and a text with
// spaces, are not valid test names.
INSTANTIATE_TEST_SUITE_P(Contents, GridforgeUnreadableFrame, ::testing::Values("", "not a picture at all"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return param.index == 0 ? std::string("Empty") : std::string("Garbage");
                         });

// A picture without a number forms a sequence of one and still becomes a sheet. Both the progress
// text and the log line must then say "frame", not "frames".
TEST(GridforgeSpriteSingleFrame, CountsOneFrameInTheSingular) {
    TemporaryDirectory dir;
    const fs::path hero = writeFrame(dir / "in" / "hero.png", 3);
    GridforgePreset p;
    p.operationalMode = GridforgePreset::OperationalMode::spriteSheetAtlas;
    const auto outcome = runItem(p, hero, dir / "out");
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    EXPECT_EQ(outcome.progress.front(), (std::pair<double, std::string>{0.4, "Packing 1 frame..."}));
    ASSERT_EQ(outcome.logs.size(), 1u);
    EXPECT_TRUE(outcome.logs.front().starts_with("hero: 1 frame packed into ")) << outcome.logs.front();
}

// Uses the installed frames of a real game, whose "grow-0" and "grow-ladder-3" share a beginning
// but belong to different sequences.
TEST(GridforgeSpriteFrames, RealGameFramesFormTheirOwnSequences) {
    const fs::path source = "/usr/share/games/supertux2/images/creatures/tux/small";
    // Without the data package the test is skipped, not failed, so it can run on machines that
    // lack it.
    if (!fs::exists(source / "grow-0.png")) GTEST_SKIP() << "supertux-data is not installed";
    TemporaryDirectory dir;
    // The folder must exist before the loop, since copy_file does not create it.
    fs::create_directories(dir / "in");
    // Copies both the grow and the grow-ladder frames, so the two sequences lie in one folder and
    // have to be told apart by their prefix.
    for (const auto& entry : fs::directory_iterator(source))
        if (entry.path().filename().string().starts_with("grow")) fs::copy_file(entry.path(), dir / "in" / entry.path().filename(), fs::copy_options::none);
    GridforgePreset p;
    p.operationalMode = GridforgePreset::OperationalMode::spriteSheetAtlas;
    // The array form stores each frame with a "filename" field and keeps the order, which the
    // comparison below depends on.
    p.spriteFormat = Format::jsonArray;
    const auto outcome = runItem(p, dir / "in" / "grow-0.png", dir / "out");
    ASSERT_FALSE(outcome.failed) << *outcome.failed;
    EXPECT_EQ(outcome.outputNames(), (std::vector<std::string>{"grow_Atlas.png", "grow_Atlas.json"}));
    const auto json = nlohmann::json::parse(testing::readFile(dir / "out" / "grow_Atlas.json"));
    std::vector<std::string> names;
    for (const auto& frame : json["frames"]) names.push_back(frame["filename"]);
    std::vector<std::string> expected;
    // The sequence is expected to hold exactly seven frames, grow-0 to grow-6.
    for (int i = 0; i < 7; ++i) expected.push_back(fmt::format("grow-{}.png", i));
    EXPECT_EQ(names, expected) << "grow-ladder-* frames belong to their own sequence";
    // The last number ends the name, so the prefix is "grow-ladder-", trimmed to "grow-ladder".
    // Frame 3 is not the first of that sequence and is therefore skipped.
    EXPECT_EQ(runItem(p, dir / "in" / "grow-ladder-3.png", dir / "out").skipped, "grow-ladder-3 is part of the grow-ladder sprite sheet");
}

} // namespace
} // namespace tessary
