/*
 * Ties the text keys of a Gridforge preset to its fields and converts the two values that need
 * their own wording, the operational mode and the power-of-two scaling. For the mode, one word
 * list serves reading, writing and the list of alternatives, so the three stay in step. The public
 * readers mode and scaleMode are placed in the option table next to their writers modeText and
 * scaleModeText, and encode and apply both work from that table. A change to one side of such a
 * pair must be matched on the other, or written settings no longer read back.
 */
#include "BatchPresets/Codec/CodecSupport.h"

namespace tessary {

using Mode = GridforgePreset::OperationalMode;
using ScaleMode = PowerOfTwoScaler::ScaleMode;
using Format = SpriteSheetCompiler::DataFormat;
using Profile = ChannelPacker::EngineProfile;
using Convention = ChannelPacker::NormalConvention;

namespace {

// Every word of each mode; a mode's first word is the one written.
struct ModeWord {
    // The bare enumerator; the reader wraps it in a Mode when a word matches.
    Mode::Value mode;
    // Has to be lower case, because the reader lowers its input before comparing and an entry with
    // a capital would never match.
    std::string_view word;
};
// Order matters within a mode: moving "orm" ahead of "channel" would change what is written. A
// word may belong to one mode only, since the reader stops at the first match. Some words, such as
// "normal", "pot" and "fix", are also option keys, which is no clash because these are compared
// with values, not keys.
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

// Takes the first entry of the mode, so normalFromHeight is written as "height" even if it was
// read from "bump".
std::string modeText(Mode mode) {
    for (const ModeWord& entry : modeWords)
        if (entry.mode == mode) return std::string(entry.word);
    // Reached only by a mode without an entry in modeWords. Such a mode would read back as
    // channelPackingORM, so a new mode needs a word in the list.
    return "channel";
}

// The reverse of scaleMode: "roundup" is read as rounding up and written back as "up", and a fixed
// target of 2048 becomes "2048".
std::string scaleModeText(const ScaleMode& mode) {
    switch (mode.kind()) {
    // The number is written unchecked. scaleMode reads it back only if it is a power of two from 1
    // to 16384, so a target of 1000 set in code would be written but refused on reading.
    case ScaleMode::Kind::fixedTarget: return std::to_string(mode.target());
    case ScaleMode::Kind::roundUpPowerOfTwo: return "up";
    case ScaleMode::Kind::roundDownPowerOfTwo: return "down";
    case ScaleMode::Kind::nearestPowerOfTwo: break;
    }
    return "nearest";
}

// "channel, normal, ... or material": each mode's written word.
std::string modeAlternatives() {
    // The views point at string literals in modeWords, so they stay valid. The order is that of
    // Mode::allCases, not of the word list.
    std::vector<std::string_view> words;
    for (const Mode::Value mode : Mode::allCases)
        for (const ModeWord& entry : modeWords)
            if (entry.mode == mode) {
                words.push_back(entry.word);
                // Stops after the mode's first word; without it the synonyms "orm", "pack" and so
                // on would be listed too.
                break;
            }
    return codec_detail::alternatives(words);
}

// The help text of "mode" is typed by hand while its alternatives come from modeWords, so a new or
// renamed first word has to be changed in the help as well. "maxSize" starts at 0 because 0 stands
// for no limit.
codec_detail::OptionTable<GridforgePreset> makeTable() {
    using Keys = codec_detail::Keys<GridforgePreset>;
    return {
        {
            Keys::custom("mode", "channel | normal | height | pot | sprite | tiling | seamless | material",
                         modeAlternatives(), PresetSettingsCodec::mode, modeText,
                         [](auto& p) -> auto& { return p.operationalMode; }),
            Keys::choice<Profile>("profile", "Channel layout: unreal | gltf | hdrp | urp",
                                  {{"unreal", Profile::unrealORM}, {"gltf", Profile::gltfORM},
                                   {"hdrp", Profile::unityHDRPMaskMap}, {"urp", Profile::unityMetallicSmoothness}},
                                  [](auto& p) -> auto& { return p.engineProfile; }),
            Keys::choice<Convention>("normal",
                                     "Normal map target: gl (OpenGL: Unity, Blender, Godot) | dx (DirectX: Unreal)",
                                     {{"gl", Convention::openGL}, {"dx", Convention::directX}},
                                     [](auto& p) -> auto& { return p.normalTarget; }),
            Keys::flag("pot", "Enforce power-of-two sizes (true/false)", [](auto& p) -> auto& { return p.enforcePOT; }),
            Keys::custom("potMode", "nearest | up | down | a fixed size like 2048",
                         "nearest, up, down or a power of two", PresetSettingsCodec::scaleMode, scaleModeText,
                         [](auto& p) -> auto& { return p.potScaleMode; }),
            Keys::flag("square", "Force square textures (true/false)", [](auto& p) -> auto& { return p.forceSquare; }),
            Keys::whole("maxSize", "Longest side limit in pixels, 0 for none (e.g. 2048 for mobile)", 0, 16384,
                        [](auto& p) -> auto& { return p.maxTextureSize; }),
            Keys::flag("mipmaps", "Export a mipmap chain (true/false)",
                       [](auto& p) -> auto& { return p.generateMipmaps; }),
            Keys::flag("trim", "Sprite sheets: trim transparent edges (true/false)",
                       [](auto& p) -> auto& { return p.spriteTrim; }),
            Keys::whole("padding", "Sprite sheets: pixels between frames, 0-16", 0, 16,
                        [](auto& p) -> auto& { return p.spritePadding; }),
            Keys::whole("extrude", "Sprite sheets: repeat edge pixels to stop bleeding, 0-8", 0, 8,
                        [](auto& p) -> auto& { return p.spriteExtrude; }),
            Keys::flag("halfScale", "Sprite sheets: also write an @1x half-size sheet (true/false)",
                       [](auto& p) -> auto& { return p.spriteHalfScale; }),
            Keys::choice<Format>("format", "Sprite sheets: data file json | json-array | cocos | godot | unity",
                                 {{"json", Format::jsonHash}, {"json-array", Format::jsonArray},
                                  {"cocos", Format::cocos}, {"godot", Format::godot}, {"unity", Format::unity}},
                                 [](auto& p) -> auto& { return p.spriteFormat; }),
            Keys::flag("rotate", "Sprite sheets: rotate frames to pack tighter (json and cocos formats; true/false)",
                       [](auto& p) -> auto& { return p.spriteRotate; }),
            Keys::number("strength", "Normal from height: relief strength 0.5-10", 0.5, 10,
                         [](auto& p) -> auto& { return p.normalStrength; }),
            Keys::flag("makeNormal",
                       "Channel packing: make a normal map from the height map when none exists (true/false)",
                       [](auto& p) -> auto& { return p.generateMissingNormal; }),
            Keys::flag("fix", "Tiling check: fix the seams it finds and save a seamless copy (true/false)",
                       [](auto& p) -> auto& { return p.fixSeams; }),
            Keys::flag("evenLighting",
                       "Seamless and didov uz izoveder: even out lighting across the image first (true/false)",
                       [](auto& p) -> auto& { return p.evenLighting; }),
            Keys::flag("reveal",
                       "Also save a clip: a 3D turntable of a new material, or a before/after of a seam fix (true/false)",
                       [](auto& p) -> auto& { return p.revealClip; }),
        },
        // Every key sets only its own field, so no order is imposed.
        {},
        {"columns"},
    };
}

} // namespace

const codec_detail::OptionTable<GridforgePreset>& gridforgeOptionTable() {
    // Made once, on first use; encode, apply and the option listing share this one instance.
    static const codec_detail::OptionTable<GridforgePreset> table = makeTable();
    return table;
}

std::optional<Mode> PresetSettingsCodec::mode(const std::string& value) {
    // Case is ignored but spaces are not removed here: "POT" matches, " pot" does not.
    const std::string word = settings_text::asciiLowercased(value);
    for (const ModeWord& entry : modeWords)
        if (word == entry.word) return Mode(entry.mode);
    // No listed word matched, so the text is tried as a raw value of the enum, with its case as
    // given rather than lowered.
    return Mode::fromRawValue(value);
}

// Tries the words first and then a fixed size. The longer forms "roundup" and "rounddown" are
// accepted for reading only.
std::optional<ScaleMode> PresetSettingsCodec::scaleMode(const std::string& value) {
    const std::string word = settings_text::asciiLowercased(value);
    if (word == "nearest") return ScaleMode::nearestPowerOfTwo;
    if (word == "up" || word == "roundup") return ScaleMode::roundUpPowerOfTwo;
    if (word == "down" || word == "rounddown") return ScaleMode::roundDownPowerOfTwo;
    const auto size = settings_text::parseWholeNumber(value);
    // A power of two has a single bit set, so clearing its lowest bit leaves 0: 2048 & 2047 is 0,
    // while 1000 & 999 is 992. The lower bound must be tested first, because 0 would pass the bit
    // test and the smallest int64 would overflow in the subtraction. The upper bound also makes
    // the cast to int lossless.
    if (size && *size >= 1 && *size <= 16384 && (*size & (*size - 1)) == 0)
        return ScaleMode::fixedTarget(static_cast<int>(*size));
    // Neither a known word nor an allowed size, such as "1000" or "32768".
    return std::nullopt;
}

PresetSettingsCodec::Settings PresetSettingsCodec::encode(const GridforgePreset& preset) {
    return codec_detail::encode(gridforgeOptionTable(), preset);
}

// The strict flag is handed on unchanged; the table decides which keys exist and how each is read.
void PresetSettingsCodec::apply(const Settings& values, GridforgePreset& preset, bool strict) {
    codec_detail::apply(gridforgeOptionTable(), values, preset, strict);
}

} // namespace tessary
