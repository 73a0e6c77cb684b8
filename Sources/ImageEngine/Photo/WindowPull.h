#pragma once

// Brings blown-out windows of an interior photo back from a darker frame of
// the same view.
//
// The photo and the darker frame are averaged onto an analysis grid of at
// most 640 cells on the longer side (each cell the mean darkest channel of
// its pixels). Connected areas of clipped cells (above 0.93) that are large
// enough and clearly darker in the dark frame (mean below 0.86) are
// replaced: the dark frame is brightened by a gain that brings the 90th
// percentile of those cells to 0.86 (1 to 2.2), the cell mask is grown and
// softened, carried to full size by bilinear sampling, faded in over the
// photo's bright pixels only (darkest channel 0.78 to 0.94), and blended.
//
// Nothing raises: inputs that do not fit and photos without windows to
// recover give none, and the caller keeps the photo. Stateless; every
// operation may run on many threads at once.

#include "ImageEngine/Core/Image.h"

#include <filesystem>
#include <optional>
#include <span>

namespace tessary {

class WindowPull {
public:
    struct Output {
        // The photo with its windows brought back: full size, 8-bit RGB,
        // no alpha, carrying the photo's properties and colour profile.
        Image image;
        // Replaced analysis-grid cells over all cells (before the mask is
        // grown or softened), 0…1.
        double share = 0;
    };

    // The camera RAW file developed a second time with its exposure lowered
    // by `stops`, as 8-bit sRGB (see RawDevelopment.h); none for files that
    // are not RAW by their lower-cased extension, or cannot be developed.
    // A photo that is itself a RAW file should be developed through
    // RawDevelopment::develop with 0 stops so both frames match.
    static std::optional<Image> darkerDevelopment(const std::filesystem::path& file, float stops);

    // The photo with its clipped windows painted in from `dark` (the same
    // view, exactly the same size, aligned). None when either image is under
    // 8 pixels on a side, the sizes differ, or nothing was replaced. The
    // photo is never modified. Float images are clamped to 0…1 and rounded
    // to bytes first; alpha is ignored.
    static std::optional<Output> recover(const Image& base, const Image& dark);

    // The dark frame's gain for the darkest-channel means of the replaced
    // cells: 0.86 over their 90th percentile (the value at index
    // min(⌊0.9 × count⌋, count − 1) once sorted), kept within 1…2.2; 2.2 when
    // that percentile is 0.05 or less or there are no values.
    static float gain(std::span<const float> replacedDarkValues);
};

} // namespace tessary
