#pragma once

// The image that photo and texture operations take and return.
//
// It is eager: the pixels are computed and held, not described. Rows run from
// the top of the picture (row 0 is the top row), samples are interleaved per
// pixel and packed without row padding, and colour values are sRGB-encoded
// (gamma-encoded, not linear). Alpha, when present, is straight (colours not
// multiplied by it): files round-trip without losing colour under partial
// alpha, and filters that must weight by alpha (the resampler) do so inside.
//
// Storage: 8 bits per sample for everything decoded from 8-bit files, which
// is nearly every photo and texture. A 24-megapixel photo is then 72 MB as
// RGB, a third of what 16-bit and a quarter of what float storage would
// take, so several photos fit in flight at once, and loops over it stream
// four times fewer bytes. Files of more than 8 bits (16-bit PNG and TIFF,
// half and float EXR, camera RAW) load as 32-bit float so no precision is
// lost; analysis copies may be float too. Float values are nominally 0 to 1
// but may exceed that range (HDR sources).
//
// Loaded images have 3 channels (RGB) or 4 (RGBA); grey files load as RGB.
// Images made by operations may also have 1 (grey) or 2 (grey and alpha).
//
// Copies are deep and explicit in cost; move where you can.

#include "Foundation/Metadata/ImageMetadata.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessary {

enum class PixelType : std::uint8_t {
    uint8,   // 0 to 255
    float32, // 0.0 to 1.0 for the same range
};

class Image {
public:
    // An empty image (0 × 0).
    Image() = default;
    // width × height pixels of `channels` samples (1 to 4), all zero.
    // Throws std::invalid_argument for negative sides or a channel count
    // outside 1 to 4.
    Image(int width, int height, int channels, PixelType type = PixelType::uint8);
    // The same without clearing the samples, for writers that set every one.
    static Image uninitialized(int width, int height, int channels, PixelType type = PixelType::uint8);

    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image() = default;

    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    PixelType pixelType() const { return type_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    bool hasAlpha() const { return channels_ == 2 || channels_ == 4; }

    std::size_t bytesPerSample() const { return type_ == PixelType::uint8 ? 1 : 4; }
    std::size_t bytesPerPixel() const { return bytesPerSample() * static_cast<std::size_t>(channels_); }
    std::size_t bytesPerRow() const { return bytesPerPixel() * static_cast<std::size_t>(width_); }
    std::size_t sampleCount() const {
        return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * static_cast<std::size_t>(channels_);
    }
    std::size_t byteCount() const { return sampleCount() * bytesPerSample(); }

    // All samples, or one row of them, as T: std::uint8_t for uint8 images,
    // float for float32 images. Throws std::logic_error when T does not match
    // pixelType(). Index of a sample: (y × width + x) × channels + channel.
    template <class T> std::span<T> samples();
    template <class T> std::span<const T> samples() const;
    template <class T> std::span<T> row(int y);
    template <class T> std::span<const T> row(int y) const;

    // The raw storage, for code that handles both pixel types.
    std::span<std::byte> data() { return {storage_.get(), byteCount()}; }
    std::span<const std::byte> data() const { return {storage_.get(), byteCount()}; }

    // A copy with another channel count and/or pixel type. Grey widens to
    // RGB by repetition; RGB narrows to grey by 0.299 R + 0.587 G + 0.114 B;
    // a missing alpha is opaque; a dropped alpha is just dropped (no
    // compositing). uint8 → float divides by 255; float → uint8 clamps to
    // 0…1 and rounds to nearest. Properties and profile are kept.
    Image converted(int channels, PixelType type) const&;
    // The same, reusing the storage when nothing changes.
    Image converted(int channels, PixelType type) &&;

    // True when there is no alpha channel or every alpha sample is full.
    bool isOpaque() const;

    // The file's metadata (what a writer copies when it is given none), and
    // the embedded colour profile (ICC bytes; empty means sRGB), which is
    // carried to written files unchanged. Operations keep both.
    ImageMetadata properties;
    std::vector<std::uint8_t> iccProfile;

private:
    Image(int width, int height, int channels, PixelType type, bool clear);

    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
    PixelType type_ = PixelType::uint8;
    std::unique_ptr<std::byte[]> storage_;
};

namespace image_detail {
[[noreturn]] void wrongSampleType();
[[noreturn]] void rowOutOfRange(int y, int height);
} // namespace image_detail

template <class T> std::span<T> Image::samples() {
    static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, float>, "samples are std::uint8_t or float");
    if ((std::is_same_v<T, float>) != (type_ == PixelType::float32)) image_detail::wrongSampleType();
    return {reinterpret_cast<T*>(storage_.get()), sampleCount()};
}

template <class T> std::span<const T> Image::samples() const {
    static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, float>, "samples are std::uint8_t or float");
    if ((std::is_same_v<T, float>) != (type_ == PixelType::float32)) image_detail::wrongSampleType();
    return {reinterpret_cast<const T*>(storage_.get()), sampleCount()};
}

template <class T> std::span<T> Image::row(int y) {
    if (y < 0 || y >= height_) image_detail::rowOutOfRange(y, height_);
    const std::size_t perRow = static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
    return samples<T>().subspan(static_cast<std::size_t>(y) * perRow, perRow);
}

template <class T> std::span<const T> Image::row(int y) const {
    if (y < 0 || y >= height_) image_detail::rowOutOfRange(y, height_);
    const std::size_t perRow = static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
    return samples<T>().subspan(static_cast<std::size_t>(y) * perRow, perRow);
}

} // namespace tessary
