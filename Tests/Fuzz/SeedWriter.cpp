// Writes the seed corpus of every fuzz target: small valid files made with
// the project's own writers and the tests' generators, plus hand-built
// layouts those writers do not make (FLIR records, odd WAV chunks, TGA and
// BMP variants). Usage: tessary-fuzz-seeds <corpus folder>; each target's
// seeds go into a folder of its name.

#include "AudioVideoEngineTests/MediaFixtures.h"
#include "Foundation/Metadata/MetadataIO.h"
#include "BatchCore/Engine/ItemNumbering.h"
#include "BatchCore/Models/PresetStore.h"
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Registry/Vertical.h"
#include "ImageEngine/Core/Codecs/Codecs.h"

#include "TestSupport/FlirRecord.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>


#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::flirRecordFile;

namespace {

using Buffer = std::vector<std::byte>;

// Each add goes straight to disk and the object keeps only the root path, so its methods are
// const. Adding the same target and name twice leaves the later bytes, since opening the file
// truncates it.
class Corpus {
public:
    explicit Corpus(fs::path root) : root_(std::move(root)) {}
    void add(const std::string& target, const std::string& name, std::span<const std::byte> bytes) const {
        const fs::path folder = root_ / target;
        // Run on every add, because creating a folder that already exists is not an error.
        fs::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement. Binary mode keeps the bytes as they are given.
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Passes the string's full size on, so text with zero bytes inside is written whole.
    void add(const std::string& target, const std::string& name, const std::string& text) const {
        add(target, name, std::as_bytes(std::span(text.data(), text.size())));
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Copies the bytes, so the result does not depend on the text living on.
Buffer bufferOf(const std::string& text) {
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    return {bytes.begin(), bytes.end()};
}

// The inverse of bufferOf. Encoded files become strings here so that seeds can be cut and joined
// with substr and +; the explicit size keeps zero bytes.
std::string textOf(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Brings a scratch file back into memory for the corpus. A file that cannot be opened reads as an
// empty buffer.
Buffer readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return bufferOf(text);
}

// Appends the low `size` bytes of the value, highest first: 300 in two bytes gives 01 2C. Higher
// bytes are dropped without notice, so the caller picks a width that holds the value.
void putBig(std::string& out, std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The same with the lowest byte first: 300 in two bytes gives 2C 01. TGA, BMP and WAV fields use
// this order.
void putLittle(std::string& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The size field counts its own four bytes and the type as well as the body, so a 16-byte body
// states 24. The type must be exactly four characters or the stated size is wrong.
std::string box(const std::string& type, const std::string& body) {
    std::string out;
    putBig(out, body.size() + 8, 4);
    return out + type + body;
}

// A small picture with some structure, so coders have real data to carry.
Image testImage(int width, int height, int channels) {
    Image image(width, height, channels);
    auto samples = image.samples<std::uint8_t>();
    // Samples are interleaved by pixel and wrap at 256. In a picture 16 wide with 3 channels,
    // channel 1 of pixel (2, 1) is sample (16 + 2) * 3 + 1 = 55 and holds 74 + 11 + 80 = 165.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                samples[static_cast<std::size_t>((y * width + x) * channels + c)] = static_cast<std::uint8_t>((x * 37 + y * 11 + c * 80) & 0xFF);
    return image;
}

// Packs all pairs into one value, each number as four bytes, lowest first: {18, 10} becomes 12 00
// 00 00 0A 00 00 00. Three pairs, as for a latitude, make 24 bytes.
MetadataValue rationals(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
    std::vector<std::uint8_t> bytes;
    for (const auto& [numerator, denominator] : values)
        for (const std::uint32_t v : {numerator, denominator})
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return MetadataValue(MetadataType::rational, bytes);
}

// The position is in degrees and decimal minutes, and matches the GPS block in locatedMetadata:
// 59,54.5N is 59 degrees 54 minutes 30 seconds. A removal therefore has the same place to clear
// from two kinds of metadata.
const char* const kLocatedXMP =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " exif:GPSLatitude=\"59,54.5N\" exif:GPSLongitude=\"10,45.0E\">"
    "<dc:creator><rdf:Seq><rdf:li>Ada Lens</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// A phone photo's metadata: camera tags, a GPS block and XMP with a location.
ImageMetadata locatedMetadata() {
    ImageMetadata metadata;
    metadata.orientation = 6;
    // Each block starts out unset and has to be emplaced before anything is set through it.
    metadata.tiff.emplace();
    metadata.tiff->set("Make", MetadataValue::ascii("Phoneco"));
    metadata.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
    metadata.exif.emplace();
    // 18/10 is an aperture of f/1.8.
    metadata.exif->set("FNumber", rationals({{18, 10}}));
    metadata.exif->set("ISOSpeedRatings", MetadataValue::integer(100));
    metadata.gps.emplace();
    metadata.gps->set("GPSLatitudeRef", MetadataValue::ascii("N"));
    // Degrees, minutes and seconds, each over 1.
    metadata.gps->set("GPSLatitude", rationals({{59, 1}, {54, 1}, {30, 1}}));
    metadata.gps->set("GPSLongitudeRef", MetadataValue::ascii("E"));
    metadata.gps->set("GPSLongitude", rationals({{10, 1}, {45, 1}, {0, 1}}));
    metadata.iptc.emplace();
    metadata.iptc->add("Keywords", MetadataValue::text("harbour"));
    metadata.xmp = kLocatedXMP;
    return metadata;
}

// Builds one JPEG segment: FF, the marker, a two-byte length with the high byte first, then the
// payload. The length counts itself but not the marker, so 10 payload bytes state 12. A payload
// may hold at most 65533 bytes, or the length no longer fits.
std::string segment(std::uint8_t marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + payload;
}

// A HEIF file built box by box: an image item and the Exif and XMP items,
// located in a media data box (absolute offsets, 4-byte fields).
std::string heifWithItems(const std::string& exifTiff, const std::string& xmp, int ilocVersion) {
    // Major brand, a four-byte minor version of zero, then the compatible brands mif1 and heic.
    const std::string ftyp = box("ftyp", std::string("heic") + std::string(4, '\0') + "mif1heic");
    std::string exifPayload;
    // An Exif item opens with the distance from the end of this field to the TIFF header. It is 6
    // here, the length of the "Exif" mark with its two zero bytes.
    putBig(exifPayload, 6, 4);
    exifPayload += std::string("Exif\0\0", 6) + exifTiff;
    // Filler, not a coded picture: this file is for walking and editing the container, not for
    // decoding.
    const std::string image(32, '\x11');
    // Builds the whole meta box for a given start of the media data. The offsets in iloc are
    // absolute and depend on the size of this very box, so it is built twice: once to measure it,
    // once with the real start.
    const auto metaBox = [&](std::uint64_t dataStart) {
        std::string hdlr(4, '\0');
        hdlr += std::string(4, '\0') + "pict" + std::string(12, '\0') + std::string(1, '\0');
        // A zero version and flags word, then the primary item's id. It names item 1, the image.
        std::string pitm(4, '\0');
        putBig(pitm, 1, 2);
        // One item entry in version 2 form: the version in the top byte, the id, a zero protection
        // index, the four-character type, an empty name ended by its zero byte, then whatever the
        // type adds.
        const auto infe = [](std::uint32_t id, const std::string& type, const std::string& extra) {
            std::string body;
            putBig(body, 2u << 24, 4);
            putBig(body, id, 2);
            putBig(body, 0, 2);
            return box("infe", body + type + std::string(1, '\0') + extra);
        };
        std::string iinf(4, '\0');
        putBig(iinf, 3, 2);
        // A mime item also needs its content type, ended by a zero byte. That type is what marks
        // item 3 as XMP.
        iinf += infe(1, "hvc1", "") + infe(2, "Exif", "") + infe(3, "mime", std::string("application/rdf+xml") + '\0');
        std::string iloc;
        putBig(iloc, std::uint64_t(ilocVersion) << 24, 4);
        iloc += static_cast<char>(0x44); // offset and length: 4 bytes
        iloc += static_cast<char>(0x00); // no base offset, no index
        // The item count; it must agree with the list in the loop below and with the three entries
        // in iinf.
        putBig(iloc, 3, 2);
        std::uint64_t at = dataStart;
        // The order must be the order in which the payloads are joined in mdat, since each item's
        // offset is the sum of the sizes before it. With a 32-byte image, the Exif item starts at
        // dataStart + 32.
        for (const auto& [id, size] : {std::pair<std::uint32_t, std::size_t>{1, image.size()}, {2, exifPayload.size()}, {3, xmp.size()}}) {
            putBig(iloc, id, 2);
            // The construction method exists only from version 1 on; 0 means offsets counted from
            // the start of the file. Writing it for version 0 would shift every later field by two
            // bytes.
            if (ilocVersion >= 1) putBig(iloc, 0, 2);
            // Data reference 0 means this same file, and the next field says the item lies in a
            // single extent.
            putBig(iloc, 0, 2);
            putBig(iloc, 1, 2);
            putBig(iloc, at, 4);
            putBig(iloc, size, 4);
            at += size;
        }
        // meta itself carries a version and flags word, so four zero bytes come before its child
        // boxes.
        return box("meta", std::string(4, '\0') + box("hdlr", hdlr) + box("pitm", pitm) + box("iinf", iinf) + box("iloc", iloc));
    };
    // The start passed here does not matter: every offset takes four bytes whatever its value, so
    // the measured size also holds for the second build.
    const std::size_t metaSize = metaBox(0).size();
    // The payloads begin after ftyp, meta and the 8-byte header of mdat, hence the + 8.
    return ftyp + metaBox(ftyp.size() + metaSize + 8) + box("mdat", image + exifPayload + xmp);
}

// TGA: an 18-byte header, an optional colour map, then the pixels.
std::string targa(int type, int depth, int width, int height, bool topDown, bool mapped) {
    std::string out;
    // Must match the three characters "id!" written right after the header.
    out += static_cast<char>(3); // image id length
    out += static_cast<char>(mapped ? 1 : 0);
    out += static_cast<char>(type);
    putLittle(out, 0, 2);
    // Four colour map entries of 24 bits each, which is the 12 bytes appended below. Unmapped
    // pictures state zero for both.
    putLittle(out, mapped ? 4 : 0, 2);
    out += static_cast<char>(mapped ? 24 : 0);
    putLittle(out, 0, 2);
    putLittle(out, 0, 2);
    putLittle(out, static_cast<std::uint64_t>(width), 2);
    putLittle(out, static_cast<std::uint64_t>(height), 2);
    out += static_cast<char>(depth);
    // Bit 0x20 says that the first row is the top one; the low bits give the number of alpha bits,
    // 8 for 32-bit pixels and 0 otherwise.
    out += static_cast<char>((topDown ? 0x20 : 0) | (depth == 32 ? 8 : 0));
    out += "id!";
    // Entries are blue, green, red: red, green, blue and a mid grey. The explicit length keeps the
    // zero bytes, at which a plain literal would end.
    if (mapped) out += std::string("\x00\x00\xFF\x00\xFF\x00\xFF\x00\x00\x80\x80\x80", 12);
    const int bytes = (depth + 7) / 8;
    // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3.
    const bool rle = type >= 9;
    for (int y = 0; y < height; ++y) {
        // The top bit marks a run and the low seven bits hold the count less one: width 6 gives
        // 0x82, a run of three. The width must be at least 2, or the first half is empty and the
        // count goes below zero.
        if (rle) {
            // One run and one literal packet per row.
            out += static_cast<char>(0x80 | (width / 2 - 1));
            // The row number plus one fills every byte of the pixel. In a mapped picture it is a
            // colour index, so run-length mapped pictures stay within three rows to use entries 1
            // to 3.
            out += std::string(static_cast<std::size_t>(bytes), static_cast<char>(y + 1));
            // No top bit, so this many pixels plus one follow literally: for width 6 the byte is 2
            // and three pixels follow.
            out += static_cast<char>(width - width / 2 - 1);
            for (int x = width / 2; x < width; ++x) out += std::string(static_cast<std::size_t>(bytes), static_cast<char>(x & (mapped ? 3 : 0xFF)));
        } else {
            // The mask of 3 keeps mapped pixels within the four-entry colour map.
            for (int x = 0; x < width; ++x) out += std::string(static_cast<std::size_t>(bytes), static_cast<char>((x + y) & (mapped ? 3 : 0xFF)));
        }
    }
    return out;
}

// BMP: file header, a BITMAPINFOHEADER (or V4 for bit fields), palette, rows.
std::string bmp(int bits, int width, int height, bool bitFields) {
    // Only the larger header has room for the channel masks inside it.
    const int headerSize = bitFields ? 108 : 40;
    // One entry for each value a pixel can take: 2, 16 or 256. Deeper pictures have no palette.
    const int paletteEntries = bits <= 8 ? (1 << bits) : 0;
    // Rows are padded to a multiple of four bytes. Five 24-bit pixels are 120 bits, (120 + 31) /
    // 32 = 4 words, so 16 bytes of which 15 hold pixels.
    const std::size_t stride = ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
    // Where the pixels start: after the 14-byte file header, the info header and four bytes for
    // each palette entry. An 8-bit picture gives 14 + 40 + 1024 = 1078.
    const std::size_t offset = 14 + static_cast<std::size_t>(headerSize) + static_cast<std::size_t>(paletteEntries) * 4;
    std::string out = "BM";
    putLittle(out, offset + stride * static_cast<std::size_t>(height), 4);
    putLittle(out, 0, 4);
    putLittle(out, offset, 4);
    std::string info;
    putLittle(info, static_cast<std::uint64_t>(headerSize), 4);
    putLittle(info, static_cast<std::uint64_t>(width), 4);
    // A positive height means that rows are stored from the bottom up.
    putLittle(info, static_cast<std::uint64_t>(height), 4);
    putLittle(info, 1, 2);
    putLittle(info, static_cast<std::uint64_t>(bits), 2);
    // Compression 3 tells the reader to take the channel layout from the masks; 0 is plain pixels.
    putLittle(info, bitFields ? 3 : 0, 4);
    putLittle(info, stride * static_cast<std::size_t>(height), 4);
    putLittle(info, 2835, 4);
    putLittle(info, 2835, 4);
    // Zero colours used stands for the full palette of the bit depth, which is what is written
    // below.
    putLittle(info, 0, 4);
    putLittle(info, 0, 4);
    if (bitFields) {
        // In the order red, green, blue, alpha; with little-endian pixels the bytes in the file
        // then run blue, green, red, alpha.
        for (const std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) putLittle(info, mask, 4);
        // The fields so far take 40 + 16 = 56 bytes; zeros fill the rest up to the stated 108.
        info.resize(static_cast<std::size_t>(headerSize), '\0');
    }
    out += info;
    // Entry 2 is 0x020406, stored as 06 04 02 00: blue, green, red and a spare byte.
    for (int i = 0; i < paletteEntries; ++i) putLittle(out, static_cast<std::uint32_t>(i * 0x010203), 4);
    for (int y = 0; y < height; ++y) {
        std::string row(stride, '\0');
        // The pattern runs through the padding too, so padding bytes are not zero.
        for (std::size_t i = 0; i < stride; ++i) row[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(y)) & 0xFF);
        out += row;
    }
    return out;
}

// A WAV with a list chunk of odd length (padded) before its data chunk.
std::string wavWithListChunk(const std::string& plain) {
    // The list chunk goes in front of the first "data" in the file. Without one, the substr from
    // the position found throws.
    const std::size_t data = plain.find("data");
    std::string list = "LIST";
    // States the true length of 5. The pad byte that brings the chunk to an even length is not
    // counted, so a reader that forgets to skip it lands one byte before the data chunk.
    putLittle(list, 5, 4);
    list += std::string("INFOa", 5) + '\0';
    std::string out = plain.substr(0, data) + list + plain.substr(data);
    // The RIFF size leaves out the first 8 bytes of the file. It is rewritten in place, low byte
    // first, because the file has grown by 14 bytes.
    const std::uint64_t riff = out.size() - 8;
    for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<char>((riff >> (8 * i)) & 0xFF);
    return out;
}

void writeImageSeeds(const Corpus& corpus) {
    const ImageMetadata located = locatedMetadata();
    // The plain picture is the base for the located, trailer, extended XMP and FLIR seeds below.
    const Buffer jpeg = codecs::encodeJPEG(testImage(16, 12, 3), 85);
    const Buffer locatedJPEG = replaceImageMetadata(jpeg, located).joined();
    corpus.add("fuzz_jpeg_segments", "plain.jpg", jpeg);
    corpus.add("fuzz_jpeg_segments", "located.jpg", locatedJPEG);
    corpus.add("fuzz_jpeg_segments", "grey.jpg", codecs::encodeJPEG(testImage(9, 7, 1), 60));
    // A camera file with a thumbnail appended after the primary image.
    corpus.add("fuzz_jpeg_segments", "trailer.jpg", textOf(locatedJPEG) + textOf(jpeg));
    // Fill and stray bytes between segments, and an extended XMP packet with
    // a location, in two pieces.
    {
        const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                   "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"59,54.5N\"/>"
                                   "</rdf:RDF></x:xmpmeta>";
        // Makes one part of the extended packet. Both parts carry the same 32-character digest and
        // the same total length, and each gives its own start, which is how a reader can join
        // them.
        const auto piece = [&](std::size_t from, std::size_t to) {
            std::string header = std::string("http://ns.adobe.com/xmp/extension/\0", 35) + "A3B1C2D4E5F60718293A4B5C6D7E8F90";
            // Two four-byte numbers, high byte first: the full length of the packet, then the
            // offset of this part in it.
            for (const std::size_t value : {packet.size(), from})
                for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((value >> shift) & 0xFF);
            return segment(0xE1, header + packet.substr(from, to - from));
        };
        const std::string picture = textOf(jpeg);
        // Everything goes in after the two-byte start marker. The part starting at 60 comes before
        // the part starting at 0, so the packet only comes together by offset, not by file order.
        corpus.add("fuzz_jpeg_segments", "extended-xmp.jpg",
                   picture.substr(0, 2) + "\xFF\xFF" + piece(60, packet.size()) + "\x43\x11" + piece(0, 60) + picture.substr(2));
    }

    const std::string plain = textOf(jpeg);
    // The last two bytes of the 8-byte prefix are the number of this part and that of the final
    // part, both from zero. A record in one piece has 0 and 0.
    const std::string flirSegment = segment(0xE1, std::string("FLIR\0\x01\x00\x00", 8) + flirRecordFile());
    corpus.add("fuzz_flir_records", "flir.jpg", plain.substr(0, 2) + flirSegment + plain.substr(2));
    // The record file split over two segments, stored out of order.
    const std::string record = flirRecordFile();
    const std::string half1 = segment(0xE1, std::string("FLIR\0\x01\x00\x01", 8) + record.substr(0, 0x50));
    const std::string half2 = segment(0xE1, std::string("FLIR\0\x01\x01\x01", 8) + record.substr(0x50));
    // Part 1 stands before part 0, so joining them in file order would give a broken record.
    corpus.add("fuzz_flir_records", "flir-split.jpg", plain.substr(0, 2) + half2 + half1 + plain.substr(2));
    corpus.add("fuzz_flir_records", "located.jpg", locatedJPEG);

    const Buffer png = codecs::encodePNG(testImage(8, 6, 4), false);
    corpus.add("fuzz_png_chunks", "plain.png", png);
    corpus.add("fuzz_png_chunks", "located.png", replaceImageMetadata(png, located).joined());
    corpus.add("fuzz_png_chunks", "deep.png", codecs::encodePNG(testImage(5, 5, 3).converted(3, PixelType::float32), true));

    const std::vector<std::uint8_t> exif = encodeExifBlock(located);
    const std::string exifTiff(exif.begin(), exif.end());
    // The same items in both layouts of iloc; version 1 has two bytes more per item.
    corpus.add("fuzz_heif_boxes", "items-v1.heic", heifWithItems(exifTiff, kLocatedXMP, 1));
    corpus.add("fuzz_heif_boxes", "items-v0.heic", heifWithItems(exifTiff, kLocatedXMP, 0));
    // Not every build can encode HEIF, and an encoder may still fail. The error is caught here so
    // that it costs this one seed; passed on to main, it would end the run before the seeds that
    // follow.
    if (codecs::canEncodeHEIF()) {
        try {
            corpus.add("fuzz_heif_boxes", "encoded.heic", codecs::encodeHEIF(testImage(16, 16, 3), 50, exif, kLocatedXMP));
        } catch (const std::exception& error) {
            fmt::print(stderr, "no encoded HEIF seed: {}\n", error.what());
        }
    }

    // The TIFF encoder writes to a path, so each picture takes a detour through this file. It lies
    // in the corpus root, outside the target folders, and is removed after the loop.
    const fs::path scratch = corpus.root() / "scratch.tif";
    struct TiffSeed {
        const char* name;
        int channels;
        SampleDepth depth;
    };
    for (const TiffSeed& seed : {TiffSeed{"rgb8.tif", 3, SampleDepth::uint8}, TiffSeed{"rgba16.tif", 4, SampleDepth::uint16},
                                 TiffSeed{"grey8.tif", 1, SampleDepth::uint8}, TiffSeed{"rgbfloat.tif", 3, SampleDepth::float32}}) {
        codecs::encodeTIFF(testImage(12, 20, seed.channels), seed.depth, scratch);
        corpus.add("fuzz_tiff_strips", seed.name, readBytes(scratch));
    }
    fs::remove(scratch);

    corpus.add("fuzz_targa", "bgr24-bottom-up.tga", targa(2, 24, 6, 4, false, false));
    corpus.add("fuzz_targa", "bgra32-rle-top-down.tga", targa(10, 32, 6, 4, true, false));
    corpus.add("fuzz_targa", "mapped8.tga", targa(1, 8, 5, 3, false, true));
    // Three rows is the most a mapped run-length picture may have here, see the run value in
    // targa.
    corpus.add("fuzz_targa", "mapped8-rle.tga", targa(9, 8, 6, 3, true, true));
    corpus.add("fuzz_targa", "grey8-rle.tga", targa(11, 8, 6, 2, false, false));
    corpus.add("fuzz_targa", "argb16.tga", targa(2, 16, 4, 4, true, false));

    corpus.add("fuzz_bmp", "rgb24.bmp", bmp(24, 5, 3, false));
    corpus.add("fuzz_bmp", "palette8.bmp", bmp(8, 6, 4, false));
    corpus.add("fuzz_bmp", "palette4.bmp", bmp(4, 7, 2, false));
    // Nine one-bit pixels need two bytes, and the row is padded to four.
    corpus.add("fuzz_bmp", "mono1.bmp", bmp(1, 9, 3, false));
    corpus.add("fuzz_bmp", "bgra32-fields.bmp", bmp(32, 4, 4, true));
    corpus.add("fuzz_bmp", "rgb16.bmp", bmp(16, 5, 2, false));
}

void writeAudioSeeds(const Corpus& corpus) {
    const fs::path scratch = corpus.root() / "scratch.wav";
    std::vector<std::int16_t> samples(160);
    // A sine with a peak of 8000, well inside the 16-bit range.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(std::lround(8000 * std::sin(0.3 * static_cast<double>(i))));
    tessary::testing::writeRawWAV(scratch, 1, 8000, samples);
    // Read into memory now, because the same scratch file is overwritten for the stereo seed while
    // these bytes are still needed below.
    const Buffer mono = readBytes(scratch);
    corpus.add("fuzz_wav_header", "mono8k.wav", mono);
    corpus.add("fuzz_wav_header", "list-chunk.wav", wavWithListChunk(textOf(mono)));
    tessary::testing::writeRawWAV(scratch, 2, 11025, samples);
    corpus.add("fuzz_wav_header", "stereo.wav", readBytes(scratch));
    // Cut off: the data chunk states more than the file holds.
    const std::string whole = textOf(mono);
    corpus.add("fuzz_wav_header", "cut-off.wav", whole.substr(0, whole.size() - 100));
    // The channel number is added to the phase, so the two channels carry different signals and a
    // mix-up of them would show in the samples.
    tessary::testing::writeMediaFile(scratch, tessary::testing::AudioTrackSpec{"pcm_s24le", 16000, 2, 400, [](std::int64_t frame, int channel) {
                                          return static_cast<float>(0.25 * std::sin(0.05 * static_cast<double>(frame) + channel));
                                      }});
    corpus.add("fuzz_wav_header", "s24-stereo.wav", readBytes(scratch));
    fs::remove(scratch);
}

void writeXmpSeeds(const Corpus& corpus) {
    // Wraps a description in an otherwise well-formed packet. Only the x, rdf, dc and exif
    // prefixes are declared, which the undeclared seed relies on.
    const auto packet = [](const std::string& description) {
        return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
               "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">" +
               description + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    };
    // The bare ampersand is not allowed in XML, so each packet below has this fault on top of its
    // own.
    const std::string rights = "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) A & B</rdf:li></rdf:Alt></dc:rights>";
    // The same property twice in one description.
    corpus.add("fuzz_xmp_mend", "duplicate.xmp", packet("<exif:Make>A</exif:Make><exif:Make>B</exif:Make>" + rights));
    corpus.add("fuzz_xmp_mend", "undeclared.xmp", packet("<foo:Bar>1</foo:Bar>" + rights));
    // Neither the list item nor the creator element is closed.
    corpus.add("fuzz_xmp_mend", "broken.xmp", packet("<dc:creator><rdf:Seq><rdf:li>Ada</rdf:Seq>" + rights));
}

void writeWatchRecordSeeds(const Corpus& corpus) {
    // Tabs separate the fields, so a tab within a path is written %09 and the percent sign itself
    // %25: the second path ends in "100%.jpg".
    corpus.add("fuzz_watch_record", "two.record", "tessary watch record 1\ndone\t/w/a.jpg\ntodo\t/w/tab%09and 100%25.jpg\n");
}

void writeNumberingRecordSeeds(const Corpus& corpus) {
    // Written by the record's own writer, so the seeds are what a watch leaves.
    ItemNumbering::Record record;
    // The key is an identifier and a name pattern with a line break between them. The value is the
    // series number and the number given to each path; 2 is missing, so gaps are covered, and one
    // path has a tab and a percent sign that need escaping.
    record["com.tessary.castwell\n{show}_{ep:02}"] = {3, {{"/in/a.wav", 1}, {"/in/tab\tand 100%.wav", 3}}};
    // A raw line break in a path would end its line early, so this one needs escaping too.
    record["com.tessary.gridforge\n{name}"] = {1, {{"/in/line\nbreak.png", 1}}};
    corpus.add("fuzz_numbering_record", "two-series.record", ItemNumbering::recordText(record));
    // Written by hand for line forms the seed above does not have: a number before any series, a
    // negative series number and a line with an unknown first word.
    corpus.add("fuzz_numbering_record", "passed-over.record",
               "tessary numbering 1\nnumber\t1\t/orphan\nseries\t-1\tbad\nnumber\t2\t/x\nseries\t2\tp\nother\t1\ty\n");
}

void writeUpdateFeedSeeds(const Corpus& corpus) {
    corpus.add("fuzz_update_feed", "trusted.json",
               R"({"version":"1.4.2","build":142,"url":"https://tessary.app/download/Tessary-1.4.2.tar.gz","notes":"Faster exports"})");
    // What stands before the @ is user information, so the host is the part after it. The build is
    // a whole number written as 200.0, and notes is null.
    corpus.add("fuzz_update_feed", "elsewhere.json", R"({"version":"2.0","build":200.0,"url":"https://tessary.app@evil.example/x","notes":null})");
}

// Seeds two targets. The defaults file holds a wrapped object whose own key looks like a wrapper,
// a date that is not text, and 18446744073709551615, which is 2^64 - 1 and too large for a signed
// 64-bit integer.
void writeDesktopSettingsSeeds(const Corpus& corpus) {
    // The stored state as the desktop program writes it (compact, optionals
    // left out when unset).
    corpus.add("fuzz_app_state", "state.json",
               R"({"outputDirectoryPath":"/home/u/Out","maxConcurrentTasks":6,"selectedPresetIndex":2,)"
               R"("presetSettings":{"com.quillon.castwell":{"format":"mp3","loudness":"-16"},"com.quillon.gridforge":{}},)"
               R"("namingPatterns":{"com.quillon.estavuepro":"{name}_web"},"preferences":{"datedRunFolders":true,)"
               R"("revealWhenDone":false,"notifyOnCompletion":true,"playSound":false,"autoStartExternalDrops":false,)"
               R"("restoreWatcherOnLaunch":true,"writeReportAfterRun":false},"watchedFolderPath":"/home/u/Inbox","watcherWasActive":true})");
    // A whole number written as 12.0, a null where text belongs, and an unknown key.
    corpus.add("fuzz_app_state", "lenient.json", R"({"maxConcurrentTasks":12.0,"outputDirectoryPath":null,"unknown":[1]})");
    // The user defaults file: plain values and each wrapper.
    corpus.add("fuzz_user_defaults", "values.json",
               R"({"flag": true, "count": 42, "ratio": 0.5, "name": "Élan", "list": ["a", "b"], "object": {"k": [1, {}]},)"
               R"( "bytes": {"$bytes": "3q2+7w=="}, "date": {"$date": "2024-05-01T12:30:00.250Z"},)"
               R"( "wrapped": {"$object": {"$bytes": "not bytes"}}, "broken": {"$date": 3}, "big": 18446744073709551615})");
}

void writeExecValueSeeds(const Corpus& corpus) {
    // The quotes keep the space in the program path from splitting it. %F is a field code, which
    // the target leaves out before it writes the arguments back.
    corpus.add("fuzz_exec_value", "quick-action.txt", R"("/opt/Tessary Apps/tessary-desktop" --quick-action listing -- %F)");
    // Two layers of escapes: four backslashes become two in the string layer and one inside the
    // quotes. A doubled percent sign is a literal one, and \s and \t are a space and a tab outside
    // the quotes.
    corpus.add("fuzz_exec_value", "escapes.txt", R"(/usr/bin/tessary-desktop "a \\\"b\\\" \\$c \\\\d" 100%% --hidden\s\tx)");
}

void writeUserDirsSeeds(const Corpus& corpus) {
    // Covers a comment line, values under the home folder, one absolute path outside it, and a
    // value that is the home folder itself.
    corpus.add("fuzz_user_dirs", "user-dirs.dirs",
               "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n"
               "XDG_DOCUMENTS_DIR=\"/srv/shared/docs\"\nXDG_MUSIC_DIR=\"$HOME/\"\n");
    // The second value is neither quoted nor absolute. The target still expects an absolute path
    // for both folders.
    corpus.add("fuzz_user_dirs", "disabled.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=relative/path\n");
}

void writeImageHeaderSeeds(const Corpus& corpus) {
    corpus.add("fuzz_image_headers", "plain.jpg", codecs::encodeJPEG(testImage(16, 12, 3), 85));
    corpus.add("fuzz_image_headers", "plain.png", codecs::encodePNG(testImage(8, 6, 4), false));
    corpus.add("fuzz_image_headers", "lossless.webp", codecs::encodeWebP(testImage(7, 5, 4), std::nullopt));
    corpus.add("fuzz_image_headers", "rgb24.bmp", bmp(24, 5, 3, false));
    corpus.add("fuzz_image_headers", "bgr24.tga", targa(2, 24, 6, 4, false, false));
    // A lone brand box with no picture behind it, which is enough for a check that looks at
    // leading bytes.
    corpus.add("fuzz_image_headers", "brands.heic", box("ftyp", std::string("mif1") + std::string(4, '\0') + "mif1heic"));
}

// An MP3 as ffmpeg tags it: an ID3v2.3 tag of text frames and padding, then
// the audio.
void writeID3Seeds(const Corpus& corpus) {
    // The frame size is a plain four-byte number counting the encoding byte and the text, not the
    // 10-byte frame header: "Episode 1" states 10 and the frame takes 20 bytes. Two flag bytes
    // follow the size, and encoding 0 is Latin-1.
    const auto frame = [](const std::string& id, const std::string& text) {
        std::string out = id;
        putBig(out, text.size() + 1, 4);
        out += std::string(2, '\0') + '\0' + text;
        return out;
    };
    // The 32 zero bytes are padding and belong to the tag, so its size must count them: 20 + 19 +
    // 32 = 71.
    const std::string frames = frame("TIT2", "Episode 1") + frame("TALB", "The Show") + std::string(32, '\0');
    std::string tag = std::string("ID3\x03\0\0", 6);
    // Unlike the frame sizes, the tag size uses only seven bits of each byte: 71 is 00 00 00 47,
    // while 200 would be 00 00 01 48.
    for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((frames.size() >> shift) & 0x7F);
    // A frame header with its sync bits, then filler.
    const std::string audio = std::string("\xFF\xFB\x90\x64", 4) + std::string(200, '\x55');
    corpus.add("fuzz_id3_walk", "tagged.mp3", tag + frames + audio);
    corpus.add("fuzz_id3_walk", "untagged.mp3", audio);
}

void writeMountTableSeeds(const Corpus& corpus) {
    // The lines have one, two and no optional fields before the lone dash, so the file system type
    // cannot be found by counting from the left. The \040 is an octal escape for the space in the
    // mount point.
    corpus.add("fuzz_mount_table", "mountinfo",
               "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
               "98 22 8:17 / /media/ana/EOS\\040DIGITAL rw,nosuid shared:50 master:3 - vfat /dev/sdb1 rw,uid=1000\n"
               "36 35 98:0 /mnt1 /mnt2 rw,noatime - ext3 /dev/root rw,errors=continue\n");
}

void writeInstanceMessageSeeds(const Corpus& corpus) {
    // The body alone, without the length prefix, since the target hands its bytes straight to
    // decode. The variant is empty for this kind and set for a quick action, the pairing the
    // target checks.
    corpus.add("fuzz_instance_message", "open.json", R"({"v":1,"kind":"open","variant":"","paths":["/home/ana/a.jpg","/tmp/b c.wav"]})");
    corpus.add("fuzz_instance_message", "quick-action.json",
               R"({"v":1,"kind":"quickAction","variant":"listing","paths":["/media/ana/EOS/DCIM/IMG_0001.JPG"]})");
}

void writeCameraCardRecordSeeds(const Corpus& corpus) {
    // Each key joins a file name and two numbers with bars, the same form as the key a|1|2 that
    // the target merges in.
    corpus.add("fuzz_camera_card_record", "record.json", R"(["IMG_0001.JPG|4012345|1797490000","IMG_0002.CR3|30123456|1797490060"])");
}

void writePresetSeeds(const Corpus& corpus) {
    // One bundle for each vertical from its default preset, so the target starts with the settings
    // of every one of them.
    for (const Vertical vertical : Vertical::allCases) {
        const auto preset = vertical.defaultPreset();
        const ExportablePresetBundle bundle = PresetSettingsCodec::bundle("Seed", *preset, "{name}-{counter}");
        corpus.add("fuzz_preset_bundle", std::string(vertical.rawValue()) + ".json", toJSON(bundle).dump(2));
    }
}

} // namespace

void writeModelReplySeeds(const Corpus& corpus) {
    const auto reply = [](const std::string& content) {
        // The JSON library makes an object of a list whose elements are all pairs led by a string.
        // The extra pair of braces after "choices" is what makes it an array with one object.
        return nlohmann::json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}},
                              {"usage", {{"prompt_tokens", 120}, {"completion_tokens", 30}}}}
            .dump();
    };
    corpus.add("fuzz_model_reply", "segment.json", reply("TOPIC: Pricing tiers for new customers\nPOINT: Keep the tiers few and clear."));
    corpus.add("fuzz_model_reply", "summary.json", reply("Summary: The episode explains why pricing tiers confuse new customers."));
    // A numbered title, a bulleted and quoted one, a line of chatter and a bare title, in one
    // reply.
    corpus.add("fuzz_model_reply", "titles.json", reply("1. Tiers That Sell\n- \"Pricing Without Pain\"\nHere are some titles:\nThe Middle Option"));
    // Not JSON, so it is of use through the target's second reading, which takes the raw bytes as
    // reply text. It mixes both kinds of line ending.
    corpus.add("fuzz_model_reply", "plain.txt", "TOPIC: Plain text reply\r\nPOINT: Not JSON at all.\n");
}

int main(int argc, char** argv) {
    // A wrong call returns 2 and a failed run returns 1, so a script can tell them apart.
    if (argc != 2) {
        fmt::print(stderr, "usage: {} <corpus folder>\n", argv[0]);
        return 2;
    }
    try {
        const Corpus corpus(argv[1]);
        // Must come before the writers: the image and audio ones put their scratch files directly
        // in this folder.
        fs::create_directories(corpus.root());
        writeImageSeeds(corpus);
        writeAudioSeeds(corpus);
        writePresetSeeds(corpus);
        writeWatchRecordSeeds(corpus);
        writeXmpSeeds(corpus);
        writeNumberingRecordSeeds(corpus);
        writeMountTableSeeds(corpus);
        writeInstanceMessageSeeds(corpus);
        writeCameraCardRecordSeeds(corpus);
        writeUpdateFeedSeeds(corpus);
        writeDesktopSettingsSeeds(corpus);
        writeExecValueSeeds(corpus);
        writeUserDirsSeeds(corpus);
        writeImageHeaderSeeds(corpus);
        writeID3Seeds(corpus);
        writeModelReplySeeds(corpus);
    } catch (const std::exception& error) {
        // The first exception that reaches this point stops the run; seeds written before it stay
        // on disk.
        fmt::print(stderr, "could not write the seeds: {}\n", error.what());
        return 1;
    }
    return 0;
}
