#pragma once

// The one resampler of the photo and texture engines; every "Lanczos" or
// "high quality" scale goes through it.
//
// Filter: Lanczos-3 (sinc(x)·sinc(x/3) on |x| < 3), the same kernel as
// OpenImageIO's "lanczos3", applied separably (a horizontal pass, then a
// vertical one). When reducing, the kernel is widened by the reduction factor
// so large reductions do not alias; when enlarging it keeps its width. Pixel
// centres map onto pixel centres: output x samples the source at
// (x + 0.5) × sourceWidth / newWidth − 0.5. Weights are normalised to sum 1
// and source positions outside the picture are clamped to the edge pixel, so
// edges are extended, never faded to transparent or black: a constant image
// stays constant right to the border.
//
// 8-bit results are rounded to nearest and clamped to 0…255; float results
// are not clamped (Lanczos may ring slightly past the input range). Large
// images spread their rows over all processors. Safe to call from any number
// of threads at once.

#include "ImageEngine/Core/Image.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tessary {

// The image at exactly newWidth × newHeight (each at least 1; either may be
// larger or smaller than before, independently). With alpha, colours are
// weighted by alpha while filtering, so fully transparent pixels lend no
// colour to their neighbours. Pixel type, channels, properties and colour
// profile are kept. A same-size request returns a copy. Throws
// std::invalid_argument for an empty image or a side below 1.
Image resampled(const Image& image, int newWidth, int newHeight);

// The same filter on bare interleaved buffers (width × height × channels
// samples, rows from the top, 1 to 4 channels); every channel is filtered on
// its own, alpha included. Throws std::invalid_argument when the buffer is
// shorter than its sides say or a side is below 1.
std::vector<std::uint8_t> resampleLanczos3(std::span<const std::uint8_t> pixels, int width, int height, int channels,
                                           int newWidth, int newHeight);
std::vector<float> resampleLanczos3(std::span<const float> pixels, int width, int height, int channels, int newWidth,
                                    int newHeight);

} // namespace tessary
