/*
 * Reads, replaces and strips photo metadata through Exiv2, translating between its data and the
 * ImageMetadata model. Bytes are opened as an Exiv2 image, whose tags are copied into the model or
 * edited in place, and the changed image is read back from its memory. For a JPEG only the header
 * goes through the library, and the result refers to the caller's bytes for the compressed data.
 * What the library would leave in a JPEG or PNG is cut out at byte level before it is opened.
 * Library set-up has to come before any other use, so the entry points run it themselves or
 * through openImage.
 */
#include "BatchCore/Metadata/MetadataIO.h"

#include "BatchCore/Support/Text.h"

// exiv2 0.27 hands out std::auto_ptr; its deprecation is not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <optional>

namespace tessary {
namespace {

// ---------------------------------------------------------------------------
// Library set-up: once per process, before any thread parses XMP.

void xmpLock(void* data, bool lock) {
    // Exiv2 calls this around its use of the XMP toolkit, which threads must not enter at the same
    // time. The data pointer is the mutex registered in prepareLibrary.
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock) mutex->lock();
    else mutex->unlock();
}

void prepareLibrary() {
    // The initialiser of a local static runs once even when several threads arrive together, and
    // the others wait until it is done. Later calls cost almost nothing, so entry points can call
    // this freely.
    static const bool ready = [] {
        // Static because the library keeps the pointer for as long as the process parses XMP.
        static std::mutex xmpMutex;
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize(xmpLock, &xmpMutex);
        return true;
    }();
    (void)ready;
}

const Exiv2::byte* bytePointer(std::span<const std::byte> bytes) {
    return reinterpret_cast<const Exiv2::byte*>(bytes.data());
}

// Exiv2 reads from the given memory without copying it first, so the bytes must stay alive as long
// as the returned image. Library errors leave here as MetadataError, so callers need not know
// Exiv2 for the opening step.
Exiv2::Image::AutoPtr openImage(std::span<const std::byte> encoded) {
    prepareLibrary();
    if (encoded.empty()) throw MetadataError("The image file is empty");
    try {
        auto image = Exiv2::ImageFactory::open(bytePointer(encoded), static_cast<long>(encoded.size()));
        if (image.get() == nullptr) throw MetadataError("Unknown image format");
        image->readMetadata();
        return image;
    } catch (const Exiv2::AnyError& error) {
        throw MetadataError(fmt::format("Cannot read the image metadata: {}", error.what()));
    }
}

std::vector<std::byte> contentsOf(Exiv2::Image& image) {
    Exiv2::BasicIo& io = image.io();
    const long size = static_cast<long>(io.size());
    // Writing leaves the position wherever the library stopped, so reading has to start again from
    // the beginning.
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf buffer = io.read(size);
    // A short read would otherwise hand on a truncated image as if it were complete.
    if (buffer.size_ != size) throw MetadataError("Cannot read back the rewritten image");
    std::vector<std::byte> out(static_cast<std::size_t>(size));
    if (size > 0) std::memcpy(out.data(), buffer.pData_, static_cast<std::size_t>(size));
    return out;
}

std::string typeName(int type) {
    switch (type) {
    case Exiv2::ImageType::jpeg: return "jpeg";
    case Exiv2::ImageType::crw: return "crw";
    case Exiv2::ImageType::tiff: return "tiff";
    case Exiv2::ImageType::mrw: return "mrw";
    case Exiv2::ImageType::png: return "png";
    case Exiv2::ImageType::cr2: return "cr2";
    case Exiv2::ImageType::raf: return "raf";
    case Exiv2::ImageType::orf: return "orf";
    case Exiv2::ImageType::gif: return "gif";
    case Exiv2::ImageType::psd: return "psd";
    case Exiv2::ImageType::tga: return "tga";
    case Exiv2::ImageType::bmp: return "bmp";
    case Exiv2::ImageType::jp2: return "jp2";
    case Exiv2::ImageType::rw2: return "rw2";
    case Exiv2::ImageType::pgf: return "pgf";
    case Exiv2::ImageType::bmff: return "bmff";
    case Exiv2::ImageType::webp: return "webp";
    default: return ""; // not an image (sidecars, video) or unknown
    }
}

// ---------------------------------------------------------------------------
// Values.

bool supportedType(Exiv2::TypeId type) {
    // Only these types are carried over. Values of other types, such as the XMP ones, have no
    // counterpart in the model and are skipped by modelValue.
    switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::asciiString:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::undefined:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
    case Exiv2::string:
    case Exiv2::date:
    case Exiv2::time:
    case Exiv2::comment: return true;
    default: return false;
    }
}

// Values travel as raw bytes in little-endian order whatever the order in the file: an unsigned
// short 6 becomes 06 00. libraryValue reads them back in the same order, so the two must change
// together. The type number is cast directly, which requires MetadataType to use the numbers of
// Exiv2.
std::optional<MetadataValue> modelValue(const Exiv2::Value& value) {
    if (!supportedType(value.typeId())) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(value.size()));
    if (!bytes.empty()) value.copy(bytes.data(), Exiv2::littleEndian);
    return MetadataValue(static_cast<MetadataType>(value.typeId()), std::move(bytes));
}

Exiv2::Value::AutoPtr libraryValue(const MetadataValue& value) {
    auto out = Exiv2::Value::create(static_cast<Exiv2::TypeId>(value.type()));
    const auto bytes = value.bytes();
    // An empty value keeps its type and is not read, as there are no bytes to parse.
    if (!bytes.empty()) out->read(bytes.data(), static_cast<long>(bytes.size()), Exiv2::littleEndian);
    return out;
}

// The descriptive tags of the main image directory; the rest of it
// describes the stored pixels (sizes, strips, compression) or points to other
// blocks, and belongs to whatever file is written next, not to the photo.
constexpr std::array<std::string_view, 16> tiffTags = {
    "DocumentName", "ImageDescription", "Make",          "Model",
    "Orientation",  "XResolution",      "YResolution",   "ResolutionUnit",
    "Software",     "TransferFunction", "DateTime",      "Artist",
    "HostComputer", "Copyright",        "WhitePoint",    "PrimaryChromaticities",
};

bool isTIFFTag(std::string_view tag) {
    return std::find(tiffTags.begin(), tiffTags.end(), tag) != tiffTags.end();
}

// Maker notes are camera-private and their offsets break when moved, and
// the interoperability pointer is rebuilt by the writer.
bool isExifTag(std::string_view tag) {
    return tag != "MakerNote" && tag != "InteroperabilityTag";
}

// Builds the model from the Exif and IPTC data. From XMP only the orientation is taken, and only
// as a fallback. Tags outside the chosen groups, and values of unsupported types, are left out
// without an error.
ImageMetadata modelOf(Exiv2::Image& image) {
    ImageMetadata model;
    // A size of zero means the library could not tell it, so the field stays unset.
    if (image.pixelWidth() > 0) model.pixelWidth = image.pixelWidth();
    if (image.pixelHeight() > 0) model.pixelHeight = image.pixelHeight();
    for (const auto& datum : image.exifData()) {
        const std::string group = datum.groupName();
        const std::string tag = datum.tagName();
        // Points at the block the tag belongs to; null means the tag is not carried over.
        std::optional<MetadataBlock>* block = nullptr;
        if (group == "Image" && isTIFFTag(tag)) block = &model.tiff;
        else if (group == "Photo" && isExifTag(tag)) block = &model.exif;
        else if (group == "GPSInfo") block = &model.gps;
        if (block == nullptr) continue;
        auto value = modelValue(datum.value());
        if (!value) continue;
        // The block is created with its first usable value, so a present block has at least one
        // entry.
        if (!*block) block->emplace();
        (*block)->add(tag, std::move(*value));
    }
    for (const auto& datum : image.iptcData()) {
        auto value = modelValue(datum.value());
        if (!value) continue;
        if (!model.iptc) model.iptc.emplace();
        model.iptc->add(datum.tagName(), std::move(*value));
    }
    if (model.tiff) {
        if (const auto* orientation = model.tiff->find("Orientation")) model.orientation = orientation->asInteger();
    }
    // The Exif orientation wins. XMP is asked only when Exif has none that reads as an integer.
    if (!model.orientation) {
        const auto xmp = image.xmpData().findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        if (xmp != image.xmpData().end()) {
            const long value = xmp->toLong();
            // ok() tells whether the conversion just above succeeded, so it has to be checked
            // after toLong. Zero and negative values are not orientations.
            if (xmp->value().ok() && value > 0) model.orientation = value;
        }
    }
    return model;
}

// The group and the entry name form the library's key, for example "Exif.Photo.FNumber". The try
// block sits inside the loop so that one rejected tag does not cost the others.
void putExif(Exiv2::ExifData& data, const char* group, const std::optional<MetadataBlock>& block) {
    if (!block) return;
    for (const auto& entry : *block) {
        try {
            const Exiv2::ExifKey key(fmt::format("Exif.{}.{}", group, entry.key));
            auto value = libraryValue(entry.value);
            data.add(key, value.get());
        } catch (const Exiv2::AnyError&) {
            // A tag this library cannot name is left out rather than failing the file.
        }
    }
}

Exiv2::ExifData exifOf(const ImageMetadata& metadata) {
    Exiv2::ExifData data;
    putExif(data, "Image", metadata.tiff);
    putExif(data, "Photo", metadata.exif);
    putExif(data, "GPSInfo", metadata.gps);
    // Set after the blocks, so the orientation field overrides an "Orientation" entry of the tiff
    // block. The tag holds 16 bits, so a value outside 0 to 65535 is ignored and the entry of the
    // block, if there is one, stays.
    if (metadata.orientation && *metadata.orientation >= 0 && *metadata.orientation <= 0xFFFF) {
        data["Exif.Image.Orientation"] = static_cast<std::uint16_t>(*metadata.orientation);
    }
    return data;
}

Exiv2::IptcData iptcOf(const ImageMetadata& metadata) {
    Exiv2::IptcData data;
    if (!metadata.iptc) return data;
    for (const auto& entry : *metadata.iptc) {
        // The model keeps only the dataset name, not its record, so the name is looked up in the
        // application record first and then in the envelope. The first record that accepts it ends
        // the search, and a name neither accepts is left out.
        for (const std::uint16_t record : {Exiv2::IptcDataSets::application2, Exiv2::IptcDataSets::envelope}) {
            try {
                const std::uint16_t dataSet = Exiv2::IptcDataSets::dataSet(entry.key, record);
                auto value = libraryValue(entry.value);
                data.add(Exiv2::IptcKey(dataSet, record), value.get());
                break;
            } catch (const Exiv2::AnyError&) {
                // Not a dataset of this record; try the next.
            }
        }
    }
    return data;
}

// ---------------------------------------------------------------------------
// Containers: metadata the library leaves in place when it rewrites a file.

std::uint32_t bigEndian(std::span<const std::byte> bytes, std::size_t at, std::size_t size) {
    // Does not check bounds: the caller makes sure that at + size lies within the bytes. At most
    // four bytes fit the result. FF D8 gives 0xFFD8.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// Text that would reach past the end counts as no match, so callers can ask close to the end of
// the file.
bool startsWith(std::span<const std::byte> bytes, std::size_t at, std::string_view text) {
    return at + text.size() <= bytes.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// Keeps the segments that decode the picture (tables, frame, scan), the
// JFIF header, the colour profile and the Adobe colour-transform marker;
// drops every other application segment (Exif, XMP and extended XMP,
// Photoshop/IPTC, maker segments) and comments.
std::vector<std::byte> jpegWithoutMetadata(std::span<const std::byte> in) {
    std::vector<std::byte> out;
    out.reserve(in.size());
    // Input without a JPEG start marker comes back unchanged, which leaves the error report to the
    // library.
    if (in.size() < 4 || bigEndian(in, 0, 2) != 0xFFD8) return {in.begin(), in.end()};
    out.insert(out.end(), in.begin(), in.begin() + 2);
    std::size_t pos = 2;
    while (pos + 1 < in.size()) {
        if (static_cast<std::uint8_t>(in[pos]) != 0xFF) break;
        // Fill bytes before a marker.
        while (pos + 1 < in.size() && static_cast<std::uint8_t>(in[pos + 1]) == 0xFF) ++pos;
        // The fill bytes ran to the end of the file, so there is no marker left to read.
        if (pos + 1 >= in.size()) break;
        const auto marker = static_cast<std::uint8_t>(in[pos + 1]);
        if (marker == 0xDA || marker == 0xD9) break; // scan data and the rest stay as they are
        // These markers stand alone, without a length field, so they are copied as two bytes.
        // Reading a length here would swallow the segment that follows.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + 2));
            pos += 2;
            continue;
        }
        if (pos + 4 > in.size()) break;
        // The length counts its own two bytes but not the marker. For FF E1 00 10 it is 16, so the
        // segment ends 18 bytes after pos and its payload starts at pos + 4.
        const std::size_t length = bigEndian(in, pos + 2, 2);
        const std::size_t end = pos + 2 + length;
        // A segment that is too short or runs past the end stops the walk, and the rest of the
        // file is copied as it is.
        if (length < 2 || end > in.size()) break;
        const std::size_t payload = pos + 4;
        const bool application = marker >= 0xE0 && marker <= 0xEF;
        // Application segments and comments are dropped unless one of the exceptions below
        // applies; tables and frame headers are kept.
        bool keep = !application && marker != 0xFE;
        if (marker == 0xE0) keep = true;
        // The explicit length of 12 takes in the zero byte that ends the identifier. Other data
        // shares this marker and is dropped.
        if (marker == 0xE2 && startsWith(in, payload, std::string_view("ICC_PROFILE\0", 12))) keep = true;
        if (marker == 0xEE && startsWith(in, payload, "Adobe")) keep = true;
        if (keep) out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(end));
        pos = end;
    }
    // Copies from wherever the walk stopped, which is normally the scan. After an early stop this
    // preserves the unparsed bytes rather than cutting the picture short.
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(std::min(pos, in.size())), in.end());
    return out;
}

// Drops every text chunk (any keyword: comments, authors, XMP, raw
// profiles) and the Exif chunk; the colour chunks and the image stay.
std::vector<std::byte> pngWithoutMetadata(std::span<const std::byte> in) {
    static constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (in.size() < 8 || std::memcmp(in.data(), signature.data(), 8) != 0) return {in.begin(), in.end()};
    std::vector<std::byte> out;
    out.reserve(in.size());
    out.insert(out.end(), in.begin(), in.begin() + 8);
    std::size_t pos = 8;
    // A chunk takes 12 bytes besides its data: four each for length, type and checksum. Chunks are
    // copied or dropped whole, so the checksums of the kept ones remain valid.
    while (pos + 12 <= in.size()) {
        const std::size_t length = bigEndian(in, pos, 4);
        // Written as a subtraction so that a huge length cannot overflow. With 100 bytes and pos
        // 33, at most 55 bytes of data fit.
        if (length > in.size() - pos - 12) break;
        const std::size_t end = pos + 12 + length;
        const bool text = startsWith(in, pos + 4, "tEXt") || startsWith(in, pos + 4, "zTXt") ||
                          startsWith(in, pos + 4, "iTXt") || startsWith(in, pos + 4, "eXIf");
        if (!text) out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(end));
        const bool last = startsWith(in, pos + 4, "IEND");
        pos = end;
        // Whatever follows the end chunk is not parsed and is copied below unchanged.
        if (last) break;
    }
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(std::min(pos, in.size())), in.end());
    return out;
}

// Offset of the first start-of-scan marker of a JPEG; none when the
// segments before it do not parse.
std::optional<std::size_t> jpegScanStart(std::span<const std::byte> in) {
    if (in.size() < 4 || bigEndian(in, 0, 2) != 0xFFD8) return std::nullopt;
    std::size_t pos = 2;
    // Four bytes are needed for a marker and its length. A segment that claims to reach past the
    // end moves pos beyond it, so the loop ends and no scan is reported.
    while (pos + 4 <= in.size()) {
        if (static_cast<std::uint8_t>(in[pos]) != 0xFF) return std::nullopt;
        const auto marker = static_cast<std::uint8_t>(in[pos + 1]);
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0xDA) return pos;
        // An end marker before any scan means there is no picture data to split off.
        if (marker == 0xD9) return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::size_t length = bigEndian(in, pos + 2, 2);
        if (length < 2) return std::nullopt;
        pos += 2 + length;
    }
    return std::nullopt;
}

// Runs `edit` (whole file in, whole file out) on a JPEG's header alone: the
// segments up to and including the scan header, closed with an end marker,
// so the library copies kilobytes instead of the compressed data. Other
// containers are edited whole.
template <class Edit> RewrittenImage editImage(std::span<const std::byte> encoded, const std::string& type, const Edit& edit) {
    // With the scan marker at 600 and a scan header length of 12, the library gets the first 614
    // bytes plus an end marker, 616 in all. If the scan sits at 420 after the edit, head keeps
    // those 420 bytes and tail starts at 600 of the original, so the scan header comes from there.
    // The tail is a view: the encoded bytes must outlive the result.
    RewrittenImage result;
    if (type == "jpeg") {
        const auto scan = jpegScanStart(encoded);
        // The two length bytes of the scan header must be present before they are read.
        if (scan && *scan + 4 <= encoded.size()) {
            const std::size_t scanHeaderEnd = *scan + 2 + bigEndian(encoded, *scan + 2, 2);
            if (scanHeaderEnd <= encoded.size()) {
                std::vector<std::byte> head(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(scanHeaderEnd));
                head.push_back(std::byte{0xFF});
                head.push_back(std::byte{0xD9});
                std::vector<std::byte> edited = edit(std::move(head));
                // The edit changes the size of the segments before the scan, so its position has
                // to be found anew.
                const auto editedScan = jpegScanStart(edited);
                if (!editedScan) throw MetadataError("The rewritten image has no scan");
                edited.resize(*editedScan);
                result.head = std::move(edited);
                result.tail = encoded.subspan(*scan);
                return result;
            }
        }
    }
    // Also reached by a JPEG whose header does not parse as far as the scan. The tail stays empty,
    // so head is the complete file.
    result.head = edit(std::vector<std::byte>(encoded.begin(), encoded.end()));
    return result;
}

// Extended XMP (the overflow of a large packet, in its own segments) is not
// parsed by the metadata library; segments of it that hold location
// properties are dropped. True when one was.
bool dropLocatedExtendedXMP(std::vector<std::byte>& bytes) {
    // The length of 35 includes the zero byte that ends the identifier in the segment.
    static constexpr std::string_view signature("http://ns.adobe.com/xmp/extension/\0", 35);
    const std::span<const std::byte> in(bytes);
    if (in.size() < 4 || bigEndian(in, 0, 2) != 0xFFD8) return false;
    // Ranges are only collected during the walk, because the walk reads through a view of the same
    // vector that the erasing changes.
    std::vector<std::pair<std::size_t, std::size_t>> drop;
    std::size_t pos = 2;
    while (pos + 4 <= in.size() && static_cast<std::uint8_t>(in[pos]) == 0xFF) {
        const auto marker = static_cast<std::uint8_t>(in[pos + 1]);
        if (marker == 0xDA || marker == 0xD9 || marker == 0xFF) break;
        const std::size_t length = bigEndian(in, pos + 2, 2);
        const std::size_t end = pos + 2 + length;
        if (length < 2 || end > in.size()) break;
        if (marker == 0xE1 && startsWith(in, pos + 4, signature)) {
            // The segment length less its own two bytes is the size of the payload, identifier
            // included.
            const std::string_view payload(reinterpret_cast<const char*>(in.data() + pos + 4), length - 2);
            if (payload.find("exif:GPS") != std::string_view::npos) drop.emplace_back(pos, end);
        }
        pos = end;
    }
    // Erasing from the back keeps the earlier ranges valid.
    for (auto it = drop.rbegin(); it != drop.rend(); ++it)
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(it->first), bytes.begin() + static_cast<std::ptrdiff_t>(it->second));
    return !drop.empty();
}

// Drops all XMP. The library keeps a TIFF's XMP tag as part of the image
// unless a packet replaces it, so a TIFF that had one gets one without
// properties.
void dropXMP(Exiv2::Image& image, const std::string& type, bool hadXMP) {
    // The parsed properties and the raw packet are held separately, and either could be written
    // back, so both are cleared.
    image.clearXmpData();
    image.clearXmpPacket();
    if (type == "tiff" && hadXMP) {
        image.setXmpPacket("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>");
    }
}

// Replaces the Exif and IPTC data with those of the model and drops XMP and comments. Nothing is
// merged: apart from the TIFF colour profile, a tag that is absent from the model is absent from
// the result.
RewrittenImage rewritten(std::span<const std::byte> encoded, const ImageMetadata& metadata) {
    const std::string type = imageContainerType(encoded);
    if (!canRewriteMetadata(type)) throw MetadataError(fmt::format("Cannot rewrite the metadata of a {} file", type.empty() ? "non-image" : type));
    return editImage(encoded, type, [&](std::vector<std::byte> file) {
        // Has to come before the file is opened, as the library would copy these segments and
        // chunks through. The local vector then stays alive until the edit returns, which the
        // opened image needs.
        if (type == "jpeg") file = jpegWithoutMetadata(file);
        else if (type == "png") file = pngWithoutMetadata(file);
        auto image = openImage(file);
        try {
            Exiv2::ExifData exif = exifOf(metadata);
            if (type == "tiff") {
                // In TIFF the colour profile is a tag of the main directory.
                const auto profile = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"));
                // setExifData below replaces the whole set, so without this copy the colours of
                // the picture would lose their profile.
                if (profile != image->exifData().end()) exif.add(*profile);
            }
            image->setExifData(exif);
            image->setIptcData(iptcOf(metadata));
            // The last argument is worked out before the call clears anything. A packet that
            // yielded no properties still counts as XMP that was there.
            dropXMP(*image, type, !image->xmpData().empty() || !image->xmpPacket().empty());
            image->clearComment();
            image->writeMetadata();
            return contentsOf(*image);
        } catch (const Exiv2::AnyError& error) {
            throw MetadataError(fmt::format("Cannot write the image metadata: {}", error.what()));
        }
    });
}

std::vector<std::byte> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::error_code error;
    // The size is asked for separately from opening the stream, so the check of the count after
    // reading catches a file that became shorter in between.
    const auto size = std::filesystem::file_size(file, error);
    if (!in || error) throw MetadataError(fmt::format("Cannot read {}", file.string()));
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::size_t>(in.gcount()) != bytes.size()) throw MetadataError(fmt::format("Cannot read {}", file.string()));
    return bytes;
}

} // namespace

// An empty name stands for empty input, for something that is not a recognised image, and for a
// failure in the library. canRewriteMetadata refuses that name, so callers need no separate check.
std::string imageContainerType(std::span<const std::byte> encoded) {
    prepareLibrary();
    if (encoded.empty()) return "";
    try {
        return typeName(Exiv2::ImageFactory::getType(bytePointer(encoded), static_cast<long>(encoded.size())));
    } catch (const Exiv2::AnyError&) {
        return "";
    }
}

// The length up to the end of the scan header, the same cut that editImage makes: a scan marker at
// 600 with a header length of 12 gives 614. None is returned when the bytes end before that point,
// so a caller holding only the start of a file can tell that it needs more.
std::optional<std::size_t> jpegHeaderLength(std::span<const std::byte> bytes) {
    const auto scan = jpegScanStart(bytes);
    if (!scan || *scan + 4 > bytes.size()) return std::nullopt;
    const std::size_t end = *scan + 2 + bigEndian(bytes, *scan + 2, 2);
    if (end > bytes.size()) return std::nullopt;
    return end;
}

bool canRewriteMetadata(std::string_view containerType) {
    return containerType == "jpeg" || containerType == "png" || containerType == "tiff" || containerType == "webp";
}

ImageMetadata readImageMetadata(std::span<const std::byte> encoded) {
    auto image = openImage(encoded);
    return modelOf(*image);
}

ImageMetadata readImageMetadata(const std::filesystem::path& file) {
    prepareLibrary();
    try {
        // The second argument keeps the library from using curl for the path. Opening by path also
        // spares reading the whole file into memory first.
        auto image = Exiv2::ImageFactory::open(file.string(), false);
        if (image.get() == nullptr) throw MetadataError(fmt::format("Unknown image format: {}", file.string()));
        image->readMetadata();
        return modelOf(*image);
    } catch (const Exiv2::AnyError& error) {
        throw MetadataError(fmt::format("Cannot read the metadata of {}: {}", file.string(), error.what()));
    }
}

// Copies both parts into one vector, which no longer depends on the original bytes.
std::vector<std::byte> RewrittenImage::joined() const {
    std::vector<std::byte> bytes;
    bytes.reserve(head.size() + tail.size());
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

RewrittenImage replaceImageMetadata(std::span<const std::byte> encoded, const ImageMetadata& metadata) {
    return rewritten(encoded, metadata);
}

void replaceImageMetadata(const std::filesystem::path& file, const ImageMetadata& metadata) {
    // The source has to stay in memory until the end, because the tail of the result points into
    // it and the file is emptied before it is written. An edit that fails throws before the file
    // is opened for writing, so the file is then unchanged.
    const auto source = readWholeFile(file);
    const RewrittenImage result = rewritten(source, metadata);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(result.head.data()), static_cast<std::streamsize>(result.head.size()));
    out.write(reinterpret_cast<const char*>(result.tail.data()), static_cast<std::streamsize>(result.tail.size()));
    // Closing flushes what is still buffered, so the check after it also sees errors that appear
    // only then, such as a full disk.
    out.close();
    if (!out) throw MetadataError(fmt::format("Cannot write {}", file.string()));
}

// Unlike a replacement this edits the existing metadata in place: Exif entries and XMP properties
// that do not hold a location are handed back to the library for writing.
RewrittenImage removeGPSMetadata(std::span<const std::byte> encoded) {
    const std::string type = imageContainerType(encoded);
    if (!canRewriteMetadata(type)) throw MetadataError(fmt::format("Cannot rewrite the metadata of a {} file", type.empty() ? "non-image" : type));
    return editImage(encoded, type, [&](std::vector<std::byte> file) {
        // Done on the bytes before opening, since the library does not parse these segments. The
        // type is tested first, so other containers are not searched.
        const bool droppedExtension = type == "jpeg" && dropLocatedExtendedXMP(file);
        auto image = openImage(file);
        try {
            auto& exif = image->exifData();
            for (auto it = exif.begin(); it != exif.end();) {
                // Erasing invalidates the iterator, so the loop goes on from the one that erase
                // returns.
                if (it->groupName() == "GPSInfo") it = exif.erase(it);
                else ++it;
            }
            auto& xmp = image->xmpData();
            // Noted before the loop, to tell a file that lost its last property here from one that
            // had none to begin with.
            const bool hadXMP = !xmp.empty();
            for (auto it = xmp.begin(); it != xmp.end();) {
                const bool location = it->key().rfind("Xmp.exif.GPS", 0) == 0;
                // This property names the extended part of the packet. Once such a segment is
                // dropped it would point to data that is no longer complete, so it goes too.
                const bool extensionPointer = droppedExtension && it->key() == "Xmp.xmpNote.HasExtendedXMP";
                if (location || extensionPointer) it = xmp.erase(it);
                else ++it;
            }
            // The packet would otherwise be written back as read; and some
            // containers (WebP) write it back as read when no property is left.
            if (hadXMP && xmp.empty()) dropXMP(*image, type, true);
            else image->writeXmpFromPacket(false);
            // Until this call the changes exist only in the library's objects; contentsOf would
            // return the old bytes.
            image->writeMetadata();
            return contentsOf(*image);
        } catch (const Exiv2::AnyError& error) {
            throw MetadataError(fmt::format("Cannot write the image metadata: {}", error.what()));
        }
    });
}

namespace {

// Looks for the same Exif group and XMP prefix that removeGPSMetadata erases, so the two have to
// be changed together.
bool carriesGPS(Exiv2::Image& image) {
    for (const auto& datum : image.exifData())
        if (datum.groupName() == "GPSInfo") return true;
    // Properties of the Exif schema whose name begins with "GPS".
    for (const auto& datum : image.xmpData())
        if (datum.key().rfind("Xmp.exif.GPS", 0) == 0) return true;
    return false;
}

} // namespace

// False also stands for bytes that are empty or cannot be read, so it does not prove that a
// readable image had no location. openImage reports with MetadataError, while the search itself
// can still raise a library error; hence the two handlers.
bool containsGPSMetadata(std::span<const std::byte> encoded) {
    try {
        auto image = openImage(encoded);
        return carriesGPS(*image);
    } catch (const MetadataError&) {
        return false;
    } catch (const Exiv2::AnyError&) {
        return false;
    }
}

bool containsGPSMetadata(const std::filesystem::path& file) {
    prepareLibrary();
    try {
        auto image = Exiv2::ImageFactory::open(file.string(), false);
        // An unknown format answers false here, where readImageMetadata throws for the same file.
        if (image.get() == nullptr) return false;
        image->readMetadata();
        return carriesGPS(*image);
    } catch (const Exiv2::AnyError&) {
        return false;
    }
}

// Encodes the same Exif tags that a rewritten file gets, but without an image around them. IPTC is
// not part of the block. An empty result means either that the model has no Exif tags or that the
// library could not encode them.
std::vector<std::uint8_t> encodeExifBlock(const ImageMetadata& metadata) {
    prepareLibrary();
    const Exiv2::ExifData data = exifOf(metadata);
    if (data.empty()) return {};
    try {
        Exiv2::Blob blob;
        // The byte order applies to the finished block; the values were already converted when
        // exifOf built them.
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
        return {blob.begin(), blob.end()};
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

} // namespace tessary

#pragma GCC diagnostic pop
