/*
 * Tests a texture channel packer in the order a material passes through it: naming a map's channel
 * from its file name, gathering the maps that share a stem in a folder, decoding them to bytes,
 * packing four planes into RGBA, then halving and writing the result. Many tests walk a table of
 * rows, and the packing ones keep a temporary folder alive while the sources point into it.
 * Expected bytes are worked out by hand or built by interleaving planes, and PNG output is read
 * back through a separate reader. Failures are checked both as empty optionals from the loaders
 * and as thrown errors that carry a kind, a text and sometimes a file.
 */
#include <gtest/gtest.h>

#include "ImageEngine/Texture/ChannelPacker.h"
#include "ImageEngineTests/ChannelPackerTestImages.h"
#include "TestSupport/FileSizeLimit.h"
#include "TestSupport/TemporaryDirectory.h"

#include <optional>
#include <thread>

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

using Channel = ChannelPacker::Channel;
using ChannelRecipe = ChannelPacker::ChannelRecipe;
using EngineProfile = ChannelPacker::EngineProfile;
using PackingError = ChannelPacker::PackingError;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Copies the views into owned strings, so that a suffix list can be compared with a vector of
// strings in one expectation.
std::vector<std::string> strings(std::span<const std::string_view> views) {
    return {views.begin(), views.end()};
}

// Runs the call and returns the PackingError it throws (fails when none).
template <typename Call>
std::optional<PackingError> packingErrorOf(Call&& call) {
    // Only PackingError is caught. An exception of another type leaves this helper and fails the
    // test through GoogleTest, so a wrong error type is not mistaken for the expected one.
    try {
        call();
    } catch (const PackingError& error) {
        // Returned as a copy, so the caller can look at the error after the handler has ended.
        return error;
    }
    // ADD_FAILURE records the failure but does not stop the test, so callers use ASSERT_TRUE on
    // the result before they dereference it.
    ADD_FAILURE() << "no PackingError thrown";
    return std::nullopt;
}

} // namespace

// MARK: - Vocabulary

TEST(ChannelMapsTest, ChannelsCarryTheirNamesSuffixesAndRawValues) {
    struct Row {
        Channel channel;
        int raw;
        const char* displayName;
        std::vector<std::string> suffixes;
    };
    // Rows stand in raw value order, because row i is compared with allCases()[i]. The order
    // inside a suffix list counts as well: the first suffix is the one other tests use to build
    // file names, such as Mat_Roughness.png.
    const std::vector<Row> rows = {
        {Channel::ambientOcclusion, 0, "AO", {"_AmbientOcclusion", "_Occlusion", "_AO", "_Occ"}},
        {Channel::roughness, 1, "Roughness", {"_Roughness", "_Rough", "_Rgh"}},
        {Channel::smoothness, 2, "Smoothness", {"_Smoothness", "_Glossiness", "_Smooth", "_Gloss"}},
        {Channel::metallic, 3, "Metallic", {"_Metallic", "_Metalness", "_Metal", "_Met"}},
        {Channel::height, 4, "Height", {"_Displacement", "_Height", "_Disp"}},
        {Channel::detailMask, 5, "Detail Mask", {"_DetailMask", "_Detail_Mask"}},
    };
    // Must be an ASSERT: the loop indexes allCases() by row number, so a shorter list would be
    // read past its end.
    ASSERT_EQ(Channel::allCases().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(Channel::allCases()[i], row.channel);
        EXPECT_EQ(row.channel.rawValue(), row.raw);
        EXPECT_EQ(Channel::fromRawValue(row.raw), row.channel);
        EXPECT_EQ(row.channel.displayName(), row.displayName);
        EXPECT_EQ(strings(row.channel.suffixes()), row.suffixes) << row.displayName;
    }
    // Tries the values just below and just above the valid range 0 to 5, and one far outside it.
    // The result is an empty optional, not a clamped channel.
    for (const int outside : {-1, 6, 100}) EXPECT_FALSE(Channel::fromRawValue(outside)) << outside;
}

// Fixes the texts and layouts that identify a profile. The raw value is the key that converts back
// to a profile; the file tag cannot serve as one, since both ORM profiles share the tag "ORM".
TEST(ChannelMapsTest, ProfilesCarryTheirNamesTagsAndLayouts) {
    struct Row {
        EngineProfile profile;
        const char* raw;
        const char* displayName;
        const char* fileTag;
        // The four recipes stand for R, G, B and A in that order. A plain Channel converts to a
        // recipe, so only fixed values need ChannelRecipe::constant.
        std::array<ChannelRecipe, 4> layout;
        const char* description;
    };
    const std::vector<Row> rows = {
        {EngineProfile::unrealORM, "unreal", "Unreal Engine (ORM)", "ORM",
         {Channel::ambientOcclusion, Channel::roughness, Channel::metallic, Channel::height},
         "R: AO \u00B7 G: Roughness \u00B7 B: Metallic \u00B7 A: Height"},
        {EngineProfile::gltfORM, "gltf", "glTF / Godot (ORM)", "ORM",
         {Channel::ambientOcclusion, Channel::roughness, Channel::metallic, ChannelRecipe::constant(255)},
         "R: AO \u00B7 G: Roughness \u00B7 B: Metallic \u00B7 A: White"},
        {EngineProfile::unityHDRPMaskMap, "hdrp", "Unity HDRP Mask Map", "MaskMap",
         {Channel::metallic, Channel::ambientOcclusion, Channel::detailMask, Channel::smoothness},
         "R: Metallic \u00B7 G: AO \u00B7 B: Detail Mask \u00B7 A: Smoothness"},
        {EngineProfile::unityMetallicSmoothness, "urp", "Unity URP / Built-in (Metallic)", "MetallicSmoothness",
         {Channel::metallic, Channel::metallic, Channel::metallic, Channel::smoothness},
         "R: Metallic \u00B7 G: Metallic \u00B7 B: Metallic \u00B7 A: Smoothness"},
    };
    ASSERT_EQ(EngineProfile::allCases().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(EngineProfile::allCases()[i], row.profile);
        EXPECT_EQ(row.profile.rawValue(), row.raw);
        EXPECT_EQ(EngineProfile::fromRawValue(row.raw), row.profile);
        EXPECT_EQ(row.profile.displayName(), row.displayName);
        EXPECT_EQ(row.profile.fileTag(), row.fileTag);
        EXPECT_TRUE(row.profile.layout() == row.layout) << row.raw;
        EXPECT_EQ(row.profile.layoutDescription(), row.description);
    }
    // Lookup is exact: no case folding, no trimming of the trailing space in "unreal ", and
    // neither the display name nor the file tag is accepted in place of the raw value.
    for (const char* text : {"Unreal", "URP", "GLTF", "", "unreal ", "orm"})
        EXPECT_FALSE(EngineProfile::fromRawValue(text)) << text;
}

// The constants 0 and 255 are shown as words and the other tested values as decimal numbers, while
// a channel recipe shows its channel's display name. The profile descriptions rely on this, as in
// "A: White" for the glTF layout.
TEST(ChannelMapsTest, RecipesCompareByCaseAndDescribeConstants) {
    EXPECT_EQ(ChannelRecipe::constant(0).displayText(), "Black");
    EXPECT_EQ(ChannelRecipe::constant(255).displayText(), "White");
    EXPECT_EQ(ChannelRecipe::constant(128).displayText(), "128");
    EXPECT_EQ(ChannelRecipe::constant(7).displayText(), "7");
    EXPECT_EQ(ChannelRecipe(Channel::detailMask).displayText(), "Detail Mask");

    EXPECT_TRUE(ChannelRecipe::constant(128) == ChannelRecipe::constant(128));
    EXPECT_FALSE(ChannelRecipe::constant(128) == ChannelRecipe::constant(127));
    EXPECT_TRUE(ChannelRecipe(Channel::metallic) == ChannelRecipe(Channel::metallic));
    EXPECT_FALSE(ChannelRecipe(Channel::metallic) == ChannelRecipe(Channel::roughness));
    // A constant 0 is not the channel whose raw value is 0.
    EXPECT_FALSE(ChannelRecipe::constant(0) == ChannelRecipe(Channel::ambientOcclusion));
}

// The set holds lower-case names only, so an extension must be folded before it is looked up.
// Discovery has to do that, as it accepts Brick_roughness.PNG.
TEST(ChannelMapsTest, ImageExtensionsAreTheLowerCaseTextureFormats) {
    const std::set<std::string, std::less<>> expected = {"png", "tga", "tif", "tiff", "jpg", "jpeg", "exr", "bmp"};
    EXPECT_EQ(ChannelPacker::imageExtensions(), expected);
    EXPECT_FALSE(ChannelPacker::imageExtensions().contains("PNG"));
}

TEST(ChannelMapsTest, ImageExtensionsAreOneSetAcrossThreads) {
    // One slot for each thread, so the threads write to separate elements and need no lock. The
    // addresses are compared after the joins, which make those writes visible here. Equal
    // addresses mean the callers share one set rather than getting copies.
    std::vector<const void*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &ChannelPacker::imageExtensions(); });
    for (auto& thread : threads) thread.join();
    for (const void* address : seen) EXPECT_EQ(address, seen.front());
}

// MARK: - Recognition

TEST(ChannelIdentifyTest, RecognisesMapsByNameLongestSuffixFirst) {
    struct Row {
        const char* path;
        // Empty when the name is not recognised as a channel map.
        std::optional<ChannelPacker::MapName> expected;
    };
    // Case, folder and extension play no part here, and Old_Brick_AO shows that an extension is
    // not even needed. The suffix must end the name once the last extension is off:
    // Brick_AO.backup.png leaves "Brick_AO.backup", which ends in no suffix. A bare suffix such as
    // _AO.png is refused because its stem would be empty. The stem keeps its own spelling and
    // inner underscores, as in "Old_Brick".
    const std::vector<Row> rows = {
        {"Brick_roughness.PNG", ChannelPacker::MapName{"Brick", Channel::roughness}},
        {"/textures/Brick_Rough.png", ChannelPacker::MapName{"Brick", Channel::roughness}},
        {"Brick_RGH.tga", ChannelPacker::MapName{"Brick", Channel::roughness}},
        // "_AmbientOcclusion" is tried before "_Occlusion", which also matches.
        {"Wall_AmbientOcclusion.tif", ChannelPacker::MapName{"Wall", Channel::ambientOcclusion}},
        {"Wall_Occlusion.png", ChannelPacker::MapName{"Wall", Channel::ambientOcclusion}},
        {"Wall_occ.png", ChannelPacker::MapName{"Wall", Channel::ambientOcclusion}},
        {"Floor_Glossiness.jpg", ChannelPacker::MapName{"Floor", Channel::smoothness}},
        {"Floor_Gloss.jpg", ChannelPacker::MapName{"Floor", Channel::smoothness}},
        {"Iron_Metalness.exr", ChannelPacker::MapName{"Iron", Channel::metallic}},
        {"Iron_Met.png", ChannelPacker::MapName{"Iron", Channel::metallic}},
        {"Sand_Displacement.png", ChannelPacker::MapName{"Sand", Channel::height}},
        {"Sand_disp.png", ChannelPacker::MapName{"Sand", Channel::height}},
        {"Rock_Detail_Mask.png", ChannelPacker::MapName{"Rock", Channel::detailMask}},
        {"Rock_DetailMask.bmp", ChannelPacker::MapName{"Rock", Channel::detailMask}},
        {"Old_Brick_AO", ChannelPacker::MapName{"Old_Brick", Channel::ambientOcclusion}},
        {"\u00C9corce_AO.png", ChannelPacker::MapName{"\u00C9corce", Channel::ambientOcclusion}},
        {"_AmbientOcclusion.png", std::nullopt},
        {"_Roughness.png", std::nullopt},
        {"_AO.png", std::nullopt},
        {"Brick.png", std::nullopt},
        {"Brick_Normal.png", std::nullopt},
        {"Brick_AO.backup.png", std::nullopt},
        {"Brick_AOx.png", std::nullopt},
    };
    const ChannelPacker packer;
    for (const Row& row : rows) EXPECT_EQ(packer.identify(row.path), row.expected) << row.path;
}

// MARK: - Discovery

namespace {

// Discovery goes by names alone, so empty files stand in for maps.
fs::path touch(const TemporaryDirectory& folder, const std::string& name) { return folder.write(name, ""); }

// Cuts the paths down to file names, so the expected maps can be written without the temporary
// folder's path.
std::map<Channel, std::string> namesOf(const ChannelPacker::ChannelSources& sources) {
    std::map<Channel, std::string> names;
    for (const auto& [channel, file] : sources.maps) names.emplace(channel, file.filename().string());
    return names;
}

} // namespace

TEST(ChannelDiscoveryTest, FindsTheMaterialsMapsBesideTheFile) {
    // Three files belong to the set, matched whatever their case. The others each break a rule: a
    // .psd is no texture format, ".Brick" and "Other" are different stems, "_Normal" names no
    // packing channel, and Brick_Height.png.txt ends in .txt.
    TemporaryDirectory folder;
    for (const char* name : {"Brick_roughness.PNG", "brick_AO.png", "BRICK_metallic.tga", "Brick_Metallic.psd",
                             ".Brick_Height.png", "Other_AO.png", "Brick_Normal.png", "Brick_Height.png.txt"})
        touch(folder, name);
    fs::create_directory(folder / "Brick_Detail");

    const auto sources = ChannelPacker().discoverChannels(folder / "Brick_roughness.PNG");
    ASSERT_TRUE(sources);
    const std::map<Channel, std::string> expected = {{Channel::ambientOcclusion, "brick_AO.png"},
                                                     {Channel::roughness, "Brick_roughness.PNG"},
                                                     {Channel::metallic, "BRICK_metallic.tga"}};
    EXPECT_EQ(namesOf(*sources), expected);
    // The path comes back with the folder in front, spelled as the caller gave it, so it can be
    // opened directly.
    EXPECT_EQ(sources->maps.at(Channel::roughness), folder / "Brick_roughness.PNG");
}

// Two maps of one channel cannot both fill it: whichever file an item
// starts from, the set is the same (so one item packs it) and the later map
// by name is left out, with a reason an item can give.
TEST(ChannelDiscoveryTest, FirstNameWinsEachChannelAndLaterOnesAreLeftOut) {
    TemporaryDirectory folder;
    for (const char* name : {"Brick_Roughness.png", "Brick_Rough.png", "Brick_AO.png", "Crate_Smoothness.png",
                             "Crate_Glossiness.png", "Crate_Gloss.png", "Crate_Metallic.png"})
        touch(folder, name);
    // Must exist because one start path goes through "sub/..", and the file system resolves "sub"
    // before it steps back up.
    fs::create_directory(folder / "sub");
    using LeftOut = ChannelPacker::ChannelSources::LeftOut;
    struct Row {
        fs::path start;
        std::map<Channel, std::string> maps;
        std::vector<LeftOut> leftOut;
    };
    // Order by file name decides, not the order of the suffix list: Brick_Rough.png sorts before
    // Brick_Roughness.png and takes the channel, although "_Roughness" is listed first.
    const std::map<Channel, std::string> brick{{Channel::ambientOcclusion, "Brick_AO.png"},
                                               {Channel::roughness, "Brick_Rough.png"}};
    const std::vector<LeftOut> brickLeftOut{{Channel::roughness, folder / "Brick_Roughness.png"}};
    const std::map<Channel, std::string> crate{{Channel::smoothness, "Crate_Gloss.png"},
                                               {Channel::metallic, "Crate_Metallic.png"}};
    // By name the order is Gloss, Glossiness, Smoothness. Gloss fills the channel and the other
    // two are left out, in that same order, though they use different suffix words for it.
    const std::vector<LeftOut> crateLeftOut{{Channel::smoothness, folder / "Crate_Glossiness.png"},
                                            {Channel::smoothness, folder / "Crate_Smoothness.png"}};
    // Covers starts from a winning map, from a left-out map and from a map of another channel. The
    // outcome has to be the same for each material, otherwise two files of one material would pack
    // to different textures.
    const std::vector<Row> rows = {
        {folder / "Brick_Rough.png", brick, brickLeftOut},
        {folder / "Brick_Roughness.png", brick, brickLeftOut},
        {folder / "Brick_AO.png", brick, brickLeftOut},
        {folder / "sub" / ".." / "." / "Brick_Roughness.png", brick, {{Channel::roughness, folder / "sub" / ".." / "." / "Brick_Roughness.png"}}},
        {folder / "Crate_Smoothness.png", crate, crateLeftOut},
        {folder / "Crate_Metallic.png", crate, crateLeftOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start.string());
        const auto sources = ChannelPacker().discoverChannels(row.start);
        ASSERT_TRUE(sources);
        EXPECT_EQ(namesOf(*sources), row.maps);
        EXPECT_EQ(sources->leftOut.size(), row.leftOut.size());
        // The loop stops at the shorter list, so a size mismatch is reported by the check above
        // without reading past either end.
        for (std::size_t i = 0; i < std::min(row.leftOut.size(), sources->leftOut.size()); ++i) {
            EXPECT_EQ(sources->leftOut[i].channel, row.leftOut[i].channel);
            // Paths are normalised before comparing, since a start path through "sub/.." may come
            // back in that spelling while naming the same file.
            EXPECT_EQ(sources->leftOut[i].file.lexically_normal(), row.leftOut[i].file.lexically_normal());
        }
    }

    const auto sources = ChannelPacker().discoverChannels(folder / "Brick_Roughness.png");
    ASSERT_TRUE(sources);
    // Asked from the left-out roughness map, yet the primary path is the occlusion map: it is the
    // first in channel order, whichever file the search began with.
    EXPECT_EQ(sources->primaryPath(), folder / "Brick_AO.png");
    // The lookup must match the file and not its spelling, so a path through "sub/.." still finds
    // its entry.
    const auto leftOut = sources->leftOutEntry(folder / "sub" / ".." / "Brick_Roughness.png");
    ASSERT_TRUE(leftOut);
    EXPECT_EQ(sources->leftOutReason(*leftOut),
              "Brick_Roughness.png was left out: Brick_Rough.png is also a Roughness map of this material, and "
              "only the first by name is packed");
    // The file that won its channel has no left-out entry, so the reason text is not asked for a
    // packed map.
    EXPECT_FALSE(sources->leftOutEntry(folder / "Brick_Rough.png"));
}

TEST(ChannelDiscoveryTest, ManyFilesAtOnceGiveWhatEachGivesAlone) {
    TemporaryDirectory folder;
    for (const char* name : {"Brick_Roughness.png", "Brick_Rough.png", "brick_AO.png", "Stone_AO.png",
                             "stone_Metallic.png", "Plain.png", "sub/Brick_AO.png", "sub/Brick_Height.png"})
        touch(folder, name);
    // Mixes the cases a shared search could confuse: two stems in one folder, the same stem in two
    // folders, a name with no channel, one file spelled through "sub/..", and a folder that does
    // not exist.
    const std::vector<fs::path> files{folder / "Brick_Rough.png",  folder / "Stone_AO.png",
                                      folder / "Plain.png",        folder / "sub/Brick_Height.png",
                                      folder / "brick_AO.png",     folder / "sub" / ".." / "Brick_Roughness.png",
                                      folder / "gone/Brick_AO.png"};
    const ChannelPacker packer;
    const auto together = packer.discoverChannels(files);
    // Results line up with the inputs by index, with an empty optional for a file that has no
    // channel, so the sizes must match before the loop pairs them.
    ASSERT_EQ(together.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto alone = packer.discoverChannels(files[i]);
        ASSERT_EQ(together[i].has_value(), alone.has_value()) << files[i];
        if (alone) {
            // Compares whole paths and not just names, so a result taken from the wrong folder or
            // spelled differently from the single call shows up.
            EXPECT_EQ(together[i]->maps, alone->maps) << files[i];
        }
    }
    // Guards against both calls being wrong in the same way. Brick in the top folder has occlusion
    // and roughness, while Brick in "sub" has occlusion and height; merging the folders would give
    // three channels.
    EXPECT_EQ(together[0]->maps.size(), 2u);
    EXPECT_EQ(together[3]->maps.size(), 2u);
}

// The stems differ only in É (U+00C9) against é (U+00E9). In UTF-8 these are the bytes C3 89 and
// C3 A9, so folding only ASCII letters would leave them as two materials and find one map each.
TEST(ChannelDiscoveryTest, StemsMatchWithoutRegardToUnicodeCase) {
    TemporaryDirectory folder;
    touch(folder, "\u00C9corce_AO.png");
    touch(folder, "\u00E9corce_Roughness.png");
    const auto sources = ChannelPacker().discoverChannels(folder / "\u00C9corce_AO.png");
    ASSERT_TRUE(sources);
    EXPECT_EQ(sources->maps.size(), 2u);
}

TEST(ChannelDiscoveryTest, UnrecognisedUnlistableAndForeignFiles) {
    TemporaryDirectory folder;
    touch(folder, "Brick_AO.psd");
    touch(folder, "Brick_Roughness.png");
    const ChannelPacker packer;

    // No channel suffix, or nothing in front of it, means no material to search for, so there is
    // no set at all rather than an empty one.
    EXPECT_FALSE(packer.discoverChannels(folder / "Brick.png"));
    EXPECT_FALSE(packer.discoverChannels(folder / "_AO.png"));

    // A recognised name with a foreign extension gives a set without itself.
    const auto foreign = packer.discoverChannels(folder / "Brick_AO.psd");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(namesOf(*foreign), (std::map<Channel, std::string>{{Channel::roughness, "Brick_Roughness.png"}}));

    // A folder that cannot be listed leaves the given file alone.
    const fs::path lonely = folder / "missing" / "Brick_Height.png";
    // Neither the folder nor the file exists here. The name alone gives the channel, and a missing
    // file is noticed later, when its pixels are read.
    const auto alone = packer.discoverChannels(lonely);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->maps, (std::map<Channel, fs::path>{{Channel::height, lonely}}));
}

TEST(ChannelSourcesTest, AllAndPrimaryFollowChannelOrder) {
    ChannelPacker::ChannelSources sources;
    EXPECT_TRUE(sources.all().empty());
    // With no maps there is no primary path, so callers must test the optional first.
    EXPECT_FALSE(sources.primaryPath());

    // Listed out of order on purpose: the result follows the raw values, roughness 1, metallic 3,
    // detail mask 5, and the primary path is the first of them.
    sources.maps = {{Channel::detailMask, "m_DetailMask.png"}, {Channel::metallic, "m_Metal.png"},
                    {Channel::roughness, "m_Rough.png"}};
    EXPECT_EQ(sources.all(), (std::vector<fs::path>{"m_Rough.png", "m_Metal.png", "m_DetailMask.png"}));
    EXPECT_EQ(sources.primaryPath(), fs::path("m_Rough.png"));
}

// A missing input is reported under the name the layout asks for, in layout order. Roughness and
// smoothness stand in for each other, so with only smoothness the Unreal layout lacks AO, Metallic
// and Height but not Roughness. Constant channels need no input, which is why glTF does not list
// its alpha, and Metallic is listed once although the URP layout uses it three times.
TEST(ChannelSourcesTest, MissingInputsPerProfile) {
    using Names = std::vector<std::string>;
    struct Row {
        std::vector<Channel> present;
        EngineProfile profile;
        Names missing;
    };
    const std::vector<Row> rows = {
        {{}, EngineProfile::unrealORM, {"AO", "Roughness", "Metallic", "Height"}},
        {{}, EngineProfile::gltfORM, {"AO", "Roughness", "Metallic"}},
        {{}, EngineProfile::unityHDRPMaskMap, {"Metallic", "AO", "Detail Mask", "Smoothness"}},
        {{}, EngineProfile::unityMetallicSmoothness, {"Metallic", "Smoothness"}},
        {{Channel::roughness}, EngineProfile::unityMetallicSmoothness, {"Metallic"}},
        {{Channel::height}, EngineProfile::unityHDRPMaskMap, {"Metallic", "AO", "Detail Mask", "Smoothness"}},
        {{Channel::smoothness}, EngineProfile::unrealORM, {"AO", "Metallic", "Height"}},
        {{Channel::ambientOcclusion, Channel::metallic}, EngineProfile::gltfORM, {"Roughness"}},
        {{Channel::ambientOcclusion, Channel::roughness, Channel::metallic}, EngineProfile::gltfORM, {}},
        {{Channel::ambientOcclusion, Channel::roughness, Channel::metallic, Channel::height}, EngineProfile::unrealORM, {}},
        {{Channel::metallic, Channel::ambientOcclusion, Channel::detailMask, Channel::roughness},
         EngineProfile::unityHDRPMaskMap, {}},
    };
    for (const Row& row : rows) {
        ChannelPacker::ChannelSources sources;
        // The paths are made up and no file is written, so the answer depends on which channels
        // are present and not on whether they can be read.
        for (const Channel channel : row.present)
            sources.maps.emplace(channel, fs::path("M" + std::string(channel.suffixes().front()) + ".png"));
        EXPECT_EQ(sources.missingInputs(row.profile), row.missing)
            << row.profile.rawValue() << " with " << row.present.size() << " maps";
    }
}

// MARK: - Readers

TEST(TextureReaderTest, ReadsEveryTextureFormatAtItsSizeAndResampled) {
    TemporaryDirectory folder;
    for (const std::string& extension : ChannelPacker::imageExtensions()) {
        const fs::path file = folder / ("grey." + extension);
        // RGB so that JPEG, BMP and TGA writers all take it; one flat colour.
        Bytes pixels;
        // A flat colour stays the same under resampling, so one expected value serves all three
        // target sizes.
        for (int i = 0; i < 6 * 4; ++i) pixels.insert(pixels.end(), {90, 90, 90});
        if (extension == "exr") {
            tessary::testing::writeFloatImage(file, 6, 4, 3, std::vector<float>(6 * 4 * 3, 0.1f));
        } else {
            tessary::testing::writeImage(file, 6, 4, 3, pixels);
        }
        // Grey planes are data: an EXR's 0.1 is byte 26 (25.5 rounded up).
        const int expected = extension == "exr" ? 26 : 90;

        EXPECT_EQ(ChannelPacker::pixelSize(file), (ChannelPacker::PixelSize{6, 4})) << extension;
        // The stored size, an exact half, and an enlargement whose factors differ by axis: 9 / 6 =
        // 1.5 across and 5 / 4 = 1.25 down.
        for (const auto& [w, h] : {std::pair{6, 4}, std::pair{3, 2}, std::pair{9, 5}}) {
            const auto grey = ChannelPacker::loadGrayscale(file, w, h);
            ASSERT_TRUE(grey) << extension;
            ASSERT_EQ(grey->size(), static_cast<std::size_t>(w * h));
            // The tolerance of 1 leaves room for the loss in JPEG; the lossless formats share the
            // same check.
            for (const std::uint8_t value : *grey) EXPECT_NEAR(value, expected, 1) << extension << " " << w << "x" << h;
            const auto rgb = ChannelPacker::loadRGB(file, w, h);
            ASSERT_TRUE(rgb) << extension;
            // Four bytes a pixel in spite of the name, as the buffer is RGBA. A 9 × 5 read gives
            // 180 bytes.
            ASSERT_EQ(rgb->size(), static_cast<std::size_t>(w * h * 4));
        }
    }
}

TEST(TextureReaderTest, GreyscaleOfColourUsesRec709Weights) {
    TemporaryDirectory folder;
    // Read at the stored size from a lossless PNG, so nothing is resampled and the bytes can be
    // compared exactly.
    const fs::path file = tessary::testing::writeImage(folder / "rgb.png", 4, 1, 3,
                                                       {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30});
    // 0.2126 × 255 = 54.2; 0.7152 × 255 = 182.4; 0.0722 × 255 = 18.4;
    // 2.126 + 14.304 + 2.166 = 18.596.
    EXPECT_EQ(ChannelPacker::loadGrayscale(file, 4, 1), (Bytes{54, 182, 18, 19}));
    // A file without alpha reads as opaque: 255 is put in as the fourth byte of each pixel.
    EXPECT_EQ(ChannelPacker::loadRGB(file, 4, 1), (Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255}));
}

TEST(TextureReaderTest, GreyFilesReadAsGreyAndSixteenBitsBecomeEight) {
    TemporaryDirectory folder;
    const fs::path grey = tessary::testing::writeImage(folder / "g.png", 3, 1, 1, {0, 77, 255});
    EXPECT_EQ(ChannelPacker::loadGrayscale(grey, 3, 1), (Bytes{0, 77, 255}));
    // A grey sample is copied to R, G and B, so 77 becomes 77, 77, 77 with an opaque alpha.
    EXPECT_EQ(ChannelPacker::loadRGB(grey, 3, 1), (Bytes{0, 0, 0, 255, 77, 77, 77, 255, 255, 255, 255, 255}));

    const fs::path deep = folder / "g16.png";
    Image values(3, 1, 1, PixelType::float32);
    // 65535 is 255 × 257 and 32896 is 128 × 257, so this sample is exactly byte 128 with no
    // rounding to argue about. The first sample is not set, so the expected 0 relies on a new
    // Image starting out zeroed.
    values.samples<float>()[1] = 32896.0f / 65535.0f;
    values.samples<float>()[2] = 1.0f;
    image_files::encode(values, deep, {"png", SampleDepth::uint16, std::nullopt, nullptr});
    EXPECT_EQ(ChannelPacker::loadGrayscale(deep, 3, 1), (Bytes{0, 128, 255}));
}

TEST(TextureReaderTest, LinearEXRValuesAreEncodedToSRGBWhenReadAsColour) {
    TemporaryDirectory folder;
    // The second pixel tests the edges. 0.0031308 lies where the sRGB curve changes from its
    // straight part: 12.92 × 0.0031308 × 255 = 10.3, so byte 10 as colour, against 0.8, so byte 1,
    // as data. Its 2.0 clips to 255 and its -1.0 to 0 in both readings.
    const fs::path rgb = tessary::testing::writeFloatImage(folder / "lin.exr", 2, 1, 3,
                                                           {0.5f, 0.0f, 1.0f, 0.0031308f, 2.0f, -1.0f});
    // Linear 0.5 is sRGB 0.7354: byte 188, not 128. Out-of-range values clip.
    EXPECT_EQ(ChannelPacker::loadRGB(rgb, 2, 1), (Bytes{188, 0, 255, 255, 10, 255, 0, 255}));
    // As data the same values map straight to bytes.
    EXPECT_EQ(ChannelPacker::loadRGB(rgb, 2, 1, ChannelPacker::MapReading::data), (Bytes{128, 0, 255, 255, 1, 255, 0, 255}));
}

TEST(TextureReaderTest, ColourUnderPartialAlphaIsLaidOverBlackWhenReadAsColour) {
    TemporaryDirectory folder;
    const fs::path file = tessary::testing::writeImage(folder / "a.png", 2, 1, 4, {200, 100, 50, 128, 9, 9, 9, 0});
    // Over black, each colour is scaled by alpha / 255: 200 × 128 / 255 = 100.4, giving 100, and
    // likewise 50 and 25. The pixel with alpha 0 turns black, and the returned alpha is 255
    // because the result is already laid down.
    EXPECT_EQ(ChannelPacker::loadRGB(file, 2, 1), (Bytes{100, 50, 25, 255, 0, 0, 0, 255}));
    // As data, colour and alpha come back as stored.
    EXPECT_EQ(ChannelPacker::loadRGB(file, 2, 1, ChannelPacker::MapReading::data), (Bytes{200, 100, 50, 128, 9, 9, 9, 0}));
}

// Channel maps are data: alpha (a smoothness, a height) never darkens them,
// and float maps carry no transfer curve: 0…1 maps straight to 0…255.
TEST(TextureReaderTest, GreyPlanesAreReadAsData) {
    struct Row {
        std::string name;
        int channels;
        Bytes pixels;
        std::vector<float> floats; // an EXR instead of the bytes when given
        Bytes expected;
    };
    // The alpha values would show if they were applied: 200 under alpha 64 stays 200, and pure red
    // under alpha 0 still gives 54, from 0.2126 × 255. For floats, 0.25 × 255 = 63.75 gives 64,
    // 0.001 gives 0.26 and so 0, and 0.998 gives 254.49 and so 254.
    const std::vector<Row> rows = {
        {"grey_alpha.png", 2, {200, 64, 10, 0}, {}, {200, 10}},
        {"rgba.png", 4, {200, 200, 200, 64, 255, 0, 0, 0}, {}, {200, 54}},
        {"tga_alpha.tga", 4, {90, 90, 90, 1, 30, 30, 30, 255}, {}, {90, 30}},
        {"grey.exr", 1, {}, {0.5f, 0.25f}, {128, 64}},
        {"rgb.exr", 3, {}, {0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f}, {128, 255}},
        {"out_of_range.exr", 1, {}, {-0.5f, 1.5f}, {0, 255}},
        {"tiny.exr", 1, {}, {0.001f, 0.998f}, {0, 254}},
    };
    TemporaryDirectory folder;
    for (const Row& row : rows) {
        // Rows with floats go through the EXR writer and the rest through the byte writer, which
        // picks its format from the extension.
        const fs::path file = row.floats.empty() ? tessary::testing::writeImage(folder / row.name, 2, 1, row.channels, row.pixels)
                                                 : tessary::testing::writeFloatImage(folder / row.name, 2, 1, row.channels, row.floats);
        EXPECT_EQ(ChannelPacker::loadGrayscale(file, 2, 1), row.expected) << row.name;
    }
}

TEST(TextureReaderTest, UnreadableFilesAndEmptySizesGiveNothing) {
    TemporaryDirectory folder;
    // The extension promises a PNG but the content is text, so the failure must come from decoding
    // and not from the name.
    const fs::path text = folder.write("notes_AO.png", "this is not an image");
    const fs::path missing = folder / "absent.png";
    // A readable file, so that the empty results for the sizes below can only come from the size.
    const fs::path good = tessary::testing::writeGrey(folder / "g.png", 2, 2, 10);
    for (const fs::path& file : {text, missing}) {
        EXPECT_FALSE(ChannelPacker::pixelSize(file)) << file;
        // The loaders report failure as an empty optional and do not throw. It is pack that turns
        // an unreadable map into a PackingError with the file's name.
        EXPECT_FALSE(ChannelPacker::loadRGB(file, 2, 2)) << file;
        EXPECT_FALSE(ChannelPacker::loadGrayscale(file, 2, 2)) << file;
    }
    for (const auto& [w, h] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, 2}}) {
        EXPECT_FALSE(ChannelPacker::loadRGB(good, w, h));
        EXPECT_FALSE(ChannelPacker::loadGrayscale(good, w, h));
    }
}

// MARK: - Packing

namespace {

// Holds a temporary folder together with the sources that point into it. The folder's files must
// last until pack has read them, so a Material has to outlive the call.
struct Material {
    TemporaryDirectory folder;
    ChannelPacker::ChannelSources sources;

    // A 2 × 2 grey map; pixels in row order.
    fs::path add(Channel channel, const Bytes& pixels) {
        // Named by the channel's first suffix, so the error tests can expect exact names such as
        // Mat_Roughness.png.
        const fs::path file = folder / ("Mat" + std::string(channel.suffixes().front()) + ".png");
        // The fixture writer throws unless exactly four bytes are given, one for each pixel.
        tessary::testing::writeImage(file, 2, 2, 1, pixels);
        // A second map for the same channel replaces the first instead of being ignored, as a
        // plain insert would do.
        sources.maps.insert_or_assign(channel, file);
        return file;
    }
    // Registers a file that exists under the right name but cannot be decoded, which tells an
    // unreadable map from an absent one. An absent map takes a default, while an unreadable one is
    // an error.
    fs::path addBroken(Channel channel) {
        const fs::path file = folder.write("Mat" + std::string(channel.suffixes().front()) + ".png", "not a png");
        sources.maps.insert_or_assign(channel, file);
        return file;
    }
};

} // namespace

TEST(ChannelPackingTest, UnrealORMPacksOcclusionRoughnessMetallicHeight) {
    Material material;
    // Each map has its own values, so a swapped pair of channels or a wrong pixel order changes
    // the bytes. The first packed pixel is 10, 50, 0, 1.
    const Bytes ao = {10, 20, 30, 40}, rough = {50, 60, 70, 80}, metal = {0, 255, 0, 255}, height = {1, 2, 3, 4};
    material.add(Channel::ambientOcclusion, ao);
    material.add(Channel::roughness, rough);
    material.add(Channel::metallic, metal);
    material.add(Channel::height, height);

    // The pack size equals the map size, so nothing is resampled and the planes must come through
    // byte for byte.
    const PackedTexture packed = ChannelPacker().pack(material.sources, EngineProfile::unrealORM, 2, 2);
    EXPECT_EQ(packed.width(), 2);
    EXPECT_EQ(packed.height(), 2);
    EXPECT_EQ(packed.rgba(), tessary::testing::interleave({ao, rough, metal, height}));
}

TEST(ChannelPackingTest, HDRPMaskMapDerivesSmoothnessAndDefaultsTheDetailMask) {
    Material material;
    const Bytes metal = {0, 100, 200, 255}, ao = {255, 128, 64, 0}, rough = {0, 55, 200, 255};
    material.add(Channel::metallic, metal);
    material.add(Channel::ambientOcclusion, ao);
    material.add(Channel::roughness, rough);

    const PackedTexture packed = ChannelPacker().pack(material.sources, EngineProfile::unityHDRPMaskMap, 2, 2);
    // There is no smoothness map, so alpha is 255 minus roughness: 0, 55, 200, 255 become 255,
    // 200, 55, 0. The absent detail mask fills with 255.
    EXPECT_EQ(packed.rgba(), tessary::testing::interleave({metal, ao, {255, 255, 255, 255}, {255, 200, 55, 0}}));
}

TEST(ChannelPackingTest, MissingChannelsTakeTheirDefaultsPerProfile) {
    struct Row {
        Channel only;
        EngineProfile profile;
        std::array<int, 4> pixel; // -1: the map's own value, -2: 255 minus it
    };
    // Together the rows give the default of each channel with no map: occlusion, roughness, height
    // and detail mask 255, metallic 0, smoothness 128. The smoothness default is a value of its
    // own and not the inverse of the roughness default, which would be 0. A map the layout does
    // not use, like height for HDRP, changes nothing.
    const std::vector<Row> rows = {
        {Channel::roughness, EngineProfile::unityMetallicSmoothness, {0, 0, 0, -2}},
        {Channel::height, EngineProfile::unityHDRPMaskMap, {0, 255, 255, 128}},
        {Channel::smoothness, EngineProfile::unrealORM, {255, -2, 0, 255}},
        {Channel::smoothness, EngineProfile::unityHDRPMaskMap, {0, 255, 255, -1}},
        {Channel::detailMask, EngineProfile::gltfORM, {255, 255, 0, 255}},
        {Channel::metallic, EngineProfile::gltfORM, {255, 255, -1, 255}},
        {Channel::metallic, EngineProfile::unityMetallicSmoothness, {-1, -1, -1, 128}},
    };
    const Bytes map = {0, 90, 180, 255};
    for (const Row& row : rows) {
        // A new Material for each row, so that one map is present and none is carried over from
        // the row before.
        Material material;
        material.add(row.only, map);
        const PackedTexture packed = ChannelPacker().pack(material.sources, row.profile, 2, 2);
        std::vector<Bytes> planes;
        // The two markers are negative, so they cannot collide with a real byte. For the map value
        // 90, -1 gives 90 and -2 gives 165, while other numbers fill the plane as they are.
        for (const int spec : row.pixel) {
            Bytes plane(4);
            for (std::size_t i = 0; i < 4; ++i)
                plane[i] = static_cast<std::uint8_t>(spec == -1 ? map[i] : spec == -2 ? 255 - map[i] : spec);
            planes.push_back(plane);
        }
        EXPECT_EQ(packed.rgba(), tessary::testing::interleave(planes))
            << row.profile.rawValue() << " with only " << row.only.displayName();
    }
}

// An EXR roughness of 0.5 is 128 in the packed texture, and so is every
// other data map's: no sRGB encoding on the way.
TEST(ChannelPackingTest, EXRMapsPackTheirValuesStraight) {
    Material material;
    // Stands in for Material::add, which takes bytes and writes PNG; here the maps must be float
    // files.
    const auto addEXR = [&](Channel channel, std::vector<float> values) {
        const fs::path file = material.folder / ("Mat" + std::string(channel.suffixes().front()) + ".exr");
        tessary::testing::writeFloatImage(file, 2, 2, 1, values);
        material.sources.maps.insert_or_assign(channel, file);
    };
    addEXR(Channel::ambientOcclusion, {1.0f, 0.75f, 0.5f, 0.0f});
    addEXR(Channel::roughness, {0.5f, 0.5f, 0.25f, 1.0f});
    addEXR(Channel::metallic, {0.0f, 1.0f, 0.5f, 0.1f});
    addEXR(Channel::height, {0.2f, 0.4f, 0.6f, 0.8f});
    const PackedTexture packed = ChannelPacker().pack(material.sources, EngineProfile::unrealORM, 2, 2);
    // Values are multiplied by 255 and rounded: 0.75 gives 191.25 and so 191, 0.25 gives 63.75 and
    // so 64, 0.1 gives 25.5 and so 26. With an sRGB curve, 0.5 would come out as 188 instead of
    // 128.
    EXPECT_EQ(packed.rgba(), tessary::testing::interleave({{255, 191, 128, 0}, {128, 128, 64, 255}, {0, 255, 128, 26}, {51, 102, 153, 204}}));
}

// Unity's metallic map carries smoothness in its alpha; the metal packs as
// it is, not multiplied by the smoothness.
TEST(ChannelPackingTest, AlphaInAMapDoesNotScaleItsValues) {
    Material material;
    const fs::path metal = material.folder / "Mat_Metallic.png";
    tessary::testing::writeImage(metal, 2, 2, 4, {200, 200, 200, 64, 0, 0, 0, 255, 255, 255, 255, 0, 90, 90, 90, 128});
    material.sources.maps.insert_or_assign(Channel::metallic, metal);
    const PackedTexture packed = ChannelPacker().pack(material.sources, EngineProfile::unityMetallicSmoothness, 2, 2);
    const Bytes metallic = {200, 0, 255, 90};
    // The metal keeps 200 under alpha 64 and 255 under alpha 0. The map's alpha is not taken up as
    // smoothness either: with no smoothness or roughness map, that plane is the default 128.
    EXPECT_EQ(packed.rgba(), tessary::testing::interleave({metallic, metallic, metallic, {128, 128, 128, 128}}));
}

TEST(ChannelPackingTest, MapsAreResampledToThePackSize) {
    TemporaryDirectory folder;
    ChannelPacker::ChannelSources sources;
    // The maps differ in size and shape but each is flat, so the expected values hold whatever
    // filter the resampling uses.
    sources.maps[Channel::ambientOcclusion] = tessary::testing::writeGrey(folder / "M_AO.png", 8, 8, 40);
    sources.maps[Channel::roughness] = tessary::testing::writeGrey(folder / "M_Roughness.png", 3, 5, 90);
    sources.maps[Channel::metallic] = tessary::testing::writeImage(folder / "M_Metallic.png", 1, 1, 3, {255, 0, 0});

    const ChannelPacker packer;
    // This is the size of the occlusion map, the first in channel order. It does not bind the
    // packing, which is asked for 4 × 3 below.
    EXPECT_EQ(packer.sourceSize(sources), (ChannelPacker::PixelSize{8, 8}));
    const PackedTexture packed = packer.pack(sources, EngineProfile::gltfORM, 4, 3);
    ASSERT_EQ(packed.rgba().size(), 4u * 3u * 4u);
    for (std::size_t i = 0; i < packed.rgba().size(); i += 4) {
        EXPECT_EQ(packed.rgba()[i], 40);
        EXPECT_EQ(packed.rgba()[i + 1], 90);
        EXPECT_EQ(packed.rgba()[i + 2], 54); // a colour map is read as its luma
        EXPECT_EQ(packed.rgba()[i + 3], 255);
    }
}

TEST(ChannelPackingTest, ErrorsNameTheirCause) {
    const ChannelPacker packer;
    // Having no maps at all is an error. Defaults fill gaps beside at least one present map, and
    // do not make up a whole texture.
    const auto empty = packingErrorOf([&] { packer.pack({}, EngineProfile::unrealORM, 2, 2); });
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind(), PackingError::Kind::noSourceImagesFound);
    EXPECT_STREQ(empty->what(), "No valid source texture maps found for channel packing.");

    const auto noSize = packingErrorOf([&] { packer.sourceSize({}); });
    ASSERT_TRUE(noSize);
    EXPECT_STREQ(noSize->what(), "No valid source texture maps found for channel packing.");

    {
        // A present but undecodable roughness map is reported even though a
        // smoothness map could have stood in for it.
        Material material;
        material.add(Channel::smoothness, {1, 2, 3, 4});
        const fs::path broken = material.addBroken(Channel::roughness);
        const auto error = packingErrorOf([&] { packer.pack(material.sources, EngineProfile::gltfORM, 2, 2); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), PackingError::Kind::cannotRead);
        EXPECT_EQ(error->file(), broken);
        EXPECT_STREQ(error->what(), "Could not read texture map Mat_Roughness.png.");

        // An unreadable first map has no size.
        const auto size = packingErrorOf([&] { packer.sourceSize(material.sources); });
        ASSERT_TRUE(size);
        // Roughness (raw value 1) comes before smoothness (2), so the broken file is the one
        // measured. The readable smoothness map is not tried next, and the error is the one for no
        // sources, not cannotRead.
        EXPECT_EQ(size->kind(), PackingError::Kind::noSourceImagesFound);
    }
    {
        // Channels are made in R, G, B, A order: the first broken one is named.
        Material material;
        // The HDRP order is metallic, occlusion, detail mask, smoothness. Metallic reads well,
        // occlusion fails in G, and the broken detail mask in B is not reached, although it was
        // added first.
        material.addBroken(Channel::detailMask);
        material.addBroken(Channel::ambientOcclusion);
        material.add(Channel::metallic, {1, 2, 3, 4});
        const auto error = packingErrorOf([&] { packer.pack(material.sources, EngineProfile::unityHDRPMaskMap, 2, 2); });
        ASSERT_TRUE(error);
        EXPECT_STREQ(error->what(), "Could not read texture map Mat_AmbientOcclusion.png.");
    }
    {
        // A smoothness map that roughness is derived from is named too.
        Material material;
        // The Unreal layout has no smoothness channel. The file is opened only because roughness
        // is missing and has to be worked out from it.
        const fs::path broken = material.addBroken(Channel::smoothness);
        const auto error = packingErrorOf([&] { packer.pack(material.sources, EngineProfile::unrealORM, 2, 2); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->file(), broken);
    }
    {
        Material material;
        // A readable map is present, so the sizes below are the sole cause of the failure. Zero
        // and negative sizes both end as a composition error and not as a missing source.
        material.add(Channel::metallic, {1, 2, 3, 4});
        for (const auto& [w, h] : {std::pair{0, 2}, std::pair{2, -3}}) {
            const auto error = packingErrorOf([&] { packer.pack(material.sources, EngineProfile::gltfORM, w, h); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), PackingError::Kind::compositionFailed);
            EXPECT_STREQ(error->what(), "Failed to composite RGBA channels.");
        }
    }
}

// MARK: - PackedTexture

TEST(PackedTextureTest, HalvedAveragesTwoByTwoBlocksWithClampedEdges) {
    struct Row {
        int width;
        int height;
        Bytes rgba;
        int newWidth;
        int newHeight;
        Bytes expected;
    };
    // Each side is halved and rounded down but stays at least 1: 4 becomes 2, 3 becomes 1 and 1
    // stays 1, so the last row and column of an odd size are dropped, here the 99s. Channels are
    // averaged separately, without weighting by alpha: in the 2 × 2 row the green values come only
    // from pixels with alpha 0 and still count. In the 1 × 2 case, (10 + 21) / 2 = 15.5 rounds up
    // to 16.
    const std::vector<Row> rows = {
        {1, 1, {1, 2, 3, 4}, 1, 1, {1, 2, 3, 4}},
        // 3 × 3: the top-left 2 × 2 block (values 0, 10, 30, 40), mean 20.
        {3, 3, {0, 0, 0, 0, 10, 10, 10, 10, 99, 99, 99, 99,
                30, 30, 30, 30, 40, 40, 40, 40, 99, 99, 99, 99,
                99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99},
         1, 1, {20, 20, 20, 20}},
        // Halves round up: (1 + 2 + 2 + 2) / 4 = 1.75 → 2; (0 + 0 + 1 + 1) / 4 = 0.5 → 1.
        {2, 2, {1, 0, 0, 255, 2, 0, 0, 255, 2, 1, 0, 0, 2, 1, 0, 0}, 1, 1, {2, 1, 0, 128}},
        // A one-pixel-high row: the row is clamped onto itself.
        {4, 1, {0, 0, 0, 0, 100, 100, 100, 100, 7, 7, 7, 7, 9, 9, 9, 9}, 2, 1, {50, 50, 50, 50, 8, 8, 8, 8}},
        {1, 2, {10, 10, 10, 10, 21, 21, 21, 21}, 1, 1, {16, 16, 16, 16}},
    };
    for (const Row& row : rows) {
        const PackedTexture half = PackedTexture(row.width, row.height, row.rgba).halved();
        EXPECT_EQ(half.width(), row.newWidth);
        EXPECT_EQ(half.height(), row.newHeight);
        EXPECT_EQ(half.rgba(), row.expected) << row.width << "x" << row.height;
    }
}

TEST(PackedTextureTest, ConstructionChecksTheBufferLength) {
    // 2 × 2 pixels of four bytes need 16, so 15 is one short. A negative side is refused as well,
    // even with an empty buffer.
    EXPECT_THROW(PackedTexture(2, 2, Bytes(15)), std::invalid_argument);
    EXPECT_THROW(PackedTexture(-1, 2, Bytes{}), std::invalid_argument);
    EXPECT_NO_THROW(PackedTexture(2, 2, Bytes(16)));
}

TEST(PackedTextureTest, WritePNGKeepsColourUnderPartialAlphaUnchanged) {
    TemporaryDirectory folder;
    // Occlusion, roughness and metallic under an alpha that varies down to 0.
    const Bytes rgba = {200, 100, 50, 128, 17, 250, 3, 0, 255, 255, 255, 1, 0, 128, 64, 255, 99, 98, 97, 254, 1, 2, 3, 77};
    // Neither folder exists yet; writePNG has to create the whole chain before it writes.
    const fs::path file = folder / "new" / "deep" / "Mat_ORM.png";
    PackedTexture(3, 2, rgba).writePNG(file);

    const auto stored = tessary::testing::readStoredImage(file);
    EXPECT_EQ(stored.width, 3);
    EXPECT_EQ(stored.height, 2);
    EXPECT_EQ(stored.channels, 4);
    // The pixel 17, 250, 3 with alpha 0 is the hard case: premultiplying, even if undone on
    // reading, would lose its colour, and with it the roughness and metallic data.
    EXPECT_EQ(stored.bytes, rgba);
}

TEST(PackedTextureTest, WritePNGReplacesAtomicallyAndReportsFailures) {
    TemporaryDirectory folder;
    const fs::path file = folder / "out.png";
    PackedTexture(1, 1, {1, 1, 1, 255}).writePNG(file);
    PackedTexture(1, 1, {9, 8, 7, 255}).writePNG(file);
    EXPECT_EQ(tessary::testing::readStoredImage(file).bytes, (Bytes{9, 8, 7, 255}));
    // One entry after two writes: the second took the first one's place, and no temporary file is
    // left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    // A folder in the way of the file: the write fails and leaves no trace.
    const fs::path blocked = folder / "blocked.png";
    fs::create_directory(blocked);
    const auto error = packingErrorOf([&] { PackedTexture(1, 1, {1, 2, 3, 4}).writePNG(blocked); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), PackingError::Kind::compositionFailed);
    EXPECT_TRUE(fs::is_directory(blocked));
    // Two entries, out.png from before and the blocking folder. The failed write has cleaned up
    // after itself and has not removed the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);

    // A folder that cannot be made passes its own error through.
    folder.write("plain", "x");
    // "plain" is a file, so it cannot serve as a parent folder. This fails before there is an
    // image to write, and the caller must be ready for filesystem_error besides PackingError.
    EXPECT_THROW(PackedTexture(1, 1, {1, 2, 3, 4}).writePNG(folder / "plain" / "x.png"), fs::filesystem_error);
}

// What stopped the PNG follows the composition text, so a full disk is told
// from a folder in the way.
TEST(PackedTextureTest, WritePNGFailuresCarryTheirCause) {
    struct Case {
        const char* name;
        bool folderInTheWay;
        std::string expected;
    };
    // The endings are the system's own wording for the failure, so these rows depend on the
    // platform's error messages.
    const Case cases[] = {
        {"folder in the way", true, "Failed to composite RGBA channels. Is a directory"},
        {"disk refuses the data", false, "Failed to composite RGBA channels. Cannot write the file: File too large"},
    };
    for (const Case& c : cases) {
        TemporaryDirectory folder;
        const fs::path file = folder / "Mat_ORM.png";
        if (c.folderInTheWay) fs::create_directory(file);
        std::optional<PackingError> error;
        {
            // The limit lives in an optional so that one case can go without it, and in its own
            // block so that it is lifted before the checks run and GoogleTest writes its output.
            std::optional<tessary::testing::ScopedFileSizeLimit> full;
            if (!c.folderInTheWay) full.emplace(16);
            // 8 × 8 pixels of four bytes, 256 bytes in all, to match the length the constructor
            // checks.
            error = packingErrorOf([&] { PackedTexture(8, 8, Bytes(8 * 8 * 4, 77)).writePNG(file); });
        }
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), PackingError::Kind::compositionFailed) << c.name;
        EXPECT_EQ(std::string(error->what()), c.expected) << c.name;
        // The blocking folder is the one entry that may remain. When the disk refuses the data,
        // the folder must be empty, with no partly written PNG left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), c.folderInTheWay ? 1 : 0)
            << c.name;
    }
}

TEST(PackedTextureTest, ConvertsToAndWritesImages) {
    const Bytes rgba = {1, 2, 3, 4, 250, 251, 252, 0};
    const Image image = PackedTexture(2, 1, rgba).image();
    EXPECT_EQ(image.channels(), 4);
    EXPECT_EQ(image.pixelType(), PixelType::uint8);
    // The Image holds the same interleaved bytes, including the colour of the pixel whose alpha is
    // 0.
    EXPECT_EQ(Bytes(image.samples<std::uint8_t>().begin(), image.samples<std::uint8_t>().end()), rgba);

    // Any image is written as 8-bit RGBA: grey widens, floats round, alpha is added opaque.
    TemporaryDirectory folder;
    // One float channel tests three conversions at once: 0.5 × 255 = 127.5 rounds to 128 with no
    // sRGB curve, 1.5 clips to 255, and the grey value is repeated in R, G and B.
    Image grey(2, 1, 1, PixelType::float32);
    grey.samples<float>()[0] = 0.5f;
    grey.samples<float>()[1] = 1.5f;
    PackedTexture::writePNG(grey, folder / "made" / "grey.png");
    EXPECT_EQ(tessary::testing::readStoredImage(folder / "made" / "grey.png").bytes,
              (Bytes{128, 128, 128, 255, 255, 255, 255, 255}));

    // An image with no pixels is refused with a composition error, and no file may appear under
    // the target name.
    const auto error = packingErrorOf([&] { PackedTexture::writePNG(Image(), folder / "empty.png"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), PackingError::Kind::compositionFailed);
    EXPECT_FALSE(fs::exists(folder / "empty.png"));
}
