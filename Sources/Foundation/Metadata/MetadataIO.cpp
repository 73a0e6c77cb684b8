#include "Foundation/Metadata/MetadataIO.h"

#include "Foundation/Metadata/HeifContainer.h"
#include "Foundation/Metadata/XmpRepair.h"

#include "Foundation/Support/JpegSegments.h"
#include "Foundation/Support/Text.h"
#include "Foundation/Support/WholeFile.h"

// exiv2 0.27 hands out std::auto_ptr; its deprecation is not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

namespace tessary {
namespace {

// ---------------------------------------------------------------------------
// Library set-up: once per process, before any thread parses XMP.

// The library's XMP toolkit and its namespace registry are process-wide and
// not thread-safe: a packet that brings a namespace not seen yet registers
// it while another thread parses or writes. One lock guards them: the
// library takes it itself (as its set-up asks), and every function here that
// may parse or write XMP holds it throughout. It is recursive because the
// library takes it again inside those calls.
std::recursive_mutex& xmpMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

using XmpGuard = std::lock_guard<std::recursive_mutex>;

void xmpLock(void*, bool lock) {
    if (lock) xmpMutex().lock();
    else xmpMutex().unlock();
}

// The metadata library's last error message on this thread: it reports why
// an XMP packet cannot be parsed only through its log.
thread_local std::string lastLibraryError;

void keepLibraryError(int, const char* message) {
    lastLibraryError = message == nullptr ? "" : message;
    while (!lastLibraryError.empty() && (lastLibraryError.back() == '\n' || lastLibraryError.back() == ' ')) lastLibraryError.pop_back();
}

// An error's own text; some of the library's errors have none, and then
// what it logged, or at least its code, is the cause.
std::string reasonOf(const Exiv2::AnyError& error) {
    std::string text = error.what();
    if (text.empty()) text = lastLibraryError;
    if (text.empty()) text = fmt::format("metadata library error {}", error.code());
    return text;
}

void prepareLibrary() {
    static const bool ready = [] {
        Exiv2::LogMsg::setHandler(keepLibraryError);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize(xmpLock, nullptr);
        return true;
    }();
    (void)ready;
}

const Exiv2::byte* bytePointer(std::span<const std::byte> bytes) {
    return reinterpret_cast<const Exiv2::byte*>(bytes.data());
}

Exiv2::Image::AutoPtr openImage(std::span<const std::byte> encoded) {
    prepareLibrary();
    if (encoded.empty()) throw MetadataError("The image file is empty");
    try {
        auto image = Exiv2::ImageFactory::open(bytePointer(encoded), static_cast<long>(encoded.size()));
        if (image.get() == nullptr) throw MetadataError("Unknown image format");
        image->readMetadata();
        return image;
    } catch (const Exiv2::AnyError& error) {
        throw MetadataError(fmt::format("Cannot read the image metadata: {}", reasonOf(error)));
    }
}

std::vector<std::byte> contentsOf(Exiv2::Image& image) {
    Exiv2::BasicIo& io = image.io();
    const long size = static_cast<long>(io.size());
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf buffer = io.read(size);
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

std::optional<MetadataValue> modelValue(const Exiv2::Value& value) {
    if (!supportedType(value.typeId())) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(value.size()));
    if (!bytes.empty()) value.copy(bytes.data(), Exiv2::littleEndian);
    return MetadataValue(static_cast<MetadataType>(value.typeId()), std::move(bytes));
}

Exiv2::Value::AutoPtr libraryValue(const MetadataValue& value) {
    auto out = Exiv2::Value::create(static_cast<Exiv2::TypeId>(value.type()));
    const auto bytes = value.bytes();
    if (!bytes.empty()) out->read(bytes.data(), static_cast<long>(bytes.size()), Exiv2::littleEndian);
    return out;
}

// The descriptive tags of the main image directory (with the rating and
// the Windows captions photo tools set there); the rest of it describes the
// stored pixels (sizes, strips, compression) or points to other blocks, and
// belongs to whatever file is written next, not to the photo.
constexpr std::array<std::string_view, 23> tiffTags = {
    "DocumentName", "ImageDescription", "Make",          "Model",
    "Orientation",  "XResolution",      "YResolution",   "ResolutionUnit",
    "Software",     "TransferFunction", "DateTime",      "Artist",
    "HostComputer", "Copyright",        "WhitePoint",    "PrimaryChromaticities",
    "Rating",       "RatingPercent",    "XPTitle",       "XPComment",
    "XPAuthor",     "XPKeywords",       "XPSubject",
};

bool isTIFFTag(std::string_view tag) {
    return std::find(tiffTags.begin(), tiffTags.end(), tag) != tiffTags.end();
}

// Maker notes are camera-private and their offsets break when moved, and
// the interoperability pointer is rebuilt by the writer.
bool isExifTag(std::string_view tag) {
    return tag != "MakerNote" && tag != "InteroperabilityTag";
}

// A maker note whose offsets count from its own start, so its bytes stay
// valid wherever they are written: Apple's.
bool selfContainedMakerNote(const Exiv2::Value& value) {
    static constexpr std::string_view apple("Apple iOS\0", 10);
    if (value.size() < static_cast<long>(apple.size())) return false;
    std::vector<Exiv2::byte> bytes(static_cast<std::size_t>(value.size()));
    value.copy(bytes.data(), Exiv2::littleEndian);
    return std::memcmp(bytes.data(), apple.data(), apple.size()) == 0;
}

// The maker notes the library decodes, tag by tag, so its writer lays them
// out again with their offsets right; raw bytes of a note it cannot decode
// only when they hold no offset into the rest of the file. Previews inside
// a note (and values with data of their own) picture the source file, not
// the photo written.
void takeMakerNote(const Exiv2::ExifData& exifData, ImageMetadata& model) {
    bool decoded = false;
    for (const auto& datum : exifData) {
        const std::string group = datum.groupName();
        if (group != "MakerNote" && Exiv2::ExifTags::isMakerGroup(group)) decoded = true;
    }
    MetadataBlock note;
    for (const auto& datum : exifData) {
        const std::string group = datum.groupName();
        const bool raw = group == "Photo" && datum.tagName() == "MakerNote";
        if (raw ? decoded || !selfContainedMakerNote(datum.value()) : !decoded || !Exiv2::ExifTags::isMakerGroup(group)) continue;
        if (group.size() >= 7 && group.compare(group.size() - 7, 7, "Preview") == 0) continue;
        if (datum.value().sizeDataArea() > 0) continue;
        auto value = modelValue(datum.value());
        if (value) note.add(group + "." + datum.tagName(), std::move(*value));
    }
    if (!note.empty()) model.makerNote = std::move(note);
}

ImageMetadata modelOf(const Exiv2::ExifData& exifData, const Exiv2::IptcData& iptcData, std::string xmpPacket,
                      const Exiv2::XmpData& xmpData) {
    ImageMetadata model;
    // A packet the library refuses is mended rather than lost whole, and
    // what the mend leaves out is said.
    Exiv2::XmpData mendedData;
    const Exiv2::XmpData* xmp = &xmpData;
    if (!xmpPacket.empty() && xmpData.empty()) {
        if (const auto fault = xmpPacketFault(xmpPacket)) {
            static constexpr std::string_view prefix = "the metadata library cannot parse it: ";
            const std::string reason = fault->starts_with(prefix) ? fault->substr(prefix.size()) : *fault;
            MendedXmp mended = mendXmpPacket(xmpPacket, reason);
            model.warnings = std::move(mended.warnings);
            xmpPacket = mended.packet.value_or(std::string());
            if (!xmpPacket.empty() && Exiv2::XmpParser::decode(mendedData, xmpPacket) == 0) xmp = &mendedData;
        }
    }
    takeMakerNote(exifData, model);
    for (const auto& datum : exifData) {
        const std::string group = datum.groupName();
        const std::string tag = datum.tagName();
        std::optional<MetadataBlock>* block = nullptr;
        if (group == "Image" && isTIFFTag(tag)) block = &model.tiff;
        else if (group == "Photo" && isExifTag(tag)) block = &model.exif;
        else if (group == "GPSInfo") block = &model.gps;
        else if (group == "Iop") block = &model.interoperability;
        if (block == nullptr) continue;
        auto value = modelValue(datum.value());
        if (!value) continue;
        if (!*block) block->emplace();
        (*block)->add(tag, std::move(*value));
    }
    for (const auto& datum : iptcData) {
        auto value = modelValue(datum.value());
        if (!value) continue;
        if (!model.iptc) model.iptc.emplace();
        model.iptc->add(datum.tagName(), std::move(*value));
    }
    if (!xmpPacket.empty()) model.xmp = xmpPacket;
    if (model.tiff) {
        if (const auto* orientation = model.tiff->find("Orientation")) model.orientation = orientation->asInteger();
    }
    if (!model.orientation) {
        const auto property = xmp->findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        if (property != xmp->end()) {
            const long value = property->toLong();
            if (property->value().ok() && value > 0) model.orientation = value;
        }
    }
    return model;
}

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
    putExif(data, "Iop", metadata.interoperability);
    if (metadata.makerNote) {
        for (const auto& entry : *metadata.makerNote) {
            try {
                auto value = libraryValue(entry.value);
                data.add(Exiv2::ExifKey("Exif." + entry.key), value.get());
            } catch (const Exiv2::AnyError&) {
                // A tag this library cannot name is left out rather than failing the file.
            }
        }
    }
    if (metadata.orientation && *metadata.orientation >= 0 && *metadata.orientation <= 0xFFFF) {
        data["Exif.Image.Orientation"] = static_cast<std::uint16_t>(*metadata.orientation);
    }
    return data;
}

Exiv2::IptcData iptcOf(const ImageMetadata& metadata) {
    Exiv2::IptcData data;
    if (!metadata.iptc) return data;
    for (const auto& entry : *metadata.iptc) {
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
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

bool startsWith(std::span<const std::byte> bytes, std::size_t at, std::string_view text) {
    return at + text.size() <= bytes.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// Keeps the segments that decode the picture (tables, frame, scan), the
// JFIF header, the colour profile and the Adobe colour-transform marker;
// drops every other application segment (Exif, XMP and extended XMP,
// Photoshop/IPTC, maker segments) and comments.
std::vector<std::byte> jpegWithoutMetadata(std::span<const std::byte> in) {
    if (in.size() < 4 || !jpeg::isJpeg(in)) return {in.begin(), in.end()};
    std::vector<std::byte> out;
    out.reserve(in.size());
    out.insert(out.end(), in.begin(), in.begin() + 2);
    // Everything from `rest` on is copied as it is: the scan and what
    // follows it, or whatever the walk could not take apart.
    std::size_t rest = 2;
    for (jpeg::SegmentReader reader(in); const auto s = reader.next();) {
        if (s->marker == jpeg::startOfScan || s->marker == jpeg::endOfImage) {
            rest = s->start;
            break;
        }
        bool keep = !jpeg::isApplication(s->marker) && s->marker != jpeg::comment;
        if (s->marker == jpeg::app0) keep = true;
        if (s->marker == jpeg::app2 && startsWith(in, s->payload, std::string_view("ICC_PROFILE\0", 12))) keep = true;
        if (s->marker == 0xEE && startsWith(in, s->payload, "Adobe")) keep = true;
        if (keep) out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(s->start), in.begin() + static_cast<std::ptrdiff_t>(s->end()));
        rest = s->end();
    }
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(rest), in.end());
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
    while (pos + 12 <= in.size()) {
        const std::size_t length = bigEndian(in, pos, 4);
        if (length > in.size() - pos - 12) break;
        const std::size_t end = pos + 12 + length;
        const bool text = startsWith(in, pos + 4, "tEXt") || startsWith(in, pos + 4, "zTXt") ||
                          startsWith(in, pos + 4, "iTXt") || startsWith(in, pos + 4, "eXIf");
        if (!text) out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(end));
        const bool last = startsWith(in, pos + 4, "IEND");
        pos = end;
        if (last) break;
    }
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(std::min(pos, in.size())), in.end());
    return out;
}

// Offset of the first start-of-scan marker of a JPEG; none when the
// segments before it do not parse.
std::optional<std::size_t> jpegScanStart(std::span<const std::byte> in) {
    if (in.size() < 4 || !jpeg::isJpeg(in)) return std::nullopt;
    for (jpeg::SegmentReader reader(in); const auto s = reader.next();)
        if (s->marker == jpeg::startOfScan) return s->start;
    return std::nullopt;
}

// Runs `edit` (whole file in, whole file out) on a JPEG's header alone: the
// segments up to and including the scan header, closed with an end marker,
// so the library copies kilobytes instead of the compressed data. Other
// containers are edited whole.
template <class Edit> RewrittenImage editImage(std::span<const std::byte> encoded, const std::string& type, const Edit& edit) {
    RewrittenImage result;
    if (type == "jpeg") {
        const auto scan = jpegScanStart(encoded);
        if (scan && *scan + 4 <= encoded.size()) {
            const std::size_t scanHeaderEnd = *scan + 2 + bigEndian(encoded, *scan + 2, 2);
            if (scanHeaderEnd <= encoded.size()) {
                std::vector<std::byte> head(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(scanHeaderEnd));
                head.push_back(std::byte{0xFF});
                head.push_back(std::byte{0xD9});
                std::vector<std::byte> edited = edit(std::move(head));
                const auto editedScan = jpegScanStart(edited);
                if (!editedScan) throw MetadataError("The rewritten image has no scan");
                edited.resize(*editedScan);
                result.head = std::move(edited);
                result.tail = encoded.subspan(*scan);
                return result;
            }
        }
    }
    result.head = edit(std::vector<std::byte>(encoded.begin(), encoded.end()));
    return result;
}

// Free text that may state a position in words: the comments and
// captions of Exif, IPTC and XMP. Location removal takes out those that
// state coordinates; the camera files' private fields are these and more.
constexpr std::array<std::string_view, 5> freeTextExifTags = {"Exif.Image.ImageDescription", "Exif.Photo.UserComment", "Exif.Image.XPComment",
                                                              "Exif.Image.XPSubject", "Exif.Image.XPTitle"};
constexpr std::array<std::string_view, 3> freeTextIptcSets = {"Iptc.Application2.Caption", "Iptc.Application2.SpecialInstructions",
                                                              "Iptc.Application2.Headline"};
constexpr std::array<std::string_view, 5> freeTextXmpProperties = {"Xmp.exif.UserComment", "Xmp.dc.description", "Xmp.tiff.ImageDescription",
                                                                   "Xmp.dc.title", "Xmp.photoshop.Instructions"};

template <std::size_t N> bool listed(const std::array<std::string_view, N>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// True when free text states coordinates: a number marked as degrees, or
// with two decimals or more, next to a hemisphere letter ("48.8584 N",
// "48°51'30\"N") or after a word naming coordinates ("lat", "GPS:"), or
// a pair of numbers with three decimals or more that fit a latitude and a
// longitude ("-33.8568, 151.2153"). Listing figures ("3.5 baths"), exposure
// notes and version numbers state none.
bool statesCoordinates(std::string_view text) {
    const std::string lower = asciiLowercase(std::string(text));
    const std::size_t n = lower.size();
    struct Number {
        std::size_t begin, end;
        int decimals;
        double value;
        bool degrees;
    };
    std::vector<Number> numbers;
    for (std::size_t i = 0; i < n;) {
        if (!isAsciiDigit(lower[i]) || (i > 0 && (isAsciiLetter(lower[i - 1]) || isAsciiDigit(lower[i - 1]) || lower[i - 1] == '.'))) {
            ++i;
            continue;
        }
        const bool negative = i > 0 && lower[i - 1] == '-';
        std::size_t j = i;
        while (j < n && isAsciiDigit(lower[j])) ++j;
        int decimals = 0;
        if (j + 1 < n && lower[j] == '.' && isAsciiDigit(lower[j + 1])) {
            std::size_t k = j + 1;
            while (k < n && isAsciiDigit(lower[k])) ++k;
            decimals = static_cast<int>(k - j - 1);
            j = k;
        }
        if (j + 1 < n && lower[j] == '.' && isAsciiDigit(lower[j + 1])) {
            // A dotted run (a version, an address on a network) is no number.
            while (j < n && (isAsciiDigit(lower[j]) || lower[j] == '.')) ++j;
            i = j;
            continue;
        }
        double value = 0;
        std::from_chars(lower.data() + i, lower.data() + j, value);
        std::size_t after = j;
        while (after < n && lower[after] == ' ') ++after;
        const std::string_view rest = std::string_view(lower).substr(after);
        const bool degrees = rest.starts_with("\xC2\xB0") || rest.starts_with("\xC2\xBA") || rest.starts_with("deg");
        numbers.push_back({negative ? i - 1 : i, j, decimals, negative ? -value : value, degrees});
        i = j;
    }
    const auto hemisphereAt = [&](std::size_t at) {
        const char c = lower[at];
        return (c == 'n' || c == 's' || c == 'e' || c == 'w') && (at == 0 || !isAsciiLetter(lower[at - 1])) &&
               (at + 1 >= n || !isAsciiLetter(lower[at + 1]));
    };
    // Past the marks of degrees, minutes and seconds and the numbers between them.
    const auto hemisphereNear = [&](const Number& number) {
        std::size_t at = number.end;
        for (std::size_t steps = 0; at < n && steps < 24; ++steps) {
            const char c = lower[at];
            if (c == ' ' || c == '\'' || c == '"' || c == '.' || isAsciiDigit(c)) ++at;
            else if (static_cast<std::uint8_t>(c) >= 0x80) ++at; // a degree sign, a prime
            else break;
        }
        if (at < n && hemisphereAt(at)) return true;
        std::size_t before = number.begin;
        while (before > 0 && lower[before - 1] == ' ') --before;
        return before > 0 && hemisphereAt(before - 1);
    };
    const auto namedBefore = [&](const Number& number) {
        const std::size_t from = number.begin > 16 ? number.begin - 16 : 0;
        const std::string_view window = std::string_view(lower).substr(from, number.begin - from);
        for (const std::string_view word : {"lat", "lon", "lng", "gps", "coord"}) {
            for (auto at = window.find(word); at != std::string_view::npos; at = window.find(word, at + 1))
                if (at + from == 0 || !isAsciiLetter(lower[at + from - 1])) return true;
        }
        return false;
    };
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        const Number& number = numbers[k];
        if (std::abs(number.value) > 180) continue;
        if ((number.degrees || number.decimals >= 2) && (hemisphereNear(number) || namedBefore(number))) return true;
        if (k + 1 < numbers.size() && number.decimals >= 3 && std::abs(number.value) <= 90) {
            const Number& next = numbers[k + 1];
            const std::string_view between = std::string_view(lower).substr(number.end, next.begin - number.end);
            const bool separated = between.size() <= 3 && std::all_of(between.begin(), between.end(), [](char c) { return c == ' ' || c == ',' || c == ';' || c == '/'; });
            if (separated && next.decimals >= 3 && std::abs(next.value) <= 180) return true;
        }
    }
    return false;
}

bool exifTextStatesCoordinates(const Exiv2::Exifdatum& datum) {
    return listed(freeTextExifTags, datum.key()) && statesCoordinates(datum.print());
}

bool xmpTextStatesCoordinates(const Exiv2::Xmpdatum& datum) {
    return listed(freeTextXmpProperties, datum.key()) && statesCoordinates(datum.toString());
}

// Location in XMP: every machine-readable position. The Exif schema's GPS
// properties; the coordinates drones and makers write in schemas of their
// own (drone-dji:GpsLatitude, AbsoluteAltitude, Iptc4xmpExt:GPSLatitude in a
// location structure, ...); Darwin Core coordinates (dwc:decimalLatitude,
// verbatimCoordinates, ...); and the cell-tower ids phones record (the
// "cell" schema: CellGlobalID, LocationAreaCode, CellTowerID, ...). Address
// text (city, sub-location) is no position and stays.
constexpr std::array<std::string_view, 13> positionNames = {
    "latitude",         "longitude",         "absolutealtitude", "decimallatitude",   "decimallongitude",
    "verbatimcoordinates", "verbatimlatitude", "verbatimlongitude", "footprintwkt",     "cellglobalid",
    "celltowerid",      "locationareacode",  "cellr",
};

bool isLocationProperty(std::string_view key) {
    if (key.rfind("Xmp.exif.GPS", 0) == 0 || key.rfind("Xmp.cell.", 0) == 0) return true;
    std::string_view name = key;
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
    else if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
    if (const auto bracket = name.find('['); bracket != std::string_view::npos) name = name.substr(0, bracket);
    const std::string lower = asciiLowercase(std::string(name));
    return lower.rfind("gps", 0) == 0 || std::find(positionNames.begin(), positionNames.end(), lower) != positionNames.end();
}

// The structures and arrays holding `key` ("A[1]/B" is held by "A[1]",
// which is held by "A"), innermost first.
std::vector<std::string> containersOf(const std::string& key) {
    std::vector<std::string> out;
    std::string rest = key;
    for (;;) {
        const auto cut = rest.find_last_of("/[");
        if (cut == std::string::npos || cut < rest.find('.', 4)) break;
        rest.resize(cut);
        out.push_back(rest);
    }
    return out;
}

// Removes the location properties, and the structures (a location shown,
// a location created) left with nothing in them; the number removed.
long eraseXmpLocation(Exiv2::XmpData& xmp) {
    std::vector<std::string> emptied;
    long removed = 0;
    for (auto it = xmp.begin(); it != xmp.end();) {
        if (isLocationProperty(it->key()) || xmpTextStatesCoordinates(*it)) {
            for (std::string& container : containersOf(it->key())) emptied.push_back(std::move(container));
            it = xmp.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    // Innermost first: a structure emptied may empty the array holding it.
    std::sort(emptied.begin(), emptied.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    emptied.erase(std::unique(emptied.begin(), emptied.end()), emptied.end());
    for (const std::string& container : emptied) {
        bool holds = false;
        for (const auto& datum : xmp) {
            const std::string key = datum.key();
            if (key.size() > container.size() && key.compare(0, container.size(), container) == 0 &&
                (key[container.size()] == '/' || key[container.size()] == '[')) {
                holds = true;
                break;
            }
        }
        if (holds) continue;
        for (auto it = xmp.begin(); it != xmp.end();) {
            if (it->key() == container) {
                it = xmp.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    return removed;
}

// Text that names a location property, for an XMP packet the library
// cannot parse.
bool mentionsLocation(std::string_view packet) {
    const std::string lower = asciiLowercase(std::string(packet));
    for (const std::string_view word : {"gps", "latitude", "longitude", "absolutealtitude", "verbatimcoordinates", "footprintwkt",
                                        "cellglobalid", "celltowerid", "locationareacode"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// Extended XMP: the overflow of a packet too large for one segment, which
// the metadata library does not read. Its pieces sit in APP1 segments, each
// with the GUID of the whole, the whole's length and the piece's offset.
struct ExtendedXMP {
    std::string packet;                                        // the pieces joined in offset order
    std::vector<std::pair<std::size_t, std::size_t>> segments; // their places in the file
};

std::vector<ExtendedXMP> extendedXMPPackets(std::span<const std::byte> in) {
    static constexpr std::string_view signature("http://ns.adobe.com/xmp/extension/\0", 35);
    struct Piece {
        std::uint32_t offset;
        std::string_view bytes;
        std::pair<std::size_t, std::size_t> segment;
    };
    std::map<std::string, std::vector<Piece>> byGUID;
    if (!jpeg::isJpeg(in)) return {};
    std::size_t headerless = 0;
    for (jpeg::SegmentReader reader(in); const auto s = reader.next();) {
        if (s->marker != jpeg::app1 || s->size < signature.size() || !startsWith(in, s->payload, signature)) continue;
        const std::string_view body(reinterpret_cast<const char*>(in.data() + s->payload + signature.size()), s->size - signature.size());
        const bool header = body.size() >= 40 && std::all_of(body.begin(), body.begin() + 32, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        });
        const std::pair<std::size_t, std::size_t> place{s->start, s->end()};
        if (!header) {
            // A piece without its header is a packet of its own, judged by its text.
            byGUID[fmt::format("-{}", headerless++)].push_back({0, body, place});
            continue;
        }
        const auto offset = static_cast<std::uint32_t>(bigEndian(in, s->payload + signature.size() + 36, 4));
        byGUID[std::string(body.substr(0, 32))].push_back({offset, body.substr(40), place});
    }
    std::vector<ExtendedXMP> packets;
    for (auto& [guid, pieces] : byGUID) {
        std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
        ExtendedXMP& packet = packets.emplace_back();
        for (const Piece& piece : pieces) {
            packet.packet += piece.bytes;
            packet.segments.push_back(piece.segment);
        }
    }
    return packets;
}

// Extended packets are judged as the main packet is: one that parses holds
// a location when it has a location property, and is then reported and
// dropped; one that does not parse is never reported (nothing can read it)
// but is dropped when its text names a location, as it cannot be edited.
enum class PacketLocation { none, located, unreadable };

PacketLocation locationIn(const std::string& packet) {
    Exiv2::XmpData xmp;
    bool parsed = false;
    try {
        parsed = Exiv2::XmpParser::decode(xmp, packet) == 0 && !xmp.empty();
    } catch (const Exiv2::AnyError&) {
        parsed = false;
    }
    if (!parsed) return mentionsLocation(packet) ? PacketLocation::unreadable : PacketLocation::none;
    const bool located = std::any_of(xmp.begin(), xmp.end(),
                                     [](const Exiv2::Xmpdatum& datum) { return isLocationProperty(datum.key()) || xmpTextStatesCoordinates(datum); });
    return located ? PacketLocation::located : PacketLocation::none;
}

bool extendedXMPHoldsLocation(std::span<const std::byte> in) {
    const auto packets = extendedXMPPackets(in);
    return std::any_of(packets.begin(), packets.end(), [](const ExtendedXMP& p) { return locationIn(p.packet) == PacketLocation::located; });
}

// Drops every segment of each extended packet that may hold a location.
// True when one was.
bool dropLocatedExtendedXMP(std::vector<std::byte>& bytes) {
    std::vector<std::pair<std::size_t, std::size_t>> drop;
    for (const ExtendedXMP& packet : extendedXMPPackets(bytes))
        if (locationIn(packet.packet) != PacketLocation::none) drop.insert(drop.end(), packet.segments.begin(), packet.segments.end());
    std::sort(drop.begin(), drop.end());
    for (auto it = drop.rbegin(); it != drop.rend(); ++it)
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(it->first), bytes.begin() + static_cast<std::ptrdiff_t>(it->second));
    return !drop.empty();
}

// Photoshop image resources: "8BIM" (or an older signature), a 16-bit id, a
// Pascal name padded to even length, a 32-bit size and the data, padded to
// even length.
constexpr std::array<std::string_view, 5> resourceSignatures = {"8BIM", "AgHg", "DCSR", "PHUT", "MeSa"};

// Resources that describe the source file rather than the photo: the IPTC
// record (written from the model's own), the thumbnails, the colour
// profile, the IPTC digest (of the old record), and the copies of the Exif
// and XMP blocks (written once, as their own blocks, where a location is
// removed).
constexpr std::array<std::uint16_t, 8> sourceResources = {0x0404, 0x0409, 0x040C, 0x040F, 0x0422, 0x0423, 0x0424, 0x0425};

// The resources worth carrying, as stored; none when there are none, or
// when the block does not parse (it is not passed on half-read).
std::optional<std::vector<std::uint8_t>> carriedPhotoshopResources(std::span<const std::byte> block) {
    std::vector<std::uint8_t> kept;
    std::size_t pos = 0;
    while (pos < block.size()) {
        if (block.size() - pos < 12) return std::nullopt;
        const bool known = std::any_of(resourceSignatures.begin(), resourceSignatures.end(),
                                       [&](std::string_view signature) { return startsWith(block, pos, signature); });
        if (!known) return std::nullopt;
        const auto id = static_cast<std::uint16_t>(bigEndian(block, pos + 4, 2));
        const std::size_t nameLength = static_cast<std::uint8_t>(block[pos + 6]);
        const std::size_t sizeAt = pos + 6 + ((nameLength + 2) & ~std::size_t{1});
        if (sizeAt + 4 > block.size()) return std::nullopt;
        const std::size_t size = bigEndian(block, sizeAt, 4);
        const std::size_t padded = size + (size & 1);
        if (padded > block.size() - sizeAt - 4) {
            // The last resource may lack its pad byte.
            if (size != block.size() - sizeAt - 4) return std::nullopt;
        }
        const std::size_t end = std::min(block.size(), sizeAt + 4 + padded);
        if (std::find(sourceResources.begin(), sourceResources.end(), id) == sourceResources.end()) {
            const auto* from = reinterpret_cast<const std::uint8_t*>(block.data() + pos);
            kept.insert(kept.end(), from, from + (end - pos));
            if ((end - pos) % 2 != 0) kept.push_back(0);
        }
        pos = end;
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

constexpr std::string_view photoshopSegmentId("Photoshop 3.0\0", 14);

// A JPEG's Photoshop segments, joined: one block may span several.
std::vector<std::byte> jpegPhotoshopBlock(std::span<const std::byte> jpeg) {
    std::vector<std::byte> block;
    for (jpeg::SegmentReader reader(jpeg); const auto s = reader.next();) {
        if (s->marker != 0xED || s->size < photoshopSegmentId.size() || !startsWith(jpeg, s->payload, photoshopSegmentId)) continue;
        const auto from = jpeg.begin() + static_cast<std::ptrdiff_t>(s->payload + photoshopSegmentId.size());
        block.insert(block.end(), from, jpeg.begin() + static_cast<std::ptrdiff_t>(s->end()));
    }
    return block;
}

// The resources of a JPEG (from its leading bytes) or of a TIFF (from its tag).
void takePhotoshopResources(Exiv2::Image& image, std::span<const std::byte> jpegHead, ImageMetadata& model) {
    if (!jpegHead.empty()) {
        model.photoshopResources = carriedPhotoshopResources(jpegPhotoshopBlock(jpegHead));
        return;
    }
    const auto tag = image.exifData().findKey(Exiv2::ExifKey("Exif.Image.ImageResources"));
    if (tag == image.exifData().end() || tag->value().size() <= 0) return;
    std::vector<std::byte> block(static_cast<std::size_t>(tag->value().size()));
    tag->value().copy(reinterpret_cast<Exiv2::byte*>(block.data()), Exiv2::bigEndian);
    model.photoshopResources = carriedPhotoshopResources(block);
}

// `jpegHead`: a JPEG's bytes through its scan header; empty for other files.
// The XMP packet as the file holds it. The library keeps a TIFF's packet
// only as it parsed it, so one it cannot parse would read as none at all:
// that one is taken from its tag.
std::string storedXmpPacket(Exiv2::Image& image) {
    std::string packet = image.xmpPacket();
    if (!packet.empty() || !image.xmpData().empty()) return packet;
    const auto tag = image.exifData().findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
    if (tag == image.exifData().end() || tag->value().size() <= 0) return packet;
    packet.resize(static_cast<std::size_t>(tag->value().size()));
    tag->value().copy(reinterpret_cast<Exiv2::byte*>(packet.data()), Exiv2::bigEndian);
    return packet;
}

MetadataValue rationalValue(std::uint32_t numerator, std::uint32_t denominator) {
    std::vector<std::uint8_t> bytes(8);
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(numerator >> (8 * i));
        bytes[static_cast<std::size_t>(i + 4)] = static_cast<std::uint8_t>(denominator >> (8 * i));
    }
    return MetadataValue(MetadataType::rational, std::move(bytes));
}

constexpr std::string_view jfifId("JFIF\0", 5);

// The JFIF header's payload offset in a JPEG, when its first segment is one
// with the density fields.
std::optional<std::size_t> jfifHeader(std::span<const std::byte> jpeg) {
    if (!jpeg::isJpeg(jpeg)) return std::nullopt;
    jpeg::SegmentReader reader(jpeg);
    const auto s = reader.next();
    if (!s || s->marker != jpeg::app0 || s->size < 12 || !startsWith(jpeg, s->payload, jfifId)) return std::nullopt;
    return s->payload;
}

// A print resolution that only the JFIF header states (in dots per inch or
// per centimetre; a bare aspect ratio is none) is the photo's resolution.
void takeJfifResolution(std::span<const std::byte> jpegHead, ImageMetadata& model) {
    if (model.tiff && model.tiff->contains("XResolution")) return;
    const auto at = jfifHeader(jpegHead);
    if (!at) return;
    const auto units = static_cast<std::uint8_t>(jpegHead[*at + 7]);
    const std::uint32_t x = bigEndian(jpegHead, *at + 8, 2), y = bigEndian(jpegHead, *at + 10, 2);
    if ((units != 1 && units != 2) || x == 0 || y == 0) return;
    if (!model.tiff) model.tiff.emplace();
    model.tiff->set("XResolution", rationalValue(x, 1));
    model.tiff->set("YResolution", rationalValue(y, 1));
    model.tiff->set("ResolutionUnit", MetadataValue::integer(units == 1 ? 2 : 3));
}

// The JFIF header of a JPEG being written states the resolution its Exif
// does, for readers that look only there.
void putJfifResolution(std::vector<std::byte>& jpeg, const ImageMetadata& metadata) {
    const auto at = jfifHeader(jpeg);
    if (!at || !metadata.tiff) return;
    const MetadataValue* x = metadata.tiff->find("XResolution");
    const MetadataValue* y = metadata.tiff->find("YResolution");
    const MetadataValue* unit = metadata.tiff->find("ResolutionUnit");
    const std::int64_t exifUnit = unit && unit->asInteger() ? *unit->asInteger() : 2; // Exif's default: inches
    if (!x || !y || !x->asReal() || !y->asReal() || (exifUnit != 2 && exifUnit != 3)) return;
    const auto density = [](double value) -> std::optional<std::uint32_t> {
        const double rounded = std::round(value);
        if (!(rounded >= 1 && rounded <= 0xFFFF) || std::abs(value - rounded) > 0.01) return std::nullopt;
        return static_cast<std::uint32_t>(rounded);
    };
    const auto dx = density(*x->asReal()), dy = density(*y->asReal());
    if (!dx || !dy) return;
    jpeg[*at + 7] = static_cast<std::byte>(exifUnit == 2 ? 1 : 2);
    jpeg[*at + 8] = static_cast<std::byte>(*dx >> 8);
    jpeg[*at + 9] = static_cast<std::byte>(*dx & 0xFF);
    jpeg[*at + 10] = static_cast<std::byte>(*dy >> 8);
    jpeg[*at + 11] = static_cast<std::byte>(*dy & 0xFF);
}

ImageMetadata modelOf(Exiv2::Image& image, std::span<const std::byte> jpegHead) {
    ImageMetadata model = modelOf(image.exifData(), image.iptcData(), storedXmpPacket(image), image.xmpData());
    takePhotoshopResources(image, jpegHead, model);
    takeJfifResolution(jpegHead, model);
    if (image.pixelWidth() > 0) model.pixelWidth = image.pixelWidth();
    if (image.pixelHeight() > 0) model.pixelHeight = image.pixelHeight();
    return model;
}

// FLIR cameras keep their record file (FFF) in APP1 segments "FLIR\0",
// split over several; one record holds the camera's position. The places
// in the file of that record's bytes, when it holds one; empty otherwise.
std::vector<std::pair<std::size_t, std::size_t>> flirLocationBytes(std::span<const std::byte> in) {
    // The record file as one stream of pieces of the segments, in their order.
    std::vector<std::pair<std::size_t, std::size_t>> pieces; // file offset, size
    std::vector<std::pair<int, std::size_t>> order;
    std::vector<std::pair<std::size_t, std::size_t>> unordered;
    if (!jpeg::isJpeg(in)) return {};
    for (jpeg::SegmentReader reader(in); const auto s = reader.next();) {
        if (s->marker != jpeg::app1 || s->size < 8 || !startsWith(in, s->payload, std::string_view("FLIR\0", 5))) continue;
        order.emplace_back(static_cast<std::uint8_t>(in[s->payload + 6]), unordered.size());
        unordered.emplace_back(s->payload + 8, s->size - 8);
    }
    std::stable_sort(order.begin(), order.end());
    for (const auto& [index, at] : order) pieces.push_back(unordered[at]);
    std::size_t total = 0;
    for (const auto& piece : pieces) total += piece.second;
    const auto fileOffset = [&](std::size_t at) -> std::optional<std::size_t> {
        for (const auto& [offset, size] : pieces) {
            if (at < size) return offset + at;
            at -= size;
        }
        return std::nullopt;
    };
    const auto byteAt = [&](std::size_t at) { return static_cast<std::uint8_t>(in[*fileOffset(at)]); };
    if (total < 0x20) return {};
    const bool magic = (byteAt(0) == 'F' || byteAt(0) == 'A') && byteAt(1) == 'F' && byteAt(2) == 'F' && byteAt(3) == 0;
    if (!magic) return {};
    const auto number = [&](std::size_t at, std::size_t size, bool big) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint32_t b = byteAt(at + (big ? i : size - 1 - i));
            value = (value << 8) | b;
        }
        return value;
    };
    // The version reads between 100 and 199 in the file's byte order.
    const std::uint32_t version = number(0x14, 4, true);
    const bool big = version >= 100 && version < 200;
    const std::uint32_t directory = number(0x18, 4, big);
    const std::uint32_t entries = number(0x1C, 4, big);
    std::vector<std::pair<std::size_t, std::size_t>> located;
    for (std::uint32_t i = 0; i < entries && i < 4096; ++i) {
        const std::size_t entry = std::size_t{directory} + std::size_t{i} * 0x20;
        if (entry + 0x20 > total) break;
        if (number(entry, 2, big) != 0x2B) continue; // the GPS record
        const std::size_t offset = number(entry + 0x0C, 4, big);
        const std::size_t length = number(entry + 0x10, 4, big);
        if (offset > total || length > total - offset || length < 4) continue;
        bool any = false;
        for (std::size_t k = 0; k < length && !any; ++k) any = byteAt(offset + k) != 0;
        if (!any) continue; // already blank
        for (std::size_t k = 0; k < length; ++k) located.emplace_back(*fileOffset(offset + k), 1);
    }
    return located;
}

// Blanks the position record of a FLIR file, keeping the thermal data and
// every length as it was. True when there was one.
bool blankFlirLocation(std::vector<std::byte>& bytes) {
    const auto located = flirLocationBytes(bytes);
    for (const auto& [at, size] : located) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), size, std::byte{0});
    return !located.empty();
}

// Checks the main directory of a JPEG's Exif block the way the metadata
// library reads it: a directory it would skip (too many entries, entries
// outside the block, a type it does not know) would silently lose the whole
// block on a rewrite. Throws MetadataError naming the fault.
void checkTiffDirectory(std::span<const std::byte> tiff);

void checkExifDirectory(std::span<const std::byte> in) {
    if (!jpeg::isJpeg(in)) return;
    for (jpeg::SegmentReader reader(in); const auto s = reader.next();) {
        if (s->marker != jpeg::app1 || s->size < 6 || !startsWith(in, s->payload, std::string_view("Exif\0\0", 6))) continue;
        checkTiffDirectory(in.subspan(s->payload + 6, s->size - 6));
    }
}

// The same check on an Exif block's TIFF bytes, wherever the container keeps them.
void checkTiffDirectory(std::span<const std::byte> tiff) {
    {
        if (tiff.size() < 8) throw MetadataError("The Exif block is damaged: it has no TIFF header");
        const bool little = startsWith(tiff, 0, "II");
        if (!little && !startsWith(tiff, 0, "MM")) throw MetadataError("The Exif block is damaged: unknown byte order");
        const auto number = [&](std::size_t at, std::size_t size) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<std::uint8_t>(tiff[at + (little ? size - 1 - i : i)]);
            return value;
        };
        const std::size_t ifd = number(4, 4);
        if (ifd + 2 > tiff.size()) throw MetadataError("The Exif block is damaged: its main directory lies outside it");
        const std::size_t count = number(ifd, 2);
        if (count > 256 || ifd + 2 + count * 12 > tiff.size())
            throw MetadataError(fmt::format("The Exif block is damaged: its main directory claims {} entries", count));
        static constexpr std::array<std::size_t, 14> typeSizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        for (std::size_t e = 0; e < count; ++e) {
            const std::size_t at = ifd + 2 + e * 12;
            const std::uint32_t tag = number(at, 2), type = number(at + 2, 2), components = number(at + 4, 4);
            if (type == 0 || type >= typeSizes.size())
                throw MetadataError(fmt::format("The Exif block is damaged: entry 0x{:04x} of the main directory has an unknown type {}", tag, type));
            const std::uint64_t size = std::uint64_t{components} * typeSizes[type];
            if (size > 4 && number(at + 8, 4) + size > tiff.size())
                throw MetadataError(fmt::format("The Exif block is damaged: entry 0x{:04x} of the main directory points outside it", tag));
        }
    }
}

void dropXMP(Exiv2::Image& image, const std::string& type, bool hadXMP);

// Removes the Exif GPS block and the comments that state coordinates; the
// number of tags removed.
long eraseLocation(Exiv2::ExifData& exif) {
    long removed = 0;
    for (auto it = exif.begin(); it != exif.end();) {
        if (it->groupName() == "GPSInfo" || exifTextStatesCoordinates(*it)) {
            it = exif.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

// Removes location properties from parsed XMP and serialises the rest into
// the packet the image writes. Every other property must come through: a
// packet the library cannot write back whole is an error, not a loss.
void writeXMPWithoutLocation(Exiv2::Image& image, const std::string& type) {
    Exiv2::XmpData& xmp = image.xmpData();
    const std::string packet = image.xmpPacket();
    if (xmp.empty()) {
        // Unparsed: written back exactly as read, unless it holds a location.
        if (!packet.empty() && mentionsLocation(packet)) throw MetadataError("The XMP block cannot be read, so its location cannot be removed");
        image.writeXmpFromPacket(true);
        return;
    }
    const long removed = eraseXmpLocation(xmp);
    if (removed == 0) {
        image.writeXmpFromPacket(true);
        return;
    }
    if (xmp.empty()) {
        dropXMP(image, type, true);
        return;
    }
    std::string written;
    if (Exiv2::XmpParser::encode(written, xmp, Exiv2::XmpParser::useCompactFormat) != 0)
        throw MetadataError("The XMP block cannot be written back without its location");
    Exiv2::XmpData check;
    if (Exiv2::XmpParser::decode(check, written) != 0 || check.count() != xmp.count())
        throw MetadataError("The XMP block cannot be written back whole without its location");
    image.setXmpPacket(written);
    image.writeXmpFromPacket(true);
}

// Drops all XMP. The library keeps a TIFF's XMP tag as part of the image
// unless a packet replaces it, so a TIFF that had one gets one without
// properties.
void dropXMP(Exiv2::Image& image, const std::string& type, bool hadXMP) {
    image.clearXmpData();
    image.clearXmpPacket();
    if (type == "tiff" && hadXMP) {
        image.setXmpPacket("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>");
    }
}

// The packet of `metadata` with its orientation property, when it has one,
// saying what the Exif orientation says; a packet the library cannot parse
// is written as it came.
std::string xmpPacketFor(const ImageMetadata& metadata) {
    const std::string& packet = *metadata.xmp;
    if (!metadata.orientation || packet.find("Orientation") == std::string::npos) return packet;
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, packet) != 0) return packet;
    const auto orientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (orientation == xmp.end()) return packet;
    orientation->setValue(std::to_string(*metadata.orientation));
    std::string written;
    if (Exiv2::XmpParser::encode(written, xmp, Exiv2::XmpParser::useCompactFormat) != 0) return packet;
    return written;
}

// ---------------------------------------------------------------------------
// HEIF: the Exif and XMP items are edited in the container; the coded image
// is never touched.

// Where the TIFF header of an Exif item starts: after a 4-byte big-endian
// offset that counts from the end of that field.
std::size_t exifItemTiffStart(std::span<const std::byte> payload) {
    if (payload.size() < 4) throw MetadataError("The Exif item is damaged: it has no TIFF header offset");
    const std::size_t start = std::size_t{4} + bigEndian(payload, 0, 4);
    if (start > payload.size() || payload.size() - start < 8) throw MetadataError("The Exif item is damaged: its TIFF header lies outside it");
    return start;
}

Exiv2::ExifData decodeTiff(std::span<const std::byte> tiff, Exiv2::ByteOrder* order = nullptr) {
    prepareLibrary();
    Exiv2::ExifData exif;
    try {
        const Exiv2::ByteOrder read = Exiv2::ExifParser::decode(exif, bytePointer(tiff), static_cast<std::uint32_t>(tiff.size()));
        if (order != nullptr) *order = read;
    } catch (const Exiv2::AnyError& error) {
        throw MetadataError(fmt::format("The Exif item cannot be read: {}", reasonOf(error)));
    }
    return exif;
}

// An XMP item's packet, without the terminating zeros some writers add.
std::string packetOf(const std::vector<std::byte>& payload) {
    std::string packet(reinterpret_cast<const char*>(payload.data()), payload.size());
    while (!packet.empty() && packet.back() == '\0') packet.pop_back();
    return packet;
}

std::vector<std::byte> bytesOf(std::string_view text) {
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return {data, data + text.size()};
}

// The item's new bytes without the GPS block; none when it has none, an
// empty payload when nothing else was in it.
std::optional<std::vector<std::byte>> exifItemWithoutLocation(const std::vector<std::byte>& payload) {
    const std::size_t start = exifItemTiffStart(payload);
    const std::span<const std::byte> tiff = std::span(payload).subspan(start);
    checkTiffDirectory(tiff);
    Exiv2::ByteOrder order = Exiv2::littleEndian;
    Exiv2::ExifData exif = decodeTiff(tiff, &order);
    if (eraseLocation(exif) == 0) return std::nullopt;
    if (exif.empty()) return std::vector<std::byte>{};
    // The library edits the block in place when it can, else writes a new one.
    std::vector<Exiv2::byte> edited(reinterpret_cast<const Exiv2::byte*>(tiff.data()), reinterpret_cast<const Exiv2::byte*>(tiff.data()) + tiff.size());
    Exiv2::Blob blob;
    try {
        if (Exiv2::ExifParser::encode(blob, edited.data(), static_cast<std::uint32_t>(edited.size()), order, exif) == Exiv2::wmNonIntrusive)
            blob.assign(edited.begin(), edited.end());
    } catch (const Exiv2::AnyError& error) {
        throw MetadataError(fmt::format("Cannot write the Exif item: {}", reasonOf(error)));
    }
    std::vector<std::byte> out(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(start));
    const auto* written = reinterpret_cast<const std::byte*>(blob.data());
    out.insert(out.end(), written, written + blob.size());
    return out;
}

RewrittenImage heifWithoutLocation(std::span<const std::byte> encoded) {
    heif::ItemEdits edits;
    for (const heif::MetadataItem& item : heif::metadataItems(encoded)) {
        if (item.kind == heif::ItemKind::exif) {
            if (auto edited = exifItemWithoutLocation(item.payload)) edits[item.id] = std::move(*edited);
        } else {
            const std::string packet = packetOf(item.payload);
            const auto kept = xmpWithoutLocation(packet);
            if (!kept) edits[item.id] = std::nullopt;
            else if (*kept != packet) edits[item.id] = bytesOf(*kept);
        }
    }
    if (edits.empty()) return {std::vector<std::byte>(encoded.begin(), encoded.end()), {}};
    return {heif::withEditedItems(encoded, edits), {}};
}

std::string xmpPacketFor(const ImageMetadata& metadata);

// The first Exif and XMP items hold `metadata`; items beyond those, and
// items for which it has nothing, are removed. No item is added.
RewrittenImage heifWithMetadata(std::span<const std::byte> encoded, const ImageMetadata& metadata) {
    const std::vector<std::uint8_t> exif = encodeExifBlock(metadata);
    bool exifWritten = false, xmpWritten = false;
    heif::ItemEdits edits;
    for (const heif::MetadataItem& item : heif::metadataItems(encoded)) {
        if (item.kind == heif::ItemKind::exif && !exif.empty() && !exifWritten) {
            std::vector<std::byte> payload(4, std::byte{0});
            const auto* block = reinterpret_cast<const std::byte*>(exif.data());
            payload.insert(payload.end(), block, block + exif.size());
            edits[item.id] = std::move(payload);
            exifWritten = true;
        } else if (item.kind == heif::ItemKind::xmp && metadata.xmp && !xmpWritten) {
            edits[item.id] = bytesOf(xmpPacketFor(metadata));
            xmpWritten = true;
        } else {
            edits[item.id] = std::nullopt;
        }
    }
    if (edits.empty()) return {std::vector<std::byte>(encoded.begin(), encoded.end()), {}};
    return {heif::withEditedItems(encoded, edits), {}};
}

bool heifCarriesGPS(std::span<const std::byte> encoded) {
    for (const heif::MetadataItem& item : heif::metadataItems(encoded)) {
        if (item.kind == heif::ItemKind::exif) {
            const Exiv2::ExifData exif = decodeTiff(std::span(item.payload).subspan(exifItemTiffStart(item.payload)));
            for (const auto& datum : exif)
                if (datum.groupName() == "GPSInfo" || exifTextStatesCoordinates(datum)) return true;
        } else {
            Exiv2::XmpData xmp;
            if (Exiv2::XmpParser::decode(xmp, packetOf(item.payload)) != 0) continue;
            for (const auto& datum : xmp)
                if (isLocationProperty(datum.key()) || xmpTextStatesCoordinates(datum)) return true;
        }
    }
    return false;
}

// The first Exif and XMP items, read from the container itself: the
// metadata library finds them only in some layouts (not in item data, where
// several writers put them).
ImageMetadata heifMetadata(std::span<const std::byte> encoded) {
    Exiv2::ExifData exif;
    std::string packet;
    bool exifRead = false;
    for (const heif::MetadataItem& item : heif::metadataItems(encoded)) {
        if (item.kind == heif::ItemKind::exif && !exifRead) {
            exif = decodeTiff(std::span(item.payload).subspan(exifItemTiffStart(item.payload)));
            exifRead = true;
        } else if (item.kind == heif::ItemKind::xmp && packet.empty()) {
            packet = packetOf(item.payload);
        }
    }
    Exiv2::XmpData xmp;
    if (!packet.empty() && Exiv2::XmpParser::decode(xmp, packet) != 0) xmp.clear(); // the packet is kept as text
    return modelOf(exif, Exiv2::IptcData(), packet, xmp);
}

// Puts Photoshop resources into a JPEG that has none, after its JFIF
// header: as many segments as they need, split anywhere, as Photoshop does.
void withPhotoshopSegments(std::vector<std::byte>& jpeg, const std::vector<std::uint8_t>& resources) {
    if (jpeg.size() < 4 || resources.empty()) return;
    std::size_t at = 2;
    if (bigEndian(jpeg, 2, 2) == 0xFFE0 && jpeg.size() >= 6) at = std::min(jpeg.size(), 4 + std::size_t{bigEndian(jpeg, 4, 2)});
    constexpr std::size_t room = 0xFFFF - 2 - photoshopSegmentId.size();
    std::vector<std::byte> segments;
    for (std::size_t from = 0; from < resources.size(); from += room) {
        const std::size_t size = std::min(room, resources.size() - from);
        const std::size_t length = size + 2 + photoshopSegmentId.size();
        for (const int byte : {0xFF, 0xED, static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)}) segments.push_back(static_cast<std::byte>(byte));
        const auto* id = reinterpret_cast<const std::byte*>(photoshopSegmentId.data());
        segments.insert(segments.end(), id, id + photoshopSegmentId.size());
        const auto* data = reinterpret_cast<const std::byte*>(resources.data() + from);
        segments.insert(segments.end(), data, data + size);
    }
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
}

RewrittenImage rewritten(std::span<const std::byte> encoded, const ImageMetadata& metadata) {
    prepareLibrary();
    const XmpGuard guard(xmpMutex());
    if (heif::isHeifFile(encoded)) return heifWithMetadata(encoded, metadata);
    const std::string type = imageContainerType(encoded);
    if (!canRewriteMetadata(type)) throw MetadataError(fmt::format("Cannot rewrite the metadata of a {} file", type.empty() ? "non-image" : type));
    return editImage(encoded, type, [&](std::vector<std::byte> file) {
        if (type == "jpeg") {
            file = jpegWithoutMetadata(file);
            putJfifResolution(file, metadata);
            // The library writes the IPTC record into these resources.
            if (metadata.photoshopResources) withPhotoshopSegments(file, *metadata.photoshopResources);
        } else if (type == "png") {
            file = pngWithoutMetadata(file);
        }
        auto image = openImage(file);
        try {
            Exiv2::ExifData exif = exifOf(metadata);
            if (type == "tiff") {
                // In TIFF the colour profile is a tag of the main directory.
                const auto profile = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"));
                if (profile != image->exifData().end()) exif.add(*profile);
                if (metadata.photoshopResources) {
                    Exiv2::DataValue resources(Exiv2::undefined);
                    resources.read(metadata.photoshopResources->data(), static_cast<long>(metadata.photoshopResources->size()));
                    exif.add(Exiv2::ExifKey("Exif.Image.ImageResources"), &resources);
                }
            }
            image->setExifData(exif);
            image->setIptcData(iptcOf(metadata));
            if (metadata.xmp) {
                if (const auto fault = xmpPacketFault(*metadata.xmp))
                    throw MetadataError(fmt::format("Cannot write the XMP metadata: {}", *fault));
                image->clearXmpData();
                image->setXmpPacket(xmpPacketFor(metadata));
                image->writeXmpFromPacket(true);
            } else {
                dropXMP(*image, type, !image->xmpData().empty() || !image->xmpPacket().empty());
            }
            image->clearComment();
            try {
                image->writeMetadata();
            } catch (const Exiv2::AnyError& error) {
                // A camera RAW file's maker note can outgrow a JPEG's Exif
                // segment; the photo is written without it, not refused.
                if (error.code() != Exiv2::kerTooLargeJpegSegment || !metadata.makerNote) throw;
                ImageMetadata withoutNote = metadata;
                withoutNote.makerNote.reset();
                Exiv2::ExifData smaller = exifOf(withoutNote);
                image->setExifData(smaller);
                image->writeMetadata();
            }
            return contentsOf(*image);
        } catch (const Exiv2::AnyError& error) {
            throw MetadataError(fmt::format("Cannot write the image metadata: {}", reasonOf(error)));
        }
    });
}

// Images whose metadata is edited in memory: far above any photo's file.
constexpr std::uintmax_t kMaxImageFileBytes = std::uintmax_t{4} << 30;

std::vector<std::byte> readImageFile(const std::filesystem::path& file) {
    try {
        return readWholeFile(file, kMaxImageFileBytes);
    } catch (const WholeFileError&) {
        throw MetadataError(fmt::format("Cannot read {}", file.string()));
    }
}

} // namespace

std::string imageContainerType(std::span<const std::byte> encoded) {
    prepareLibrary();
    if (encoded.empty()) return "";
    try {
        return typeName(Exiv2::ImageFactory::getType(bytePointer(encoded), static_cast<long>(encoded.size())));
    } catch (const Exiv2::AnyError&) {
        return "";
    }
}

std::optional<std::size_t> jpegHeaderLength(std::span<const std::byte> bytes) {
    const auto scan = jpegScanStart(bytes);
    if (!scan || *scan + 4 > bytes.size()) return std::nullopt;
    const std::size_t end = *scan + 2 + bigEndian(bytes, *scan + 2, 2);
    if (end > bytes.size()) return std::nullopt;
    return end;
}

std::optional<std::size_t> jpegPrimaryImageEnd(std::span<const std::byte> bytes) {
    const auto scan = jpegScanStart(bytes);
    if (!scan) return std::nullopt;
    // Coded data is skipped the way stray bytes between segments are: up
    // to the next marker that is no stuffed zero. Restart markers stand
    // alone, and the tables and scans of later passes are walked over.
    std::size_t from = *scan;
    for (;;) {
        jpeg::SegmentReader reader(bytes, from);
        std::optional<jpeg::Segment> s;
        while ((s = reader.next()) && s->marker != jpeg::startOfScan && s->marker != jpeg::endOfImage) {
        }
        if (!s) return std::nullopt;
        if (s->marker == jpeg::endOfImage) return s->end();
        const std::size_t length = bigEndian(bytes, s->start + 2, 2);
        if (length < 2) return std::nullopt;
        from = s->start + 2 + length;
    }
}

bool canRewriteMetadata(std::string_view containerType) {
    return containerType == "jpeg" || containerType == "png" || containerType == "tiff" || containerType == "webp";
}

namespace {

std::vector<std::byte> jpegHead(const std::filesystem::path& file);

bool fileIsHeif(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::byte> leading(256);
    in.read(reinterpret_cast<char*>(leading.data()), static_cast<std::streamsize>(leading.size()));
    leading.resize(static_cast<std::size_t>(in.gcount()));
    return heif::isHeifFile(leading);
}

} // namespace

ImageMetadata readImageMetadata(std::span<const std::byte> encoded) {
    prepareLibrary();
    const XmpGuard guard(xmpMutex());
    if (heif::isHeifFile(encoded)) return heifMetadata(encoded);
    auto image = openImage(encoded);
    const bool jpeg = image->imageType() == Exiv2::ImageType::jpeg;
    return modelOf(*image, jpeg ? encoded : std::span<const std::byte>());
}

ImageMetadata readImageMetadata(const std::filesystem::path& file) {
    prepareLibrary();
    const XmpGuard guard(xmpMutex());
    if (fileIsHeif(file)) return readImageMetadata(readImageFile(file));
    try {
        auto image = Exiv2::ImageFactory::open(file.string(), false);
        if (image.get() == nullptr) throw MetadataError(fmt::format("Unknown image format: {}", file.string()));
        image->readMetadata();
        const std::vector<std::byte> head = image->imageType() == Exiv2::ImageType::jpeg ? jpegHead(file) : std::vector<std::byte>();
        return modelOf(*image, head);
    } catch (const Exiv2::AnyError& error) {
        throw MetadataError(fmt::format("Cannot read the metadata of {}: {}", file.string(), reasonOf(error)));
    }
}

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
    const auto source = readImageFile(file);
    const RewrittenImage result = rewritten(source, metadata);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(result.head.data()), static_cast<std::streamsize>(result.head.size()));
    out.write(reinterpret_cast<const char*>(result.tail.data()), static_cast<std::streamsize>(result.tail.size()));
    out.close();
    if (!out) throw MetadataError(fmt::format("Cannot write {}", file.string()));
}

static RewrittenImage removeLocationOnce(std::span<const std::byte> encoded) {
    prepareLibrary();
    const XmpGuard guard(xmpMutex());
    if (heif::isHeifFile(encoded)) return heifWithoutLocation(encoded);
    const std::string type = imageContainerType(encoded);
    if (!canRewriteMetadata(type) && !canRewriteCameraRawMetadata(type)) throw MetadataError(fmt::format("Cannot rewrite the metadata of a {} file", type.empty() ? "non-image" : type));
    return editImage(encoded, type, [&](std::vector<std::byte> file) {
        if (type == "jpeg") checkExifDirectory(file);
        const bool droppedExtension = type == "jpeg" && dropLocatedExtendedXMP(file);
        if (type == "jpeg") blankFlirLocation(file);
        auto image = openImage(file);
        try {
            eraseLocation(image->exifData());
            auto& iptc = image->iptcData();
            for (auto it = iptc.begin(); it != iptc.end();)
                it = listed(freeTextIptcSets, it->key()) && statesCoordinates(it->toString()) ? iptc.erase(it) : std::next(it);
            if (statesCoordinates(image->comment())) image->clearComment();
            if (droppedExtension) {
                auto& xmp = image->xmpData();
                for (auto it = xmp.begin(); it != xmp.end();) {
                    if (it->key() == "Xmp.xmpNote.HasExtendedXMP") it = xmp.erase(it);
                    else ++it;
                }
            }
            writeXMPWithoutLocation(*image, type);
            image->writeMetadata();
            std::vector<std::byte> out = contentsOf(*image);
            // The metadata library rewrites the segments around the record
            // file (stray bytes go, segments move), which can join its pieces
            // into another stream: judge and blank the written file again.
            // Blanking never changes a length, so this ends; a record that
            // still shows a position is refused rather than delivered.
            if (type == "jpeg") {
                for (int pass = 0; pass < 4 && blankFlirLocation(out); ++pass) {
                }
                if (!flirLocationBytes(out).empty())
                    throw MetadataError("Cannot remove the camera's position from its FLIR records");
            }
            return out;
        } catch (const Exiv2::AnyError& error) {
            throw MetadataError(fmt::format("Cannot write the image metadata: {}", reasonOf(error)));
        }
    });
}

RewrittenImage removeGPSMetadata(std::span<const std::byte> encoded) {
    RewrittenImage result = removeLocationOnce(encoded);
    // The metadata library reads only part of what a damaged file holds (the
    // first of two Exif segments, say), and its rewrite can bring another
    // part forward: a result that still shows a location is cleaned once
    // more, and refused if it still does, never delivered as clean.
    std::vector<std::byte> joined = result.joined();
    if (!containsGPSMetadata(joined)) return result;
    joined = removeLocationOnce(joined).joined();
    if (containsGPSMetadata(joined)) throw MetadataError("Cannot remove every location from this file");
    RewrittenImage again;
    again.head = std::move(joined);
    return again;
}

namespace {

bool carriesGPS(Exiv2::Image& image) {
    for (const auto& datum : image.exifData())
        if (datum.groupName() == "GPSInfo" || exifTextStatesCoordinates(datum)) return true;
    for (const auto& datum : image.xmpData())
        if (isLocationProperty(datum.key()) || xmpTextStatesCoordinates(datum)) return true;
    for (const auto& datum : image.iptcData())
        if (listed(freeTextIptcSets, datum.key()) && statesCoordinates(datum.toString())) return true;
    return statesCoordinates(image.comment());
}

// The leading bytes of a JPEG through its scan header (where FLIR keeps its
// records); empty for other files.
std::vector<std::byte> jpegHead(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::byte> bytes(64 * 1024);
    for (;;) {
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        if (!jpeg::isJpeg(bytes)) return {};
        if (jpegHeaderLength(bytes) || !in) return bytes;
        // Grow and read again from the start: headers past 64 KB are rare.
        const std::size_t next = bytes.size() * 4;
        in.clear();
        in.seekg(0);
        bytes.assign(next, std::byte{0});
    }
}

} // namespace

bool containsGPSMetadata(std::span<const std::byte> encoded) {
    prepareLibrary();
    const XmpGuard guard(xmpMutex());
    try {
        if (heif::isHeifFile(encoded)) return heifCarriesGPS(encoded);
        if (!flirLocationBytes(encoded).empty() || extendedXMPHoldsLocation(encoded)) return true;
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
    const XmpGuard guard(xmpMutex());
    try {
        const std::vector<std::byte> head = jpegHead(file);
        if (!flirLocationBytes(head).empty() || extendedXMPHoldsLocation(head)) return true;
        if (fileIsHeif(file)) return containsGPSMetadata(readImageFile(file));
        auto image = Exiv2::ImageFactory::open(file.string(), false);
        if (image.get() == nullptr) return false;
        image->readMetadata();
        return carriesGPS(*image);
    } catch (const Exiv2::AnyError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool canRewriteCameraRawMetadata(std::string_view containerType) {
    return containerType == "tiff" || containerType == "cr2" || containerType == "orf";
}

RewrittenImage removeCameraRawMetadata(std::span<const std::byte> encoded, bool keepRightsAndOrientation) {
    prepareLibrary();
    const XmpGuard guard(xmpMutex());
    const std::string type = imageContainerType(encoded);
    if (!canRewriteCameraRawMetadata(type)) throw MetadataError(fmt::format("Cannot rewrite the metadata of a {} file", type.empty() ? "non-image" : type));
    auto image = openImage(encoded);
    try {
        // Private and descriptive tags go; what a developer needs to render
        // the picture (sizes, colour, exposure, maker notes) stays.
        static constexpr std::array<std::string_view, 10> personal = {
            "Exif.Image.Software", "Exif.Image.HostComputer", "Exif.Image.DocumentName", "Exif.Image.Artist", "Exif.Image.Copyright",
            "Exif.Photo.ImageUniqueID", "Exif.Photo.CameraOwnerName", "Exif.Photo.BodySerialNumber", "Exif.Photo.LensSerialNumber",
            "Exif.Image.CameraSerialNumber"};
        auto& exif = image->exifData();
        for (auto it = exif.begin(); it != exif.end();) {
            const std::string key = it->key();
            bool drop = it->groupName() == "GPSInfo" || listed(personal, key) || listed(freeTextExifTags, key);
            if (keepRightsAndOrientation && (key == "Exif.Image.Artist" || key == "Exif.Image.Copyright")) drop = false;
            if (!keepRightsAndOrientation && key == "Exif.Image.Orientation") it->setValue("1");
            it = drop ? exif.erase(it) : std::next(it);
        }
        image->clearIptcData();
        dropXMP(*image, "tiff", !image->xmpData().empty() || !image->xmpPacket().empty());
        image->writeMetadata();
        return RewrittenImage{contentsOf(*image), {}};
    } catch (const Exiv2::AnyError& error) {
        throw MetadataError(fmt::format("Cannot write the image metadata: {}", reasonOf(error)));
    }
}

std::optional<std::string> xmpWithoutLocation(const std::string& packet) {
    prepareLibrary();
    const XmpGuard guard(xmpMutex());
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, packet) != 0 || xmp.empty()) {
        if (mentionsLocation(packet)) throw MetadataError("The XMP block cannot be read, so its location cannot be removed");
        return packet;
    }
    if (eraseXmpLocation(xmp) == 0) return packet;
    if (xmp.empty()) return std::nullopt;
    std::string written;
    Exiv2::XmpData check;
    if (Exiv2::XmpParser::encode(written, xmp, Exiv2::XmpParser::useCompactFormat) != 0 || Exiv2::XmpParser::decode(check, written) != 0 ||
        check.count() != xmp.count())
        throw MetadataError("The XMP block cannot be written back whole without its location");
    return written;
}

bool eraseStatedCoordinates(ImageMetadata& metadata) {
    // The Windows captions are UCS-2: their ASCII is every other byte.
    const auto textOf = [](const MetadataValue& value) -> std::string {
        if (auto text = value.asText()) return *text;
        std::string text;
        const auto bytes = value.bytes();
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            if (bytes[i + 1] == 0 && bytes[i] != 0) text += static_cast<char>(bytes[i]);
        return text;
    };
    bool erased = false;
    const auto sweep = [&](std::optional<MetadataBlock>& block, std::string_view prefix, const auto& names) {
        if (!block) return;
        std::vector<std::string> stating;
        for (const auto& entry : *block)
            if (listed(names, fmt::format("{}{}", prefix, entry.key)) && statesCoordinates(textOf(entry.value))) stating.push_back(entry.key);
        for (const std::string& key : stating) erased = block->erase(key) || erased;
    };
    sweep(metadata.tiff, "Exif.Image.", freeTextExifTags);
    sweep(metadata.exif, "Exif.Photo.", freeTextExifTags);
    sweep(metadata.iptc, "Iptc.Application2.", freeTextIptcSets);
    return erased;
}

RightsLines rightsLinesOf(const ImageMetadata& metadata) {
    prepareLibrary();
    const XmpGuard guard(xmpMutex());
    RightsLines lines;
    const auto tiffText = [&](const char* key) -> std::optional<std::string> {
        const MetadataValue* value = metadata.tiff ? metadata.tiff->find(key) : nullptr;
        auto text = value ? value->asText() : std::nullopt;
        if (text && text->empty()) text.reset();
        return text;
    };
    const auto iptcText = [&](const char* key) -> std::optional<std::string> {
        if (!metadata.iptc) return std::nullopt;
        std::vector<std::string> texts;
        for (const auto& entry : *metadata.iptc)
            if (entry.key == key)
                if (auto text = entry.value.asText(); text && !text->empty()) texts.push_back(std::move(*text));
        if (texts.empty()) return std::nullopt;
        return fmt::format("{}", fmt::join(texts, "; "));
    };
    lines.copyright = tiffText("Copyright");
    if (!lines.copyright) lines.copyright = iptcText("Copyright");
    lines.artist = tiffText("Artist");
    if (!lines.artist) lines.artist = iptcText("Byline");
    if ((lines.copyright && lines.artist) || !metadata.xmp) return lines;
    Exiv2::XmpData xmp;
    try {
        if (Exiv2::XmpParser::decode(xmp, *metadata.xmp) != 0) return lines;
    } catch (const Exiv2::AnyError&) {
        return lines;
    }
    if (!lines.copyright) {
        const auto rights = xmp.findKey(Exiv2::XmpKey("Xmp.dc.rights"));
        if (rights != xmp.end()) {
            std::string text;
            if (const auto* alternatives = dynamic_cast<const Exiv2::LangAltValue*>(&rights->value())) {
                const auto fallback = alternatives->value_.find("x-default");
                if (fallback != alternatives->value_.end()) text = fallback->second;
                else if (!alternatives->value_.empty()) text = alternatives->value_.begin()->second;
            } else {
                text = rights->toString();
            }
            if (!text.empty()) lines.copyright = text;
        }
    }
    if (!lines.artist) {
        const auto creator = xmp.findKey(Exiv2::XmpKey("Xmp.dc.creator"));
        if (creator != xmp.end()) {
            std::vector<std::string> names;
            for (long i = 0; i < creator->count(); ++i)
                if (std::string name = creator->toString(i); !name.empty()) names.push_back(std::move(name));
            if (!names.empty()) lines.artist = fmt::format("{}", fmt::join(names, "; "));
        }
    }
    return lines;
}

std::optional<std::string> xmpPacketFault(const std::string& packet) {
    prepareLibrary();
    const XmpGuard guard(xmpMutex());
    lastLibraryError.clear();
    Exiv2::XmpData xmp;
    int result = 0;
    try {
        result = Exiv2::XmpParser::decode(xmp, packet);
    } catch (const Exiv2::AnyError& error) {
        return fmt::format("the metadata library cannot parse it: {}", reasonOf(error));
    }
    if (result == 0) return std::nullopt;
    if (lastLibraryError.empty()) return std::string("the metadata library cannot parse it");
    return fmt::format("the metadata library cannot parse it: {}", lastLibraryError);
}

std::vector<std::uint8_t> encodeExifBlock(const ImageMetadata& metadata) {
    prepareLibrary();
    const Exiv2::ExifData data = exifOf(metadata);
    if (data.empty()) return {};
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
        return {blob.begin(), blob.end()};
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

} // namespace tessary

#pragma GCC diagnostic pop
