// Normal-map conventions: their names, and recognising normal maps by name.

#include "ImageEngine/Texture/ChannelPacker.h"

#include "ImageEngine/Texture/ChannelPackerNames.h"
#include "ImageEngine/Texture/MaterialFiles.h"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace fs = std::filesystem;
using NormalConvention = ChannelPacker::NormalConvention;

namespace {

constexpr std::array<NormalConvention, 2> kConventions = {NormalConvention::openGL, NormalConvention::directX};

// identifyNormal carries the position in this list through the matching, and conventionOfSuffix
// then reads the convention from the text at that position. An entry that names a convention must
// therefore end in GL, DX or DirectX, in any case.
constexpr std::array<std::string_view, 12> kNormalSuffixes = {
    "_NormalOpenGL", "_NormalDirectX", "_NormalGL", "_NormalDX", "_Normal_GL", "_Normal_DX",
    "_Normal",       "_Nrm",           "_Norm",     "_N",        "_nor_gl",    "_nor_dx"};

std::optional<NormalConvention> conventionOfSuffix(std::string_view suffix) {
    // "opengl" ends in "gl" and "directx" is tested whole, so the two texts
    // cover all four spellings.
    if (texture_names::endsWithIgnoringCase(suffix, "gl")) return NormalConvention::openGL;
    if (texture_names::endsWithIgnoringCase(suffix, "dx") || texture_names::endsWithIgnoringCase(suffix, "directx"))
        return NormalConvention::directX;
    // "_Normal", "_Nrm", "_Norm" and "_N" end up here: the name marks a normal map but does not
    // say which convention it follows.
    return std::nullopt;
}

// Packed maps as glTF exporters name them; "_ARM" is left out, as the
// material libraries that use it ship both conventions under their own names.
const std::vector<std::pair<int, std::string_view>>& gltfPackedSuffixes() {
    static const std::vector<std::pair<int, std::string_view>> suffixes = {
        {0, "_Occlusion_Roughness_Metallic"}, {0, "_OcclusionRoughnessMetallic"}, {0, "_Metallic_Roughness"},
        {0, "_MetallicRoughness"},            {0, "_ORM"}};
    return suffixes;
}

bool isGltfScene(const fs::path& file) {
    const std::string extension = material_files::lowerExtension(file);
    return extension == "gltf" || extension == "glb";
}

// The folder, or the one above it, holds a glTF scene, or the folder holds
// a glTF-named packed map of the material `stem`.
bool inGltfSet(const fs::path& folder, std::string_view stem) {
    // A scene file counts whatever its name, while a packed map counts only with the same stem:
    // for "wood_Normal", a "wood_ORM" image is evidence and "brick_ORM" is not.
    for (const fs::path& entry : material_files::listFolder(folder, false)) {
        if (isGltfScene(entry)) return true;
        if (!material_files::isTextureImage(entry)) continue;
        const auto packed = texture_names::matchMapName(entry, gltfPackedSuffixes());
        if (packed && texture_names::equalIgnoringCase(packed->second, stem)) return true;
    }
    // The folder above is searched only from a folder named "textures", in any case, so a scene in
    // an unrelated parent folder does not decide the convention.
    if (!texture_names::equalIgnoringCase(folder.filename().string(), "textures")) return false;
    const auto above = material_files::listFolder(folder.parent_path(), false);
    return std::any_of(above.begin(), above.end(), isGltfScene);
}

} // namespace

// The comparison is exact: "gl" gives openGL, while "GL" gives no result. It goes through
// rawValue, so both directions stay in step when a raw text changes.
std::optional<NormalConvention> NormalConvention::fromRawValue(std::string_view rawValue) {
    for (const NormalConvention convention : kConventions)
        if (convention.rawValue() == rawValue) return convention;
    return std::nullopt;
}

std::string_view NormalConvention::rawValue() const { return value_ == openGL ? "gl" : "dx"; }

std::span<const NormalConvention> NormalConvention::allCases() { return kConventions; }

std::string_view NormalConvention::tag() const { return value_ == openGL ? "GL" : "DX"; }

std::string_view NormalConvention::displayName() const {
    return value_ == openGL ? "OpenGL (Y+) \u00B7 Unity, Blender, Godot" : "DirectX (Y\u2212) \u00B7 Unreal, 3ds Max";
}

std::span<const std::string_view> ChannelPacker::normalSuffixes() { return kNormalSuffixes; }

std::optional<ChannelPacker::NormalMapName> ChannelPacker::identifyNormal(const fs::path& url) const {
    static const auto candidates = [] {
        // Each pair keeps the suffix's index in kNormalSuffixes, so the reordering by length does
        // not lose which entry matched. The list is built once, on the first call.
        std::vector<std::pair<std::size_t, std::string_view>> list;
        for (const std::string_view suffix : kNormalSuffixes) list.emplace_back(list.size(), suffix);
        return texture_names::longestFirst(std::move(list));
    }();
    auto match = texture_names::matchMapName(url, candidates);
    if (!match) return std::nullopt;
    return NormalMapName{std::move(match->second), conventionOfSuffix(kNormalSuffixes[match->first])};
}

// The name comes first and the folder second: "wood_NormalDX" returns directX without listing any
// folder. Only a name without a convention, such as "wood_Normal", takes openGL from a glTF set,
// and conventionOfGltfSet records that it was inferred. Without such a set the convention stays
// empty.
std::optional<ChannelPacker::NormalMapName> ChannelPacker::identifyNormalInSet(const fs::path& url) const {
    auto normal = identifyNormal(url);
    if (!normal || normal->convention) return normal;
    if (inGltfSet(url.parent_path(), normal->stem)) {
        normal->convention = NormalConvention::openGL;
        normal->conventionOfGltfSet = true;
    }
    return normal;
}

} // namespace tessary
