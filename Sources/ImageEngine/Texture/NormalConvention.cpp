// Normal-map conventions: their names, and recognising normal maps by name.

#include "ImageEngine/Texture/ChannelPacker.h"

#include "ImageEngine/Texture/ChannelPackerNames.h"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace fs = std::filesystem;
using NormalConvention = ChannelPacker::NormalConvention;

namespace {

constexpr std::array<NormalConvention, 2> kConventions = {NormalConvention::openGL, NormalConvention::directX};

constexpr std::array<std::string_view, 12> kNormalSuffixes = {
    "_NormalOpenGL", "_NormalDirectX", "_NormalGL", "_NormalDX", "_Normal_GL", "_Normal_DX",
    "_Normal",       "_Nrm",           "_Norm",     "_N",        "_nor_gl",    "_nor_dx"};

std::optional<NormalConvention> conventionOfSuffix(std::string_view suffix) {
    // "opengl" ends in "gl" and "directx" is tested whole, so the two texts
    // cover all four spellings.
    if (texture_names::endsWithIgnoringCase(suffix, "gl")) return NormalConvention::openGL;
    if (texture_names::endsWithIgnoringCase(suffix, "dx") || texture_names::endsWithIgnoringCase(suffix, "directx"))
        return NormalConvention::directX;
    return std::nullopt;
}

} // namespace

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
        std::vector<std::pair<std::size_t, std::string_view>> list;
        for (const std::string_view suffix : kNormalSuffixes) list.emplace_back(list.size(), suffix);
        return texture_names::longestFirst(std::move(list));
    }();
    const std::string name = texture_names::nameWithoutExtension(url);
    for (const auto& candidate : candidates) {
        const std::string_view suffix = candidate.second;
        if (auto stem = texture_names::stemBefore(name, suffix)) return NormalMapName{std::move(*stem), conventionOfSuffix(suffix)};
    }
    return std::nullopt;
}

} // namespace tessary
