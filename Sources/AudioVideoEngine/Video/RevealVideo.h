#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "ImageEngine/Core/Image.h"

typedef struct _cairo cairo_t;

namespace tessary {

// Short silent H.264 MPEG-4 clips from drawn frames: a general frame-by-frame
// writer and the before/after wipe. Stateless; safe from any thread.
class RevealVideo {
public:
    RevealVideo() = delete;

    // what() is "Could not write the video clip."; reason() keeps the
    // encoder's own text for logs.
    class RevealError : public std::runtime_error {
    public:
        enum class Kind { writerFailed };
        explicit RevealError(std::string reason = {});
        Kind kind() const noexcept { return Kind::writerFailed; }
        const std::string& reason() const noexcept { return reason_; }
        friend bool operator==(const RevealError&, const RevealError&) { return true; }

    private:
        std::string reason_;
    };

    // Draws frame `index` (from 0) on a Cairo context over the whole frame.
    // Drawing contract: the origin is the top-left corner and y grows
    // downward (rows from the top, as everywhere in the project's images);
    // the surface is premultiplied ARGB32 in sRGB, cleared to transparent
    // black before each call; draw the whole frame.
    using DrawFrame = std::function<void(cairo_t* context, int index)>;

    // Writes `frameCount` frames of (width, height) rounded down to even
    // sides (2 below 3) at `fps` frames per second to `destination`, making
    // its folder. The file replaces any older one only once it is complete.
    // Throws RevealError, or std::filesystem::filesystem_error for the
    // folder; whatever `draw` throws stops the writing.
    static void write(const std::filesystem::path& destination, int width, int height, int fps, int frameCount,
                      const DrawFrame& draw);

    // The "after" image wiped in from left to right over the "before" one in
    // 156 frames at 30 fps; the after image sets the size (never enlarged,
    // longer side at most `maxDimension`), the before image covers it.
    static void wipe(const Image& before, const Image& after, const std::filesystem::path& destination,
                     int maxDimension, const std::string& beforeLabel, const std::string& afterLabel);

    // Paints `image` (any channel count or sample type) over the rectangle
    // (x, y, width, height) of `context`, origin top-left, smoothly scaled.
    // For frames drawn from the project's images in a write() callback.
    static void drawImage(cairo_t* context, const Image& image, double x, double y, double width, double height);

    // The sizes write() uses: each side rounded down to even, 2 below 3.
    static std::pair<int, int> frameSize(int width, int height);
    // max(2,000,000, w × h × 4) bit/s.
    static std::int64_t averageBitRate(int width, int height);
    // The wipe's canvas for an after image of that size.
    static std::pair<int, int> wipeSize(int afterWidth, int afterHeight, int maxDimension);
    // The wipe's eased edge position, 0…1, for frame `index`.
    static double wipeProgress(int index);

    static constexpr int wipeFrameCount = 156;
    static constexpr int wipeFramesPerSecond = 30;
};

} // namespace tessary
