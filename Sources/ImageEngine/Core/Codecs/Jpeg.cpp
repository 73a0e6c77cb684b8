// JPEG: encoded through TurboJPEG, decoded through the library's classic
// interface, which reports every warning (TurboJPEG keeps only the last).
// Colour profiles travel in APP2 segments, which neither interface handles
// here, so they are found and inserted by hand.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include "Foundation/Support/FileDescriptor.h"
#include "Foundation/Support/JpegSegments.h"

#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <sys/stat.h>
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
    std::map<int, std::pair<const unsigned char*, std::size_t>> chunks;
    int expected = 0;
    for (jpeg::SegmentReader reader(file); const auto s = reader.next();) {
        const unsigned char* segment = data(file) + s->payload;
        if (s->marker == jpeg::app2 && s->size > iccSignature.size() + 2 &&
            std::memcmp(segment, iccSignature.data(), iccSignature.size()) == 0) {
            expected = segment[13];
            chunks[segment[12]] = {segment + 14, s->size - 14};
        }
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
    std::size_t at = std::min<std::size_t>(2, size);
    // After the JFIF header when the encoder wrote one first.
    const auto first = tessary::jpeg::SegmentReader({reinterpret_cast<const std::byte*>(jpeg), size}).next();
    if (first && first->start == 2 && first->marker == tessary::jpeg::app0) at = first->end();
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
    for (jpeg::SegmentReader reader(file); const auto s = reader.next();)
        if (jpeg::isFrameHeader(s->marker)) return s->marker;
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

// One decompression through the classic interface. Its errors jump back
// out of the library (setjmp/longjmp); the functions that call into it hold
// nothing that needs destroying, so the jump skips no destructor.
struct Decompression {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf escape{};
    bool created = false;
    bool headerRead = false;
    // Warnings, sorted by what they mean for the picture.
    int strayBytes = 0;   // bytes between header segments that belong to none
    int endMissing = 0;   // the file ended where a marker was due
    int damage = 0;       // anything else: the coded data is corrupt or cut
    char firstDamage[JMSG_LENGTH_MAX] = {};
    char error[JMSG_LENGTH_MAX] = {};

    Decompression() = default;
    Decompression(const Decompression&) = delete;
    Decompression& operator=(const Decompression&) = delete;
    ~Decompression() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

Decompression& sessionOf(j_common_ptr common) {
    return *static_cast<Decompression*>(common->client_data);
}

[[noreturn]] void jumpOut(j_common_ptr common) {
    Decompression& session = sessionOf(common);
    common->err->format_message(common, session.error);
    std::longjmp(session.escape, 1);
}

// Every warning is counted, not only the last. Stray bytes before a header
// marker are harmless (some writers pad segments), and so is a missing end
// marker once the picture's data is complete (checked after decoding);
// everything else raised while decoding the scans means damaged data.
void countMessage(j_common_ptr common, int level) {
    if (level >= 0) return; // trace messages
    Decompression& session = sessionOf(common);
    const int code = common->err->msg_code;
    if (code == JWRN_JPEG_EOF) {
        ++session.endMissing;
    } else if (!session.headerRead && (code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC)) {
        ++session.strayBytes;
    } else {
        if (session.damage++ == 0) common->err->format_message(common, session.firstDamage);
    }
}

// Both steps return false when the library gave up; the reason is in `error`.
bool readHeader(Decompression& session, Bytes file) {
    if (setjmp(session.escape) != 0) return false;
    jpeg_create_decompress(&session.info);
    session.created = true;
    jpeg_mem_src(&session.info, data(file), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&session.info, TRUE);
    session.headerRead = true;
    return true;
}

bool decompress(Decompression& session, J_COLOR_SPACE space, unsigned eighths, JSAMPROW* rows, std::size_t rowCount) {
    if (setjmp(session.escape) != 0) return false;
    jpeg_decompress_struct& info = session.info;
    info.out_color_space = space;
    info.scale_num = eighths;
    info.scale_denom = 8;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    if (info.output_height != rowCount) {
        std::snprintf(session.error, sizeof session.error, "the decoder delivers %u rows, not %zu", info.output_height, rowCount);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        if (jpeg_read_scanlines(&info, rows + info.output_scanline, info.output_height - info.output_scanline) == 0) break;
    }
    jpeg_finish_decompress(&info);
    return true;
}

// A progressive file that ended early may still have delivered every scan;
// it has when each coefficient of each component reached full precision.
bool progressionComplete(const jpeg_decompress_struct& info) {
    if (!info.progressive_mode || info.coef_bits == nullptr) return true;
    for (int c = 0; c < info.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (info.coef_bits[c][k] != 0) return false;
    return true;
}

std::string withoutLibraryPrefix(std::string message) {
    constexpr std::string_view prefix = "Corrupt JPEG data: ";
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    return message;
}

} // namespace

int scaledSide(int side, int eighths) {
    return static_cast<int>((static_cast<std::int64_t>(side) * eighths + 7) / 8);
}

int jpegScaleEighths(int width, int height, const DecodeOptions& options) {
    if (options.minWidth > 0 || options.minHeight > 0) {
        for (int eighths = 1; eighths < 8; ++eighths)
            if (scaledSide(width, eighths) >= options.minWidth && scaledSide(height, eighths) >= options.minHeight) return eighths;
        return 8;
    }
    if (options.reduceToAtLeast > 0)
        for (const int eighths : {1, 2, 4})
            if (std::max(scaledSide(width, eighths), scaledSide(height, eighths)) >= options.reduceToAtLeast) return eighths;
    return 8;
}

Decoded decodeJPEG(Bytes file, const DecodeOptions& options) {
    if (file.size() > ULONG_MAX) fail("The JPEG file is too large");
    Decompression session;
    session.info.err = jpeg_std_error(&session.errors);
    session.errors.error_exit = jumpOut;
    session.errors.emit_message = countMessage;
    session.info.client_data = &session;
    if (!readHeader(session, file)) fail(fmt::format("Not a readable JPEG image: {}", session.error));
    const int width = static_cast<int>(session.info.image_width), height = static_cast<int>(session.info.image_height);
    checkSize(width, height);
    checkDataCanFill(file, width, height);

    // DCT scaling: the decoder itself delivers the picture reduced when it
    // is reduced anyway, with less work than any resampling.
    const int eighths = jpegScaleEighths(width, height, options);
    const int outWidth = scaledSide(width, eighths), outHeight = scaledSide(height, eighths);

    const J_COLOR_SPACE stored = session.info.jpeg_color_space;
    const bool grey = stored == JCS_GRAYSCALE;
    const bool cmyk = stored == JCS_CMYK || stored == JCS_YCCK;
    const J_COLOR_SPACE space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_RGB;
    const int channels = grey ? 1 : cmyk ? 4 : 3;
    Decoded decoded{Image::uninitialized(outWidth, outHeight, grey ? 1 : 3), 1, false, false, eighths};
    std::vector<std::uint8_t> inks;
    if (cmyk) inks.resize(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight) * 4);
    unsigned char* target = cmyk ? inks.data() : reinterpret_cast<unsigned char*>(decoded.image.data().data());
    const std::size_t stride = static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(channels);
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(outHeight));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = target + y * stride;
    if (!decompress(session, space, static_cast<unsigned>(eighths), rows.data(), rows.size()))
        fail(fmt::format("Corrupt or truncated JPEG data: {}", withoutLibraryPrefix(session.error)));
    if (session.damage > 0)
        fail(fmt::format("Corrupt or truncated JPEG data: {} ({} warning{} while decoding)", withoutLibraryPrefix(session.firstDamage),
                         session.damage, session.damage == 1 ? "" : "s"));
    if (session.endMissing > 0 && !progressionComplete(session.info))
        fail("Corrupt or truncated JPEG data: the file ends before its last scan");

    decoded.image.iccProfile = iccProfileOf(file);
    if (cmyk) {
        // The RGB pixels are in sRGB whatever the inks' profile described:
        // converted through that profile when there is one, and tagged sRGB.
        // The library hands out inks as Adobe stores them (inverted) for
        // both CMYK and YCCK files.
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
    const FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = descriptor.get();
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size < 4) return std::nullopt;
    const auto fileSize = static_cast<std::size_t>(status.st_size);
    // Segments are walked window by window up to the frame header: Exif
    // and profiles before it can be large and are skipped, not read.
    std::array<std::byte, 4096> window;
    std::size_t at = 2;
    for (int windows = 0; windows < 4096; ++windows) {
        const ssize_t got = ::pread(fd, window.data(), window.size(), static_cast<off_t>(at));
        if (got <= 0) return std::nullopt;
        const std::span<const std::byte> bytes(window.data(), static_cast<std::size_t>(got));
        jpeg::SegmentReader reader(bytes, at, fileSize, at);
        while (const auto s = reader.next()) {
            if (!jpeg::isFrameHeader(s->marker)) continue;
            unsigned char frame[5];
            if (s->size < sizeof frame || ::pread(fd, frame, sizeof frame, static_cast<off_t>(s->payload)) != sizeof frame) return std::nullopt;
            const Header header{static_cast<int>(bigEndian16(frame + 3)), static_cast<int>(bigEndian16(frame + 1))};
            if (header.width < 1 || header.height < 1) return std::nullopt;
            return header;
        }
        if (reader.stop() != jpeg::Stop::needMore) return std::nullopt;
        at = reader.position();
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
    // A grey profile describes one channel: readers reject it on a colour file.
    if (!grey && isGreyProfile(image.iccProfile)) return withProfile(buffer, size, {});
    return withProfile(buffer, size, image.iccProfile);
}

} // namespace tessary::codecs
