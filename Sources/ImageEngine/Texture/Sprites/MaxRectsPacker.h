#pragma once

// The free-space bookkeeping of one sprite-sheet page: MaxRects with best
// short side fit. Used by SpriteSheetCompiler; visible for its tests.

#include "ImageEngine/Texture/Sprites/RGBAImage.h"

#include <optional>
#include <vector>

namespace tessary {

class MaxRectsPacker {
public:
    MaxRectsPacker(int width, int height, int padding);

    struct Placement {
        int x = 0;
        int y = 0;
        bool rotated = false;
    };

    // Where a footprint of width × height goes: the free rectangle leaving
    // the smallest short side, then the smallest long side, then the first
    // met (unrotated before rotated); none when nothing fits. With
    // tryRotated the turned footprint (height × width) is tried as well.
    std::optional<Placement> find(int width, int height, bool tryRotated) const;
    // Places a footprint found by find(): the rectangle it uses, grown by
    // the padding to the right and below and cut at the page, leaves the
    // free list.
    void place(const Placement& placement, int width, int height);
    // Removes a used rectangle from the free list: every free rectangle it
    // overlaps is replaced by the parts left, right, above and below it, and
    // rectangles inside others are pruned (of equal ones the first stays).
    void split(const SpriteRect& used);

    const std::vector<SpriteRect>& freeRectangles() const { return free_; }

private:
    SpriteRect page_;
    int padding_;
    std::vector<SpriteRect> free_;
};

} // namespace tessary
