// Recognising material maps, finding a material's set, and packing it.

#include "ImageEngine/Texture/ChannelPacker.h"

#include "Foundation/Support/ErrorCause.h"
#include "Foundation/Support/Text.h"
#include "Foundation/Support/Utf8.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "ImageEngine/Texture/ChannelPackerNames.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <system_error>


namespace tessary {

namespace fs = std::filesystem;
using Channel = ChannelPacker::Channel;
using ChannelRecipe = ChannelPacker::ChannelRecipe;
using EngineProfile = ChannelPacker::EngineProfile;
using PackingError = ChannelPacker::PackingError;

namespace texture_names {

// Equal for two texts exactly when equalIgnoringCase says so.
std::u32string foldedKey(std::string_view s) {
    std::u32string key;
    // nextFolded moves i past the character it reads, so the loop has no step of its own.
    // discoverChannels uses the key to put maps of one stem in one group whatever their case.
    for (std::size_t i = 0; i < s.size();) key.push_back(utf8::nextFolded(s, i));
    return key;
}

// Walks both texts with separate indices, because two case forms of a letter can take different
// numbers of UTF-8 bytes; unequal byte lengths therefore prove nothing.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size())
        if (utf8::nextFolded(a, i) != utf8::nextFolded(b, j)) return false;
    // Both texts must be used up: "Crate" against "Crates" leaves the loop without a difference
    // but is not equal.
    return i == a.size() && j == b.size();
}

} // namespace texture_names

// MARK: - Errors

PackingError::PackingError(Kind kind, fs::path file, const std::string& description)
    : std::runtime_error(description), kind_(kind), file_(std::move(file)) {}

PackingError PackingError::cannotRead(const fs::path& file) {
    // The text shows the file name alone; the full path stays available through file().
    return PackingError(Kind::cannotRead, file, "Could not read texture map " + file.filename().string() + ".");
}

PackingError PackingError::tooSmall(const fs::path& file, int width, int height, std::string_view need) {
    return PackingError(Kind::tooSmall, file,
                        fmt::format("{} is {}x{} pixels; {}.", file.filename().string(), width, height, need));
}

PackingError PackingError::noSourceImagesFound() {
    return PackingError(Kind::noSourceImagesFound, {}, "No valid source texture maps found for channel packing.");
}

PackingError PackingError::compositionFailed(std::string_view cause) {
    return PackingError(Kind::compositionFailed, {}, withCause("Failed to composite RGBA channels.", cause));
}

// MARK: - PackedTexture

PackedTexture::PackedTexture(int width, int height, std::vector<std::uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {
    // The signs are tested first, since a negative side would wrap to a huge number in the cast.
    // The test reads the member rgba_ because the parameter has been moved from by now. A 0 x 0
    // texture with an empty buffer passes.
    if (width < 0 || height < 0 ||
        rgba_.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw std::invalid_argument("PackedTexture: the pixel buffer does not match its size");
}

PackedTexture PackedTexture::halved() const {
    // An odd side rounds down: width 5 gives 2, made from columns 0 to 3, and column 4 is not
    // read. A side of 1 stays 1.
    const int newWidth = width_ < 2 ? 1 : width_ / 2;
    const int newHeight = height_ < 2 ? 1 : height_ / 2;
    // A texture without pixels is returned as a copy; the clamps below would otherwise work with a
    // last row or column of -1.
    if (width_ < 1 || height_ < 1) return *this;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight) * 4);
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    std::uint8_t* target = out.data();
    for (int y = 0; y < newHeight; ++y) {
        // The clamp takes effect only on a side of 1, where both rows (or columns) are the same
        // one. A 1 x 4 texture becomes 1 x 2, with each column sample counted twice.
        const std::uint8_t* row0 = rgba_.data() + static_cast<std::size_t>(std::min(2 * y, height_ - 1)) * stride;
        const std::uint8_t* row1 = rgba_.data() + static_cast<std::size_t>(std::min(2 * y + 1, height_ - 1)) * stride;
        for (int x = 0; x < newWidth; ++x) {
            const std::size_t c0 = static_cast<std::size_t>(std::min(2 * x, width_ - 1)) * 4;
            const std::size_t c1 = static_cast<std::size_t>(std::min(2 * x + 1, width_ - 1)) * 4;
            for (std::size_t k = 0; k < 4; ++k) {
                // The sum is at most 1020, too large for a byte, hence unsigned. Adding 2 before
                // dividing by 4 rounds to nearest: 1 + 2 + 2 + 2 = 7 gives 9 / 4 = 2. The target
                // pointer only moves forward, so the loops must stay in row, column, channel
                // order.
                const unsigned sum = unsigned{row0[c0 + k]} + row0[c1 + k] + row1[c0 + k] + row1[c1 + k];
                *target++ = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
    }
    return PackedTexture(newWidth, newHeight, std::move(out));
}

// MARK: - ChannelSources

std::vector<fs::path> ChannelPacker::ChannelSources::all() const {
    std::vector<fs::path> files;
    files.reserve(maps.size());
    for (const Channel channel : Channel::allCases())
        if (const auto found = maps.find(channel); found != maps.end()) files.push_back(found->second);
    return files;
}

std::optional<fs::path> ChannelPacker::ChannelSources::primaryPath() const {
    auto files = all();
    if (files.empty()) return std::nullopt;
    // files is a local copy, so its first path can be moved out without touching the set.
    return std::move(files.front());
}

std::optional<ChannelPacker::ChannelSources::LeftOut> ChannelPacker::ChannelSources::leftOutEntry(
    const fs::path& file) const {
    // Normalising is purely textual: "a/./b.png" matches "a/b.png", but links are not resolved and
    // a relative path does not match its absolute form.
    const fs::path normalised = file.lexically_normal();
    for (const LeftOut& entry : leftOut)
        if (entry.file.lexically_normal() == normalised) return entry;
    return std::nullopt;
}

std::string ChannelPacker::ChannelSources::leftOutReason(const LeftOut& entry) const {
    // The kept map is looked up by channel. An entry whose channel this set does not hold still
    // gets a sentence, with "another map" in place of the name.
    const auto kept = maps.find(entry.channel);
    const std::string keptName = kept == maps.end() ? std::string("another map") : kept->second.filename().string();
    return fmt::format("{} was left out: {} is also a {} map of this material, and only the first by name is packed",
                       entry.file.filename().string(), keptName, entry.channel.displayName());
}

std::vector<std::string> ChannelPacker::ChannelSources::missingInputs(EngineProfile profile) const {
    // The rules below must agree with pack: a channel is missing here exactly when pack would fill
    // it with its default byte.
    const auto has = [this](Channel channel) { return maps.contains(channel); };
    std::vector<std::string> missing;
    for (const ChannelRecipe& recipe : profile.layout()) {
        const auto source = recipe.source();
        // A constant needs no input, such as the alpha of the glTF layout.
        if (!source) continue;
        bool due = false;
        switch (*source) {
        case Channel::roughness:
        // Either map serves both channels, because pack inverts the one it has. With only a
        // roughness map, the HDRP profile lacks Metallic, AO and Detail Mask, but not Smoothness.
        case Channel::smoothness: due = !has(Channel::roughness) && !has(Channel::smoothness); break;
        default: due = !has(*source); break;
        }
        if (!due) continue;
        std::string name(source->displayName());
        // A layout may use one source several times; an empty set for the URP profile gives
        // Metallic and Smoothness, not Metallic three times.
        if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(std::move(name));
    }
    return missing;
}

// MARK: - Recognition and discovery

std::optional<ChannelPacker::MapName> ChannelPacker::identify(const fs::path& url) const {
    // Built on the first call and shared by later ones. The suffix views point into constant
    // tables of static lifetime, so they stay valid.
    static const auto candidates = [] {
        std::vector<std::pair<Channel, std::string_view>> list;
        for (const Channel channel : Channel::allCases())
            for (const std::string_view suffix : channel.suffixes()) list.emplace_back(channel, suffix);
        return texture_names::longestFirst(std::move(list));
    }();
    // Packed names are ruled out first. Otherwise "Crate_Metallic_Roughness.png" would count as
    // the roughness map of a material called "Crate_Metallic".
    if (identifyPacked(url)) return std::nullopt;
    auto match = texture_names::matchMapName(url, candidates);
    if (!match) return std::nullopt;
    // The match holds the candidate's channel first and the stem second, the reverse of MapName's
    // order.
    return MapName{std::move(match->second), match->first};
}

namespace {

// Names of maps that hold several channels, longest first where one ends
// another ("_Metallic_Roughness" before "_Roughness" is decided by checking
// these before any single channel).
struct PackedSuffix {
    std::string_view suffix;
    // Display text, handed out as a view in PackedMapName; it must keep pointing at static text
    // because callers may hold it for long.
    std::string_view channels;
};
constexpr std::array<PackedSuffix, 8> kPackedSuffixes = {{
    {"_Occlusion_Roughness_Metallic", "AO/Roughness/Metallic"},
    {"_OcclusionRoughnessMetallic", "AO/Roughness/Metallic"},
    {"_MetallicSmoothness", "Metallic/Smoothness"},
    {"_Metallic_Roughness", "Metallic/Roughness"},
    {"_MetallicRoughness", "Metallic/Roughness"},
    {"_MaskMap", "Metallic/AO/Detail Mask/Smoothness"},
    {"_ARM", "AO/Roughness/Metallic"},
    {"_ORM", "AO/Roughness/Metallic"},
}};

} // namespace

std::optional<ChannelPacker::PackedMapName> ChannelPacker::identifyPacked(const fs::path& url) const {
    static const auto candidates = [] {
        std::vector<std::pair<std::string_view, std::string_view>> list;
        for (const PackedSuffix& packed : kPackedSuffixes) list.emplace_back(packed.channels, packed.suffix);
        // This list keeps the table's order and is not sorted by length. No suffix in it ends
        // another at present; a new one that does should stand before the shorter one.
        return list;
    }();
    auto match = texture_names::matchMapName(url, candidates);
    if (!match) return std::nullopt;
    return PackedMapName{std::move(match->second), match->first};
}

namespace {

// The visible names of a folder in code-point order; none when the folder
// cannot be read.
std::optional<std::vector<std::string>> sortedNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A bare file name has an empty parent path, which means the current folder, so "." is opened
    // instead. The error_code forms report failure through error rather than by throwing.
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::string name = entries->path().filename().string();
        if (!name.starts_with('.')) names.push_back(std::move(name));
    }
    // An error halfway through also discards the names read so far, so a partial listing is never
    // taken for the whole folder.
    if (error) return std::nullopt;
    // Directory order is unspecified, and sourcesFor keeps the first map of each channel, so
    // sorting makes the choice repeatable. Bytes are compared, so capitals come before small
    // letters.
    std::sort(names.begin(), names.end());
    return names;
}

// One recognised file within a stem's group; the stem itself is the key of the group and is not
// repeated here.
struct ListedMap {
    fs::path file;
    ChannelPacker::Channel channel;
};

// The maps of one stem in a folder, in name order: the first of each channel
// is the set's, any later one of that channel is left out. The given file
// gets no precedence, so every item of the set finds the same set and only
// one of them packs it.
ChannelPacker::ChannelSources sourcesFor(const std::vector<ListedMap>& maps) {
    ChannelPacker::ChannelSources sources;
    for (const ListedMap& map : maps)
        if (!sources.maps.try_emplace(map.channel, map.file).second) sources.leftOut.push_back({map.channel, map.file});
    return sources;
}

} // namespace

std::optional<ChannelPacker::ChannelSources> ChannelPacker::discoverChannels(const fs::path& url) const {
    // The list form returns one entry per file, so front() exists for this single one.
    return discoverChannels(std::vector<fs::path>{url}).front();
}

std::vector<std::optional<ChannelPacker::ChannelSources>> ChannelPacker::discoverChannels(
    const std::vector<fs::path>& urls) const {
    // Per folder: its maps grouped by stem (compared without regard to case).
    using StemMaps = std::unordered_map<std::u32string, std::vector<ListedMap>>;
    // Takes the names in sorted order and appends them, so each group stays in name order as
    // sourcesFor expects.
    const auto group = [this](const fs::path& folder, const std::vector<std::string>& names) {
        StemMaps maps;
        for (const std::string& name : names) {
            const fs::path file = folder / name;
            std::string extension = file.extension().string();
            // extension() keeps the leading dot, while imageExtensions lists the endings without
            // it.
            if (extension.starts_with('.')) extension.erase(0, 1);
            if (!imageExtensions().contains(asciiLowercase(extension))) continue;
            if (auto map = identify(file)) maps[texture_names::foldedKey(map->stem)].push_back({file, map->channel});
        }
        return maps;
    };
    // Keyed by the folder's text as given, so "a" and "./a" are listed separately.
    std::unordered_map<std::string, std::optional<StemMaps>> folders; // none: the folder cannot be read
    std::vector<std::optional<ChannelSources>> result;
    result.reserve(urls.size());
    for (const fs::path& url : urls) {
        const auto given = identify(url);
        if (!given) {
            // The empty entry keeps result[i] matched to urls[i].
            result.emplace_back();
            continue;
        }
        const fs::path folder = url.parent_path();
        // A new entry starts as none and is filled only when it is fresh, so an unreadable folder
        // is tried once and not again for each of its files.
        auto [listed, fresh] = folders.try_emplace(folder.string());
        if (fresh)
            if (const auto names = sortedNames(folder)) listed->second = group(folder, *names);
        // An unreadable folder holds, as far as anyone can tell, the file alone.
        const StemMaps alone = listed->second ? StemMaps{} : group(folder, {url.filename().string()});
        // alone is a named local because maps may refer to it until the end of this pass.
        const StemMaps& maps = listed->second ? *listed->second : alone;
        const auto stem = maps.find(texture_names::foldedKey(given->stem));
        // The file's own group can be absent, for example when the file is no longer in the folder
        // or has an extension outside imageExtensions. The result is then an empty set, distinct
        // from the missing result for an unrecognised name.
        result.emplace_back(stem == maps.end() ? ChannelSources{} : sourcesFor(stem->second));
    }
    return result;
}

ChannelPacker::PixelSize ChannelPacker::sourceSize(const ChannelSources& sources) const {
    const auto primary = sources.primaryPath();
    if (!primary) throw PackingError::noSourceImagesFound();
    const auto size = pixelSize(*primary);
    if (!size) throw PackingError::noSourceImagesFound();
    return *size;
}

// MARK: - Packing

namespace {

// Bytes a channel gets when neither its own map nor its inverse exists.
std::uint8_t defaultByte(Channel channel) {
    // These bytes are neutral values: white occlusion darkens nothing, 0 is non-metal and
    // roughness 255 is fully rough. Roughness and smoothness defaults are set separately and are
    // not inverses of each other.
    switch (channel) {
    case Channel::smoothness: return 128;
    case Channel::metallic: return 0;
    case Channel::ambientOcclusion:
    case Channel::roughness:
    case Channel::height:
    case Channel::detailMask: return 255;
    }
    return 255;
}

// How one output channel is filled.
struct ChannelFill {
    // Constant is the default, so pack sets only value for fixed bytes and missing maps.
    enum class How { constant, plane, invertedPlane } how = How::constant;
    std::uint8_t value = 0;                  // constant
    Channel map = Channel::ambientOcclusion; // the decoded map for the planes
};

} // namespace

PackedTexture ChannelPacker::pack(const ChannelSources& sources, EngineProfile profile, int width, int height) const {
    // Checked before the size, so an empty set is reported as such even when the size is invalid
    // too.
    if (sources.maps.empty()) throw PackingError::noSourceImagesFound();
    if (width < 1 || height < 1) throw PackingError::compositionFailed();
    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto has = [&](Channel channel) { return sources.maps.contains(channel); };

    // Decide every output channel first, so each map is decoded once and the
    // maps can be decoded side by side.
    std::array<ChannelFill, 4> fills;
    // Holds each needed map once; a map's position here is also the position of its pixels in
    // planes.
    std::vector<Channel> toDecode;
    const auto layout = profile.layout();
    for (std::size_t k = 0; k < 4; ++k) {
        ChannelFill& fill = fills[k];
        if (const auto value = layout[k].constantValue()) {
            fill.value = *value;
            continue;
        }
        // A recipe has either a constant or a source, so after the check above source() holds a
        // value.
        const Channel wanted = *layout[k].source();
        // The channel's own map wins; its inverse is used only without it. With AO and roughness
        // maps, the HDRP profile gets red 0, green from AO, blue 255 and alpha from inverted
        // roughness.
        if (has(wanted)) {
            fill = {ChannelFill::How::plane, 0, wanted};
        } else if (wanted == Channel::roughness && has(Channel::smoothness)) {
            fill = {ChannelFill::How::invertedPlane, 0, Channel::smoothness};
        } else if (wanted == Channel::smoothness && has(Channel::roughness)) {
            fill = {ChannelFill::How::invertedPlane, 0, Channel::roughness};
        } else {
            fill.value = defaultByte(wanted);
            continue;
        }
        // Maps that no output channel uses are not added, so an unreadable one among them does not
        // make packing fail.
        if (std::find(toDecode.begin(), toDecode.end(), fill.map) == toDecode.end()) toDecode.push_back(fill.map);
    }

    // On the shared pool, whose budget every item's band loops share: the
    // caller decodes too, and the decoders' own loops add no thread.
    std::vector<std::optional<std::vector<std::uint8_t>>> planes(toDecode.size());
    const int maps = static_cast<int>(toDecode.size());
    forEachPiece(maps, maps, [&](int piece) {
        const auto i = static_cast<std::size_t>(piece);
        // A failed decode is only stored here. Throwing waits until all are done, so the reported
        // file does not depend on which decode ends first.
        planes[i] = loadGrayscale(sources.maps.at(toDecode[i]), width, height);
    });
    const auto planeOf = [&](Channel map) -> const std::optional<std::vector<std::uint8_t>>& {
        // Valid only for a map taken from a non-constant fill, since those were all put in
        // toDecode; another channel would index one past the end.
        return planes[static_cast<std::size_t>(std::find(toDecode.begin(), toDecode.end(), map) - toDecode.begin())];
    };

    // The first unreadable map in R, G, B, A order is the one reported.
    for (const ChannelFill& fill : fills)
        if (fill.how != ChannelFill::How::constant && !planeOf(fill.map)) throw PackingError::cannotRead(sources.maps.at(fill.map));

    std::vector<std::uint8_t> rgba(pixelCount * 4);
    for (std::size_t k = 0; k < 4; ++k) {
        const ChannelFill& fill = fills[k];
        // Starting k bytes in and stepping by 4 reaches one channel of each pixel: for green, k =
        // 1, pixel 2 is written to rgba[9]. Four passes fill the whole buffer.
        std::uint8_t* out = rgba.data() + k;
        if (fill.how == ChannelFill::How::constant) {
            for (std::size_t i = 0; i < pixelCount; ++i) out[4 * i] = fill.value;
            continue;
        }
        // The check above has already thrown for a plane that is none, so it can be dereferenced
        // here.
        const std::uint8_t* in = planeOf(fill.map)->data();
        if (fill.how == ChannelFill::How::plane) {
            for (std::size_t i = 0; i < pixelCount; ++i) out[4 * i] = in[i];
        } else {
            // Turns roughness into smoothness and back: 64 becomes 191 and 255 becomes 0.
            for (std::size_t i = 0; i < pixelCount; ++i) out[4 * i] = static_cast<std::uint8_t>(255 - in[i]);
        }
    }
    return PackedTexture(width, height, std::move(rgba));
}

} // namespace tessary
