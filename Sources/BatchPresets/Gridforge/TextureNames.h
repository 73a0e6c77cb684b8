#pragma once

// The names of a texture item's outputs, built in one place for the run and
// for its plan, so a dry run lists exactly the files a run writes. Names are
// relative to the output folder and come before the run numbers a clash.

#include "BatchPresets/Gridforge/GridforgePreset.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::gridforge {

// "1024x512"
std::string sizeText(long long width, long long height);
std::string sizeText(GridforgePreset::Size size);

// The size of a normal map converted or made from a map of `source` pixels:
// the longer side capped at the preset's largest texture size, halves
// rounded away from zero (the normal map readers' rule).
GridforgePreset::Size normalMapSize(const GridforgePreset& preset, GridforgePreset::Size source);

class TextureNames {
public:
    // The job's naming pattern resolved for the item with these variables, as
    // one safe file-name stem.
    using Resolve = std::function<std::string(const std::map<std::string, std::string>& variables)>;

    // `itemName` is the source's name without its extension.
    TextureNames(const GridforgePreset& preset, std::string itemName, const std::string& namingPattern, Resolve resolve);

    // A set's packed map (no extension). A size the plan cannot read is "?".
    std::string packed(const std::string& setName, std::optional<GridforgePreset::Size> size) const;
    // The rescaled texture (no extension); unknown, it claims no size ("?", "POT").
    std::string rescaled(std::optional<GridforgePreset::Size> target) const;
    // A converted or height-made normal map: "<stem>_Normal<tag>.png" under the
    // preset's own pattern, the resolved pattern (with the map's size) under
    // any other.
    std::string normal(const std::string& stem, std::optional<GridforgePreset::Size> size) const;
    // The normal map a packed set makes from its height map: always the fixed
    // name, so the set's other maps find it.
    std::string normalBesidePacked(const std::string& setName) const;

    // Level `level` of the chain after `base`, whose longer side is `longer`.
    static std::string mipLevel(const std::string& base, int level, int longer);
    // The levels a chain writes after a level 0 of `size`: the longer side
    // halves, rounding down, until it is 16 or less.
    static std::vector<std::string> mipChain(const std::string& base, GridforgePreset::Size size);

    std::string tilingPreview() const;
    std::string seamless() const;
    std::string seamlessReveal() const;

    // The material's folder and its files inside it, in the order written;
    // the clip is the last.
    std::string materialFolder() const;
    std::vector<std::string> materialMaps() const; // "BaseColor", …, the packed map's tag
    std::string materialMap(std::string_view map) const;
    std::string materialClip() const;

private:
    const GridforgePreset& preset_;
    std::string item_;
    bool defaultPattern_;
    Resolve resolve_;
};

} // namespace tessary::gridforge
