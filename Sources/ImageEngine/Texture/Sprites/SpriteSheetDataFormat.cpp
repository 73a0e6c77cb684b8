// The data-file formats of sprite sheets: their names and traits, apart from
// the writers, so option forms can list them without the writers' libraries.

#include "ImageEngine/Texture/Sprites/SpriteSheetCompiler.h"

#include <array>

namespace tessary {

namespace {

// Holds the fixed traits of the sprite-sheet data formats and answers lookups on them. One table
// carries the text and the rotation flag of each format, and a second lists the DataFormat values.
// The accessors turn a format's value_ into a row number, while fromRawValue goes the other way,
// from a name to a row to a DataFormat. Both tables are constant, so calls share no changing
// state.
struct FormatInfo {
    std::string_view rawValue;
    std::string_view displayName;
    std::string_view fileSuffix;
    bool supportsRotation;
};

// Row order is part of the contract: it must follow both the numeric values behind value_ and the
// order of kAllFormats, because both are matched by position.
constexpr std::array<FormatInfo, 5> kFormats{{
    {"json", "JSON Hash (Phaser, PixiJS)", ".json", true},
    {"json-array", "JSON Array (Phaser, generic)", ".json", true},
    {"cocos", "Cocos2d (.plist)", ".plist", true},
    {"godot", "Godot 4 SpriteFrames (.tres)", ".tres", false},
    {"unity", "Unity sliced sprite (.png.meta)", ".png.meta", false},
}};

constexpr std::array<SpriteSheetCompiler::DataFormat, 5> kAllFormats{
    SpriteSheetCompiler::DataFormat::jsonHash, SpriteSheetCompiler::DataFormat::jsonArray,
    SpriteSheetCompiler::DataFormat::cocos, SpriteSheetCompiler::DataFormat::godot,
    SpriteSheetCompiler::DataFormat::unity};

} // namespace

// The match is exact and case-sensitive: "json-array" is found in row 1 and gives jsonArray, while
// "JSON" gives nullopt.
std::optional<SpriteSheetCompiler::DataFormat> SpriteSheetCompiler::DataFormat::fromRawValue(std::string_view rawValue) {
    for (std::size_t i = 0; i < kFormats.size(); ++i)
        if (kFormats[i].rawValue == rawValue) return kAllFormats[i];
    return std::nullopt;
}

std::string_view SpriteSheetCompiler::DataFormat::rawValue() const { return kFormats[static_cast<std::size_t>(value_)].rawValue; }
std::span<const SpriteSheetCompiler::DataFormat> SpriteSheetCompiler::DataFormat::allCases() { return kAllFormats; }
std::string_view SpriteSheetCompiler::DataFormat::displayName() const {
    return kFormats[static_cast<std::size_t>(value_)].displayName;
}
std::string_view SpriteSheetCompiler::DataFormat::fileSuffix() const {
    return kFormats[static_cast<std::size_t>(value_)].fileSuffix;
}
bool SpriteSheetCompiler::DataFormat::supportsRotation() const {
    return kFormats[static_cast<std::size_t>(value_)].supportsRotation;
}

} // namespace tessary
