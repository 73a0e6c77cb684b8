#pragma once

// The metadata of one image as plain values: the top-level orientation and
// pixel sizes, and the TIFF, Exif, GPS and IPTC blocks, each keyed by tag name
// ("Artist", "FNumber", "GPSLatitude", "Keywords"), the XMP packet as
// text, the maker notes and the Photoshop image resources. Reading and
// writing files is in MetadataIO.h; this header knows no library.
//
// Values keep the type and the bytes the file stored them with, so a block
// copied onto another file is written back exactly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// Storage types: the TIFF field types, then the IPTC text types.
enum class MetadataType : std::uint32_t {
    byte = 1,
    ascii = 2,
    shortInteger = 3,
    longInteger = 4,
    rational = 5,
    signedByte = 6,
    undefined = 7,
    signedShort = 8,
    signedLong = 9,
    signedRational = 10,
    float32 = 11,
    float64 = 12,
    text = 0x10000,    // IPTC string
    date = 0x10001,    // IPTC date, "YYYYMMDD"
    time = 0x10002,    // IPTC time, "HHMMSS±HHMM"
    comment = 0x10003, // Exif user comment: 8-byte charset prefix, then text
};

// One stored value: its type and its bytes, little-endian for numbers.
class MetadataValue {
public:
    MetadataValue() = default;
    MetadataValue(MetadataType type, std::vector<std::uint8_t> bytes);

    static MetadataValue integer(std::int64_t value, MetadataType type = MetadataType::shortInteger);
    static MetadataValue ascii(std::string_view text);
    static MetadataValue text(std::string_view text);

    MetadataType type() const { return type_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // Number of components (characters for the text types).
    std::size_t count() const;

    // The component as an integer, for the integer types; none otherwise or
    // when out of range.
    std::optional<std::int64_t> asInteger(std::size_t index = 0) const;
    // The component as a number, for every numeric type (rationals divided).
    std::optional<double> asReal(std::size_t index = 0) const;
    // The text, for ascii, text, date, time and comment (comment without its
    // charset prefix); trailing NULs dropped.
    std::optional<std::string> asText() const;

    friend bool operator==(const MetadataValue&, const MetadataValue&) = default;

private:
    MetadataType type_ = MetadataType::undefined;
    std::vector<std::uint8_t> bytes_;
};

// Tag name to value, in the file's order. A name may repeat (IPTC keywords).
class MetadataBlock {
public:
    struct Entry {
        std::string key;
        MetadataValue value;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    const MetadataValue* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces every entry of that name (the first keeps its place), or appends.
    void set(std::string_view key, MetadataValue value);
    // Appends another entry of that name.
    void add(std::string_view key, MetadataValue value);
    // Removes every entry of that name; true when there was one.
    bool erase(std::string_view key);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    friend bool operator==(const MetadataBlock&, const MetadataBlock&) = default;

private:
    std::vector<Entry> entries_;
};

// An absent block is not the same as an empty one: a writer creates no block
// that is absent.
struct ImageMetadata {
    std::optional<std::int64_t> orientation; // 1 to 8 as in Exif; 1 = upright
    std::optional<std::int64_t> pixelWidth;  // stored sides, before orientation
    std::optional<std::int64_t> pixelHeight;
    std::optional<MetadataBlock> tiff; // the main image directory's descriptive tags
    std::optional<MetadataBlock> exif; // camera and exposure tags
    std::optional<MetadataBlock> gps;  // location tags ("GPSLatitude", ...)
    std::optional<MetadataBlock> interoperability; // the Exif interoperability directory ("InteroperabilityIndex": "R98" sRGB, "R03" Adobe RGB)
    std::optional<MetadataBlock> iptc; // rights and captions ("Keywords", ...)
    std::optional<std::string> xmp;    // the XMP packet as the file holds it (creator, rights, captions)
    // The camera maker's notes as the metadata library decodes them, keyed
    // by group and tag ("Canon.OwnerName", "CanonCs.Macro", "Nikon3.Quality",
    // "MakerNote.ByteOrder"), so a writer lays them out afresh; a note it
    // cannot decode is kept whole ("Photo.MakerNote") only when its offsets
    // count from its own start.
    std::optional<MetadataBlock> makerNote;
    // Photoshop image resources (the IRB), as stored, without the IPTC
    // record (that is `iptc`) and without what describes the source file
    // rather than the photo: its thumbnails, colour profile, IPTC digest and
    // copies of its Exif and XMP.
    std::optional<std::vector<std::uint8_t>> photoshopResources;
    // What reading had to leave out of the file's metadata (part or all of
    // an XMP packet the library cannot parse), one sentence each for the
    // person who owns the photo. Never written to a file.
    std::vector<std::string> warnings;

    friend bool operator==(const ImageMetadata&, const ImageMetadata&) = default;
};

} // namespace tessary
