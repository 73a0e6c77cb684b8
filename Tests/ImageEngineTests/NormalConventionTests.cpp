/*
 * Checks how normal maps are recognised by name, how a convention is settled from the files around
 * them, and how the green channel is inverted to change between conventions. The naming tests run
 * tables of paths through the packer and compare the stem and convention it reports. The flip
 * tests write small images into a temporary folder, run them through the packer and compare exact
 * RGBA bytes, since the output has four channels whatever the input had.
 */
#include <gtest/gtest.h>

#include "ImageEngine/Texture/ChannelPacker.h"
#include "ImageEngineTests/ChannelPackerTestImages.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fmt/format.h>

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

using NormalConvention = ChannelPacker::NormalConvention;
using NormalMapName = ChannelPacker::NormalMapName;
using Bytes = std::vector<std::uint8_t>;

TEST(NormalConventionTest, ConventionsCarryTheirTagsAndNames) {
    struct Row {
        NormalConvention convention;
        const char* raw;
        const char* tag;
        const char* displayName;
    };
    const std::vector<Row> rows = {
        {NormalConvention::openGL, "gl", "GL", "OpenGL (Y+) \u00B7 Unity, Blender, Godot"},
        {NormalConvention::directX, "dx", "DX", "DirectX (Y\u2212) \u00B7 Unreal, 3ds Max"},
    };
    // The sizes must agree before the loop, which uses one index for both lists. Rows therefore
    // stand in the order that allCases() returns.
    ASSERT_EQ(NormalConvention::allCases().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(NormalConvention::allCases()[i], rows[i].convention);
        EXPECT_EQ(rows[i].convention.rawValue(), rows[i].raw);
        EXPECT_EQ(NormalConvention::fromRawValue(rows[i].raw), rows[i].convention);
        EXPECT_EQ(rows[i].convention.tag(), rows[i].tag);
        EXPECT_EQ(rows[i].convention.displayName(), rows[i].displayName);
    }
    // Raw values match exactly: upper case, a leading space, a longer name and empty text all give
    // no convention. The tag "GL" is thus not accepted in place of the raw value "gl".
    for (const char* text : {"GL", "DX", "opengl", "", " gl"}) EXPECT_FALSE(NormalConvention::fromRawValue(text)) << text;

    const std::vector<std::string_view> stored = {"_NormalOpenGL", "_NormalDirectX", "_NormalGL", "_NormalDX",
                                                  "_Normal_GL",    "_Normal_DX",     "_Normal",   "_Nrm",
                                                  "_Norm",         "_N",             "_nor_gl",   "_nor_dx"};
    // Vectors compare element by element, so a changed order or spelling of the suffixes fails as
    // well as a missing one.
    EXPECT_EQ(std::vector<std::string_view>(ChannelPacker::normalSuffixes().begin(), ChannelPacker::normalSuffixes().end()),
              stored);
}

TEST(NormalConventionTest, RecognisesNormalMapsAndTheirStatedConvention) {
    struct Row {
        const char* path;
        // Two kinds of absence are kept apart: an empty row means the name is no normal map, while
        // a name with an empty convention is a normal map that doesn't say which one it uses.
        std::optional<NormalMapName> expected;
    };
    const auto gl = std::optional<NormalConvention>(NormalConvention::openGL);
    const auto dx = std::optional<NormalConvention>(NormalConvention::directX);
    // Suffixes match in either case, and the stem keeps its own spelling, as "rock_NORMALDX.exr"
    // gives "rock". The extension may be missing. A suffix with nothing before it is refused here,
    // and "_Normals" is not taken for "_Normal".
    const std::vector<Row> rows = {
        {"Rock_NormalGL.png", NormalMapName{"Rock", gl}},
        {"Rock_Normal_DX.tga", NormalMapName{"Rock", dx}},
        {"Rock_NormalDirectX.png", NormalMapName{"Rock", dx}},
        {"Rock_NormalOpenGL.png", NormalMapName{"Rock", gl}},
        {"Rock_normal_gl.PNG", NormalMapName{"Rock", gl}},
        {"rock_NORMALDX.exr", NormalMapName{"rock", dx}},
        {"Rock_Normal.png", NormalMapName{"Rock", std::nullopt}},
        {"Rock_nrm.png", NormalMapName{"Rock", std::nullopt}},
        {"Rock_Norm.png", NormalMapName{"Rock", std::nullopt}},
        {"Rock_N.png", NormalMapName{"Rock", std::nullopt}},
        {"Old_Rock_N", NormalMapName{"Old_Rock", std::nullopt}},
        // Only the matched ending is taken off.
        {"_Normal_Normal.png", NormalMapName{"_Normal", std::nullopt}},
        {"_Normal.png", std::nullopt},
        {"_NormalGL.png", std::nullopt},
        {"_N.png", std::nullopt},
        {"Rock.png", std::nullopt},
        {"Rock_Roughness.png", std::nullopt},
        {"Rock_Normals.png", std::nullopt},
    };
    const ChannelPacker packer;
    // None of these files is created, so the answer has to come from the path text alone.
    for (const Row& row : rows) EXPECT_EQ(packer.identifyNormal(row.path), row.expected) << row.path;
}

// glTF defines normal maps as OpenGL's: a map whose name states no
// convention is OpenGL where its set shows it is a glTF material, and stays
// unstated elsewhere.
TEST(NormalConventionTest, AnUnstatedConventionIsOpenGLInAGltfSet) {
    struct Row {
        const char* name;
        std::vector<std::string> files; // the normal map first
        std::optional<NormalConvention> convention;
        // True only where the set supplied the convention. A map that states its own has false
        // here, even with a scene beside it.
        bool ofGltfSet;
    };
    const auto gl = std::optional<NormalConvention>(NormalConvention::openGL);
    const auto dx = std::optional<NormalConvention>(NormalConvention::directX);
    // A scene file counts whatever its stem, and its extension in either case, but a packed map
    // counts only with the normal map's own stem. A scene one folder up counts for "textures" and
    // not for "maps". The ARM map beside the bricks is no glTF sign.
    const std::vector<Row> rows = {
        {"scene beside", {"Helmet_normal.png", "Helmet.gltf"}, gl, true},
        {"binary scene beside", {"Helmet_normal.png", "scene.GLB"}, gl, true},
        {"scene above a textures folder", {"textures/Helmet_normal.png", "scene.gltf"}, gl, true},
        {"ORM map of the material", {"Helmet_normal.png", "Helmet_ORM.png"}, gl, true},
        {"metallicRoughness map of the material", {"Helmet_normal.png", "Helmet_metallicRoughness.png"}, gl, true},
        {"bare names", {"Helmet/normal.png", "Helmet/occlusionRoughnessMetallic.png"}, gl, true},
        {"stated convention wins", {"Helmet_normal_dx.png", "Helmet.gltf"}, dx, false},
        {"no glTF sign", {"Bricks_normal.png", "Bricks_Roughness.png", "Bricks_ARM.png"}, std::nullopt, false},
        {"ORM map of another material", {"Bricks_normal.png", "Other_ORM.png"}, std::nullopt, false},
        {"scene above an ordinary folder", {"maps/Bricks_normal.png", "scene.gltf"}, std::nullopt, false},
    };
    const ChannelPacker packer;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh folder, since a scene left by an earlier row would turn later ones
        // into glTF sets.
        TemporaryDirectory folder;
        // The files are empty, so the expectations must hold from names and places without reading
        // any content.
        for (const std::string& file : row.files) folder.write(file, "");
        const fs::path normal = folder / row.files.front();
        const auto byName = packer.identifyNormal(normal);
        const auto inSet = packer.identifyNormalInSet(normal);
        // Both results are dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(byName && inSet);
        // Looking at the set may add a convention but must leave the stem as the name gave it.
        EXPECT_EQ(inSet->stem, byName->stem);
        EXPECT_EQ(inSet->convention, row.convention);
        EXPECT_EQ(inSet->conventionOfGltfSet, row.ofGltfSet);
    }
}

TEST(NormalFlipTest, InvertsGreenAndKeepsAnOpaqueMapOpaque) {
    TemporaryDirectory folder;
    // Four RGB pixels whose greens 200, 0, 255 and 128 become 55, 255, 0 and 127, each 255 minus
    // the old value. Red and blue stay as they are, and the missing alpha is filled with 255.
    const Bytes pixels = {128, 200, 255, 0, 0, 0, 255, 255, 255, 10, 128, 30};
    const fs::path file = tessary::testing::writeImage(folder / "Rock_NormalGL.png", 2, 2, 3, pixels);
    const ChannelPacker packer;

    const PackedTexture flipped = packer.flipNormalGreen(file, 0);
    EXPECT_EQ(flipped.width(), 2);
    EXPECT_EQ(flipped.height(), 2);
    EXPECT_EQ(flipped.rgba(), (Bytes{128, 55, 255, 255, 0, 255, 0, 255, 255, 0, 255, 255, 10, 127, 30, 255}));

    // Flipping a flipped map gives the first map back.
    const fs::path once = folder / "Rock_NormalDX.png";
    flipped.writePNG(once);
    const PackedTexture twice = packer.flipNormalGreen(once, 0);
    // The result has four bytes per pixel and the source three, hence the two strides. The match
    // is exact because 255 - (255 - g) is g, with no rounding in between.
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(twice.rgba()[4 * i + k], pixels[3 * i + k]);
}

// A normal map's alpha often carries height (parallax) or smoothness: the
// normals are not darkened by it, and it is kept.
TEST(NormalFlipTest, AlphaIsDataNeitherAppliedNorLost) {
    struct Row {
        std::string name;
        int channels;
        Bytes pixel;
        Bytes expected;
    };
    // Multiplying by alpha would turn the first red from 200 into about 50 and wipe out the clear
    // pixel altogether. The grey map with alpha spreads its 90 over three channels before green
    // becomes 165. The DX name on the TGA doesn't stop the flip.
    const std::vector<Row> rows = {
        {"Rgba_Normal.png", 4, {200, 100, 255, 64}, {200, 155, 255, 64}},
        {"Clear_Normal.png", 4, {128, 128, 255, 0}, {128, 127, 255, 0}},
        {"Tga_NormalDX.tga", 4, {10, 250, 240, 200}, {10, 5, 240, 200}},
        {"Grey_Normal.png", 2, {90, 30}, {90, 165, 90, 30}},
    };
    TemporaryDirectory folder;
    for (const Row& row : rows) {
        const fs::path file = tessary::testing::writeImage(folder / row.name, 1, 1, row.channels, row.pixel);
        EXPECT_EQ(ChannelPacker().flipNormalGreen(file, 0).rgba(), row.expected) << row.name;
    }
}

TEST(NormalFlipTest, EXRNormalsMapStraightToBytes) {
    TemporaryDirectory folder;
    const fs::path file = tessary::testing::writeFloatImage(folder / "Rock_Normal.exr", 2, 1, 3, {0.5f, 0.25f, 1.0f, 0.0f, 1.0f, 0.75f});
    // Floats are scaled by 255 with no sRGB curve: 0.5 becomes 128, where the curve would give
    // about 188. Green 0.25 turns into 0.75, which is 191, and green 1.0 into 0.
    EXPECT_EQ(ChannelPacker().flipNormalGreen(file, 0).rgba(), (Bytes{128, 191, 255, 255, 0, 0, 191, 255}));
}

TEST(NormalFlipTest, LimitsTheLongerSide) {
    struct Row {
        int width;
        int height;
        int maxSize;
        int expectedWidth;
        int expectedHeight;
    };
    // The longer side is brought down to the limit and the other follows in proportion. Zero or a
    // negative limit means none, and a limit above the size never enlarges. The short side stays
    // at least 1: for 9 x 1 at 4 it would be 0.44. For 5 x 3 at 2 it is 1.2, giving 1.
    const std::vector<Row> rows = {
        {400, 200, 100, 100, 50}, {400, 200, 0, 400, 200},  {400, 200, 800, 400, 200}, {400, 200, 400, 400, 200},
        {400, 200, -5, 400, 200}, {200, 400, 100, 50, 100}, {3, 1, 2, 2, 1},           {1, 9, 4, 1, 4},
        {9, 1, 4, 4, 1},          {5, 3, 2, 2, 1},
    };
    TemporaryDirectory folder;
    const ChannelPacker packer;
    for (const Row& row : rows) {
        const fs::path file = folder / fmt::format("N_{}x{}_Normal.png", row.width, row.height);
        // The name holds only the size, so the five 400 x 200 rows share one file that is written
        // once.
        if (!fs::exists(file)) {
            Bytes pixels;
            for (int i = 0; i < row.width * row.height; ++i) pixels.insert(pixels.end(), {128, 100, 255});
            tessary::testing::writeImage(file, row.width, row.height, 3, pixels);
        }
        const PackedTexture flipped = packer.flipNormalGreen(file, row.maxSize);
        EXPECT_EQ(flipped.width(), row.expectedWidth) << row.width << "x" << row.height << " at " << row.maxSize;
        EXPECT_EQ(flipped.height(), row.expectedHeight) << row.width << "x" << row.height << " at " << row.maxSize;
        // A flat map stays flat through the resampling.
        EXPECT_EQ(flipped.rgba()[1], 155);
        // The third byte from the end is the green of the last pixel, so both corners are checked
        // against 255 - 100 = 155.
        EXPECT_EQ(flipped.rgba()[flipped.rgba().size() - 3], 155);
    }
}

TEST(NormalFlipTest, UnreadableFilesAreNamed) {
    TemporaryDirectory folder;
    // An absent file and one that isn't an image must give the same kind of error.
    for (const fs::path& file : {folder / "Absent_Normal.png", folder.write("Text_Normal.png", "not an image")}) {
        try {
            ChannelPacker().flipNormalGreen(file, 0);
            // Reached only when nothing was thrown; without it a silent success would pass the
            // test.
            ADD_FAILURE() << "no error for " << file;
        } catch (const ChannelPacker::PackingError& error) {
            EXPECT_EQ(error.kind(), ChannelPacker::PackingError::Kind::cannotRead);
            // The message carries the file name without its folder, so it doesn't depend on the
            // temporary path.
            EXPECT_EQ(std::string(error.what()), "Could not read texture map " + file.filename().string() + ".");
        }
    }
}
