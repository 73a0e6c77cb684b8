#pragma once

// Exposure brackets: finding the frames of a photo's bracket in its folder,
// measuring the camera shift between two frames, and fusing a bracket into one
// well-exposed photo. MergeGate lets one fusion run at a time in the process.

#include "Foundation/Support/Dates.h"
#include "ImageEngine/Core/Image.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessary {

class BracketMerger {
public:
    // What one frame's metadata says.
    struct Shot {
        std::filesystem::path url;
        // Exif capture date and time (read in the local time zone) plus its
        // sub-second part; none when missing or unreadable.
        std::optional<Date> time;
        // Stops, normalised to ISO 100: log2(N² / t) − log2(ISO / 100); none
        // when the exposure time is missing or not positive.
        std::optional<double> exposureValue;
        double exposureTime = 0; // seconds; 0 when missing
        int width = 0;           // stored pixel sides of the file's first image
        int height = 0;

        friend bool operator==(const Shot&, const Shot&) = default;
    };

    // A whole-pixel move: tx to the right, ty down (rows count from the top).
    struct Translation {
        int tx = 0;
        int ty = 0;

        friend bool operator==(const Translation&, const Translation&) = default;
    };

    // How a fusion laid one frame on the first.
    struct FrameAlignment {
        // The move applied ({0, 0} for the first frame and for a frame
        // already in place); none when the frame could not be aligned.
        std::optional<Translation> shift;
        std::string reason; // why not, when not aligned

        friend bool operator==(const FrameAlignment&, const FrameAlignment&) = default;
    };

    class MergeError : public std::runtime_error {
    public:
        enum class Code { noImages, tooSmall, sizeMismatch, renderFailed };

        explicit MergeError(Code code);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    // --- Brackets ---------------------------------------------------------

    // The bracket holding `photo`, in capture order, found among the files of
    // its folder whose lower-cased extension (without the dot) is in
    // `extensions`; or `photo` alone when it belongs to no bracket. Never
    // fails: an unreadable folder is an empty one. A folder's grouping is
    // cached for the life of the process and reused while none of its photos
    // is added, removed, renamed or modified. Safe from any number of threads.
    static std::vector<std::filesystem::path> brackets(const std::filesystem::path& photo,
                                                       const std::set<std::string>& extensions);
    // brackets for every photo, with one listing per folder however many
    // photos it holds: the same results, in the photos' order.
    static std::vector<std::vector<std::filesystem::path>> brackets(const std::vector<std::filesystem::path>& photos,
                                                                    const std::set<std::string>& extensions);

    // The frame's metadata; none when the file is no image or lacks pixel
    // sizes. Reads only the file's metadata, never its pixels. Running out
    // of memory throws std::bad_alloc (and so do brackets()).
    static std::optional<Shot> shot(const std::filesystem::path& url);

    // Brackets among the shots: shots with a capture time and an exposure
    // value, in capture order, split where an exposure repeats (within 0.3
    // EV), the gap exceeds the previous exposure time plus 3 s, the size
    // changes or 9 frames are reached; a run becomes a bracket when it has at
    // least 2 frames spanning at least 0.9 EV.
    static std::vector<std::vector<std::filesystem::path>> group(std::vector<Shot> shots);

    // How far to move `image` so that it lies on `reference`, rounded to
    // whole pixels; none when no usable shift was found, when it is under
    // half a pixel both ways, or when it exceeds 3% of the reference's
    // longer side either way. Images of different sizes are compared over
    // their common area from the top-left corner. Exposure does not matter:
    // frames several stops apart are compared where neither is clipped or
    // near black, whichever of them is the brighter.
    static std::optional<Translation> alignment(const Image& image, const Image& reference);

    // Each frame's move onto the first, as fuse() applies it (one entry per
    // frame; the first's is {0, 0}). Frames several stops apart share little
    // that both show, so frames are taken outward in mean brightness from
    // the best-exposed one (bestExposedFrame(); from the first when the first
    // cannot be placed that way), each measured against the placed frame
    // nearest it in brightness, or failing that the next nearest, and the
    // moves (before rounding) are added up along that chain and rounded
    // once. A frame no placed frame matches is refused with the reason its
    // nearest gave; so is one whose summed move exceeds 3% of the first's
    // longer side.
    static std::vector<FrameAlignment> align(std::span<const Image> frames);

    // --- Fusion -----------------------------------------------------------

    // A bracket's frames decoded by load(i) for i in 0 … count − 1, several
    // at once on the shared pool (decoding a frame is a single thread's
    // work), returned in that order. When loads throw, the exception of the
    // lowest failing index is passed on, once every load has ended.
    static std::vector<Image> loadFrames(std::size_t count, const std::function<Image(std::size_t)>& load);

    // Fuses the frames (all the same size, each side at least 16) into one
    // photo: 8-bit sRGB RGB, no alpha, carrying the first frame's colour
    // profile and no metadata. With `align`, every frame after the first is
    // first moved onto the first (edges extended) as align() measures it; the
    // first never moves. A frame whose shift cannot be measured is used as
    // it is. `alignments`, when given, receives one entry per frame.
    // Frames with alpha are read for their colour alone; float frames are
    // clamped to 0…1 and rounded to bytes. Throws MergeError.
    //
    // Each pixel's weights are normalised over the frames before their
    // pyramids are built, so the frames are read twice (weighed, then
    // blended) and each shift is measured once. The pyramids are guided by
    // the frames' averaged mean plane, whose own levels are reduced guided by
    // themselves: the weights are reduced, and the frames' bands and the
    // blend's collapse expanded, with reduce's and expand's taps further
    // weighted by how alike that guide is at both ends, so neither a frame's
    // share nor its low frequencies spread across strong edges (no glow in a
    // flat sky beside dark foliage or a narrow dark tree). Full-size levels
    // are worked a row at a time and never stored as planes. The arithmetic
    // is single-precision float in a fixed order; rows are spread over the
    // processors without changing a single bit of the result.
    Image fuse(std::span<const Image> frames, bool align, std::vector<FrameAlignment>* alignments = nullptr) const;

    // The frame with the most pixels neither clipped nor near black; the
    // earliest of equals. 0 for an empty list.
    static std::size_t bestExposedFrame(std::span<const Image> frames);

    // Pyramid levels for a frame: ⌊log2(min side)⌋ − 2, kept within 1…10.
    static int pyramidLevelCount(int width, int height);

    // A width × height plane (row-major floats) blurred with the 1 4 6 4 1
    // kernel (edges repeated) and halved: ((width + 1) / 2) × ((height + 1) / 2).
    // Throws std::invalid_argument when the plane does not hold width × height
    // values or a side is below 1.
    static std::vector<float> reduce(std::span<const float> plane, int width, int height);

    // A width × height plane interpolated up to targetWidth × targetHeight with
    // the matching kernel. Each target side must be at least 1 and at most
    // twice the plane's; otherwise std::invalid_argument.
    static std::vector<float> expand(std::span<const float> plane, int width, int height, int targetWidth,
                                     int targetHeight);
};

// Lets one exposure fusion run at a time in the whole process. A caller
// waiting for its turn holds up only its own thread.
class MergeGate {
public:
    static MergeGate& shared();

    MergeGate(const MergeGate&) = delete;
    MergeGate& operator=(const MergeGate&) = delete;

    // Runs `body` once no other body is running and returns its value; an
    // exception from the body is passed on unchanged.
    template <class Body> std::invoke_result_t<Body&> run(Body&& body) {
        std::lock_guard lock(turn_);
        return body();
    }

private:
    MergeGate() = default;
    std::mutex turn_;
};

} // namespace tessary
