#pragma once

// Turns an exterior photo and its sky analysis into the finished edit: the
// detected sky replaced by a painted one, and for the twilight look the rest
// of the photo graded to dusk with the windows lit from inside.
//
// The painted sky (at most 1280 pixels wide) and the analysis planes (at the
// 800-pixel analysis size) are carried to full size by bilinear sampling; the
// full-size rows are spread over bands that run on the processor cores. The
// result does not depend on the number of bands.

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Photo/SkyDetector.h"
#include "ImageEngine/Photo/SkyPainter.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tessary {

class SkyEditor {
public:
    SkyEditor() = delete;

    struct Edit {
        SkyPainter::Style style = SkyPainter::Style::clear;
        double windowGlow = 0;  // strength of the window light for twilight, 0 = none; 0 … 1
        std::uint64_t seed = 0; // cloud seed, handed to the painter unchanged
    };

    struct Output {
        Image image;              // full size, 8-bit sRGB RGB, the photo's metadata and profile kept
        std::int64_t windows = 0; // lit windows; 0 when none were looked for or found
    };

    class EditError : public std::runtime_error {
    public:
        enum class Kind { renderFailed };
        explicit EditError(Kind kind);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    // `analysis` must come from this photo. Throws EditError for a photo that
    // cannot be rendered (smaller than 8 × 8 pixels) and std::invalid_argument
    // for an analysis whose planes do not match its stated size. `bands`
    // overrides the number of row bands (default max(1, min(2 × processors,
    // height))); the helper threads are shared with other edits running at
    // the same time, so several batch items never oversubscribe the processors.
    static Output render(const Image& photo, const SkyDetector::Analysis& analysis, const Edit& edit,
                         std::optional<int> bands = std::nullopt);
};

} // namespace tessary
