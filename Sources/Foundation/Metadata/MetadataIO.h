#pragma once

// Reading image metadata into ImageMetadata and writing it onto encoded image
// files without touching their compressed image data. Every function works
// on whole files in memory and is safe to call from several threads at once.

#include "Foundation/Metadata/ImageMetadata.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessary {

class MetadataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A valid file whose metadata is stored in a way no writer here handles;
// the text names the format and the way.
class UnsupportedMetadataError : public MetadataError {
public:
    using MetadataError::MetadataError;
};

// The container of encoded image bytes as a short lower-case name ("jpeg",
// "png", "tiff", "webp", "heif", "cr2", ...), or empty when it is no image
// format the metadata library knows.
std::string imageContainerType(std::span<const std::byte> encoded);
// True for the containers whose metadata can be rewritten losslessly.
bool canRewriteMetadata(std::string_view containerType);

// How many leading bytes of a JPEG precede its compressed data (the segments
// through the first scan header), when `bytes` holds them all; none when it
// does not yet, or when this is no JPEG. Metadata edits of a JPEG need only
// these bytes.
std::optional<std::size_t> jpegHeaderLength(std::span<const std::byte> bytes);

// Where the primary image of a JPEG ends: just past its end-of-image
// marker. Whatever follows (camera trailers, further images) is not part of
// it. None when the bytes hold no complete JPEG.
std::optional<std::size_t> jpegPrimaryImageEnd(std::span<const std::byte> bytes);

// The metadata of an encoded image. An XMP packet the library cannot parse
// is mended, or its rights and creator carried over alone; what that leaves
// out is in the result's warnings. A JPEG's print resolution stated only in
// its JFIF header is read as the TIFF resolution tags. Throws MetadataError
// when the bytes are no image the metadata library can read.
ImageMetadata readImageMetadata(std::span<const std::byte> encoded);
ImageMetadata readImageMetadata(const std::filesystem::path& file);

// A rewritten file: new leading bytes followed by an unchanged tail of the
// input. For JPEG only the segments before the compressed image data are
// rewritten and the tail is that data, so a large photo is not copied; for
// other containers the head is the whole file and the tail is empty.
struct RewrittenImage {
    std::vector<std::byte> head;
    std::span<const std::byte> tail; // a view into the input: keep it alive
    std::vector<std::byte> joined() const;
};

// The same file with all of its metadata (Exif with the TIFF tags and maker
// notes, GPS, IPTC, XMP, comments, PNG text chunks, maker segments) replaced
// by `metadata`; the colour profile and the image data stay as they were.
// Photoshop image resources are written into JPEG and TIFF, with the IPTC
// record among them.
// In HEIC, HEIF and AVIF the Exif and XMP items are rewritten or removed
// (none is added); there is no IPTC.
// The top-level orientation, when set, is written as the TIFF orientation.
// Pixel sizes are not written. Throws MetadataError when the container
// cannot be rewritten.
RewrittenImage replaceImageMetadata(std::span<const std::byte> encoded, const ImageMetadata& metadata);
// In place, for a file this process has just written and nobody reads yet.
void replaceImageMetadata(const std::filesystem::path& file, const ImageMetadata& metadata);

// The same file without location data (the Exif GPS block, XMP location
// properties, extended XMP that holds them, a FLIR camera's position
// record, free-text comments and captions that state coordinates; in HEIC,
// HEIF and AVIF those of the Exif and XMP items); everything else, serial
// numbers and owner included, is kept. Throws MetadataError when the container cannot be rewritten
// (UnsupportedMetadataError for a valid layout no writer here handles), or
// when a block that may hold a location cannot be parsed (rewriting it would
// lose it whole).
RewrittenImage removeGPSMetadata(std::span<const std::byte> encoded);

// Removes from `metadata` the free-text comments and captions of its Exif,
// TIFF and IPTC blocks that state coordinates ("Lat 48.8584 N"), as
// removeGPSMetadata does in a file; true when one was. Its XMP is left to
// xmpWithoutLocation.
bool eraseStatedCoordinates(ImageMetadata& metadata);

// Camera RAW files whose metadata can be edited in place: the TIFF-based
// ones (DNG, NEF, ARW, PEF, CR2, ORF, ...); removeGPSMetadata takes them.
bool canRewriteCameraRawMetadata(std::string_view containerType);
// A TIFF-based camera file without location, IPTC, XMP, and its personal
// and descriptive tags (owner, serial numbers, comments, software; the
// artist and copyright too unless kept, and the orientation set upright
// unless kept). What rendering the picture needs, maker notes included,
// stays. The head is the whole file.
RewrittenImage removeCameraRawMetadata(std::span<const std::byte> encoded, bool keepRightsAndOrientation);

// An XMP packet without its location properties (Exif GPS properties,
// drone and maker coordinates); none when nothing else is left. Throws
// MetadataError when the packet cannot be parsed but names a location.
std::optional<std::string> xmpWithoutLocation(const std::string& packet);

// The photo's rights lines from whichever block states them: the TIFF tags
// first, then IPTC (copyright notice, by-line), then XMP (dc:rights in the
// default language, dc:creator). Several names are joined with "; ".
struct RightsLines {
    std::optional<std::string> copyright;
    std::optional<std::string> artist;
};
RightsLines rightsLinesOf(const ImageMetadata& metadata);

// Why an XMP packet cannot be parsed (a property given twice, broken
// markup), as the metadata library says it; none when it parses.
std::optional<std::string> xmpPacketFault(const std::string& packet);

// True when the file carries location: an Exif GPS block, XMP location
// properties (exif:GPS*, drone and maker coordinates; in HEIF files both
// read from their items), a FLIR position record, or a free-text comment or
// caption (Exif, IPTC, XMP, a JPEG comment) that states coordinates; false
// also when it cannot be read.
bool containsGPSMetadata(std::span<const std::byte> encoded);
bool containsGPSMetadata(const std::filesystem::path& file);

// An Exif block (TIFF header first, no "Exif\0\0" prefix) holding `metadata`,
// for writers that embed Exif themselves. Empty when there is nothing to write.
std::vector<std::uint8_t> encodeExifBlock(const ImageMetadata& metadata);

} // namespace tessary
