// The audiogram's shapes, apart from the generator so that reading settings
// needs none of the video code.
#include "AudioVideoEngine/Video/AudiogramGenerator.h"
#include "Foundation/Support/EnumCases.h"

#include <string>

namespace tessary {

namespace {

// Changes only A to Z and keeps all other bytes, so the result does not depend on the C locale as
// std::tolower would.
std::string lowerASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

std::optional<AudiogramGenerator::AspectRatio> AudiogramGenerator::AspectRatio::fromRawValue(std::string_view rawValue) {
    return caseWithRawValue<AspectRatio>(rawValue);
}

// The whole key must match after lower-casing: "Reel" gives vertical, but " reel" with a space
// gives nullopt. Whatever key() returns is accepted here, so a stored key reads back as the same
// shape.
std::optional<AudiogramGenerator::AspectRatio> AudiogramGenerator::AspectRatio::fromKey(std::string_view key) {
    const std::string word = lowerASCII(key);
    for (const char* name : {"square", "1:1", "1x1"})
        if (word == name) return AspectRatio(square);
    for (const char* name : {"vertical", "9:16", "9x16", "story", "reel"})
        if (word == name) return AspectRatio(vertical);
    for (const char* name : {"wide", "landscape", "16:9", "16x9"})
        if (word == name) return AspectRatio(landscape);
    return std::nullopt;
}

// The pixel sizes in these strings repeat those of dimensions(), so the two must change together.
std::string_view AudiogramGenerator::AspectRatio::rawValue() const {
    switch (value_) {
    case square: return "1:1 (1080x1080)";
    case vertical: return "9:16 (1080x1920)";
    // Landscape leaves the switch for the final return, here and in the methods below. A shape
    // added without its own case would therefore pass for landscape.
    case landscape: break;
    }
    return "16:9 (1920x1080)";
}

std::string_view AudiogramGenerator::AspectRatio::key() const {
    switch (value_) {
    case square: return "square";
    case vertical: return "vertical";
    case landscape: break;
    }
    // The key is "wide", not "landscape", though fromKey() takes both.
    return "wide";
}

std::string_view AudiogramGenerator::AspectRatio::shortName() const {
    switch (value_) {
    case square: return "Square 1:1 (Instagram, X)";
    case vertical: return "Vertical 9:16 (Reels, TikTok, Shorts)";
    case landscape: break;
    }
    return "Wide 16:9 (YouTube)";
}

// Width comes first, then height.
std::pair<int, int> AudiogramGenerator::AspectRatio::dimensions() const {
    switch (value_) {
    case square: return {1080, 1080};
    case vertical: return {1080, 1920};
    case landscape: break;
    }
    return {1920, 1080};
}

} // namespace tessary
