/*
 * Holds the engine-free half of the game-texture preset: mode labels, error messages, the
 * output-size rule and the descriptive texts. The image work happens elsewhere, reached through a
 * table of entry points that receives the preset itself along with the item and its context. Size
 * planning is pure arithmetic on the option fields, so it can run without opening an image. The
 * profile word is chosen from a finished size, not from the options, and so reflects what the cap
 * did.
 */
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "Foundation/Support/EnumCases.h"

#include <algorithm>
#include <cmath>

namespace tessary {

std::optional<GridforgePreset::OperationalMode> GridforgePreset::OperationalMode::fromRawValue(std::string_view label) {
    return caseWithRawValue<OperationalMode>(label);
}

std::string_view GridforgePreset::OperationalMode::rawValue() const {
    switch (value_) {
    case channelPackingORM: return "Channel Packing (ORM / MaskMap)";
    case normalMapConvert: return "Normal Map: DirectX \u21C4 OpenGL";
    case normalFromHeight: return "Normal Map from Height Map";
    case powerOfTwoEnforce: return "Enforce Power-of-Two (POT)";
    case spriteSheetAtlas: return "2D Sprite Sheet Compilation";
    case tilingCheck: return "Seamless Tiling Check";
    case makeSeamless: return "Make Seamless (Fix Tiling)";
    case photoToMaterial: break;
    }
    // photoToMaterial breaks out of the switch to reach this return, so every path yields a label.
    return "Didov uz Izoveder (PBR Set)";
}

GridforgePreset::TextureError GridforgePreset::TextureError::cannotOpenImage(const std::filesystem::path& file,
                                                                            std::string_view cause) {
    std::string message = "Failed to open texture image at " + file.filename().string();
    if (!cause.empty()) message.append(": ").append(cause);
    return TextureError(Kind::cannotOpenImage, message);
}

GridforgePreset::TextureError GridforgePreset::TextureError::notSeamless(std::string message) {
    return TextureError(Kind::notSeamless, message);
}

GridforgePreset::GridforgePreset() = default;

// Options without a parameter here, such as normalTarget and the sprite settings, keep the
// defaults given in the class.
GridforgePreset::GridforgePreset(OperationalMode operationalMode_, ChannelPacker::EngineProfile engineProfile_,
                                 bool enforcePOT_, PowerOfTwoScaler::ScaleMode potScaleMode_, bool forceSquare_,
                                 int maxTextureSize_, bool generateMipmaps_)
    : operationalMode(operationalMode_),
      engineProfile(engineProfile_),
      enforcePOT(enforcePOT_),
      potScaleMode(potScaleMode_),
      forceSquare(forceSquare_),
      maxTextureSize(maxTextureSize_),
      generateMipmaps(generateMipmaps_) {}

GridforgePreset::Size GridforgePreset::targetSize(int width, int height) const {
    int w = width;
    int h = height;
    if (enforcePOT) {
        const PowerOfTwoScaler scaler;
        w = scaler.computePOTDimension(w, potScaleMode);
        h = scaler.computePOTDimension(h, potScaleMode);
        // Squaring comes before the cap, which scales both sides by one factor and so keeps them
        // equal.
        if (forceSquare) w = h = std::max(w, h);
    }
    if (maxTextureSize > 0 && std::max(w, h) > maxTextureSize) {
        // Computed once, before w changes, so both sides shrink by the same ratio. With enforcePOT
        // off and a cap of 2048, 3000 × 1000 becomes 2048 × 683. A cap that is no power of two
        // undoes the rounding above: 1024 × 512 capped at 1000 gives 1000 × 500.
        const double f = static_cast<double>(maxTextureSize) / std::max(w, h);
        w = std::max(1, static_cast<int>(std::lround(w * f)));
        // The floor of 1 matters for thin strips: 4096 × 1 capped at 1024 would otherwise round
        // 0.25 down to a height of 0.
        h = std::max(1, static_cast<int>(std::lround(h * f)));
    }
    return {w, h};
}

std::string_view GridforgePreset::scaledProfile(Size size) {
    // A power of two has a single set bit, which side - 1 clears: 512 & 511 is 0, while 683 & 682
    // is 682. Zero would pass the bit test, hence the check for a positive side.
    const auto powerOfTwo = [](int side) { return side > 0 && (side & (side - 1)) == 0; };
    return powerOfTwo(size.width) && powerOfTwo(size.height) ? "POT" : "Resized";
}

namespace {
constexpr std::string_view kGridforgeExtensions[] = {"png", "tga", "tiff", "tif", "jpg", "jpeg", "exr"};
} // namespace

const PresetTexts& GridforgePreset::texts() {
    static constexpr PresetTexts kTexts{
        .id = presetID,
        .displayName = presetDisplayName,
        .verticalName = "Indie Game Dev & 3D Art",
        .description =
            "Packs PBR maps for Unreal, Unity and Godot, converts DirectX/OpenGL normal maps, enforces power-of-two "
            "sizes, and builds trimmed sprite sheets for Phaser, PixiJS and Godot.",
        .systemIconName = "cube.transparent",
        .supportedExtensions = kGridforgeExtensions,
        .defaultNamingPattern = "{name}_{profile}_{pot}",
    };
    return kTexts;
}

std::vector<std::filesystem::path> GridforgePreset::process(const BatchItem& item, const ProcessingContext& context) {
    return engineEntryPoints().gridforge(*this, item, context);
}

} // namespace tessary
