/*
 * Tracks the free area of one page as a list of rectangles that may overlap, and carves placed
 * footprints out of it. A caller asks find() for a spot, which changes nothing, then passes that
 * result with the same unturned width and height to place(), which swaps the sides itself and
 * hands the padded rectangle to split(). split() rewrites the list so that no rectangle lies
 * inside another, a state its next run relies on.
 */
#include "ImageEngine/Texture/Sprites/MaxRectsPacker.h"

#include <algorithm>
#include <limits>

namespace tessary {

// free_ is built from page_, so page_ has to stay declared before it.
MaxRectsPacker::MaxRectsPacker(int width, int height, int padding)
    : page_{0, 0, width, height}, padding_(padding), free_{page_} {}

std::optional<MaxRectsPacker::Placement> MaxRectsPacker::find(int width, int height, bool tryRotated) const {
    std::optional<Placement> best;
    long long bestShort = std::numeric_limits<long long>::max();
    long long bestLong = std::numeric_limits<long long>::max();
    const int orientations = tryRotated && width != height ? 2 : 1;
    for (const SpriteRect& space : free_) {
        for (int turn = 0; turn < orientations; ++turn) {
            const int w = turn == 0 ? width : height;
            const int h = turn == 0 ? height : width;
            // Padding is not counted, so a 64 wide footprint still fits a 64 wide page; place()
            // cuts the padding off at the edge.
            if (space.width < w || space.height < h) continue;
            const long long dw = space.width - w, dh = space.height - h;
            const long long shortSide = std::min(dw, dh), longSide = std::max(dw, dh);
            // For a 50 × 40 footprint, a 100 × 50 space leaves 10 and 50, a 60 × 60 space 10 and
            // 20, so the second wins.
            if (shortSide < bestShort || (shortSide == bestShort && longSide < bestLong)) {
                bestShort = shortSide;
                bestLong = longSide;
                best = Placement{space.x, space.y, turn == 1};
            }
        }
    }
    return best;
}

void MaxRectsPacker::place(const Placement& placement, int width, int height) {
    const int w = placement.rotated ? height : width;
    const int h = placement.rotated ? width : height;
    split(SpriteRect{placement.x, placement.y, w + padding_, h + padding_}.intersection(page_));
}

void MaxRectsPacker::split(const SpriteRect& used) {
    std::vector<SpriteRect> next;
    std::vector<bool> fresh; // made by this split; only these can contain or be contained
    next.reserve(free_.size() + 8);
    fresh.reserve(free_.size() + 8);
    bool anyFresh = false;
    for (const SpriteRect& space : free_) {
        if (!space.intersects(used)) {
            next.push_back(space);
            fresh.push_back(false);
            continue;
        }
        auto add = [&](SpriteRect piece) {
            next.push_back(piece);
            fresh.push_back(true);
            anyFresh = true;
        };
        // The pieces overlap on purpose, side pieces keeping the full height and the others the
        // full width: 40 × 30 used at the corner of 100 × 100 leaves 60 × 100 and 100 × 70.
        if (used.x > space.x) add({space.x, space.y, used.x - space.x, space.height});
        if (used.maxX() < space.maxX()) add({used.maxX(), space.y, space.maxX() - used.maxX(), space.height});
        if (used.y > space.y) add({space.x, space.y, space.width, used.y - space.y});
        if (used.maxY() < space.maxY()) add({space.x, used.maxY(), space.width, space.maxY() - used.maxY()});
    }
    if (!anyFresh) {
        free_ = std::move(next);
        return;
    }
    // The old list had no rectangle inside another, so every containment
    // involves a new piece.
    std::vector<SpriteRect> kept;
    kept.reserve(next.size());
    const std::size_t count = next.size();
    for (std::size_t i = 0; i < count; ++i) {
        bool dropped = false;
        for (std::size_t j = 0; j < count && !dropped; ++j) {
            if (j == i || (!fresh[i] && !fresh[j])) continue;
            // Without the index test two equal rectangles would drop each other and their space
            // would be lost.
            if (next[j].contains(next[i]) && (j < i || next[j] != next[i])) dropped = true;
        }
        if (!dropped) kept.push_back(next[i]);
    }
    free_ = std::move(kept);
}

} // namespace tessary
