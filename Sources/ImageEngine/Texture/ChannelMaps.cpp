// Channels, recipes, engine profiles and texture extensions: pure data.

#include "ImageEngine/Texture/ChannelPacker.h"

#include <fmt/format.h>

namespace tessary {

using Channel = ChannelPacker::Channel;
using ChannelRecipe = ChannelPacker::ChannelRecipe;
using EngineProfile = ChannelPacker::EngineProfile;

namespace {

// Turns channels and engine profiles into names, file endings and RGBA recipes through constant
// tables and switches; no file is read here. A profile's layout is the centre: pack fills the four
// output bytes from it, missingInputs checks a set against it, and layoutDescription prints it.
// The order of this table matters twice. It is indexed by raw value, so it must follow the
// enumerators 0 to 5, and it sets the order in which ChannelSources::all returns a set's files, so
// an occlusion map comes first when the set has one.
constexpr std::array<Channel, 6> kChannels = {Channel::ambientOcclusion, Channel::roughness, Channel::smoothness,
                                              Channel::metallic,         Channel::height,    Channel::detailMask};

// The order inside these suffix lists is free: identify collects them all and puts them through
// longestFirst before matching.
constexpr std::array<std::string_view, 4> kOcclusionSuffixes = {"_AmbientOcclusion", "_Occlusion", "_AO", "_Occ"};
constexpr std::array<std::string_view, 3> kRoughnessSuffixes = {"_Roughness", "_Rough", "_Rgh"};
constexpr std::array<std::string_view, 4> kSmoothnessSuffixes = {"_Smoothness", "_Glossiness", "_Smooth", "_Gloss"};
constexpr std::array<std::string_view, 4> kMetallicSuffixes = {"_Metallic", "_Metalness", "_Metal", "_Met"};
constexpr std::array<std::string_view, 3> kHeightSuffixes = {"_Displacement", "_Height", "_Disp"};
constexpr std::array<std::string_view, 2> kDetailMaskSuffixes = {"_DetailMask", "_Detail_Mask"};

constexpr std::array<EngineProfile, 4> kProfiles = {EngineProfile::unrealORM, EngineProfile::gltfORM,
                                                    EngineProfile::unityHDRPMaskMap,
                                                    EngineProfile::unityMetallicSmoothness};

} // namespace

std::optional<Channel> Channel::fromRawValue(int rawValue) {
    // The range check comes before the cast, since a negative number would turn into a huge index.
    // 3 gives metallic; -1 and 6 give no channel.
    if (rawValue < 0 || rawValue >= static_cast<int>(kChannels.size())) return std::nullopt;
    return kChannels[static_cast<std::size_t>(rawValue)];
}

std::span<const Channel> Channel::allCases() { return kChannels; }

std::string_view Channel::displayName() const {
    switch (value_) {
    case ambientOcclusion: return "AO";
    case roughness: return "Roughness";
    case smoothness: return "Smoothness";
    case metallic: return "Metallic";
    case height: return "Height";
    case detailMask: return "Detail Mask";
    }
    // Reached only when value_ holds no listed enumerator, which a cast integer can bring about;
    // the text is then empty.
    return {};
}

std::span<const std::string_view> Channel::suffixes() const {
    switch (value_) {
    case ambientOcclusion: return kOcclusionSuffixes;
    case roughness: return kRoughnessSuffixes;
    case smoothness: return kSmoothnessSuffixes;
    case metallic: return kMetallicSuffixes;
    case height: return kHeightSuffixes;
    case detailMask: return kDetailMaskSuffixes;
    }
    return {};
}

std::string ChannelRecipe::displayText() const {
    if (!isConstant_) return std::string(source_.displayName());
    if (value_ == 0) return "Black";
    if (value_ == 255) return "White";
    // fmt prints an 8-bit unsigned value as a number, not as a character, so 128 becomes "128".
    return fmt::format("{}", value_);
}

std::optional<EngineProfile> EngineProfile::fromRawValue(std::string_view rawValue) {
    for (const EngineProfile profile : kProfiles)
        if (profile.rawValue() == rawValue) return profile;
    return std::nullopt;
}

std::string_view EngineProfile::rawValue() const {
    switch (value_) {
    case unrealORM: return "unreal";
    case gltfORM: return "gltf";
    case unityHDRPMaskMap: return "hdrp";
    case unityMetallicSmoothness: return "urp";
    }
    return {};
}

std::span<const EngineProfile> EngineProfile::allCases() { return kProfiles; }

std::string_view EngineProfile::displayName() const {
    switch (value_) {
    case unrealORM: return "Unreal Engine (ORM)";
    case gltfORM: return "glTF / Godot (ORM)";
    case unityHDRPMaskMap: return "Unity HDRP Mask Map";
    case unityMetallicSmoothness: return "Unity URP / Built-in (Metallic)";
    }
    return {};
}

std::string_view EngineProfile::fileTag() const {
    switch (value_) {
    case unrealORM:
    // Both ORM profiles share this tag, so it cannot tell them apart; rawValue can.
    case gltfORM: return "ORM";
    case unityHDRPMaskMap: return "MaskMap";
    case unityMetallicSmoothness: return "MetallicSmoothness";
    }
    return {};
}

// The enumerators become recipes through ChannelRecipe's constructor for Channel::Value. Without
// it two user-defined conversions would be needed, which C++ does not chain implicitly.
std::array<ChannelRecipe, 4> EngineProfile::layout() const {
    switch (value_) {
    case unrealORM: return {Channel::ambientOcclusion, Channel::roughness, Channel::metallic, Channel::height};
    case gltfORM:
        // Differs from the Unreal layout only in alpha: a fixed 255, so no height map is decoded
        // or reported missing.
        return {Channel::ambientOcclusion, Channel::roughness, Channel::metallic, ChannelRecipe::constant(255)};
    case unityHDRPMaskMap: return {Channel::metallic, Channel::ambientOcclusion, Channel::detailMask, Channel::smoothness};
    // Metallic fills red, green and blue alike; pack still decodes the map once and missingInputs
    // names it once.
    case unityMetallicSmoothness: return {Channel::metallic, Channel::metallic, Channel::metallic, Channel::smoothness};
    }
    return {Channel::ambientOcclusion, Channel::roughness, Channel::metallic, Channel::height};
}

std::string EngineProfile::layoutDescription() const {
    static constexpr std::array<std::string_view, 4> labels = {"R", "G", "B", "A"};
    const auto recipes = layout();
    std::string text;
    // The separator goes before each entry but the first. glTF gives "R: AO · G: Roughness · B:
    // Metallic · A: White".
    for (std::size_t i = 0; i < labels.size() && i < recipes.size(); ++i) {
        if (i > 0) text += " \u00B7 ";
        text += fmt::format("{}: {}", labels[i], recipes[i].displayText());
    }
    return text;
}

const std::set<std::string, std::less<>>& ChannelPacker::imageExtensions() {
    // A function-local static: built once, thread-safe, never changed.
    static const std::set<std::string, std::less<>> extensions = {"png", "tga", "tif", "tiff",
                                                                   "jpg", "jpeg", "exr", "bmp"};
    return extensions;
}

} // namespace tessary
