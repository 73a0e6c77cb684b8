/*
 * Finds frames equal in size and pixels to an earlier one. Each frame is hashed by the function
 * passed in and compared in full with the earlier unique frames of the same hash, so a collision
 * costs time but cannot merge different frames. A hasher must give equal frames equal values, or
 * duplicates go unnoticed.
 */
#include "ImageEngine/Texture/Sprites/SpriteDuplicates.h"

#include <functional>
#include <string_view>
#include <unordered_map>

namespace tessary {

std::uint64_t spriteFrameHash(const RGBAImage& image) {
    const std::string_view bytes(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
    // Covers the bytes alone: transparent images of 2 × 8 and 4 × 4 would collide here, which is
    // why the size is mixed in below.
    const std::uint64_t content = std::hash<std::string_view>{}(bytes);
    // splitmix64's finaliser over the size, folded into the content hash.
    std::uint64_t size = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(image.width)) << 32) |
                         static_cast<std::uint32_t>(image.height);
    size += 0x9e3779b97f4a7c15ULL;
    size = (size ^ (size >> 30)) * 0xbf58476d1ce4e5b9ULL;
    size = (size ^ (size >> 27)) * 0x94d049bb133111ebULL;
    size ^= size >> 31;
    return content ^ (size + 0x9e3779b97f4a7c15ULL + (content << 6) + (content >> 2));
}

std::vector<std::optional<std::size_t>> findDuplicateFrames(const std::vector<const RGBAImage*>& frames,
                                                            SpriteFrameHasher hasher) {
    std::vector<std::optional<std::size_t>> duplicateOf(frames.size());
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> uniqueByHash;
    uniqueByHash.reserve(frames.size());
    for (std::size_t index = 0; index < frames.size(); ++index) {
        const RGBAImage& frame = *frames[index];
        std::vector<std::size_t>& candidates = uniqueByHash[hasher(frame)];
        for (std::size_t earlier : candidates) {
            const RGBAImage& other = *frames[earlier];
            if (other.width == frame.width && other.height == frame.height && other.pixels == frame.pixels) {
                duplicateOf[index] = earlier;
                break;
            }
        }
        // Duplicates are not listed, so results point at a first occurrence, not at another
        // duplicate: A, B, A, A gives none, none, 0, 0.
        if (!duplicateOf[index]) candidates.push_back(index);
    }
    return duplicateOf;
}

} // namespace tessary
