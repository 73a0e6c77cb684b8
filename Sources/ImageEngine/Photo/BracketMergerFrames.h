#pragma once

// Private to BracketMerger: frames read as 8-bit RGB rows, and a reference
// frame prepared once for measuring several frames' shifts against it.

#include "ImageEngine/Photo/BracketMerger.h"
#include "ImageEngine/Core/Image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessary::bracket_detail {

// A frame's rows as R G B bytes, moved by a whole-pixel translation with its
// edge pixels extended outward: output (x, y) is the frame's pixel
// (clamp(x − tx), clamp(y − ty)). Alpha is ignored; grey repeats into R, G
// and B; float samples are clamped to 0…1 and rounded.
class FrameRows {
public:
    explicit FrameRows(const Image& image, BracketMerger::Translation shift = {});

    int width() const { return image_.width(); }
    int height() const { return image_.height(); }

    // Row y as width × 3 bytes; points into the frame when it can, otherwise
    // into `scratch`, which must hold width × 3 bytes.
    const std::uint8_t* row(int y, std::uint8_t* scratch) const;

private:
    const Image& image_;
    BracketMerger::Translation shift_;
};

// How many pixels of the frame, sampled on a grid of at most about 512 × 512,
// are neither clipped nor near black: what registration can compare.
std::size_t usablePixels(const Image& image);

// Mean luma (8-bit levels) of the same sample: how bright the frame is.
double meanLuma(const Image& image);

// Frames' median-threshold bitmaps, made once for several registrations of
// the same frames. The frames must outlive it.
class BitmapStore {
public:
    BitmapStore();
    ~BitmapStore();
    BitmapStore(const BitmapStore&) = delete;
    BitmapStore& operator=(const BitmapStore&) = delete;

    struct Entry;
    std::vector<std::unique_ptr<Entry>> entries;
};

// The reference of alignment(), with what it needs computed once.
class Registration {
public:
    // Shifts beyond `reach` times 3% of the reference's longer side are
    // refused; a reach of 2 lets two frames measured against a third differ
    // by the usual limit.
    // With a `store`, each frame's bitmaps are taken from it or added to it.
    explicit Registration(const Image& reference, double reach = 1.0, BitmapStore* store = nullptr);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // The move that lays `image` on the reference ({0, 0} when under half a
    // pixel both ways), or none with the reason.
    struct Measurement {
        std::optional<BracketMerger::Translation> shift;
        const char* failure = nullptr; // static text
        double x = 0;                  // the move before rounding, with a shift
        double y = 0;
    };

    // Not for several threads at once: the first call keeps the reduced
    // reference for the later ones.
    Measurement measure(const Image& image);
    // As BracketMerger::alignment(): none also when nothing needs to move.
    std::optional<BracketMerger::Translation> alignment(const Image& image);

private:
    struct Reference;
    const Image& reference_;
    double reach_;
    BitmapStore* store_;
    std::unique_ptr<Reference> prepared_;
    std::unique_ptr<BitmapStore> ownStore_;
};

} // namespace tessary::bracket_detail
