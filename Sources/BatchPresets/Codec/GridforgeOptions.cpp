#include "BatchPresets/Codec/CodecSupport.h"

#include <array>

namespace tessary {

using codec_detail::choice;
using settings_text::fractional;
using Mode = GridforgePreset::OperationalMode;
using ScaleMode = PowerOfTwoScaler::ScaleMode;
using Format = SpriteSheetCompiler::DataFormat;
using Profile = ChannelPacker::EngineProfile;
using Convention = ChannelPacker::NormalConvention;

namespace {

constexpr std::array<PresetSettingsCodec::Option, 19> gridforgeOptions{{
    {"mode", "channel | normal | height | pot | sprite | tiling | seamless | material"},
    {"profile", "Channel layout: unreal | gltf | hdrp | urp"},
    {"normal", "Normal map target: gl (OpenGL: Unity, Blender, Godot) | dx (DirectX: Unreal)"},
    {"pot", "Enforce power-of-two sizes (true/false)"},
    {"potMode", "nearest | up | down | a fixed size like 2048"},
    {"square", "Force square textures (true/false)"},
    {"maxSize", "Longest side limit in pixels, 0 for none (e.g. 2048 for mobile)"},
    {"mipmaps", "Export a mipmap chain (true/false)"},
    {"trim", "Sprite sheets: trim transparent edges (true/false)"},
    {"padding", "Sprite sheets: pixels between frames, 0-16"},
    {"extrude", "Sprite sheets: repeat edge pixels to stop bleeding, 0-8"},
    {"halfScale", "Sprite sheets: also write an @1x half-size sheet (true/false)"},
    {"format", "Sprite sheets: data file json | json-array | cocos | godot | unity"},
    {"rotate", "Sprite sheets: rotate frames to pack tighter (json and cocos formats; true/false)"},
    {"strength", "Normal from height: relief strength 0.5-10"},
    {"makeNormal", "Channel packing: make a normal map from the height map when none exists (true/false)"},
    {"fix", "Tiling check: fix the seams it finds and save a seamless copy (true/false)"},
    {"evenLighting", "Seamless and didov uz izoveder: even out lighting across the image first (true/false)"},
    {"reveal", "Also save a clip: a 3D turntable of a new material, or a before/after of a seam fix (true/false)"},
}};

// Every word of each mode; a mode's first word is the one written.
struct ModeWord {
    Mode::Value mode;
    std::string_view word;
};
constexpr ModeWord modeWords[] = {
    {Mode::channelPackingORM, "channel"}, {Mode::channelPackingORM, "orm"},
    {Mode::channelPackingORM, "pack"},    {Mode::channelPackingORM, "channelpacking"},
    {Mode::normalMapConvert, "normal"},   {Mode::normalMapConvert, "normals"},
    {Mode::normalMapConvert, "normalmap"}, {Mode::normalFromHeight, "height"},
    {Mode::normalFromHeight, "bump"},     {Mode::normalFromHeight, "normalfromheight"},
    {Mode::normalFromHeight, "heighttonormal"}, {Mode::powerOfTwoEnforce, "pot"},
    {Mode::powerOfTwoEnforce, "poweroftwo"}, {Mode::powerOfTwoEnforce, "resize"},
    {Mode::spriteSheetAtlas, "sprite"},   {Mode::spriteSheetAtlas, "spritesheet"},
    {Mode::spriteSheetAtlas, "atlas"},    {Mode::tilingCheck, "tiling"},
    {Mode::tilingCheck, "tile"},          {Mode::tilingCheck, "seams"},
    {Mode::tilingCheck, "check"},         {Mode::makeSeamless, "seamless"},
    {Mode::makeSeamless, "maketile"},     {Mode::makeSeamless, "make-seamless"},
    {Mode::makeSeamless, "fix"},          {Mode::photoToMaterial, "material"},
    {Mode::photoToMaterial, "pbr"},       {Mode::photoToMaterial, "photo"},
    {Mode::photoToMaterial, "phototomaterial"},
};

std::string switchText(bool on) { return on ? "true" : "false"; }

std::string modeText(Mode mode) {
    for (const ModeWord& entry : modeWords)
        if (entry.mode == mode) return std::string(entry.word);
    return "channel";
}

std::string scaleModeText(const ScaleMode& mode) {
    switch (mode.kind()) {
    case ScaleMode::Kind::fixedTarget: return std::to_string(mode.target());
    case ScaleMode::Kind::roundUpPowerOfTwo: return "up";
    case ScaleMode::Kind::roundDownPowerOfTwo: return "down";
    case ScaleMode::Kind::nearestPowerOfTwo: break;
    }
    return "nearest";
}

std::string formatText(Format format) {
    switch (format) {
    case Format::jsonArray: return "json-array";
    case Format::cocos: return "cocos";
    case Format::godot: return "godot";
    case Format::unity: return "unity";
    case Format::jsonHash: break;
    }
    return "json";
}

} // namespace

std::span<const PresetSettingsCodec::Option> gridforgeOptionTable() { return gridforgeOptions; }

std::optional<Mode> PresetSettingsCodec::mode(const std::string& value) {
    const std::string word = settings_text::asciiLowercased(value);
    for (const ModeWord& entry : modeWords)
        if (word == entry.word) return Mode(entry.mode);
    return Mode::fromRawValue(value);
}

std::optional<ScaleMode> PresetSettingsCodec::scaleMode(const std::string& value) {
    const std::string word = settings_text::asciiLowercased(value);
    if (word == "nearest") return ScaleMode::nearestPowerOfTwo;
    if (word == "up" || word == "roundup") return ScaleMode::roundUpPowerOfTwo;
    if (word == "down" || word == "rounddown") return ScaleMode::roundDownPowerOfTwo;
    const auto size = settings_text::parseWholeNumber(value);
    if (size && *size >= 1 && *size <= 16384 && (*size & (*size - 1)) == 0)
        return ScaleMode::fixedTarget(static_cast<int>(*size));
    return std::nullopt;
}

PresetSettingsCodec::Settings PresetSettingsCodec::encode(const GridforgePreset& p) {
    return {
        {"mode", modeText(p.operationalMode)},
        {"profile", std::string(p.engineProfile.rawValue())},
        {"normal", p.normalTarget == Convention::directX ? "dx" : "gl"},
        {"pot", switchText(p.enforcePOT)},
        {"potMode", scaleModeText(p.potScaleMode)},
        {"square", switchText(p.forceSquare)},
        {"maxSize", std::to_string(p.maxTextureSize)},
        {"mipmaps", switchText(p.generateMipmaps)},
        {"trim", switchText(p.spriteTrim)},
        {"padding", std::to_string(p.spritePadding)},
        {"extrude", std::to_string(p.spriteExtrude)},
        {"halfScale", switchText(p.spriteHalfScale)},
        {"format", formatText(p.spriteFormat)},
        {"rotate", switchText(p.spriteRotate)},
        {"strength", fractional(p.normalStrength)},
        {"makeNormal", switchText(p.generateMissingNormal)},
        {"fix", switchText(p.fixSeams)},
        {"evenLighting", switchText(p.evenLighting)},
        {"reveal", switchText(p.revealClip)},
    };
}

void PresetSettingsCodec::apply(const Settings& values, GridforgePreset& p, bool strict) {
    // Every key sets only its own field, so no order is imposed.
    codec_detail::applyPairs(codec_detail::ordered(values, ""), Vertical::gridforge, strict,
                             [&](const std::string& key, const std::string& value) {
        auto whole = [&](std::int64_t lower, std::int64_t upper) {
            return static_cast<int>(wholeNumber(key, value, lower, upper));
        };
        if (key == "mode") {
            const auto chosen = mode(value);
            if (!chosen)
                throw CodecError::invalidValue(key, value,
                                               "channel, normal, height, pot, sprite, tiling, seamless or material");
            p.operationalMode = *chosen;
        } else if (key == "profile") {
            p.engineProfile = choice<Profile>(key, value,
                                              {{"unreal", Profile::unrealORM}, {"gltf", Profile::gltfORM},
                                               {"hdrp", Profile::unityHDRPMaskMap},
                                               {"urp", Profile::unityMetallicSmoothness}},
                                              "unreal, gltf, hdrp or urp");
        } else if (key == "normal") {
            p.normalTarget = choice<Convention>(key, value, {{"gl", Convention::openGL}, {"dx", Convention::directX}},
                                                "gl or dx");
        } else if (key == "pot") {
            p.enforcePOT = boolean(key, value);
        } else if (key == "potMode") {
            const auto chosen = scaleMode(value);
            if (!chosen) throw CodecError::invalidValue(key, value, "nearest, up, down or a power of two");
            p.potScaleMode = *chosen;
        } else if (key == "square") {
            p.forceSquare = boolean(key, value);
        } else if (key == "maxSize") {
            p.maxTextureSize = whole(0, 16384);
        } else if (key == "mipmaps") {
            p.generateMipmaps = boolean(key, value);
        } else if (key == "trim") {
            p.spriteTrim = boolean(key, value);
        } else if (key == "padding") {
            p.spritePadding = whole(0, 16);
        } else if (key == "extrude") {
            p.spriteExtrude = whole(0, 8);
        } else if (key == "halfScale") {
            p.spriteHalfScale = boolean(key, value);
        } else if (key == "format") {
            p.spriteFormat = choice<Format>(key, value,
                                            {{"json", Format::jsonHash}, {"json-array", Format::jsonArray},
                                             {"cocos", Format::cocos}, {"godot", Format::godot},
                                             {"unity", Format::unity}},
                                            "json, json-array, cocos, godot or unity");
        } else if (key == "rotate") {
            p.spriteRotate = boolean(key, value);
        } else if (key == "strength") {
            p.normalStrength = number(key, value, 0.5, 10);
        } else if (key == "makeNormal") {
            p.generateMissingNormal = boolean(key, value);
        } else if (key == "fix") {
            p.fixSeams = boolean(key, value);
        } else if (key == "evenLighting") {
            p.evenLighting = boolean(key, value);
        } else if (key == "reveal") {
            p.revealClip = boolean(key, value);
        } else {
            return false;
        }
        return true;
    }, {"columns"});
}

} // namespace tessary
