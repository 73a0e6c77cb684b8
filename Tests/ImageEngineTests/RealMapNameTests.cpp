// Map names as the big material libraries and glTF exporters write them: a
// resolution token after the map suffix ("_rough_1k", "_AO-2048"), short
// suffixes ("_nor_gl") and packed maps that hold several channels at once.
#include "ImageEngine/Texture/ChannelPacker.h"
#include "ImageEngine/Texture/MaterialMaker.h"
#include "ImageEngine/Texture/TextureTools.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using Channel = ChannelPacker::Channel;
using MapName = ChannelPacker::MapName;
using NormalMapName = ChannelPacker::NormalMapName;
using NormalConvention = ChannelPacker::NormalConvention;

TEST(RealMapNamesTest, ChannelMapsWithAResolutionTokenKeepItInTheirStem) {
    struct Row {
        const char* file;
        std::optional<MapName> expected;
    };
    // The map suffix is cut out and the size token stays, with the separator it was written with:
    // "Metal_Metalness-1024" leaves "Metal-1024". Keeping the token in the stem is what holds
    // resolutions apart when maps are grouped. A name with nothing before its suffix has no stem
    // and gives no result, and "diff" is none of the packer's channels.
    const std::vector<Row> rows = {
        {"rock_wall_rough_1k.png", MapName{"rock_wall_1k", Channel::roughness}},
        {"rock_wall_ao_1k.png", MapName{"rock_wall_1k", Channel::ambientOcclusion}},
        {"rock_wall_disp_4K.png", MapName{"rock_wall_4K", Channel::height}},
        {"rock_wall_disp.png", MapName{"rock_wall", Channel::height}},
        {"Metal_Metalness-1024.png", MapName{"Metal-1024", Channel::metallic}},
        {"Metal_Roughness_2k.tga", MapName{"Metal_2k", Channel::roughness}},
        {"Metal_Roughness_2048x2048.png", MapName{"Metal_2048x2048", Channel::roughness}},
        // A plain number is a variant, not a size.
        {"Metal_Roughness_01.png", std::nullopt},
        {"Metal_Roughness_1000.png", std::nullopt},
        {"_rough_1k.png", std::nullopt},
        {"rock_diff_1k.png", std::nullopt},
    };
    const ChannelPacker packer;
    // Comparing optionals covers both outcomes: a name must be recognised with the right stem and
    // channel, or not at all.
    for (const Row& row : rows) EXPECT_EQ(packer.identify(row.file), row.expected) << row.file;
}

TEST(RealMapNamesTest, PackedMapsAreNeverTakenForOneOfTheirChannels) {
    struct Row {
        const char* file;
        const char* stem;
        const char* channels;
    };
    // One row per spelling: separate words, words run together, and short forms. "arm" and "ORM"
    // name the same three channels in the same order, and a size token stays in the stem here as
    // well.
    const std::vector<Row> rows = {
        {"Helmet_occlusion_roughness_metallic.png", "Helmet", "AO/Roughness/Metallic"},
        {"Helmet_OcclusionRoughnessMetallic.png", "Helmet", "AO/Roughness/Metallic"},
        {"Helmet_metallicRoughness.png", "Helmet", "Metallic/Roughness"},
        {"Helmet_Metallic_Roughness.png", "Helmet", "Metallic/Roughness"},
        {"rock_wall_arm_1k.png", "rock_wall_1k", "AO/Roughness/Metallic"},
        {"rock_ORM.png", "rock", "AO/Roughness/Metallic"},
        {"rock_ORM_1024x1024.png", "rock_1024x1024", "AO/Roughness/Metallic"},
        {"rock_MaskMap.png", "rock", "Metallic/AO/Detail Mask/Smoothness"},
        {"rock_MetallicSmoothness.png", "rock", "Metallic/Smoothness"},
    };
    const ChannelPacker packer;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // The endings alone would mislead: "Helmet_Metallic_Roughness" could pass for the
        // roughness map of a material called "Helmet_Metallic".
        EXPECT_EQ(packer.identify(row.file), std::nullopt);
        const auto packed = packer.identifyPacked(row.file);
        // Stops before the dereferences below if the name was not recognised.
        ASSERT_TRUE(packed);
        EXPECT_EQ(packed->stem, row.stem);
        EXPECT_EQ(packed->channels, row.channels);
    }
    // "Form" ends in the letters of "ORM" but is a word of its own, and "_ORM" has no stem.
    for (const char* single : {"rock_Metallic.png", "rock_Roughness_1k.png", "rock_Form.png", "_ORM.png"})
        EXPECT_EQ(packer.identifyPacked(single), std::nullopt) << single;
}

TEST(RealMapNamesTest, NormalMapsWithShortSuffixesAndSizes) {
    struct Row {
        const char* file;
        std::optional<NormalMapName> expected;
    };
    const auto gl = std::optional<NormalConvention>(NormalConvention::openGL);
    const auto dx = std::optional<NormalConvention>(NormalConvention::directX);
    // The convention is filled in only when the name states it. "Bricks_Normal_2k" is a normal map
    // of unknown convention, which differs from not being a normal map at all.
    const std::vector<Row> rows = {
        {"rock_wall_nor_gl_1k.png", NormalMapName{"rock_wall_1k", gl}},
        {"rock_wall_nor_dx.png", NormalMapName{"rock_wall", dx}},
        {"Bricks_NormalGL-2048.png", NormalMapName{"Bricks-2048", gl}},
        {"Bricks_Normal_2k.png", NormalMapName{"Bricks_2k", std::nullopt}},
        {"_nor_gl_1k.png", std::nullopt},
    };
    const ChannelPacker packer;
    for (const Row& row : rows) EXPECT_EQ(packer.identifyNormal(row.file), row.expected) << row.file;
}

// Hyphens separate map names as often as underscores do, and a material
// folder often names its maps by their kind alone ("Crate/normal.jpg").
TEST(RealMapNamesTest, HyphensAndBareNamesInAMaterialFolder) {
    // The expected answers of all three identify methods for one name. At most one of them is set
    // in each row, so no file may count as two kinds of map.
    struct Row {
        const char* file;
        std::optional<MapName> map;
        std::optional<NormalMapName> normal;
        const char* packedStem; // nullptr: not a packed map
    };
    const auto gl = std::optional<NormalConvention>(NormalConvention::openGL);
    const auto dx = std::optional<NormalConvention>(NormalConvention::directX);
    // A bare map name borrows its stem from the folder, and a size token is added to that:
    // "materials/Crate/AO_1k.png" belongs to "Crate_1k". Only the folder directly above counts,
    // not "materials". A leading separator does not make a bare name, and an unknown word after
    // the suffix, as in "roughness-old", rules the name out.
    const std::vector<Row> rows = {
        {"concrete3-roughness.png", MapName{"concrete3", Channel::roughness}, std::nullopt, nullptr},
        {"wall-normal-1024.png", std::nullopt, NormalMapName{"wall-1024", std::nullopt}, nullptr},
        {"wall-ao-2k.png", MapName{"wall-2k", Channel::ambientOcclusion}, std::nullopt, nullptr},
        {"Rock-Detail-Mask.png", MapName{"Rock", Channel::detailMask}, std::nullopt, nullptr},
        {"rock-nor-dx.png", std::nullopt, NormalMapName{"rock", dx}, nullptr},
        {"Bricks-Normal-GL.png", std::nullopt, NormalMapName{"Bricks", gl}, nullptr},
        {"Helmet-metallic-roughness.png", std::nullopt, std::nullopt, "Helmet"},
        {"materials/Crate/roughness.jpg", MapName{"Crate", Channel::roughness}, std::nullopt, nullptr},
        {"materials/Crate/AO_1k.png", MapName{"Crate_1k", Channel::ambientOcclusion}, std::nullopt, nullptr},
        {"materials/Crate/Glossiness.tga", MapName{"Crate", Channel::smoothness}, std::nullopt, nullptr},
        {"materials/Crate/normal.jpg", std::nullopt, NormalMapName{"Crate", std::nullopt}, nullptr},
        {"materials/Crate/nor_gl.png", std::nullopt, NormalMapName{"Crate", gl}, nullptr},
        {"materials/Crate/metallicRoughness.png", std::nullopt, std::nullopt, "Crate"},
        {"materials/Crate/ORM.png", std::nullopt, std::nullopt, "Crate"},
        // A one-letter name is not a map, nor is a bare name with no folder.
        {"materials/Crate/n.png", std::nullopt, std::nullopt, nullptr},
        {"roughness.jpg", std::nullopt, std::nullopt, nullptr},
        {"-roughness.jpg", std::nullopt, std::nullopt, nullptr},
        {"materials/Crate/roughness-old.jpg", std::nullopt, std::nullopt, nullptr},
        {"sci-fi-panel.png", std::nullopt, std::nullopt, nullptr},
    };
    const ChannelPacker packer;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(packer.identify(row.file), row.map);
        EXPECT_EQ(packer.identifyNormal(row.file), row.normal);
        const auto packed = packer.identifyPacked(row.file);
        EXPECT_EQ(packed.has_value(), row.packedStem != nullptr);
        // Both sides are checked because the EXPECT above does not stop the test, and either one
        // may be missing after a mismatch.
        if (packed && row.packedStem) {
            EXPECT_EQ(packed->stem, row.packedStem);
        }
    }
}

TEST(RealMapNamesTest, BareMapsInAMaterialFolderFormOneSet) {
    TemporaryDirectory root;
    // The files are empty, so the set has to be found from names alone. "Crate-height.png" gets
    // the stem "Crate" from its own name and the others get it from the folder, which must land
    // them in one set.
    for (const char* name : {"Crate/ao.jpg", "Crate/roughness.jpg", "Crate/metallic.jpg", "Crate/normal.jpg",
                             "Crate/color.jpg", "Crate/Crate-height.png"})
        root.write(name, "");
    const auto sources = ChannelPacker().discoverChannels(root / "Crate/roughness.jpg");
    ASSERT_TRUE(sources);
    // Keyed by channel, so the comparison does not depend on the order in which the maps were
    // found.
    std::map<Channel, std::string> names;
    for (const auto& [channel, file] : sources->maps) names.emplace(channel, file.filename().string());
    // The colour and normal maps lie in the same folder but are not channels of the packer, so
    // they must not appear.
    EXPECT_EQ(names, (std::map<Channel, std::string>{{Channel::ambientOcclusion, "ao.jpg"},
                                                     {Channel::roughness, "roughness.jpg"},
                                                     {Channel::metallic, "metallic.jpg"},
                                                     {Channel::height, "Crate-height.png"}}));
}

TEST(RealMapNamesTest, HeightStemsKeepTheResolutionToken) {
    // The generator must follow the same rule as ChannelPacker::identify: the height word goes,
    // the size token stays with its own separator.
    EXPECT_EQ(NormalMapGenerator::stem("rock_wall_disp_1k.png"), (NormalMapGenerator::HeightName{"rock_wall_1k", true}));
    EXPECT_EQ(NormalMapGenerator::stem("rock_Height-512.png"), (NormalMapGenerator::HeightName{"rock-512", true}));
}

// A downloaded material folder holding two resolutions and a packed map: the
// sets group by stem and resolution, the packed map joins the material (so
// seamless cuts keep it aligned) but never a channel of a pack.
class PolyHavenFolder : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    // GoogleTest builds a new fixture for each test, so each one starts with its own folder and
    // the full list of files.
    void SetUp() override {
        // Six maps share the stem "rock_wall_1k" and two have "rock_wall_2k". The files are empty,
        // since the tests below look only at names and paths.
        for (const char* name : {"rock_wall_diff_1k.png", "rock_wall_ao_1k.png", "rock_wall_rough_1k.png",
                                 "rock_wall_arm_1k.png", "rock_wall_nor_gl_1k.png", "rock_wall_disp_1k.png",
                                 "rock_wall_rough_2k.png", "rock_wall_diff_2k.png"})
            folder.write(name, "");
    }
};

TEST_F(PolyHavenFolder, ChannelSetsHoldOneResolutionAndNoPackedMap) {
    // Starts from one map and expects its siblings. The 2k roughness map has a different stem, and
    // the packed "arm" map, though it has the right stem, must not stand in for any of its three
    // channels.
    const auto sources = ChannelPacker().discoverChannels(folder / "rock_wall_rough_1k.png");
    ASSERT_TRUE(sources);
    std::map<Channel, std::string> names;
    for (const auto& [channel, file] : sources->maps) names.emplace(channel, file.filename().string());
    EXPECT_EQ(names, (std::map<Channel, std::string>{{Channel::ambientOcclusion, "rock_wall_ao_1k.png"},
                                                     {Channel::roughness, "rock_wall_rough_1k.png"},
                                                     {Channel::height, "rock_wall_disp_1k.png"}}));
}

TEST_F(PolyHavenFolder, EveryMapLeadsWithTheBaseColourOfItsResolution) {
    // Each kind of map must lead to the same file: a channel map, the packed map, the normal map,
    // and the base colour, which leads to itself.
    for (const char* name : {"rock_wall_ao_1k.png", "rock_wall_arm_1k.png", "rock_wall_nor_gl_1k.png", "rock_wall_diff_1k.png"})
        EXPECT_EQ(MaterialSet::lead(folder / name), folder / "rock_wall_diff_1k.png") << name;
    // With two base colours in the folder, the size token decides: the 2k roughness map must not
    // fall back on the 1k colour.
    EXPECT_EQ(MaterialSet::lead(folder / "rock_wall_rough_2k.png"), folder / "rock_wall_diff_2k.png");
}

} // namespace
} // namespace tessary
