#pragma once

#include "ImageEngine/Core/Image.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// The texture engine's pixel buffer: 8-bit RGBA, straight (not premultiplied)
// alpha, rows from the top, no padding between rows.
class PackedTexture {
public:
    // Throws std::invalid_argument unless rgba holds width × height × 4 bytes.
    PackedTexture(int width, int height, std::vector<std::uint8_t> rgba);

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<std::uint8_t>& rgba() const { return rgba_; }

    // The buffer as a 4-channel 8-bit image (sRGB, straight alpha).
    Image image() const;

    // Writes an 8-bit RGBA PNG atomically, making missing folders
    // first. The colour channels are written exactly as stored: they often
    // hold unrelated data (occlusion, roughness, metallic), never colour
    // weighted by alpha. A folder that cannot be made throws its
    // std::filesystem::filesystem_error; a failed encode or write throws
    // ChannelPacker::PackingError (compositionFailed).
    void writePNG(const std::filesystem::path& url) const;
    // Any image as an 8-bit PNG, by the same rules: float samples are clamped
    // and rounded, grey is widened to RGB, a missing alpha is opaque.
    static void writePNG(const Image& image, const std::filesystem::path& url);

    // Half width and height (at least 1 each); each pixel is the rounded mean
    // of its 2 × 2 source block, edges clamped. Alpha is averaged too.
    PackedTexture halved() const;

    friend bool operator==(const PackedTexture&, const PackedTexture&) = default;

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> rgba_;
};

// Channel packing for game engines: recognising material maps by name,
// finding a material's maps in its folder, and packing greyscale maps into
// the RGBA layout of an engine profile. Stateless; safe from any thread.
class ChannelPacker {
public:
    // The six kinds of greyscale map a material can bring.
    class Channel {
    public:
        enum Value : int {
            ambientOcclusion = 0,
            roughness = 1,
            smoothness = 2,
            metallic = 3,
            height = 4,
            detailMask = 5,
        };
        constexpr Channel(Value value) : value_(value) {}
        constexpr operator Value() const { return value_; }

        static std::optional<Channel> fromRawValue(int rawValue);
        constexpr int rawValue() const { return value_; }
        static std::span<const Channel> allCases();
        std::string_view displayName() const;
        // File-name endings that mark a map of this channel.
        std::span<const std::string_view> suffixes() const;

    private:
        Value value_;
    };

    // What one output channel of a packed texture receives: a fixed byte, or
    // the pixels of one source channel.
    class ChannelRecipe {
    public:
        constexpr ChannelRecipe(Channel source) : source_(source) {}
        constexpr ChannelRecipe(Channel::Value source) : source_(source) {}
        static constexpr ChannelRecipe constant(std::uint8_t value) {
            ChannelRecipe recipe(Channel::ambientOcclusion);
            recipe.isConstant_ = true;
            recipe.value_ = value;
            return recipe;
        }

        constexpr bool isConstant() const { return isConstant_; }
        constexpr std::optional<Channel> source() const {
            return isConstant_ ? std::nullopt : std::optional<Channel>(source_);
        }
        constexpr std::optional<std::uint8_t> constantValue() const {
            return isConstant_ ? std::optional<std::uint8_t>(value_) : std::nullopt;
        }
        // "AO", "Roughness", ... for a source; "Black", "White" or the
        // decimal value for a constant.
        std::string displayText() const;

        friend constexpr bool operator==(const ChannelRecipe& a, const ChannelRecipe& b) {
            if (a.isConstant_ != b.isConstant_) return false;
            return a.isConstant_ ? a.value_ == b.value_ : a.source_.rawValue() == b.source_.rawValue();
        }

    private:
        Channel source_;
        bool isConstant_ = false;
        std::uint8_t value_ = 0;
    };

    // The target engine the user picks.
    class EngineProfile {
    public:
        enum Value : int {
            unrealORM,
            gltfORM,
            unityHDRPMaskMap,
            unityMetallicSmoothness,
        };
        constexpr EngineProfile(Value value) : value_(value) {}
        constexpr operator Value() const { return value_; }

        // Exact, case-sensitive match of "unreal", "gltf", "hdrp", "urp".
        static std::optional<EngineProfile> fromRawValue(std::string_view rawValue);
        std::string_view rawValue() const;
        static std::span<const EngineProfile> allCases();
        std::string_view displayName() const;
        std::string_view fileTag() const;
        // Recipes for the output's R, G, B and A, in that order.
        std::array<ChannelRecipe, 4> layout() const;
        // "R: AO · G: Roughness · B: Metallic · A: Height"
        std::string layoutDescription() const;

    private:
        Value value_;
    };

    // Tangent-space normal maps: green pointing up (OpenGL) or down (DirectX).
    class NormalConvention {
    public:
        enum Value : int {
            openGL,
            directX,
        };
        constexpr NormalConvention(Value value) : value_(value) {}
        constexpr operator Value() const { return value_; }

        // Exact, case-sensitive match of "gl" and "dx".
        static std::optional<NormalConvention> fromRawValue(std::string_view rawValue);
        std::string_view rawValue() const;
        static std::span<const NormalConvention> allCases();
        std::string_view tag() const;
        std::string_view displayName() const;

    private:
        Value value_;
    };

    // One material's greyscale map files, at most one per channel.
    struct ChannelSources {
        std::map<Channel, std::filesystem::path> maps;
        // Maps of a channel the set already holds (a second roughness map of
        // the material), in name order. They are not packed: two maps of one
        // channel cannot both fill it.
        struct LeftOut {
            Channel channel;
            std::filesystem::path file;
            friend bool operator==(const LeftOut&, const LeftOut&) = default;
        };
        std::vector<LeftOut> leftOut;

        // The entry of `leftOut` naming the file (compared normalised), if any.
        std::optional<LeftOut> leftOutEntry(const std::filesystem::path& file) const;
        // "Crate_Rough.png was left out: Crate_Roughness.png is also a
        // Roughness map of this material, and only the first by name is packed"
        std::string leftOutReason(const LeftOut& entry) const;

        // The files in channel order.
        std::vector<std::filesystem::path> all() const;
        // The first of `all`; outputs are named after it.
        std::optional<std::filesystem::path> primaryPath() const;
        // Display names of the channels the profile needs and this set cannot
        // supply (roughness and smoothness stand in for each other), in the
        // order of first need, without repeats.
        std::vector<std::string> missingInputs(EngineProfile profile) const;
    };

    // The texture engine's error; what() is the user-facing description.
    class PackingError : public std::runtime_error {
    public:
        enum class Kind {
            cannotRead,
            noSourceImagesFound,
            compositionFailed,
            tooSmall,
        };
        static PackingError cannotRead(const std::filesystem::path& file);
        // A readable image below what an operation needs; `need` completes
        // the sentence ("making it seamless needs at least 32 on each side").
        static PackingError tooSmall(const std::filesystem::path& file, int width, int height, std::string_view need);
        static PackingError noSourceImagesFound();
        // The cause, when one was caught, follows the text as its own sentence.
        static PackingError compositionFailed(std::string_view cause = {});

        Kind kind() const { return kind_; }
        // The file of a cannotRead or tooSmall error, empty otherwise.
        const std::filesystem::path& file() const { return file_; }

    private:
        PackingError(Kind kind, std::filesystem::path file, const std::string& description);
        Kind kind_;
        std::filesystem::path file_;
    };

    struct MapName {
        std::string stem;
        Channel channel;
        friend bool operator==(const MapName&, const MapName&) = default;
    };

    struct NormalMapName {
        std::string stem;
        // Present only when the name states it, or (identifyNormalInSet) when
        // the map's set does.
        std::optional<NormalConvention> convention;
        // The convention comes from a glTF set, not from the name.
        bool conventionOfGltfSet = false;
        friend bool operator==(const NormalMapName&, const NormalMapName&) = default;
    };

    // A map that already holds several channels (glTF's
    // occlusion-roughness-metallic, ARM, ORM, mask maps).
    struct PackedMapName {
        std::string stem;
        std::string_view channels; // "AO/Roughness/Metallic"
        friend bool operator==(const PackedMapName&, const PackedMapName&) = default;
    };

    struct PixelSize {
        int width = 0;
        int height = 0;
        friend bool operator==(const PixelSize&, const PixelSize&) = default;
    };

    // Lower-case extensions of the files treated as texture images.
    static const std::set<std::string, std::less<>>& imageExtensions();
    // Endings that mark a normal map, in their stored order.
    static std::span<const std::string_view> normalSuffixes();

    // Recognises a map by its name (without extension, ignoring case, longest
    // suffix first, "-" standing for the suffixes' "_"). A bare map name
    // ("roughness.png") is the map of the material its folder holds, whose
    // name is the stem; any other name that would leave an empty stem is not
    // a map. identifyPacked and identifyNormal read names the same way.
    std::optional<MapName> identify(const std::filesystem::path& url) const;
    // Recognises a packed map by its name; identify() never takes one for a
    // single channel.
    std::optional<PackedMapName> identifyPacked(const std::filesystem::path& url) const;

    // The maps of the file's material found beside it: the first by name of
    // each channel, later ones of a channel in leftOut (the file itself may be
    // one). No result when the file's own name is not recognised; the set may
    // be empty.
    std::optional<ChannelSources> discoverChannels(const std::filesystem::path& url) const;
    // discoverChannels for every file, with one listing per folder however
    // many files it holds: the same results, in the files' order.
    std::vector<std::optional<ChannelSources>> discoverChannels(const std::vector<std::filesystem::path>& urls) const;

    // Pixel size of the set's first file. Throws noSourceImagesFound for an
    // empty set or an unreadable first file.
    PixelSize sourceSize(const ChannelSources& sources) const;

    // Packs the set for the profile at exactly width × height. Each map is
    // decoded at most once. Throws noSourceImagesFound for an empty set,
    // cannotRead for a map that is needed and cannot be decoded (the first
    // in R, G, B, A order), and compositionFailed for a size below 1 × 1.
    PackedTexture pack(const ChannelSources& sources, EngineProfile profile, int width, int height) const;

    std::optional<NormalMapName> identifyNormal(const std::filesystem::path& url) const;
    // identifyNormal, with a convention the name leaves unstated read from the
    // map's set: glTF defines normal maps as OpenGL's (green up), so a map
    // beside a .gltf or .glb file (in its folder, or in the folder above when
    // its own is named "textures") or beside a packed map of its material
    // named as glTF exporters name them (_ORM, _metallicRoughness,
    // _occlusionRoughnessMetallic) is OpenGL. Lists those folders.
    std::optional<NormalMapName> identifyNormalInSet(const std::filesystem::path& url) const;

    // The normal map with its green channel inverted, read as data (see
    // MapReading) and no larger than maxSize on its longer side when maxSize
    // is above 0. Red, blue and the map's alpha (a height or smoothness a
    // shader reads; 255 when the map has none) are kept. Its own inverse.
    // Throws cannotRead.
    PackedTexture flipNormalGreen(const std::filesystem::path& url, int maxSize) const;

    // How a reader treats a map's pixels. Colour (base colour, photos):
    // colour under a partial alpha is laid over black, as drawing onto an
    // opaque bitmap does, and linear EXR values come out sRGB-encoded. Data
    // (normals, roughness, metallic, occlusion, height, masks): every channel
    // as stored, alpha neither applied nor lost, float values 0…1 mapped
    // straight to 0…255 with no transfer curve.
    enum class MapReading { colour, data };

    // Readers shared by the texture engine. They decode the file's first image
    // through the shared decoder, as stored (not turned by an orientation
    // tag, so sizes agree with pixelSize), bring it to 8 bits per channel and
    // resample it to exactly width × height with the shared Lanczos
    // resampler, every channel on its own. No result when the file cannot be
    // read or the size is below 1 × 1.

    // Pixel size from the file's header, without decoding pixels.
    static std::optional<PixelSize> pixelSize(const std::filesystem::path& url);
    // width × height × 4 bytes: R, G, B and a fourth byte: 255 when read as
    // colour, the map's alpha (255 without one) when read as data. An image
    // in memory is taken as it is (no transfer curve is undone).
    static std::optional<std::vector<std::uint8_t>> loadRGB(const std::filesystem::path& url, int width, int height,
                                                            MapReading reading = MapReading::colour);
    static std::optional<std::vector<std::uint8_t>> loadRGB(const Image& image, int width, int height,
                                                            MapReading reading = MapReading::colour);
    // width × height bytes of a map read as data: a grey map's values, or
    // 0.2126 R + 0.7152 G + 0.0722 B of a colour one, rounded; alpha is
    // ignored.
    static std::optional<std::vector<std::uint8_t>> loadGrayscale(const std::filesystem::path& url, int width, int height);
};

} // namespace tessary

template <>
struct std::hash<tessary::ChannelPacker::Channel> {
    std::size_t operator()(tessary::ChannelPacker::Channel channel) const noexcept {
        return std::hash<int>{}(channel.rawValue());
    }
};

template <>
struct std::hash<tessary::ChannelPacker::EngineProfile> {
    std::size_t operator()(tessary::ChannelPacker::EngineProfile profile) const noexcept {
        return std::hash<int>{}(static_cast<int>(profile));
    }
};

template <>
struct std::hash<tessary::ChannelPacker::NormalConvention> {
    std::size_t operator()(tessary::ChannelPacker::NormalConvention convention) const noexcept {
        return std::hash<int>{}(static_cast<int>(convention));
    }
};
