#pragma once

// Which image format a file is, told by its leading bytes: the one answer
// the decoders and the metadata editors share.

#include <cstddef>
#include <span>
#include <string_view>

namespace tessary {

enum class ImageFormat { unknown, jpeg, png, tiff, webp, heif, openexr, bmp, targa, raw };

// The format's lower-case name ("jpeg", "png", "tiff", "webp", "heif",
// "openexr", "bmp", "targa", "raw"); empty for unknown.
std::string_view imageFormatName(ImageFormat format);

// The leading bytes that decide a file's format: readers need pass no more,
// and bytes past them never change the answer.
inline constexpr std::size_t imageFormatPeekBytes = 64;

// The format the leading bytes show, from the first imageFormatPeekBytes of
// them; unknown when none. TGA has no signature, and camera files built on
// TIFF show as TIFF: their file names tell them apart.
ImageFormat imageFormatOfBytes(std::span<const std::byte> leading);

// True when the file type box of an ISO base media file names a
// HEIF-family still-image brand (HEIC, HEIF, AVIF) as its major brand or as
// a compatible one, before any camera brand (Canon's CR3 shares the base
// format), within the first imageFormatPeekBytes. The one list of those
// brands. A brand further on decides nothing: phones and cameras put the
// deciding brand first, and room is left for twelve compatible ones.
bool hasHeifBrand(std::span<const std::byte> leading);

} // namespace tessary
