// Normal-map conventions: recognising normal maps and flipping green.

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

PackedTexture ChannelPacker::flipNormalGreen(const fs::path& url, int maxSize) const {
    const auto size = pixelSize(url);
    if (!size) throw PackingError::cannotRead(url);
    int width = size->width;
    int height = size->height;
    const int longer = std::max(width, height);
    if (maxSize > 0 && maxSize < longer) {
        const double scale = static_cast<double>(maxSize) / static_cast<double>(longer);
        width = std::max(1, static_cast<int>(std::round(width * scale)));
        height = std::max(1, static_cast<int>(std::round(height * scale)));
    }
    // A normal map is data: its alpha often carries height or smoothness,
    // which must neither darken the normals nor be lost.
    auto rgba = loadRGB(url, width, height, MapReading::data);
    if (!rgba) throw PackingError::cannotRead(url);
    std::uint8_t* pixel = rgba->data();
    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < pixelCount; ++i, pixel += 4) pixel[1] = static_cast<std::uint8_t>(255 - pixel[1]);
    return PackedTexture(width, height, std::move(*rgba));
}

} // namespace tessary
