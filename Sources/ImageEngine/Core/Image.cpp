/*
 * Owns the pixels of an image as one packed heap block whose length follows from the sides,
 * channel count and sample type. The private constructor does the checking and allocating for both
 * ways of making a sized image. Copies duplicate the block, while moves hand it over and leave an
 * empty image behind. Conversion works out of place, changing the sample type first and the
 * channel layout second, so one channel routine serves both sample types.
 */
#include "ImageEngine/Core/Image.h"

#include "Foundation/Support/SRGB.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <stdexcept>

namespace tessary {

namespace image_detail {

// Called by samples() before it reinterprets the storage. A float view of 8-bit samples would
// reach four times past the end of the block.
void wrongSampleType() {
    throw std::logic_error("Image samples read with the wrong sample type");
}

// With height 0 no row is valid, and the text then ends in "0..-1".
void rowOutOfRange(int y, int height) {
    throw std::out_of_range(fmt::format("Image row {} outside 0..{}", y, height - 1));
}

} // namespace image_detail

namespace {

std::uint8_t toByte(float value) {
    // NaN fails both comparisons and ends at 0.
    if (!(value > 0.0f)) return 0;
    // Returning here keeps the cast below within a byte, for HDR values and infinity too.
    if (value >= 1.0f) return 255;
    // Adding a half before truncating rounds to nearest: 0.5 gives 127.5 + 0.5, stored as 128.
    return static_cast<std::uint8_t>(value * 255.0f + 0.5f);
}

// Grey from RGB with the weights the analyses use for luminance.
template <class T> T greyOf(T r, T g, T b) {
    // The result stays on the scale of T. Byte input is rounded by the added half and capped at
    // 255, so pure red gives 76.245 + 0.5, stored as 76. Float grey is not clamped, which keeps
    // HDR values above 1.
    const float y = srgb::rec601Luma(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    if constexpr (std::is_same_v<T, std::uint8_t>) return static_cast<std::uint8_t>(std::min(255.0f, y + 0.5f));
    else return y;
}

// The alpha given to pixels whose source has none.
template <class T> constexpr T opaque() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return 255;
    else return 1.0f;
}

// Rearranges channels within one sample type.
template <class T> void convertChannels(std::span<const T> in, int inChannels, std::span<T> out, int outChannels, std::size_t pixels) {
    // Each span must hold at least pixels × its own channel count samples; only the start pointers
    // are used from here on.
    const T* s = in.data();
    T* d = out.data();
    for (std::size_t i = 0; i < pixels; ++i, s += inChannels, d += outChannels) {
        T grey, r, g, b, a;
        // A grey source is copied as it is, not weighted, so grey widened to RGB repeats the exact
        // sample.
        if (inChannels <= 2) {
            grey = r = g = b = s[0];
            a = inChannels == 2 ? s[1] : opaque<T>();
        } else {
            r = s[0];
            g = s[1];
            b = s[2];
            a = inChannels == 4 ? s[3] : opaque<T>();
            // The weighting is worked out only for grey output; otherwise the value is a filler
            // that no case below stores.
            grey = outChannels <= 2 ? greyOf(r, g, b) : T{};
        }
        switch (outChannels) {
        case 1: d[0] = grey; break;
        case 2: d[0] = grey; d[1] = a; break;
        case 3: d[0] = r; d[1] = g; d[2] = b; break;
        default: d[0] = r; d[1] = g; d[2] = b; d[3] = a; break;
        }
    }
}

} // namespace

Image::Image(int width, int height, int channels, PixelType type) : Image(width, height, channels, type, true) {}

Image Image::uninitialized(int width, int height, int channels, PixelType type) {
    return Image(width, height, channels, type, false);
}

Image::Image(int width, int height, int channels, PixelType type, bool clear)
    : width_(width), height_(height), channels_(channels), type_(type) {
    // Negative sides must be refused before byteCount(), whose casts to an unsigned type would
    // turn them into huge sizes.
    if (width < 0 || height < 0) throw std::invalid_argument(fmt::format("Image sides {} x {} are negative", width, height));
    if (channels < 1 || channels > 4) throw std::invalid_argument(fmt::format("Image channel count {} is not 1 to 4", channels));
    // The product is taken in double because the same product in integers could overflow and slip
    // under the limit.
    if (static_cast<double>(width) * height * channels * static_cast<double>(bytesPerSample()) >
        static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max() / 2)) {
        throw std::invalid_argument(fmt::format("Image of {} x {} is too large", width, height));
    }
    // A side of 0 is allowed and gives a block of no bytes.
    const std::size_t bytes = byteCount();
    storage_ = clear ? std::make_unique<std::byte[]>(bytes) : std::make_unique_for_overwrite<std::byte[]>(bytes);
}

Image::Image(const Image& other)
    : properties(other.properties),
      iccProfile(other.iccProfile),
      width_(other.width_),
      height_(other.height_),
      channels_(other.channels_),
      type_(other.type_),
      storage_(std::make_unique_for_overwrite<std::byte[]>(other.byteCount())) {
    // A moved-from source has no block at all, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (other.byteCount() != 0) std::memcpy(storage_.get(), other.storage_.get(), other.byteCount());
}

Image& Image::operator=(const Image& other) {
    // The copy is complete before anything here changes, so a failed allocation leaves this image
    // as it was.
    if (this != &other) *this = Image(other);
    return *this;
}

// Zeroing the source's sides and channels keeps its byteCount() at 0, in step with the storage it
// no longer has. Its sample type stays.
Image::Image(Image&& other) noexcept
    : properties(std::move(other.properties)),
      iccProfile(std::move(other.iccProfile)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      channels_(std::exchange(other.channels_, 0)),
      type_(other.type_),
      storage_(std::move(other.storage_)) {}

Image& Image::operator=(Image&& other) noexcept {
    // Moving a vector onto itself may empty it, so self-assignment must leave the profile and the
    // rest alone.
    if (this != &other) {
        properties = std::move(other.properties);
        iccProfile = std::move(other.iccProfile);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        channels_ = std::exchange(other.channels_, 0);
        type_ = other.type_;
        storage_ = std::move(other.storage_);
    }
    return *this;
}

Image Image::converted(int channels, PixelType type) const& {
    if (channels < 1 || channels > 4) throw std::invalid_argument(fmt::format("Image channel count {} is not 1 to 4", channels));
    if (channels == channels_ && type == type_) return *this;
    Image result = uninitialized(width_, height_, channels, type);
    result.properties = properties;
    result.iccProfile = iccProfile;
    const std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    if (type == type_) {
        if (type == PixelType::uint8) convertChannels(samples<std::uint8_t>(), channels_, result.samples<std::uint8_t>(), channels, pixels);
        else convertChannels(samples<float>(), channels_, result.samples<float>(), channels, pixels);
        return result;
    }
    // Change the sample type first at the same channel count, then the channels.
    Image retyped = uninitialized(width_, height_, channels_, type);
    if (type == PixelType::float32) {
        const auto in = samples<std::uint8_t>();
        auto out = retyped.samples<float>();
        // Dividing by 255 is undone exactly by toByte: 51 becomes 0.2, and 0.2 × 255 + 0.5
        // truncates back to 51.
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) / 255.0f;
    } else {
        const auto in = samples<float>();
        auto out = retyped.samples<std::uint8_t>();
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = toByte(in[i]);
    }
    // With the channel count unchanged the retyped image is already the answer and only lacks the
    // metadata and profile.
    if (channels == channels_) {
        retyped.properties = properties;
        retyped.iccProfile = iccProfile;
        return retyped;
    }
    if (type == PixelType::uint8) convertChannels<std::uint8_t>(retyped.samples<std::uint8_t>(), channels_, result.samples<std::uint8_t>(), channels, pixels);
    else convertChannels<float>(retyped.samples<float>(), channels_, result.samples<float>(), channels, pixels);
    return result;
}

Image Image::converted(int channels, PixelType type) && {
    // Only an unchanged layout can give its storage away. Any other request builds a second image
    // through the const overload and leaves this one whole.
    if (channels == channels_ && type == type_) return std::move(*this);
    return static_cast<const Image&>(*this).converted(channels, type);
}

bool Image::isOpaque() const {
    if (!hasAlpha()) return true;
    const auto stride = static_cast<std::size_t>(channels_);
    if (type_ == PixelType::uint8) {
        const auto s = samples<std::uint8_t>();
        // Alpha is the last sample of a pixel, so the scan starts at channels - 1 and steps by
        // whole pixels.
        for (std::size_t i = stride - 1; i < s.size(); i += stride)
            if (s[i] != 255) return false;
    } else {
        const auto s = samples<float>();
        // Written as a negated comparison so that a NaN alpha counts as not full; values above 1
        // count as full.
        for (std::size_t i = stride - 1; i < s.size(); i += stride)
            if (!(s[i] >= 1.0f)) return false;
    }
    return true;
}

} // namespace tessary
