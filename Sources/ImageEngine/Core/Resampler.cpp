#include "ImageEngine/Core/Resampler.h"

#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ParallelBands.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numbers>
#include <stdexcept>
#include <type_traits>

// The kernel, support and edge rule are those of OpenImageIO's lanczos3
// resize (the tests compare the two), but applied in two one-dimensional
// passes: the library evaluates the whole two-dimensional footprint for
// every output pixel, which took over two seconds for a 24-megapixel photo
// reduced to 2048 pixels on eight threads, against tens of milliseconds here.

namespace tessary {
namespace {

constexpr double lobes = 3.0;

double lanczos3(double x) {
    x = std::abs(x);
    if (x >= lobes) return 0.0;
    if (x < 1e-8) return 1.0;
    const double px = std::numbers::pi * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

// The taps of one axis: for output position i, `count[i]` source positions
// starting at `first[i]` with weights `weights[i * stride ...]`. Taps that
// fall outside the source were folded onto the edge pixel.
struct AxisTaps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;
    int stride = 0;

    std::span<const float> of(int i) const {
        return {weights.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(stride), static_cast<std::size_t>(count[i])};
    }
};

AxisTaps axisTaps(int source, int target) {
    const double ratio = static_cast<double>(source) / static_cast<double>(target);
    const double widen = std::max(1.0, ratio);
    const double support = lobes * widen;
    AxisTaps taps;
    taps.stride = std::min(source, static_cast<int>(std::ceil(2.0 * support)) + 2);
    taps.first.resize(static_cast<std::size_t>(target));
    taps.count.resize(static_cast<std::size_t>(target));
    taps.weights.assign(static_cast<std::size_t>(target) * static_cast<std::size_t>(taps.stride), 0.0f);
    std::vector<double> folded(static_cast<std::size_t>(taps.stride));
    for (int i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * ratio; // in source pixel units, pixel j spans [j, j + 1)
        const int begin = static_cast<int>(std::floor(centre - support));
        const int end = static_cast<int>(std::ceil(centre + support));
        const int lo = std::clamp(begin, 0, source - 1);
        const int hi = std::clamp(end, 0, source - 1);
        const int n = hi - lo + 1;
        std::fill(folded.begin(), folded.begin() + n, 0.0);
        double total = 0.0;
        for (int j = begin; j <= end; ++j) {
            const double w = lanczos3((j + 0.5 - centre) / widen);
            if (w == 0.0) continue;
            folded[static_cast<std::size_t>(std::clamp(j, 0, source - 1) - lo)] += w;
            total += w;
        }
        // Trim weights that are zero (or rounding noise of the kernel's zeros
        // at whole-pixel offsets) at both ends so the inner loops stay short.
        const double negligible = 1e-9 * std::abs(total);
        int a = 0;
        int b = n - 1;
        while (a < b && std::abs(folded[static_cast<std::size_t>(a)]) <= negligible) ++a;
        while (b > a && std::abs(folded[static_cast<std::size_t>(b)]) <= negligible) --b;
        taps.first[static_cast<std::size_t>(i)] = lo + a;
        taps.count[static_cast<std::size_t>(i)] = b - a + 1;
        float* w = taps.weights.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(taps.stride);
        for (int k = a; k <= b; ++k) w[k - a] = static_cast<float>(folded[static_cast<std::size_t>(k)] / total);
    }
    return taps;
}

template <class T> T fromFloat(float v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        if (!(v > 0.0f)) return 0;
        if (v >= 255.0f) return 255;
        return static_cast<std::uint8_t>(v + 0.5f);
    } else {
        return v;
    }
}

// sum[i] += weight × row[i], in blocks of a fixed length so the compiler
// turns the inner loop into vector instructions.
template <class T> void accumulate(float* __restrict sum, const T* __restrict row, float weight, std::size_t count) {
    constexpr std::size_t block = 16;
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j) sum[i + j] += weight * static_cast<float>(row[i + j]);
    for (; i < count; ++i) sum[i] += weight * static_cast<float>(row[i]);
}

// The same with the colours of each pixel multiplied by its alpha (the last
// channel, scaled to 0…1), so transparent pixels lend no colour.
template <class T, int C> void accumulateWeighted(float* __restrict sum, const T* __restrict row, float weight, std::size_t pixels, float alphaScale) {
    for (std::size_t p = 0; p < pixels; ++p, sum += C, row += C) {
        const float a = static_cast<float>(row[C - 1]);
        const float wa = weight * a * alphaScale;
        for (int c = 0; c < C - 1; ++c) sum[c] += wa * static_cast<float>(row[c]);
        sum[C - 1] += weight * a;
    }
}

// Resamples interleaved samples of type T with C channels. Each output row
// is made on its own: the source rows under it are combined vertically into
// one full-width row (long, contiguous, vectorised), which is then filtered
// horizontally. With `alpha`, the last channel weights the others.
template <class T, int C>
void resample(const T* src, int width, int height, T* dst, int newWidth, int newHeight, bool alpha) {
    const AxisTaps across = axisTaps(width, newWidth);
    const AxisTaps down = axisTaps(height, newHeight);
    const std::size_t rowSamples = static_cast<std::size_t>(width) * C;
    const std::size_t outSamples = static_cast<std::size_t>(newWidth) * C;
    const bool weighted = alpha && (C == 2 || C == 4);
    // Alpha-weighted colours are kept on the alpha's scale so one division
    // at the end restores them.
    const float alphaScale = std::is_same_v<T, std::uint8_t> ? 1.0f / 255.0f : 1.0f;

    const double work = static_cast<double>(rowSamples) * newHeight * down.stride + static_cast<double>(outSamples) * newHeight * across.stride;
    const int threads = work < 4.0e6 ? 1 : activeProcessorCount();
    const int bands = std::min(newHeight, threads * 8);

    forEachPiece(bands, threads, [&](int band) {
        const int y0 = static_cast<int>(static_cast<std::int64_t>(newHeight) * band / bands);
        const int y1 = static_cast<int>(static_cast<std::int64_t>(newHeight) * (band + 1) / bands);
        std::vector<float> column(rowSamples);
        // Three channels are filtered across as four (the fourth unused), so
        // each tap is one vector operation; the sums are the same.
        constexpr bool padded = C == 3;
        std::vector<float> wide(padded ? static_cast<std::size_t>(width) * 4 : 0);
        for (int y = y0; y < y1; ++y) {
            const auto w = down.of(y);
            const int first = down.first[static_cast<std::size_t>(y)];
            std::fill(column.begin(), column.end(), 0.0f);
            for (std::size_t k = 0; k < w.size(); ++k) {
                const T* row = src + static_cast<std::size_t>(first + static_cast<int>(k)) * rowSamples;
                if (weighted) accumulateWeighted<T, C>(column.data(), row, w[k], static_cast<std::size_t>(width), alphaScale);
                else accumulate(column.data(), row, w[k], rowSamples);
            }
            T* out = dst + static_cast<std::size_t>(y) * outSamples;
            if constexpr (padded) {
                for (std::size_t p = 0; p < static_cast<std::size_t>(width); ++p)
                    for (std::size_t c = 0; c < 3; ++c) wide[p * 4 + c] = column[p * 3 + c];
                for (int x = 0; x < newWidth; ++x) {
                    const auto wx = across.of(x);
                    const float* p = wide.data() + static_cast<std::size_t>(across.first[static_cast<std::size_t>(x)]) * 4;
                    float acc[4] = {};
                    for (std::size_t k = 0; k < wx.size(); ++k, p += 4)
                        for (int c = 0; c < 4; ++c) acc[c] += wx[k] * p[c];
                    T* o = out + static_cast<std::size_t>(x) * 3;
                    for (int c = 0; c < 3; ++c) o[c] = fromFloat<T>(acc[c]);
                }
                continue;
            }
            for (int x = 0; x < newWidth; ++x) {
                const auto wx = across.of(x);
                const float* p = column.data() + static_cast<std::size_t>(across.first[static_cast<std::size_t>(x)]) * C;
                float acc[C] = {};
                for (std::size_t k = 0; k < wx.size(); ++k, p += C)
                    for (int c = 0; c < C; ++c) acc[c] += wx[k] * p[c];
                T* o = out + static_cast<std::size_t>(x) * C;
                if (weighted) {
                    const float a = acc[C - 1];
                    const float inverse = a * alphaScale > 1e-6f ? 1.0f / (a * alphaScale) : 0.0f;
                    for (int c = 0; c < C - 1; ++c) o[c] = fromFloat<T>(acc[c] * inverse);
                    o[C - 1] = fromFloat<T>(a);
                } else {
                    for (int c = 0; c < C; ++c) o[c] = fromFloat<T>(acc[c]);
                }
            }
        }
    });
}

template <class T>
void resampleAny(const T* src, int width, int height, int channels, T* dst, int newWidth, int newHeight, bool alpha) {
    switch (channels) {
    case 1: resample<T, 1>(src, width, height, dst, newWidth, newHeight, false); break;
    case 2: resample<T, 2>(src, width, height, dst, newWidth, newHeight, alpha); break;
    case 3: resample<T, 3>(src, width, height, dst, newWidth, newHeight, false); break;
    default: resample<T, 4>(src, width, height, dst, newWidth, newHeight, alpha); break;
    }
}

void checkSides(int width, int height, int channels, std::size_t available, int newWidth, int newHeight) {
    if (width < 1 || height < 1 || newWidth < 1 || newHeight < 1)
        throw std::invalid_argument(fmt::format("Cannot resample {} x {} to {} x {}", width, height, newWidth, newHeight));
    if (channels < 1 || channels > 4) throw std::invalid_argument(fmt::format("Cannot resample {} channels", channels));
    const std::size_t needed = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels);
    if (available < needed)
        throw std::invalid_argument(fmt::format("Buffer of {} samples is short of {} x {} x {}", available, width, height, channels));
}

template <class T>
std::vector<T> resampleBuffer(std::span<const T> pixels, int width, int height, int channels, int newWidth, int newHeight) {
    checkSides(width, height, channels, pixels.size(), newWidth, newHeight);
    std::vector<T> out(static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight) * static_cast<std::size_t>(channels));
    resampleAny(pixels.data(), width, height, channels, out.data(), newWidth, newHeight, false);
    return out;
}

} // namespace

Image resampled(const Image& image, int newWidth, int newHeight) {
    checkSides(image.width(), image.height(), image.channels(), image.sampleCount(), newWidth, newHeight);
    if (newWidth == image.width() && newHeight == image.height()) return image;
    Image result = Image::uninitialized(newWidth, newHeight, image.channels(), image.pixelType());
    result.properties = image.properties;
    result.iccProfile = image.iccProfile;
    // Opaque images skip the alpha weighting: same result, less work.
    const bool alpha = image.hasAlpha() && !image.isOpaque();
    if (image.pixelType() == PixelType::uint8) {
        resampleAny(image.samples<std::uint8_t>().data(), image.width(), image.height(), image.channels(),
                    result.samples<std::uint8_t>().data(), newWidth, newHeight, alpha);
    } else {
        resampleAny(image.samples<float>().data(), image.width(), image.height(), image.channels(),
                    result.samples<float>().data(), newWidth, newHeight, alpha);
    }
    return result;
}

std::vector<std::uint8_t> resampleLanczos3(std::span<const std::uint8_t> pixels, int width, int height, int channels,
                                           int newWidth, int newHeight) {
    return resampleBuffer(pixels, width, height, channels, newWidth, newHeight);
}

std::vector<float> resampleLanczos3(std::span<const float> pixels, int width, int height, int channels, int newWidth,
                                    int newHeight) {
    return resampleBuffer(pixels, width, height, channels, newWidth, newHeight);
}

} // namespace tessary
