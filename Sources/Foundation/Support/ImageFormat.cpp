#include "Foundation/Support/ImageFormat.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tessary {
namespace {

bool startsWith(std::span<const std::byte> bytes, std::string_view text, std::size_t at = 0) {
    return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// HEIF images and image collections coded with HEVC (heic, heix, heim,
// heis; hevc and hevx where a sequence carries a still image), any codec
// (mif1, mif2, msf1, miaf) and AV1 (avif, avis).
constexpr std::array<std::string_view, 12> heifBrands = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                                         "mif1", "mif2", "msf1", "miaf", "avif", "avis"};
constexpr std::string_view canonRawBrand = "crx ";

// The first brand of the file type box that is a HEIF brand or Canon's
// camera brand; none when the file has no such box or neither brand. Only
// brands within the peek count, so a caller holding the whole file and one
// holding its first bytes get one answer.
std::optional<std::string_view> decidingBrand(std::span<const std::byte> b) {
    if (b.size() < 12 || !startsWith(b, "ftyp", 4)) return std::nullopt;
    std::size_t boxSize = 0;
    for (std::size_t i = 0; i < 4; ++i) boxSize = (boxSize << 8) | static_cast<std::uint8_t>(b[i]);
    // The major brand, then the compatible ones after the minor version.
    const std::size_t end = std::min({std::max<std::size_t>(boxSize, 12), b.size(), imageFormatPeekBytes});
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        const std::string_view brand(reinterpret_cast<const char*>(b.data() + at), 4);
        if (brand == canonRawBrand) return canonRawBrand;
        if (std::find(heifBrands.begin(), heifBrands.end(), brand) != heifBrands.end()) return brand;
    }
    return std::nullopt;
}

} // namespace

std::string_view imageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::unknown: return "";
    case ImageFormat::jpeg: return "jpeg";
    case ImageFormat::png: return "png";
    case ImageFormat::tiff: return "tiff";
    case ImageFormat::webp: return "webp";
    case ImageFormat::heif: return "heif";
    case ImageFormat::openexr: return "openexr";
    case ImageFormat::bmp: return "bmp";
    case ImageFormat::targa: return "targa";
    case ImageFormat::raw: return "raw";
    }
    return "";
}

bool hasHeifBrand(std::span<const std::byte> leading) {
    const auto brand = decidingBrand(leading);
    return brand && *brand != canonRawBrand;
}

ImageFormat imageFormatOfBytes(std::span<const std::byte> leading) {
    const auto b = leading.first(std::min(leading.size(), imageFormatPeekBytes));
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(b[i]); };
    if (b.size() >= 3 && byteAt(0) == 0xFF && byteAt(1) == 0xD8 && byteAt(2) == 0xFF) return ImageFormat::jpeg;
    if (startsWith(b, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
    if (startsWith(b, "II*\0") || startsWith(b, std::string_view("MM\0*", 4)) || startsWith(b, "II+\0") ||
        startsWith(b, std::string_view("MM\0+", 4)))
        return ImageFormat::tiff;
    if (startsWith(b, "RIFF") && startsWith(b, "WEBP", 8)) return ImageFormat::webp;
    if (startsWith(b, "ftyp", 4)) {
        const auto brand = decidingBrand(b);
        if (!brand) return ImageFormat::unknown;
        return *brand == canonRawBrand ? ImageFormat::raw : ImageFormat::heif;
    }
    if (b.size() >= 4 && byteAt(0) == 0x76 && byteAt(1) == 0x2F && byteAt(2) == 0x31 && byteAt(3) == 0x01) return ImageFormat::openexr;
    if (startsWith(b, "FUJIFILMCCD-RAW")) return ImageFormat::raw;
    if (startsWith(b, "BM") && b.size() >= 18) return ImageFormat::bmp;
    if (startsWith(b, "IIRO") || startsWith(b, "IIU\0") || startsWith(b, std::string_view("\0MRM", 4))) return ImageFormat::raw; // Olympus, Panasonic, Minolta
    return ImageFormat::unknown;
}

} // namespace tessary
