#pragma once

// Finds the windows of a house in a daylight exterior photo so a twilight
// edit can light them from inside. Window glass reads as dark, nearly
// colourless patches, darker than the wall around them and framed by lighter
// trim. The finder marks such pixels away from the sky, cleans the mask, cuts
// it into connected patches, keeps those shaped like panes (straight upright
// sides, a straight head or sill that may slope with a receding facade, one
// wall beside, above and below them) that have a similar partner pane or a
// bright frame, and keeps a group of such panes only inside a facade: a wall
// that goes on past the group, not a long row of small marks (dentils,
// balusters). The lights of a divided window (mullions, transoms) are judged
// as one window in its wall, and every light of an accepted window is lit.
// It extends each pane over the other sash of its window, fills grids of
// small panes as one window along its own rows and columns, and returns a soft
// window mask, a halo and a reference luminance of the glass. Light stays
// on the glass: neither plane reaches more than two pixels past it.
//
// Works on the photo at the sky analysis size; no platform calls. Pure and
// stateless.

#include "ImageEngine/Core/PixelImage.h"
#include "ImageEngine/Photo/SkyDetector.h"

#include <cstdint>
#include <vector>

namespace tessary {

class WindowFinder {
public:
    WindowFinder() = delete;

    // Planes of width × height values at the size of the image given to find().
    struct Lights {
        std::vector<float> glow;  // 1 inside lit windows, falling off over about two pixels
        std::vector<float> halo;  // the window mask softened over its outermost pixel, 0 … 1
        std::vector<float> level; // luminance of the glass at and around each window; 0.2 elsewhere
        std::int64_t count = 0;   // panes accepted (sash extensions and grid fills add none)
    };

    // `sky` must describe the same photo at the same size (the caller checks);
    // a mismatch throws std::invalid_argument.
    static Lights find(const PixelImage& image, const SkyDetector::Analysis& sky);
};

} // namespace tessary
