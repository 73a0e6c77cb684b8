#pragma once

// Folding of repeated sprite frames. Used by SpriteSheetCompiler; visible for
// its tests.

#include "ImageEngine/Texture/Sprites/RGBAImage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessary {

// Width, height and pixel bytes in one well-mixed 64-bit value (not stable
// between runs or builds; never stored).
std::uint64_t spriteFrameHash(const RGBAImage& image);

using SpriteFrameHasher = std::uint64_t (*)(const RGBAImage&);

// For every frame, the index of the first earlier frame it repeats, or none.
// The hash only finds candidates: a frame repeats another when their sizes
// and all their bytes are equal, so a hash collision never swaps a sprite.
std::vector<std::optional<std::size_t>> findDuplicateFrames(const std::vector<const RGBAImage*>& frames,
                                                            SpriteFrameHasher hasher = spriteFrameHash);

} // namespace tessary
