/*
 * Builds the names and sizes of texture outputs without touching the disk. Names for packed and
 * rescaled textures, and for normal maps under a custom pattern, come from the resolver, which is
 * handed the values to fill in; the others are fixed forms built on the item, set or base name. A
 * size not yet known is passed to the resolver as a question mark.
 */
#include "BatchPresets/Gridforge/TextureNames.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessary::gridforge {

std::string sizeText(long long width, long long height) { return fmt::format("{}x{}", width, height); }
std::string sizeText(GridforgePreset::Size size) { return sizeText(size.width, size.height); }

// Shrinks to the preset's limit and never enlarges. With a limit of 1024, 4096x2048 becomes
// 1024x512, and 3000x1 becomes 1024x1, because the short side would round to 0 without the lower
// bound of 1. A limit of 0 or less means no limit.
GridforgePreset::Size normalMapSize(const GridforgePreset& preset, GridforgePreset::Size source) {
    const int longer = std::max(source.width, source.height);
    if (preset.maxTextureSize <= 0 || longer <= preset.maxTextureSize) return source;
    const double f = static_cast<double>(preset.maxTextureSize) / longer;
    return {std::max(1, static_cast<int>(std::lround(source.width * f))),
            std::max(1, static_cast<int>(std::lround(source.height * f)))};
}

TextureNames::TextureNames(const GridforgePreset& preset, std::string itemName, const std::string& namingPattern,
                           Resolve resolve)
    : preset_(preset), item_(std::move(itemName)), defaultPattern_(namingPattern == preset.defaultNamingPattern()),
      resolve_(std::move(resolve)) {}

// The result has no extension; packChannels adds .png for the full size and a mip ending for the
// smaller levels.
std::string TextureNames::packed(const std::string& setName, std::optional<GridforgePreset::Size> size) const {
    return resolve_({{"name", setName},
                     {"pot", size ? sizeText(*size) : "?"},
                     {"profile", std::string(preset_.engineProfile.fileTag())}});
}

std::string TextureNames::rescaled(std::optional<GridforgePreset::Size> target) const {
    return resolve_({{"pot", target ? sizeText(*target) : "?"},
                     {"profile", target ? std::string(GridforgePreset::scaledProfile(*target)) : "POT"}});
}

std::string TextureNames::normal(const std::string& stem, std::optional<GridforgePreset::Size> size) const {
    const std::string tag(preset_.normalTarget.tag());
    const std::string name = stem + "_Normal" + tag;
    // The default pattern does not go through the resolver. Both branches add .png, unlike packed
    // and rescaled.
    if (defaultPattern_) return name + ".png";
    return resolve_({{"name", name}, {"pot", size ? sizeText(*size) : "?"}, {"profile", tag}}) + ".png";
}

std::string TextureNames::normalBesidePacked(const std::string& setName) const {
    return setName + "_Normal" + std::string(preset_.normalTarget.tag()) + ".png";
}

std::string TextureNames::mipLevel(const std::string& base, int level, int longer) {
    return fmt::format("{}_mip{}_{}.png", base, level, longer);
}

std::vector<std::string> TextureNames::mipChain(const std::string& base, GridforgePreset::Size size) {
    std::vector<std::string> names;
    int longer = std::max(size.width, size.height);
    // Halves with rounding down: 100 goes to 50, 25 and 12, which gives three names. A longer side
    // of 16 or less gives an empty list.
    for (int level = 1; longer > 16; ++level) {
        longer /= 2;
        names.push_back(mipLevel(base, level, longer));
    }
    return names;
}

std::string TextureNames::tilingPreview() const { return item_ + std::string(GridforgePreset::tiledPreviewSuffix); }
std::string TextureNames::seamless() const { return item_ + "_Seamless.png"; }
std::string TextureNames::seamlessReveal() const { return item_ + "_Seamless_Reveal.mp4"; }

std::string TextureNames::materialFolder() const { return item_ + "_Material"; }

std::vector<std::string> TextureNames::materialMaps() const {
    return {"BaseColor", "Height", "Normal" + std::string(preset_.normalTarget.tag()), "Roughness", "AO",
            std::string(preset_.engineProfile.fileTag())};
}

std::string TextureNames::materialMap(std::string_view map) const { return item_ + "_" + std::string(map) + ".png"; }
std::string TextureNames::materialClip() const { return item_ + "_Turntable.mp4"; }

} // namespace tessary::gridforge
