// JPEG through TurboJPEG. Colour profiles travel in APP2 segments, which
// this version of the API neither reads nor writes, so they are found and
// inserted here.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace tessary::codecs {

namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct BufferFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

Handle handle(tjhandle made) {
    if (made == nullptr) fail(fmt::format("Cannot start the JPEG codec: {}", tjGetErrorStr2(nullptr)));
    return Handle(made);
}

const unsigned char* data(Bytes bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

constexpr std::string_view iccSignature{"ICC_PROFILE\0", 12};
// Profile bytes per APP2 segment: the length field's limit less the
// signature, sequence number and count.
constexpr std::size_t iccChunk = 65535 - 2 - 14;

unsigned bigEndian16(const unsigned char* p) {
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

// The profile in the APP2 segments before the first scan, joined in their
// sequence order; empty when there is none or it is incomplete.
std::vector<std::uint8_t> iccProfileOf(Bytes file) {
    const unsigned char* b = data(file);
    const std::size_t size = file.size();
    std::map<int, std::pair<const unsigned char*, std::size_t>> chunks;
    int expected = 0;
    std::size_t i = 2;
    while (i + 4 <= size) {
        if (b[i] != 0xFF) break;
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) {
            ++i; // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        const std::size_t length = bigEndian16(b + i + 2);
        if (length < 2 || i + 2 + length > size) break;
        const unsigned char* segment = b + i + 4;
        const std::size_t segmentSize = length - 2;
        if (marker == 0xE2 && segmentSize > iccSignature.size() + 2 &&
            std::memcmp(segment, iccSignature.data(), iccSignature.size()) == 0) {
            expected = segment[13];
            chunks[segment[12]] = {segment + 14, segmentSize - 14};
        }
        i += 2 + length;
    }
    std::vector<std::uint8_t> profile;
    if (chunks.empty() || static_cast<int>(chunks.size()) != expected) return profile;
    for (const auto& [sequence, chunk] : chunks) profile.insert(profile.end(), chunk.first, chunk.first + chunk.second);
    return profile;
}

// The JPEG with the profile's APP2 segments after SOI and any JFIF APP0.
std::vector<std::byte> withProfile(const unsigned char* jpeg, std::size_t size, const std::vector<std::uint8_t>& profile) {
    std::vector<std::byte> out;
    const std::size_t count = (profile.size() + iccChunk - 1) / iccChunk;
    out.reserve(size + profile.size() + count * 18);
    std::size_t at = 2;
    if (size >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + bigEndian16(jpeg + 4);
    at = std::min(at, size);
    const auto put = [&](const void* p, std::size_t n) {
        const auto* bytes = static_cast<const std::byte*>(p);
        out.insert(out.end(), bytes, bytes + n);
    };
    put(jpeg, at);
    if (count > 0 && count <= 255) {
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t n = std::min(iccChunk, profile.size() - k * iccChunk);
            const std::size_t length = n + 2 + 14;
            const unsigned char head[4] = {0xFF, 0xE2, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length & 0xFF)};
            put(head, 4);
            put(iccSignature.data(), iccSignature.size());
            const unsigned char numbers[2] = {static_cast<unsigned char>(k + 1), static_cast<unsigned char>(count)};
            put(numbers, 2);
            put(profile.data() + k * iccChunk, n);
        }
    }
    put(jpeg + at, size - at);
    return out;
}

// Adobe's CMYK JPEGs store the inks inverted: full ink reads as 0.
void cmykToRGB(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
        const unsigned k = cmyk[3];
        for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>((cmyk[c] * k + 127) / 255);
    }
}

// The frame marker (SOF0 to SOF15) before the first scan; 0 when none.
unsigned frameMarker(Bytes file) {
    const unsigned char* b = data(file);
    std::size_t i = 2;
    while (i + 4 <= file.size() && b[i] == 0xFF) {
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        i += 2 + bigEndian16(b + i + 2);
    }
    return 0;
}

// A sequential Huffman-coded JPEG spends at least one bit on every 8 × 8
// block of its first component, so fewer bytes than that cannot hold the
// picture its header claims (a damaged or cut file that would decode to a
// huge grey image). Progressive files code runs of empty blocks and have no
// such bound.
void checkDataCanFill(Bytes file, int width, int height) {
    const unsigned marker = frameMarker(file);
    if (marker != 0xC0 && marker != 0xC1) return;
    const std::uint64_t blocks = (static_cast<std::uint64_t>(width) + 7) / 8 * ((static_cast<std::uint64_t>(height) + 7) / 8);
    if (file.size() * 8 < blocks)
        fail(fmt::format("Corrupt or truncated JPEG data: {} bytes cannot hold a {} × {} picture", file.size(), width, height));
}

} // namespace

Decoded decodeJPEG(Bytes file, const DecodeOptions& options) {
    if (file.size() > ULONG_MAX) fail("The JPEG file is too large");
    const Handle tj = handle(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(tj.get(), data(file), file.size(), &width, &height, &subsampling, &colourSpace) != 0)
        fail(fmt::format("Not a readable JPEG image: {}", tjGetErrorStr2(tj.get())));
    checkSize(width, height);
    checkDataCanFill(file, width, height);

    // DCT scaling: the decoder itself delivers a half, quarter or eighth
    // when the picture is reduced anyway, with less work than any resampling.
    int outWidth = width, outHeight = height;
    if (options.reduceToAtLeast > 0) {
        for (const int denominator : {8, 4, 2}) {
            const tjscalingfactor factor{1, denominator};
            const int w = TJSCALED(width, factor), h = TJSCALED(height, factor);
            if (std::max(w, h) >= options.reduceToAtLeast) {
                outWidth = w;
                outHeight = h;
                break;
            }
        }
    }

    const bool grey = colourSpace == TJCS_GRAY;
    const bool cmyk = colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK;
    const int format = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
    Decoded decoded{Image::uninitialized(outWidth, outHeight, grey ? 1 : 3), 1, false, false};
    std::vector<std::uint8_t> inks;
    if (cmyk) inks.resize(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight) * 4);
    unsigned char* target = cmyk ? inks.data() : reinterpret_cast<unsigned char*>(decoded.image.data().data());
    if (tjDecompress2(tj.get(), data(file), file.size(), target, outWidth, 0, outHeight, format, TJFLAG_ACCURATEDCT) != 0) {
        const std::string reason = tjGetErrorStr2(tj.get());
        // Any warning means missing or damaged data (a truncated file ends in
        // grey), except bytes between segments that belong to none.
        if (tjGetErrorCode(tj.get()) != TJERR_WARNING || reason.find("extraneous bytes before marker") == std::string::npos)
            fail(fmt::format("Corrupt or truncated JPEG data: {}", reason));
    }
    decoded.image.iccProfile = iccProfileOf(file);
    if (cmyk) {
        // The RGB pixels are in sRGB whatever the inks' profile described:
        // converted through that profile when there is one, and tagged sRGB.
        const std::size_t pixels = static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight);
        std::uint8_t* rgb = decoded.image.samples<std::uint8_t>().data();
        const bool managed = isCMYKProfile(decoded.image.iccProfile) &&
                             convertCMYKToSRGB(inks.data(), rgb, pixels, decoded.image.iccProfile, true);
        if (!managed) cmykToRGB(inks.data(), rgb, pixels);
        decoded.image.iccProfile = managed ? sRGBProfile() : std::vector<std::uint8_t>();
    }
    return decoded;
}

std::optional<Header> jpegHeader(const std::filesystem::path& file) {
    const Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = descriptor.get();
    if (fd < 0) return std::nullopt;
    unsigned char head[9];
    off_t at = 2;
    // Segments are walked by their lengths up to the frame header, reading
    // only their first bytes: Exif and profiles before it can be large.
    for (int segments = 0; segments < 4096; ++segments) {
        if (::pread(fd, head, 4, at) != 4 || head[0] != 0xFF) return std::nullopt;
        const unsigned char marker = head[1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        const unsigned length = bigEndian16(head + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (::pread(fd, head, 9, at) != 9) return std::nullopt;
            const Header header{static_cast<int>(bigEndian16(head + 7)), static_cast<int>(bigEndian16(head + 5))};
            if (header.width < 1 || header.height < 1) return std::nullopt;
            return header;
        }
        if (length < 2) return std::nullopt;
        at += 2 + static_cast<off_t>(length);
    }
    return std::nullopt;
}

std::vector<std::byte> encodeJPEG(const Image& image, int quality) {
    std::optional<Image> storage;
    const Image& pixels = eightBit(image, image.channels() >= 3 ? 3 : 1, storage);
    const bool grey = pixels.channels() == 1;
    const Handle tj = handle(tjInitCompress());
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(tj.get(), reinterpret_cast<const unsigned char*>(pixels.data().data()), pixels.width(), 0,
                                   pixels.height(), grey ? TJPF_GRAY : TJPF_RGB, &buffer, &size, grey ? TJSAMP_GRAY : TJSAMP_420,
                                   std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT);
    const std::unique_ptr<unsigned char, BufferFree> owned(buffer);
    if (result != 0) fail(fmt::format("Cannot encode the JPEG image: {}", tjGetErrorStr2(tj.get())));
    return withProfile(buffer, size, image.iccProfile);
}

} // namespace tessary::codecs
