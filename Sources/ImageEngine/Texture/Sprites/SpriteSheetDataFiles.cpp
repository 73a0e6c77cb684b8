// The data files written beside sprite-sheet pages.
//
// Names come from file names, which on Linux may hold any byte but "/" and
// NUL. The JSON writer escapes them itself and the property-list writer
// escapes XML; the Godot and Unity texts are assembled by hand, so every name
// pasted into them goes through a quoting function of that format, and
// control characters (line breaks above all) are replaced first: a name can
// never end its string and start a key, section or resource of its own.

#include "ImageEngine/Texture/Sprites/SpriteSheetCompiler.h"

#include "Foundation/Support/Utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <plist/plist.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

namespace tessary {

// ---- Text helpers ----------------------------------------------------------

namespace {

using Json = nlohmann::json; // keys kept sorted, as the readers' tools write them

// C0, DEL, C1 and the Unicode line and paragraph separators: characters
// that break lines or are invisible in every format written here.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// Well-formed UTF-8 (ill-formed bytes become U+FFFD) with control characters
// replaced by "_".
std::string cleanName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto sequence = utf8::sequenceAt(name, i);
        i += sequence ? sequence->length : 1; // each ill-formed byte on its own
        if (!sequence) utf8::append(out, 0xFFFD);
        else if (isControl(sequence->codePoint)) out += '_';
        else utf8::append(out, sequence->codePoint);
    }
    return out;
}

// A Godot string literal's contents (between its quotes).
std::string godotString(std::string_view text) {
    std::string out;
    for (char c : cleanName(text)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A YAML scalar that reads back as exactly the (cleaned) name: plain when
// it is an ordinary identifier, double-quoted otherwise.
std::string yamlScalar(std::string_view text) {
    const std::string name = cleanName(text);
    bool plain = !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z') || name[0] == '_');
    for (char c : name) {
        const bool ordinary = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                              c == '-' || c == '.';
        if (!ordinary) plain = false;
    }
    if (plain) {
        // Words a YAML reader would take for a boolean or null.
        std::string lower;
        for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        static constexpr std::array<std::string_view, 11> reserved{"null", "true", "false", "yes", "no", "on",
                                                                   "off", "y", "n", "nan", "inf"};
        for (std::string_view word : reserved)
            if (lower == word) plain = false;
    }
    if (plain) return name;
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A Cocos offset: whole values without a decimal point, others with two
// decimals.
std::string plistNumber(double value) {
    if (value == std::round(value)) return fmt::format("{}", static_cast<long long>(value));
    return fmt::format("{:.2f}", value);
}

// The shortest text that reads back as the value, with a fractional part
// when it would otherwise look like an integer (12 → "12.0").
std::string godotFloat(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

Json rectObject(const SpriteRect& rect) {
    Json object = Json::object();
    object["x"] = rect.x;
    object["y"] = rect.y;
    object["w"] = rect.width;
    object["h"] = rect.height;
    return object;
}

Json frameEntry(const SpriteSheetCompiler::Frame& frame) {
    Json entry = Json::object();
    entry["frame"] = rectObject(frame.frame);
    entry["rotated"] = frame.rotated;
    entry["trimmed"] = frame.trimmed;
    entry["spriteSourceSize"] = rectObject(frame.spriteSourceSize);
    entry["sourceSize"] = Json{{"w", frame.sourceSize.width}, {"h", frame.sourceSize.height}};
    return entry;
}

Json metaObject(const SpriteSheetCompiler::AtlasResult& page, std::string_view imageName,
                const std::vector<std::string>& relatedPacks) {
    Json meta = Json::object();
    meta["app"] = "Tessary";
    meta["version"] = "1.0";
    meta["image"] = std::string(imageName);
    meta["format"] = "RGBA8888";
    meta["size"] = Json{{"w", page.sheetWidth}, {"h", page.sheetHeight}};
    meta["scale"] = "1";
    if (!relatedPacks.empty()) meta["related_multi_packs"] = relatedPacks;
    return meta;
}

std::string serialize(const Json& document) {
    // Ill-formed UTF-8 in a name becomes U+FFFD rather than failing the file.
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

// ---- Property lists --------------------------------------------------------

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistDeleter>;

PlistNode plistString(std::string_view text) { return PlistNode(plist_new_string(cleanName(text).c_str())); }

// Hands the node over to the dictionary, which then owns it.
void setItem(plist_t dictionary, const char* key, PlistNode value) {
    if (!value) throw std::bad_alloc();
    plist_dict_set_item(dictionary, key, value.release());
}

} // namespace

// ---- Writers ---------------------------------------------------------------

std::string SpriteSheetCompiler::AtlasResult::jsonHash(std::string_view imageName, const std::optional<std::string>& animationName,
                                                       const std::vector<std::string>& relatedPacks) const {
    Json document = Json::object();
    Json framesObject = Json::object();
    for (const Frame& frame : frames) framesObject[frame.name] = frameEntry(frame);
    document["frames"] = std::move(framesObject);
    document["meta"] = metaObject(*this, imageName, relatedPacks);
    if (animationName) {
        Json names = Json::array();
        for (const Frame& frame : frames) names.push_back(frame.name);
        document["animations"] = Json{{*animationName, std::move(names)}};
    }
    return serialize(document);
}

std::string SpriteSheetCompiler::AtlasResult::jsonArray(std::string_view imageName, const std::vector<std::string>& relatedPacks) const {
    Json list = Json::array();
    for (const Frame& frame : frames) {
        Json entry = frameEntry(frame);
        entry["filename"] = frame.name;
        list.push_back(std::move(entry));
    }
    Json document = Json::object();
    document["frames"] = std::move(list);
    document["meta"] = metaObject(*this, imageName, relatedPacks);
    return serialize(document);
}

std::string SpriteSheetCompiler::AtlasResult::cocosPlist(std::string_view imageName) const {
    // Later frames of the same name replace earlier ones; keys in byte order
    // so the same sheet always gives the same file.
    std::map<std::string, const Frame*> byName;
    for (const Frame& frame : frames) byName[cleanName(frame.name)] = &frame;

    PlistNode root(plist_new_dict());
    PlistNode framesDict(plist_new_dict());
    if (!root || !framesDict) throw std::bad_alloc();
    for (const auto& [name, frame] : byName) {
        PlistNode entry(plist_new_dict());
        if (!entry) throw std::bad_alloc();
        const SpriteRect& source = frame->spriteSourceSize;
        const double offsetX = (source.x + source.width * 0.5) - frame->sourceSize.width * 0.5;
        const double offsetY = frame->sourceSize.height * 0.5 - (source.y + source.height * 0.5);
        setItem(entry.get(), "aliases", PlistNode(plist_new_array()));
        setItem(entry.get(), "spriteOffset", plistString(fmt::format("{{{},{}}}", plistNumber(offsetX), plistNumber(offsetY))));
        setItem(entry.get(), "spriteSize", plistString(fmt::format("{{{},{}}}", frame->frame.width, frame->frame.height)));
        setItem(entry.get(), "spriteSourceSize",
                plistString(fmt::format("{{{},{}}}", frame->sourceSize.width, frame->sourceSize.height)));
        setItem(entry.get(), "textureRect",
                plistString(fmt::format("{{{{{},{}}},{{{},{}}}}}", frame->frame.x, frame->frame.y, frame->frame.width,
                                        frame->frame.height)));
        setItem(entry.get(), "textureRotated", PlistNode(plist_new_bool(frame->rotated ? 1 : 0)));
        setItem(framesDict.get(), name.c_str(), std::move(entry));
    }
    setItem(root.get(), "frames", std::move(framesDict));

    PlistNode metadata(plist_new_dict());
    if (!metadata) throw std::bad_alloc();
    setItem(metadata.get(), "format", PlistNode(plist_new_uint(3)));
    setItem(metadata.get(), "pixelFormat", plistString("RGBA8888"));
    setItem(metadata.get(), "premultiplyAlpha", PlistNode(plist_new_bool(0)));
    setItem(metadata.get(), "realTextureFileName", plistString(imageName));
    setItem(metadata.get(), "size", plistString(fmt::format("{{{},{}}}", sheetWidth, sheetHeight)));
    setItem(metadata.get(), "textureFileName", plistString(imageName));
    setItem(root.get(), "metadata", std::move(metadata));

    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) throw std::runtime_error("The property list could not be written.");
    const std::unique_ptr<char, void (*)(char*)> owned(xml, plist_to_xml_free);
    return std::string(xml, length);
}

std::string SpriteSheetCompiler::AtlasResult::unityMeta(std::string_view imageName, int pixelsPerUnit,
                                                       std::optional<std::string_view> guidSource) const {
    const std::string_view hashed = guidSource.value_or(imageName);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    if (EVP_Digest(hashed.data(), hashed.size(), digest.data(), &digestLength, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available.");
    std::string guid;
    for (std::size_t i = 0; i < 16; ++i) guid += fmt::format("{:02x}", digest[i]);

    std::string text = fmt::format(
        "fileFormatVersion: 2\nguid: {}\nTextureImporter:\n  serializedVersion: 11\n  mipmaps:\n    enableMipMap: 0\n"
        "  textureType: 8\n  spriteMode: 2\n  spritePixelsToUnits: {}\n  alphaIsTransparency: 1\n  filterMode: 1\n"
        "  spriteSheet:\n    serializedVersion: 2\n    sprites:\n",
        guid, pixelsPerUnit);
    for (const Frame& frame : frames) {
        std::string_view name = frame.name;
        if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
        const SpriteRect& source = frame.spriteSourceSize;
        const double pivotX = (frame.sourceSize.width * 0.5 - source.x) / std::max(1, frame.frame.width);
        const double pivotY = (frame.sourceSize.height * 0.5 - (frame.sourceSize.height - source.maxY())) /
                              std::max(1, frame.frame.height);
        text += fmt::format(
            "    - serializedVersion: 2\n      name: {}\n      rect:\n        serializedVersion: 2\n        x: {}\n"
            "        y: {}\n        width: {}\n        height: {}\n      alignment: 9\n      pivot: {{x: {:.4f}, y: {:.4f}}}\n"
            "      border: {{x: 0, y: 0, z: 0, w: 0}}\n",
            yamlScalar(name), frame.frame.x, sheetHeight - frame.frame.maxY(), frame.frame.width, frame.frame.height, pivotX,
            pivotY);
    }
    return text;
}

std::string SpriteSheetCompiler::Atlas::godotSpriteFrames(const std::vector<std::string>& imageNames,
                                                          std::string_view animationName,
                                                          const std::vector<std::string>& order, double fps) const {
    std::map<std::string_view, std::pair<std::size_t, const Frame*>> byName;
    for (std::size_t page = 0; page < pages.size(); ++page)
        for (const Frame& frame : pages[page].frames) byName[frame.name] = {page, &frame};
    std::vector<std::pair<std::size_t, const Frame*>> items;
    for (const std::string& name : order)
        if (const auto found = byName.find(name); found != byName.end()) items.push_back(found->second);

    std::string text = fmt::format("[gd_resource type=\"SpriteFrames\" load_steps={} format=3]\n\n",
                                   imageNames.size() + items.size() + 1);
    for (std::size_t i = 0; i < imageNames.size(); ++i)
        text += fmt::format("[ext_resource type=\"Texture2D\" path=\"{}\" id=\"{}\"]\n", godotString(imageNames[i]), i + 1);
    text += "\n";
    for (std::size_t k = 0; k < items.size(); ++k) {
        const auto& [page, frame] = items[k];
        text += fmt::format("[sub_resource type=\"AtlasTexture\" id=\"AtlasTexture_{}\"]\n", k);
        text += fmt::format("atlas = ExtResource(\"{}\")\n", page + 1);
        text += fmt::format("region = Rect2({}, {}, {}, {})\n", frame->frame.x, frame->frame.y, frame->frame.width,
                            frame->frame.height);
        if (frame->trimmed)
            text += fmt::format("margin = Rect2({}, {}, {}, {})\n", frame->spriteSourceSize.x, frame->spriteSourceSize.y,
                                frame->sourceSize.width - frame->frame.width, frame->sourceSize.height - frame->frame.height);
        text += "\n";
    }
    text += "[resource]\nanimations = [{\n\"frames\": [";
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) text += ", ";
        text += fmt::format("{{\n\"duration\": 1.0,\n\"texture\": SubResource(\"AtlasTexture_{}\")\n}}", k);
    }
    text += fmt::format("],\n\"loop\": true,\n\"name\": &\"{}\",\n\"speed\": {}\n}}]\n", godotString(animationName),
                        godotFloat(fps));
    return text;
}

} // namespace tessary
