#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "BatchCore/Models/PresetProtocol.h"
#include "BatchPresets/Support/VerticalPreset.h"
#include "ImageEngine/Texture/ChannelPacker.h"
#include "ImageEngine/Texture/PowerOfTwoScaler.h"
#include "ImageEngine/Texture/Sprites/SpriteSheetCompiler.h"

namespace tessary {

// The game-texture vertical: every option and the output-size rule. A value:
// copies are independent.
class GridforgePreset : public VerticalPreset<GridforgePreset> {
public:
    // The eight operations; the raw value is the user-facing label.
    class OperationalMode {
    public:
        enum Value {
            channelPackingORM,
            normalMapConvert,
            normalFromHeight,
            powerOfTwoEnforce,
            spriteSheetAtlas,
            tilingCheck,
            makeSeamless,
            photoToMaterial,
        };
        constexpr OperationalMode(Value value) : value_(value) {} // NOLINT: converts like the enum
        constexpr operator Value() const { return value_; }
        // Hidden: the program and the engines module each keep a copy of
        // their own instead of both defining one object.
        [[gnu::visibility("hidden")]] static constexpr std::array<Value, 8> allCases{
            channelPackingORM, normalMapConvert, normalFromHeight, powerOfTwoEnforce,
            spriteSheetAtlas,  tilingCheck,      makeSeamless,     photoToMaterial};
        // Exactly one of the eight labels, case-sensitive.
        static std::optional<OperationalMode> fromRawValue(std::string_view label);
        std::string_view rawValue() const;

    private:
        Value value_;
    };

    // what() is the item's failure message.
    class TextureError : public std::runtime_error {
    public:
        enum class Kind { cannotOpenImage, notSeamless };
        // "Failed to open texture image at <file name>", then ": <cause>"
        // when there is one (the reader's own text).
        static TextureError cannotOpenImage(const std::filesystem::path& file, std::string_view cause = {});
        static TextureError notSeamless(std::string message);
        Kind kind() const noexcept { return kind_; }

    private:
        TextureError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
        Kind kind_;
    };

    struct Size {
        int width = 0;
        int height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };

    static constexpr std::string_view presetID = "com.quillon.gridforge";
    static constexpr std::string_view presetDisplayName = "Gridforge Express";
    // Its id, names, icon, extensions and naming pattern. A function, not a
    // static member: the program and the engines module both hold this code,
    // and an object defined in both would exist twice in one process.
    static const PresetTexts& texts();

    // The vertical's defaults.
    GridforgePreset();
    GridforgePreset(OperationalMode operationalMode, ChannelPacker::EngineProfile engineProfile, bool enforcePOT,
                    PowerOfTwoScaler::ScaleMode potScaleMode, bool forceSquare, int maxTextureSize,
                    bool generateMipmaps);

    OperationalMode operationalMode = OperationalMode::channelPackingORM;
    ChannelPacker::EngineProfile engineProfile = ChannelPacker::EngineProfile::unrealORM;
    bool enforcePOT = true;
    PowerOfTwoScaler::ScaleMode potScaleMode = PowerOfTwoScaler::ScaleMode::nearestPowerOfTwo;
    bool forceSquare = false;
    int maxTextureSize = 0; // 0 or less: no cap
    bool generateMipmaps = false;
    ChannelPacker::NormalConvention normalTarget = ChannelPacker::NormalConvention::openGL;
    bool spriteTrim = true;
    int spritePadding = 2;
    int spriteExtrude = 1;
    bool spriteHalfScale = false;
    SpriteSheetCompiler::DataFormat spriteFormat = SpriteSheetCompiler::DataFormat::jsonHash;
    bool spriteRotate = false;
    double normalStrength = 2.0;
    bool generateMissingNormal = false;
    bool fixSeams = true;
    bool evenLighting = true;
    bool revealClip = false;

    // The output size of a w × h texture: powers of two (and square) when
    // asked, then the longer side capped with halves rounded away from zero.
    Size targetSize(int width, int height) const;
    // The "profile" of a rescaled texture's name: "POT" when both sides are
    // powers of two, "Resized" otherwise, so a name never claims a size the
    // file does not have.
    static std::string_view scaledProfile(Size size);

    // A numbered run of frame files: the frames' shared name prefix without
    // trailing separators ("Sprite" when nothing is left) and the frames in
    // frame-number order.
    struct FrameSequence {
        std::string name;
        std::vector<std::filesystem::path> frames;
        friend bool operator==(const FrameSequence&, const FrameSequence&) = default;
    };

    // The sequence the frame file belongs to. A frame number is the run of
    // decimal digits ending the name without extension; its members are the
    // non-hidden files beside it with the same prefix (case-sensitive) and the
    // same lower-case extension, which must be one of `extensions`. Equal
    // numbers keep the folder's listing order. An unnumbered file, or one
    // whose folder cannot be listed, is a sequence of itself alone.
    static FrameSequence frameSequence(const std::filesystem::path& containing, const std::set<std::string>& extensions);

    // The name a sequence's sheets are made from, in the run as in its plan:
    // the sequence's own name, or "<folder>_<name>" when `jobSources` holds a
    // frame of a sequence of the same name in another folder (thirteen
    // creatures' "walk" sheets tell whose they are by name, not by number).
    // Frame names alone decide a sequence's name, so no folder is listed.
    static std::string sheetName(const FrameSequence& sequence, std::span<const std::filesystem::path> jobSources);

    struct SpriteFileNames {
        std::vector<std::string> images;
        std::vector<std::string> data;
        friend bool operator==(const SpriteFileNames&, const SpriteFileNames&) = default;
    };

    // File names (no folder) of one sheet pass: <sequence>_Atlas<suffix> for
    // one page (also for 0), <sequence>_Atlas-<i><suffix> per page for more.
    // Data files follow each image stem (.json, .plist, .png.meta), except
    // Godot's single <sequence>_Atlas<suffix>.tres for all pages.
    static SpriteFileNames spriteFileNames(std::string_view sequence, std::string_view suffix, int pages,
                                           SpriteSheetCompiler::DataFormat format);

    // What the tiling check appends to the item's name for the 2 × 2 preview
    // it leaves beside a texture that does not tile (repair turned off).
    static constexpr std::string_view tiledPreviewSuffix = "_TilingPreview.png";

    // Writes the item's outputs for the operational mode and returns them in
    // the order written. Mip chains halve each side in integers, never below
    // 1, so a non-power-of-two level 0 (enforcePOT off) loses the odd pixel at
    // each level: 1000 × 600 gives 500 × 300, 250 × 150, 125 × 75, ...
    std::vector<std::filesystem::path> process(const BatchItem& item, const ProcessingContext& context) override;
    // The work behind process(), in the engines (see EngineEntryPoints.h).
    std::vector<std::filesystem::path> processWithEngines(const BatchItem& item, const ProcessingContext& context);
};

} // namespace tessary
