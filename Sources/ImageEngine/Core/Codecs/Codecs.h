#pragma once

// The codec libraries behind ImageFiles, one file per format. Each decoder
// returns the pixels as stored (not turned) with straight alpha; samples of
// more than 8 bits come back as float. Every failure, a truncated or corrupt
// file included, throws ImagePipelineError with the reason alone; ImageFiles
// names the file.

#include "Foundation/Support/ImageFormat.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::codecs {

using Bytes = std::span<const std::byte>;

struct Decoded {
    Image image;
    int orientation = 1;  // what the pixels need to stand upright, when the codec knows it
    bool linear = false;  // float colours in linear light (converted to sRGB by the caller)
    bool premultiplied = false;
    int scaleEighths = 8; // the size the decoder delivered, in eighths of the stored one (JPEG's DCT scaling)
};

struct Header {
    int width = 0;
    int height = 0;
};

// What a decoder may do to save work. A JPEG decodes at 1/2, 1/4 or 1/8 of
// its size when its longer side stays at least `reduceToAtLeast` long; or,
// with a minimum width and height (as stored, not turned), at the smallest
// scale of 1/8 to 8/8 whose sides stay at least those. 0 everywhere: never.
struct DecodeOptions {
    int reduceToAtLeast = 0;
    int minWidth = 0;
    int minHeight = 0;
};

// The scale in eighths (1 to 8) a JPEG of that stored size decodes at.
int jpegScaleEighths(int width, int height, const DecodeOptions& options);
// A side at a scale in eighths, rounded up as the decoder rounds it.
int scaledSide(int side, int eighths);

// Refuses sides that no image this program handles has, before anything of
// that size is allocated.
void checkSize(std::int64_t width, std::int64_t height);

[[noreturn]] void fail(std::string reason);

// The whole file in memory.
std::vector<std::byte> readFile(const std::filesystem::path& file);
// Writes bytes to a file, replacing what it held.
void writeFile(const std::filesystem::path& file, Bytes bytes);

// The format of a file from its leading bytes (imageFormatOfBytes) and its
// name: a TIFF-like camera file counts as raw by its extension, and a file
// without a signature named .tga as targa.
ImageFormat formatOfFile(const std::filesystem::path& file, Bytes leading);

// The image as 8-bit samples of `channels` channels: itself when it already
// is, else a converted copy kept in `storage`.
const Image& eightBit(const Image& image, int channels, std::optional<Image>& storage);

// Colour (lcms2). The sRGB profile's bytes; whether a profile describes
// CMYK; CMYK (inverted: 0 is full ink, as Adobe stores it) converted
// colour-managed to sRGB, false when the profile cannot be used; and an RGB
// profile for coded colour given by primaries and a transfer curve.
const std::vector<std::uint8_t>& sRGBProfile();
bool isCMYKProfile(std::span<const std::uint8_t> profile);
bool convertCMYKToSRGB(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels, std::span<const std::uint8_t> profile, bool inverted);
struct Chromaticities {
    double red[2], green[2], blue[2], white[2];
};
enum class Transfer { sRGB, bt709 };
std::vector<std::uint8_t> rgbProfileFor(const Chromaticities& chromaticities, Transfer transfer);
// Adobe RGB (1998), for files that say so in Exif alone.
const std::vector<std::uint8_t>& adobeRGBProfile();
// True for a profile that describes sRGB itself (its description names it),
// so pixels in it need no conversion.
bool isSRGBProfile(std::span<const std::uint8_t> profile);
// True for a grey profile, which no colour file may carry.
bool isGreyProfile(std::span<const std::uint8_t> profile);
// The colours of an RGB(A) image (8-bit or float, channels as stored, an
// alpha kept) converted in place from the RGB or grey colour space
// `profile` describes to sRGB, on all processors; false when the profile
// cannot be used.
bool convertToSRGB(Image& image, std::span<const std::uint8_t> profile);

// JPEG (TurboJPEG). Quality 1 to 100.
Decoded decodeJPEG(Bytes file, const DecodeOptions& options);
std::optional<Header> jpegHeader(const std::filesystem::path& file);
std::vector<std::byte> encodeJPEG(const Image& image, int quality);

// PNG: read through libspng; written by PngWriter.cpp, which filters and
// compresses bands of rows on all processors as one zlib stream (16-bit
// when `deep`). The compression is the one chosen by measurement unless a
// benchmark asks for another.
struct PNGCompression {
    int level = 6;       // deflate level, 1 to 12 (libdeflate's: 1 to 9 as zlib's, 10 to 12 closer and slower)
    int filter = -1;     // PNG row filter 0 to 4, or -1 for the adaptive choice per row
    int threads = 0;     // 0: every processor; 1: one stream, as a plain encoder makes it
};
PNGCompression chosenPNGCompression();
Decoded decodePNG(Bytes file);
std::optional<Header> pngHeader(Bytes leading);
std::vector<std::byte> encodePNG(const Image& image, bool deep, const PNGCompression& compression = chosenPNGCompression());

// TIFF (libtiff), read and written through the file. Strips of the common
// layouts are decompressed on all processors; `library` reads every layout
// row by row through libtiff alone (the reference the strip reader matches).
enum class TIFFReader { strips, library };
Decoded decodeTIFF(const std::filesystem::path& file, TIFFReader reader = TIFFReader::strips);
std::optional<Header> tiffHeader(const std::filesystem::path& file);
void encodeTIFF(const Image& image, SampleDepth depth, const std::filesystem::path& file);

// WebP (libwebp): lossy at a quality, lossless without one.
Decoded decodeWebP(Bytes file);
std::optional<Header> webpHeader(Bytes leading);
std::vector<std::byte> encodeWebP(const Image& image, std::optional<int> quality);

// HEIF (libheif), with an Exif block (TIFF header first) and an XMP packet
// when given; HEIC is coded with HEVC, AVIF with AV1.
enum class HeifCodec { hevc, av1 };
Decoded decodeHEIF(Bytes file);
// The smallest of the primary image's stored thumbnails whose longer side
// is at least `atLeast`, upright like the primary; none when it has none.
std::optional<Decoded> decodeHEIFThumbnail(Bytes file, int atLeast);
std::optional<Header> heifHeader(const std::filesystem::path& file);
bool canEncodeHEIF(HeifCodec codec = HeifCodec::hevc);
std::vector<std::byte> encodeHEIF(const Image& image, int quality, const std::vector<std::uint8_t>& exif, const std::string& xmp = {},
                                  HeifCodec codec = HeifCodec::hevc);

// OpenEXR, read and written through the file; linear light, premultiplied.
Decoded decodeEXR(const std::filesystem::path& file);
std::optional<Header> exrHeader(const std::filesystem::path& file);
void encodeEXR(const Image& linearPremultiplied, SampleDepth depth, const std::filesystem::path& file);

// TGA and BMP, read only, rows top down whatever their stored order.
Decoded decodeTarga(Bytes file);
std::optional<Header> targaHeader(Bytes leading);
Decoded decodeBMP(Bytes file);
std::optional<Header> bmpHeader(Bytes leading);

// Camera RAW (libraw), demosaiced to 16 bits in sRGB.
Decoded decodeRAW(const std::filesystem::path& file);
// The camera's embedded preview when its longer side is at least `atLeast`,
// as stored (JPEG previews reduced by DCT scaling while still that long),
// with the file's rotation as the orientation; none without a usable one.
std::optional<Decoded> decodeRAWPreview(const std::filesystem::path& file, int atLeast);
std::optional<Header> rawHeader(const std::filesystem::path& file);

} // namespace tessary::codecs
