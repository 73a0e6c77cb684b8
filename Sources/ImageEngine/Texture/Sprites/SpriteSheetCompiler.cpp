/*
 * Packs animation frames onto sheet pages and records where each frame lies. The overloads taking
 * paths only decode and scale; the packing overload then trims, folds repeats, sorts by longer
 * side, chooses page sizes and places, and finally draws. The phases are linked by vectors indexed
 * by frame position, so a frame keeps its index from preparation to its final record. Parallel
 * pieces write only to their own slot or their own rectangle, while placement runs on the calling
 * thread because each choice depends on the ones before.
 */
#include "ImageEngine/Texture/Sprites/SpriteSheetCompiler.h"

#include "Foundation/Support/ErrorCause.h"
#include "Foundation/Support/System.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "ImageEngine/Texture/Sprites/MaxRectsPacker.h"
#include "ImageEngine/Texture/Sprites/SpriteDuplicates.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace tessary {
namespace fs = std::filesystem;

// ---- Errors ----------------------------------------------------------------

SpriteSheetCompiler::AtlasError::AtlasError(Kind kind, const std::string& message, int limit, std::string name)
    : std::runtime_error(message), kind_(kind), limit_(limit), name_(std::move(name)) {}

// The limit is both written into the message and stored, so a caller can read the number through
// limit() without parsing text.
SpriteSheetCompiler::AtlasError SpriteSheetCompiler::AtlasError::sheetTooLarge(int limit) {
    return AtlasError(Kind::sheetTooLarge,
                      fmt::format("The frames don't fit on a {}x{} sheet. Split the sequence or scale it down.", limit, limit),
                      limit);
}

// The message is formatted in its own statement because the name is moved afterwards; within one
// call the move could come before the formatting reads it.
SpriteSheetCompiler::AtlasError SpriteSheetCompiler::AtlasError::frameTooLarge(std::string name, int limit) {
    const std::string message = fmt::format("{} is larger than the {}x{} sheet limit.", name, limit, limit);
    return AtlasError(Kind::frameTooLarge, message, limit, std::move(name));
}

SpriteSheetCompiler::AtlasError SpriteSheetCompiler::AtlasError::emptyFrameList() {
    return AtlasError(Kind::emptyFrameList, "No animation frames provided for sprite-sheet compilation.");
}

// Raised by the packing overload for an empty vector, so it covers both files that all failed to
// decode and a caller that passed no loaded frames. An empty path list gets emptyFrameList
// instead.
SpriteSheetCompiler::AtlasError SpriteSheetCompiler::AtlasError::failedToLoadFrames() {
    return AtlasError(Kind::failedToLoadFrames, "Failed to decode frame images from provided URLs.");
}

SpriteSheetCompiler::AtlasError SpriteSheetCompiler::AtlasError::failedToCreateContext(std::string_view cause) {
    return AtlasError(Kind::failedToCreateContext, withCause("Unable to create graphics bitmap context for atlas.", cause));
}

SpriteSheetCompiler::AtlasError SpriteSheetCompiler::AtlasError::failedToCreateImage() {
    return AtlasError(Kind::failedToCreateImage, "Failed to render final sprite sheet image.");
}

// The cause is set in mid-sentence and followed by a full stop, so it should start in lower case
// and end without punctuation. The limit is 0 because no sheet size is involved.
SpriteSheetCompiler::AtlasError SpriteSheetCompiler::AtlasError::cannotReadFrame(std::string name, std::string_view cause) {
    const std::string message = fmt::format("Could not read the animation frame {}: {}.", name, cause);
    return AtlasError(Kind::cannotReadFrame, message, 0, std::move(name));
}

// ---- Atlas -----------------------------------------------------------------

int SpriteSheetCompiler::Atlas::frameCount() const {
    // Repeated frames have records of their own and are counted here; subtracting duplicateCount()
    // gives the number of frames actually drawn.
    int count = 0;
    for (const AtlasResult& page : pages) count += static_cast<int>(page.frames.size());
    return count;
}

int SpriteSheetCompiler::Atlas::duplicateCount() const {
    int count = 0;
    for (const AtlasResult& page : pages) count += page.duplicateCount;
    return count;
}

// ---- Packing ---------------------------------------------------------------

namespace {

using Options = SpriteSheetCompiler::Options;

// A frame on its way through the packing. Its position in the vector is its identity: duplicateOf,
// the sort order and the placements all refer to it, so the vector must not be reordered.
struct Prepared {
    std::string name;
    RGBAImage pixels; // scaled and trimmed
    SpriteSize sourceSize;
    SpriteRect trimRect;
    // Must name a frame that is not itself a repeat, since only those receive a placement for the
    // others to share.
    std::optional<std::size_t> duplicateOf;
};

// The rectangle starts inside the extruded border and keeps the unturned width and height, even
// when the frame is stored rotated.
struct Placement {
    int page = 0;
    SpriteRect rect;
    bool rotated = false;
};

// Never more workers than pieces. Zero pieces count as one, so a caller may pass a quotient that
// rounds down to 0.
int workerCount(std::size_t pieces) {
    const auto cores = static_cast<std::size_t>(activeProcessorCount());
    return static_cast<int>(std::min<std::size_t>(cores, std::max<std::size_t>(pieces, 1)));
}

// Records the full size before cropping, because afterwards the pixels no longer tell how large
// the source was.
void trim(Prepared& frame, bool enabled) {
    const SpriteSize size{frame.pixels.width, frame.pixels.height};
    frame.sourceSize = size;
    if (enabled) {
        // Without any bounds the frame is cut to its top-left pixel, so it still has an area to
        // pack and keeps its record in the animation.
        frame.trimRect = frame.pixels.opaqueBounds().value_or(SpriteRect{0, 0, 1, 1});
        if (frame.trimRect != SpriteRect{0, 0, size.width, size.height}) frame.pixels = frame.pixels.cropped(frame.trimRect);
    } else {
        frame.trimRect = {0, 0, size.width, size.height};
    }
}

// Rounds up, leaving exact powers alone: 300 gives 512 and 512 stays 512. Anything below 1 gives
// 1.
std::int64_t powerOfTwoAtLeast(std::int64_t value) {
    std::int64_t side = 1;
    while (side < value) side *= 2;
    return side;
}

// The floating-point root is only a first guess, since a double cannot hold every 64-bit integer;
// the two loops move it to the exact floor. For 99 the result is 9, because 81 <= 99 < 100. The
// value must not be negative.
std::int64_t floorSquareRoot(std::int64_t value) {
    auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(value)));
    while (root > 0 && root * root > value) --root;
    while ((root + 1) * (root + 1) <= value) ++root;
    return root;
}

// Estimates a first page size; the caller enlarges it if the frames don't fit. Four 100x60 frames
// with padding 2 and extrude 1 take 104 * 64 = 6656 pixels each, 26624 together. The root is 163,
// which rounds up to a width of 256, and half of that gives a height of 128.
SpriteSize startSize(const std::vector<std::size_t>& order, const std::vector<Prepared>& frames, int padding,
                     int extrude, int limit, bool rotation) {
    std::int64_t area = 0, needW = 0, needH = 0;
    for (std::size_t index : order) {
        const RGBAImage& pixels = frames[index].pixels;
        // Both factors are widened before multiplying, so the product and the sum are formed in 64
        // bits.
        area += static_cast<std::int64_t>(pixels.width + padding + 2 * extrude) *
                static_cast<std::int64_t>(pixels.height + padding + 2 * extrude);
        // Padding is left out here, as it is in the sizes later passed to the packer, which gets
        // the padding separately.
        needW = std::max<std::int64_t>(needW, pixels.width + 2 * extrude);
        needH = std::max<std::int64_t>(needH, pixels.height + 2 * extrude);
    }
    // With rotation a long frame may lie either way, so the smaller of the two needs is enough for
    // a start; the growth loop makes up for a guess that is too small.
    const std::int64_t smallestWidth = rotation ? std::min(needW, needH) : needW;
    const std::int64_t width = std::min<std::int64_t>(powerOfTwoAtLeast(std::max(floorSquareRoot(area), smallestWidth)), limit);
    std::int64_t height = 0;
    if (!rotation) height = powerOfTwoAtLeast(std::max(width / 2, needH));
    else height = width <= 1 ? 1 : powerOfTwoAtLeast(width / 2);
    // The clamp comes after rounding, so a limit that is no power of two can itself become a side:
    // with 3000, a wanted 4096 turns into 3000.
    height = std::min<std::int64_t>(height, limit);
    return {static_cast<int>(width), static_cast<int>(height)};
}

// Draws a frame with its extruded border: shifted copies first (nearest
// ring last), then the frame itself copied over its own rectangle, so the
// copies fill only the border and never show through the frame's
// transparent pixels.
void drawFrame(RGBAImage& page, const RGBAImage& image, int x, int y, int extrude) {
    static constexpr std::array<std::array<int, 2>, 8> directions{
        {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}}};
    // A copy moves at most `extrude` pixels in any direction and so stays inside the footprint
    // reserved for the frame; drawing frames in parallel depends on that. With extrude 0 only the
    // final copy runs.
    for (int d = 1; d <= extrude; ++d)
        for (const auto& [dx, dy] : directions) page.drawOver(image, x + dx * d, y + dy * d);
    page.copyIn(image, x, y);
}

} // namespace

SpriteSheetCompiler::Atlas SpriteSheetCompiler::compileAtlas(const std::vector<fs::path>& framePaths,
                                                             const Options& options, bool allowMultiplePages) const {
    if (framePaths.empty()) throw AtlasError::emptyFrameList();
    // One slot per path lets the decoders finish in any order while the loop below still collects
    // the frames in animation order.
    std::vector<std::optional<RGBAImage>> decoded(framePaths.size());
    forEachPiece(static_cast<int>(framePaths.size()), workerCount(framePaths.size()), [&](int index) {
        const auto i = static_cast<std::size_t>(index);
        decoded[i] = RGBAImage::load(framePaths[i], options.scale);
    });
    std::vector<LoadedFrame> frames;
    frames.reserve(framePaths.size());
    // Skipping a file closes the gap, so later indexes count loaded frames, not paths. Names drop
    // the folder, so files from different folders can end up with the same name.
    for (std::size_t i = 0; i < framePaths.size(); ++i)
        if (decoded[i]) frames.push_back({framePaths[i].filename().string(), std::move(*decoded[i])});
    return compileAtlas(std::move(frames), options, allowMultiplePages);
}

// Failures are only noted while decoding and raised afterwards in input order, so the error names
// the first bad path in the list and not whichever worker failed first.
std::vector<SpriteSheetCompiler::LoadedFrame> SpriteSheetCompiler::loadFrames(const std::vector<fs::path>& framePaths,
                                                                              double scale) {
    std::vector<std::optional<RGBAImage>> decoded(framePaths.size());
    std::vector<std::string> reasons(framePaths.size());
    forEachPiece(static_cast<int>(framePaths.size()), workerCount(framePaths.size()), [&](int index) {
        const auto i = static_cast<std::size_t>(index);
        // The decoder's reason goes into the error below; running out of
        // memory while scaling is no unreadable frame and ends the call.
        try {
            decoded[i] = RGBAImage::read(framePaths[i], scale);
        } catch (const ImageDecodeError& error) {
            reasons[i] = error.reason();
        } catch (const ImagePipelineError& error) {
            reasons[i] = error.what();
        }
    });
    std::vector<LoadedFrame> frames;
    frames.reserve(framePaths.size());
    for (std::size_t i = 0; i < framePaths.size(); ++i) {
        if (!decoded[i]) {
            std::error_code error;
            // The file is examined only after decoding failed, to find a plainer cause than the
            // decoder's. The order of the tests below matters: a missing file leaves the size at 0
            // and would otherwise be called empty, and a failed size query returns a huge value,
            // so the error is tested before the size.
            const bool exists = fs::is_regular_file(framePaths[i], error);
            const auto size = exists ? fs::file_size(framePaths[i], error) : 0;
            const std::string cause = !exists ? "it no longer exists"
                                      : error ? "it cannot be opened"
                                      : size == 0 ? "it is empty"
                                      : reasons[i].empty() ? "it is not a readable image"
                                                           : fmt::format("it is not a readable image ({})", reasons[i]);
            throw AtlasError::cannotReadFrame(framePaths[i].filename().string(), cause);
        }
        frames.push_back({framePaths[i].filename().string(), std::move(*decoded[i])});
    }
    return frames;
}

SpriteSheetCompiler::AtlasResult SpriteSheetCompiler::compile(const std::vector<fs::path>& framePaths,
                                                              const Options& options) const {
    // With further pages forbidden, the call either puts everything on one page or throws, so
    // front() exists.
    Atlas atlas = compileAtlas(framePaths, options, false);
    return std::move(atlas.pages.front());
}

// Takes the frames by value so that their pixels can be moved through the preparation instead of
// copied; a caller that is done with them should move them in.
SpriteSheetCompiler::Atlas SpriteSheetCompiler::compileAtlas(std::vector<LoadedFrame> loaded, const Options& options,
                                                             bool allowMultiplePages) const {
    if (loaded.empty()) throw AtlasError::failedToLoadFrames();
    // Negative borders mean none.
    const int e = std::max(0, options.extrude);
    const int p = std::max(0, options.padding);
    const int limit = options.maxSheetSize;
    const bool rotation = options.allowRotation;

    std::vector<Prepared> frames(loaded.size());
    forEachPiece(static_cast<int>(loaded.size()), workerCount(loaded.size()), [&](int index) {
        const auto i = static_cast<std::size_t>(index);
        frames[i].name = std::move(loaded[i].name);
        frames[i].pixels = std::move(loaded[i].pixels);
        trim(frames[i], options.trim);
    });
    {
        // These pointers reach into `frames`, which must not grow or shrink while they are in use.
        std::vector<const RGBAImage*> pixels;
        pixels.reserve(frames.size());
        for (const Prepared& frame : frames) pixels.push_back(&frame.pixels);
        // Comparing after trimming folds more: the same 20x20 figure at (5,5) in one frame and at
        // (9,5) in another is stored once, and each frame keeps its own trim rectangle to restore
        // the offset.
        const auto duplicateOf = findDuplicateFrames(pixels);
        for (std::size_t i = 0; i < frames.size(); ++i) frames[i].duplicateOf = duplicateOf[i];
    }

    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (!frames[i].duplicateOf) order.push_back(i);
    // Large frames go first, while there is still unbroken space. The sort is stable, so equal
    // sides stay in animation order: 40x10, 30x30 and 12x40 are placed as first, third, second.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::max(frames[a].pixels.width, frames[a].pixels.height) > std::max(frames[b].pixels.width, frames[b].pixels.height);
    });
    for (std::size_t index : order) {
        const RGBAImage& pixels = frames[index].pixels;
        // Checked before any packing, so that a frame no page could hold is reported by name
        // instead of as a full sheet. Because of the sort, the frame named is the one with the
        // longest side.
        if (static_cast<std::int64_t>(pixels.width) + 2 * e > limit || static_cast<std::int64_t>(pixels.height) + 2 * e > limit)
            throw AtlasError::frameTooLarge(frames[index].name, limit);
    }

    // Pages: each starts from an estimate of the area still to place and
    // doubles its shorter side until everything fits or the limit is reached.
    std::vector<std::optional<Placement>> placements(frames.size());
    std::vector<SpriteSize> pageSizes;
    std::vector<std::size_t> remaining = std::move(order);
    while (!remaining.empty()) {
        // Later pages are estimated from the leftovers alone, so the last page can be smaller than
        // the ones before.
        SpriteSize size = startSize(remaining, frames, p, e, limit, rotation);
        const int page = static_cast<int>(pageSizes.size());
        for (;;) {
            // Every attempt starts with an empty packer and empty lists, since positions found on
            // a smaller page don't carry over to a larger one.
            MaxRectsPacker packer(size.width, size.height, p);
            std::vector<std::pair<std::size_t, Placement>> placed;
            std::vector<std::size_t> unplaced;
            for (std::size_t index : remaining) {
                const int w = frames[index].pixels.width, h = frames[index].pixels.height;
                const auto spot = packer.find(w + 2 * e, h + 2 * e, rotation);
                if (!spot) {
                    // The search goes on after a miss, because a smaller frame further down the
                    // list may still fit in a gap; this fills a page at the limit before the next
                    // one is opened.
                    unplaced.push_back(index);
                    continue;
                }
                packer.place(*spot, w + 2 * e, h + 2 * e);
                // The packer's spot includes the border, so the frame itself starts `e` pixels
                // further right and down.
                placed.push_back({index, Placement{page, {spot->x + e, spot->y + e, w, h}, spot->rotated}});
            }
            const bool finished = unplaced.empty();
            if (!finished && (size.width < limit || size.height < limit)) {
                // Equal sides widen first: 256x128 grows to 256x256, then to 512x256. As neither
                // side exceeds the limit, the side chosen here is always below it, so each retry
                // enlarges the page and the loop ends.
                if (size.height < size.width) size.height = static_cast<int>(std::min<std::int64_t>(2LL * size.height, limit));
                else size.width = static_cast<int>(std::min<std::int64_t>(2LL * size.width, limit));
                continue;
            }
            // A page that took nothing would leave the same frames for the next one, and the outer
            // loop would never finish.
            if (!finished && (!allowMultiplePages || placed.empty())) throw AtlasError::sheetTooLarge(limit);
            // Only an accepted attempt reaches the shared placements, so nothing from a discarded
            // page size remains.
            for (const auto& [index, placement] : placed) placements[index] = placement;
            pageSizes.push_back(size);
            remaining = std::move(unplaced);
            break;
        }
    }

    Atlas atlas;
    atlas.pages.reserve(pageSizes.size());
    for (std::size_t page = 0; page < pageSizes.size(); ++page) {
        AtlasResult result;
        result.sheetWidth = pageSizes[page].width;
        result.sheetHeight = pageSizes[page].height;
        try {
            result.image = RGBAImage(result.sheetWidth, result.sheetHeight);
        } catch (const std::bad_alloc&) {
            // The allocation can fail in two ways, with no memory left or with a size beyond what
            // a container may hold; callers see both as the same error.
            throw AtlasError::failedToCreateContext("out of memory");
        } catch (const std::length_error&) {
            throw AtlasError::failedToCreateContext("out of memory");
        }

        // Footprints never overlap, so frames are drawn side by side at once.
        std::vector<std::size_t> drawn;
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (!frames[i].duplicateOf && placements[i] && placements[i]->page == static_cast<int>(page)) drawn.push_back(i);
        // About eight frames per worker, so that small pages don't start threads for little work:
        // 7 frames use one worker, 40 use at most five.
        forEachPiece(static_cast<int>(drawn.size()), workerCount(drawn.size() / 8), [&](int piece) {
            const std::size_t index = drawn[static_cast<std::size_t>(piece)];
            const Placement& placement = *placements[index];
            if (placement.rotated) {
                // The turned image has width and height swapped but starts at the same top-left
                // corner, so the position needs no correction.
                drawFrame(result.image, frames[index].pixels.rotatedClockwise(), placement.rect.x, placement.rect.y, e);
            } else {
                drawFrame(result.image, frames[index].pixels, placement.rect.x, placement.rect.y, e);
            }
        });

        for (const Prepared& frame : frames) {
            // A repeat looks up the placement of the frame it repeats and so is listed on that
            // frame's page. For the others the index is the distance from the start of the vector,
            // which is why the loop must go by reference. The lookup cannot be empty, because
            // packing ends only when every frame that is no repeat has a place.
            const Placement& placement = *placements[frame.duplicateOf.value_or(static_cast<std::size_t>(&frame - frames.data()))];
            if (placement.page != static_cast<int>(page)) continue;
            Frame record;
            record.name = frame.name;
            record.frame = placement.rect;
            record.rotated = placement.rotated;
            // The kept rectangle lies within the source, so equal sizes mean that nothing was cut
            // and the position need not be compared.
            record.trimmed = frame.trimRect.width != frame.sourceSize.width || frame.trimRect.height != frame.sourceSize.height;
            record.spriteSourceSize = frame.trimRect;
            record.sourceSize = frame.sourceSize;
            record.isDuplicate = frame.duplicateOf.has_value();
            if (record.isDuplicate) ++result.duplicateCount;
            result.frames.push_back(std::move(record));
        }
        atlas.pages.push_back(std::move(result));
    }
    return atlas;
}

} // namespace tessary
