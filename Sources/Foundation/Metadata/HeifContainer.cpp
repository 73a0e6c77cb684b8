/*
 * Reads the item tables of a HEIF file and builds a copy of the file in which chosen Exif and XMP
 * items are replaced or removed, while the coded images are copied as they stand. parse() walks
 * the nested boxes with Reader and fills a Container of absolute file offsets, from which
 * placeOf() works out where an item's bytes lie. metadataItems() gathers payloads from there.
 * withEditedItems() changes copies of the parsed tables and has metaBox() write them through
 * Writer twice: first to learn the new size, then with the final offsets, which depend on that
 * size. Problems surface as exceptions, and the input bytes are not modified.
 */
#include "Foundation/Metadata/HeifContainer.h"

#include "Foundation/Support/ImageFormat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace tessary::heif {
namespace {

// For input that contradicts itself or its own bounds. Layouts that may be valid but are not
// handled here go through unsupported() instead, so callers can tell the two apart by exception
// type.
[[noreturn]] void damaged(const std::string& what) {
    throw MetadataError("The HEIF container is damaged: " + what);
}

// The text names only the feature; the exception type is what marks the file as one this code
// declines to edit rather than as broken.
[[noreturn]] void unsupported(const std::string& what) {
    throw UnsupportedMetadataError("HEIF (" + what + ")");
}

// Reads big-endian fields from one box's payload; never past its end.
class Reader {
public:
    // `from` and `to` are absolute offsets into `bytes`. need() compares with `to` alone, not with
    // the span's size, so `to` must already lie inside the span and `from` must not exceed it;
    // boxesIn() establishes both for the boxes it returns.
    Reader(std::span<const std::byte> bytes, std::size_t from, std::size_t to, std::string_view box)
        : bytes_(bytes), pos_(from), end_(to), box_(box) {}

    // Shifts the bytes in one at a time, most significant first: 01 2C gives 1 * 256 + 44 = 300. A
    // size of 0 consumes nothing and yields 0, which the iloc parser relies on for fields declared
    // zero bytes wide. Sizes above 8 would push the leading bytes out of the result.
    std::uint64_t number(std::size_t size) {
        need(size);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[pos_ + i]);
        pos_ += size;
        return value;
    }
    std::uint32_t u8() { return static_cast<std::uint32_t>(number(1)); }
    std::uint32_t u16() { return static_cast<std::uint32_t>(number(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    // A full box's version (high byte) and flags (the other three).
    std::pair<std::uint32_t, std::uint32_t> versionAndFlags() {
        // Splits one 32-bit word: 0x02000001 gives version 2 and flags 1. The writers join the
        // halves again with a shift by 24.
        const std::uint32_t word = u32();
        return {word >> 24, word & 0xFFFFFF};
    }
    std::string fourcc() {
        need(4);
        std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), 4);
        pos_ += 4;
        return text;
    }
    // A null-terminated string; a missing terminator ends it at the box end.
    std::string text() {
        // At the end of the box this returns an empty string instead of failing, unlike the
        // fixed-size reads, which throw when bytes are missing.
        std::string out;
        while (pos_ < end_) {
            const char c = static_cast<char>(bytes_[pos_++]);
            if (c == '\0') return out;
            out.push_back(c);
        }
        return out;
    }
    void skip(std::size_t size) {
        need(size);
        pos_ += size;
    }
    std::size_t position() const { return pos_; }
    bool atEnd() const { return pos_ >= end_; }

private:
    void need(std::size_t size) const {
        // Compares with the bytes left rather than adding to pos_, so a very large size cannot
        // wrap round and pass. The subtraction holds because pos_ does not move beyond end_.
        if (size > end_ - pos_) damaged(fmt::format("the {} box is truncated", box_));
    }
    std::span<const std::byte> bytes_;
    std::size_t pos_;
    std::size_t end_;
    std::string_view box_;
};

// Positions are absolute offsets in the file, with start < payload <= end. Because they are
// offsets and not pointers, they also apply to an edited copy of the file that has the same
// length.
struct Box {
    std::string type;
    std::size_t start = 0;
    std::size_t payload = 0; // after the size, type (and extended type)
    std::size_t end = 0;
};

// The boxes between `from` and `to`. A box running to the end of the file
// (size 0) is allowed only at the top level.
std::vector<Box> boxesIn(std::span<const std::byte> file, std::size_t from, std::size_t to, bool topLevel) {
    std::vector<Box> boxes;
    std::size_t pos = from;
    while (pos < to) {
        // Four bytes of size and four of type are the least a box can have, so fewer leftover
        // bytes mean a cut-off box rather than padding.
        if (to - pos < 8) damaged(fmt::format("a box at offset {} is truncated", pos));
        Reader header(file, pos, to, "box header");
        std::uint64_t size = header.u32();
        Box box;
        box.type = header.fourcc();
        box.start = pos;
        // A size of 1 announces that the real size follows the type as a 64-bit number, which
        // makes the header 16 bytes instead of 8. The size counts from the start of the box,
        // header included.
        if (size == 1) {
            if (to - pos < 16) damaged(fmt::format("the {} box at offset {} is truncated", box.type, pos));
            size = header.number(8);
        } else if (size == 0) {
            if (!topLevel) damaged(fmt::format("the {} box at offset {} has no size", box.type, pos));
            size = to - pos;
        }
        // A uuid box carries a 16-byte extended type after its size, which belongs to the header
        // and must be passed over before the payload begins.
        if (box.type == "uuid") {
            if (to - header.position() < 16) damaged(fmt::format("the uuid box at offset {} is truncated", pos));
            header.skip(16);
        }
        box.payload = header.position();
        // Besides catching nonsense sizes, this guarantees progress: each accepted box is at least
        // as long as its header, so `pos` advances and the loop ends.
        if (size < box.payload - pos) damaged(fmt::format("the {} box at offset {} claims {} bytes, less than its header", box.type, pos, size));
        // Must come before the cast to size_t and the addition below, since a 64-bit size read
        // from the file could otherwise overflow the end offset.
        if (size > to - pos) damaged(fmt::format("the {} box at offset {} claims {} bytes, past the end of {}", box.type, pos, size,
                                                 topLevel ? "the file" : "its parent"));
        box.end = pos + static_cast<std::size_t>(size);
        boxes.push_back(box);
        pos = box.end;
    }
    return boxes;
}

// Returns the first match, or null when there is none. The pointer refers into `boxes`, so it is
// valid only while that vector lives unchanged; parse() copies the boxes it wants to keep.
const Box* find(const std::vector<Box>& boxes, std::string_view type) {
    for (const Box& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

// The fields are held as stored: `offset` is relative to the owning Location's base, and a length
// of 0 stands for the rest of the region. placeOf() turns this into real positions.
struct Extent {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One item's entry in the iloc box. Method 0 counts offsets from the start of the file, method 1
// from the start of the idat payload; placeOf() refuses the others, though they are still parsed
// and written back.
struct Location {
    std::uint32_t id = 0;
    std::uint32_t method = 0;
    std::uint32_t dataReference = 0;
    std::uint64_t base = 0;
    std::vector<Extent> extents;
};

// `box` spans the whole infe entry, so writeItems() can copy it byte for byte and the name and
// other unparsed fields survive. `type` stays empty for entries older than version 2.
struct ItemInfo {
    std::uint32_t id = 0;
    std::string type;
    std::string contentType;
    std::string encoding;
    Box box;
};

// One typed link from an item to one or more others. Removing an item must clean up both ends,
// which withEditedItems() does.
struct Reference {
    std::string type;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

// Ties an item to entries of the property list by their position there, so property boxes must not
// be removed or reordered without rewriting these numbers.
struct Association {
    std::uint32_t id = 0;
    std::vector<std::uint16_t> properties; // as stored, with the essential bit
};

// The parsed `meta` box of a HEIF file.
struct Container {
    std::vector<Box> top;
    Box meta;
    std::vector<Box> metaChildren;
    std::uint32_t metaVersionFlags = 0;

    Box iloc;
    std::uint32_t ilocVersion = 0, ilocFlags = 0;
    std::size_t offsetSize = 0, lengthSize = 0, baseSize = 0, indexSize = 0;
    std::vector<Location> locations;

    Box iinf;
    std::uint32_t iinfVersion = 0, iinfFlags = 0;
    std::vector<ItemInfo> items;

    std::optional<Box> iref;
    std::uint32_t irefVersion = 0, irefFlags = 0;
    std::vector<Reference> references;

    std::optional<Box> idat;

    std::optional<Box> iprp;
    std::vector<Box> iprpChildren;
    std::optional<Box> ipma;
    std::uint32_t ipmaVersion = 0, ipmaFlags = 0;
    std::vector<Association> associations;

    std::optional<std::uint32_t> primary;
    bool hasMovie = false;
};

// What a container may claim, far above what cameras write (a phone's grid
// image holds about fifty items, each in one extent). Offset and length
// fields may be zero bytes wide, so extents cost nothing in the box: without
// a cap a 64 KB file could claim billions of them.
constexpr std::size_t maxItems = std::size_t{1} << 16;
constexpr std::size_t maxExtents = std::size_t{1} << 16; // over all items

// Widths come from 4-bit values in the iloc header, so anything from 0 to 15 can appear. Only
// these three are accepted, which also keeps Reader::number() within its 8 bytes.
bool validFieldSize(std::size_t size) {
    return size == 0 || size == 4 || size == 8;
}

void parseLocations(std::span<const std::byte> file, Container& c) {
    Reader r(file, c.iloc.payload, c.iloc.end, "iloc");
    std::tie(c.ilocVersion, c.ilocFlags) = r.versionAndFlags();
    if (c.ilocVersion > 2) unsupported(fmt::format("item locations of version {}", c.ilocVersion));
    // Four widths packed into 16 bits, highest first: 0x4480 means offsets of 4 bytes, lengths of
    // 4, bases of 8 and indices of 0.
    const std::uint32_t sizes = r.u16();
    c.offsetSize = sizes >> 12;
    c.lengthSize = (sizes >> 8) & 0xF;
    c.baseSize = (sizes >> 4) & 0xF;
    // Version 0 has no extent index, so the lowest four bits are ignored there and the width stays
    // 0, making the reads and writes of the index consume nothing.
    c.indexSize = c.ilocVersion >= 1 ? sizes & 0xF : 0;
    if (!validFieldSize(c.offsetSize) || !validFieldSize(c.lengthSize) || !validFieldSize(c.baseSize) || !validFieldSize(c.indexSize))
        damaged("the iloc box has an invalid field size");
    // Version 2 widens both the item count and the item ids from 16 to 32 bits; writeLocations()
    // has to make the same choice.
    const std::uint32_t count = c.ilocVersion < 2 ? r.u16() : r.u32();
    if (count > maxItems) damaged(fmt::format("the iloc box lists {} items, more than {}", count, maxItems));
    std::size_t totalExtents = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Location location;
        location.id = c.ilocVersion < 2 ? r.u16() : r.u32();
        // Only the low four bits hold the method. Version 0 has no such field, and its items keep
        // the default of 0, meaning plain file offsets.
        if (c.ilocVersion >= 1) location.method = r.u16() & 0xF;
        location.dataReference = r.u16();
        location.base = r.number(c.baseSize);
        const std::uint32_t extents = r.u16();
        totalExtents += extents;
        // Checked on the running total before the extents are read, so the cap also bounds the
        // memory the inner loop can take.
        if (totalExtents > maxExtents) damaged(fmt::format("the iloc box lists more than {} extents", maxExtents));
        for (std::uint32_t e = 0; e < extents; ++e) {
            Extent extent;
            extent.index = r.number(c.indexSize);
            extent.offset = r.number(c.offsetSize);
            extent.length = r.number(c.lengthSize);
            location.extents.push_back(extent);
        }
        c.locations.push_back(std::move(location));
    }
}

void parseItems(std::span<const std::byte> file, Container& c) {
    Reader r(file, c.iinf.payload, c.iinf.end, "iinf");
    std::tie(c.iinfVersion, c.iinfFlags) = r.versionAndFlags();
    const std::uint32_t count = c.iinfVersion == 0 ? r.u16() : r.u32();
    if (count > maxItems) damaged(fmt::format("the iinf box lists {} items, more than {}", count, maxItems));
    // The entries begin right after the count, whose width depends on the version, so the reader's
    // position is used rather than a fixed offset.
    const auto entries = boxesIn(file, r.position(), c.iinf.end, false);
    // The count is written anew from the list of kept entries on output, so a mismatch here would
    // be silently replaced by a different number.
    if (entries.size() != count) damaged(fmt::format("the iinf box lists {} items but holds {}", count, entries.size()));
    for (const Box& entry : entries) {
        if (entry.type != "infe") damaged(fmt::format("the iinf box holds a {} box", entry.type));
        Reader e(file, entry.payload, entry.end, "infe");
        const std::uint32_t version = e.versionAndFlags().first;
        ItemInfo item;
        item.box = entry;
        if (version < 2) {
            // Older entries name no item type: never Exif or XMP items here.
            item.id = e.u16();
        } else {
            item.id = version == 2 ? e.u16() : e.u32();
            e.u16(); // protection index
            item.type = e.fourcc();
            e.text(); // name
            if (item.type == "mime") {
                item.contentType = e.text();
                // The encoding is optional and may simply be absent at the end of the entry. When
                // it is present and not empty, metadataItems() refuses the item, because the
                // payload would not be plain XMP.
                if (!e.atEnd()) item.encoding = e.text();
            }
        }
        c.items.push_back(std::move(item));
    }
}

void parseReferences(std::span<const std::byte> file, Container& c) {
    Reader r(file, c.iref->payload, c.iref->end, "iref");
    std::tie(c.irefVersion, c.irefFlags) = r.versionAndFlags();
    // The width applies to both the source and the target ids of every reference in the box;
    // writeReferences() derives it from the version in the same way.
    const std::size_t idSize = c.irefVersion == 0 ? 2 : 4;
    for (const Box& box : boxesIn(file, r.position(), c.iref->end, false)) {
        Reader b(file, box.payload, box.end, "iref");
        Reference reference;
        reference.type = box.type;
        reference.from = static_cast<std::uint32_t>(b.number(idSize));
        const std::uint32_t count = b.u16();
        for (std::uint32_t i = 0; i < count; ++i) reference.to.push_back(static_cast<std::uint32_t>(b.number(idSize)));
        c.references.push_back(std::move(reference));
    }
}

void parseAssociations(std::span<const std::byte> file, Container& c) {
    Reader r(file, c.ipma->payload, c.ipma->end, "ipma");
    std::tie(c.ipmaVersion, c.ipmaFlags) = r.versionAndFlags();
    const std::uint32_t count = r.u32();
    for (std::uint32_t i = 0; i < count; ++i) {
        Association association;
        association.id = c.ipmaVersion < 1 ? r.u16() : r.u32();
        // The count takes one byte, so an item has at most 255 associations here, and
        // writeProperties() can write the number back in one byte without a range check.
        const std::uint32_t properties = r.u8();
        for (std::uint32_t p = 0; p < properties; ++p)
            association.properties.push_back(static_cast<std::uint16_t>((c.ipmaFlags & 1) != 0 ? r.u16() : r.u8()));
        c.associations.push_back(std::move(association));
    }
}

// Builds the tables both public functions work from. Item locations and item information are
// required; references, idat, the primary item and properties are optional. The result holds
// offsets rather than views, so it must be used with these bytes or with a copy of equal length.
Container parse(std::span<const std::byte> file) {
    if (!isHeifFile(file)) unsupported("no HEIF file type");
    Container c;
    c.top = boxesIn(file, 0, file.size(), true);
    const Box* meta = find(c.top, "meta");
    if (meta == nullptr) damaged("it has no meta box");
    c.meta = *meta;
    c.hasMovie = find(c.top, "moov") != nullptr;
    Reader header(file, c.meta.payload, c.meta.end, "meta");
    // Unlike iprp below, meta starts with a version and flags word, so its children begin four
    // bytes into the payload. The word is kept whole because metaBox() writes it back unchanged.
    c.metaVersionFlags = header.u32();
    c.metaChildren = boxesIn(file, header.position(), c.meta.end, false);
    const Box* hdlr = find(c.metaChildren, "hdlr");
    if (hdlr == nullptr) damaged("the meta box has no handler");
    Reader handler(file, hdlr->payload, hdlr->end, "hdlr");
    // Passes over the version and flags and one further 32-bit field to reach the handler type.
    handler.skip(8);
    if (const std::string type = handler.fourcc(); type != "pict") unsupported(fmt::format("a meta box of handler '{}'", type));
    const Box* iloc = find(c.metaChildren, "iloc");
    const Box* iinf = find(c.metaChildren, "iinf");
    if (iloc == nullptr || iinf == nullptr) damaged("the meta box has no item list");
    c.iloc = *iloc;
    c.iinf = *iinf;
    parseLocations(file, c);
    parseItems(file, c);
    if (const Box* iref = find(c.metaChildren, "iref")) {
        c.iref = *iref;
        parseReferences(file, c);
    }
    if (const Box* idat = find(c.metaChildren, "idat")) c.idat = *idat;
    if (const Box* pitm = find(c.metaChildren, "pitm")) {
        Reader r(file, pitm->payload, pitm->end, "pitm");
        const std::uint32_t version = r.versionAndFlags().first;
        c.primary = version == 0 ? r.u16() : r.u32();
    }
    if (const Box* iprp = find(c.metaChildren, "iprp")) {
        c.iprp = *iprp;
        c.iprpChildren = boxesIn(file, iprp->payload, iprp->end, false);
        if (const Box* ipma = find(c.iprpChildren, "ipma")) {
            // writeProperties() writes the one parsed association list in place of each ipma box
            // it meets, so a second box would lose its own entries and repeat the first one's.
            if (std::count_if(c.iprpChildren.begin(), c.iprpChildren.end(), [](const Box& b) { return b.type == "ipma"; }) > 1)
                unsupported("several property association boxes");
            c.ipma = *ipma;
            parseAssociations(file, c);
        }
    }
    return c;
}

// A stretch of the file.
struct Span {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Where an item's bytes lie in the file, checked against it.
std::vector<Span> placeOf(std::span<const std::byte> file, const Container& c, const Location& location) {
    // Checked before any arithmetic, since the offsets would refer to a different file and say
    // nothing about this one.
    if (location.dataReference != 0) unsupported(fmt::format("item {} is stored in another file", location.id));
    std::size_t regionStart = 0, regionEnd = file.size();
    // For method 1 the offsets are confined to the idat payload, so an item cannot reach past that
    // box even where the file goes on.
    if (location.method == 1) {
        if (!c.idat) damaged(fmt::format("item {} lies in an idat box that is missing", location.id));
        regionStart = c.idat->payload;
        regionEnd = c.idat->end;
    } else if (location.method != 0) {
        unsupported(fmt::format("item {} is built from other items", location.id));
    }
    const std::uint64_t size = regionEnd - regionStart;
    std::vector<Span> spans;
    // The base is tested first and the offset against what is left, so the sum cannot overflow. In
    // a region of 5000 bytes, base 1000 and offset 200 start at 1200; a stored length of 0 then
    // gives 3800 bytes, while 3900 would be refused.
    for (const Extent& extent : location.extents) {
        if (location.base > size || extent.offset > size - location.base)
            damaged(fmt::format("item {} starts past the end of the {}", location.id, location.method == 1 ? "idat box" : "file"));
        const std::uint64_t start = location.base + extent.offset;
        const std::uint64_t length = extent.length == 0 ? size - start : extent.length;
        if (length > size - start) damaged(fmt::format("item {} runs past the end of the {}", location.id, location.method == 1 ? "idat box" : "file"));
        // Adding regionStart makes the result an absolute file offset for both methods, so callers
        // need not know which one was used.
        spans.push_back({regionStart + static_cast<std::size_t>(start), static_cast<std::size_t>(length)});
    }
    return spans;
}

// Where a metadata item's bytes lie. Extents may overlap; a payload larger
// than the file is never real and would cost many times the file to gather.
std::vector<Span> metadataPlaceOf(std::span<const std::byte> file, const Container& c, const Location& location) {
    std::vector<Span> spans = placeOf(file, c, location);
    std::size_t total = 0;
    for (const Span& span : spans) {
        // Each span is at most as long as the file and the sum is tested after every step, so it
        // cannot wrap before the check catches it.
        total += span.length;
        if (total > file.size()) damaged(fmt::format("item {} claims more bytes than the file holds", location.id));
    }
    return spans;
}

// Decides which items may be read or edited as metadata. The comparison is exact, so a mime item
// with another content type counts as ordinary content and yields no kind.
std::optional<ItemKind> kindOf(const ItemInfo& item) {
    if (item.type == "Exif") return ItemKind::exif;
    if (item.type == "mime" && item.contentType == "application/rdf+xml") return ItemKind::xmp;
    return std::nullopt;
}

const Location* locationOf(const Container& c, std::uint32_t id) {
    for (const Location& location : c.locations)
        if (location.id == id) return &location;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Writing.

class Writer {
public:
    // The counterpart of Reader::number(): 300 in two bytes becomes 01 2C, and a size of 0 writes
    // nothing. Bits that do not fit are dropped without notice, so values that may be too large
    // have to pass fits() or another check first.
    void number(std::uint64_t value, std::size_t size) {
        for (std::size_t i = size; i-- > 0;) bytes.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
    }
    void fourcc(std::string_view text) {
        for (const char c : text) bytes.push_back(static_cast<std::byte>(c));
    }
    void raw(std::span<const std::byte> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
    // Starts a box; finish() fills in its size.
    std::size_t open(std::string_view type) {
        // The returned offset, unlike a pointer, stays valid while the vector grows, which lets
        // boxes be nested. Each needs its own finish() once its content has been written.
        const std::size_t at = bytes.size();
        number(0, 4);
        fourcc(type);
        return at;
    }
    void finish(std::size_t at) {
        // Measured from the start of the box, so the 8 header bytes are included, as the format
        // requires.
        const std::size_t size = bytes.size() - at;
        if (size > std::numeric_limits<std::uint32_t>::max()) unsupported("a meta box over 4 GB");
        for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::byte>((size >> (8 * (3 - i))) & 0xFF);
    }
    std::vector<std::byte> bytes;
};

// With two bytes, 65535 fits and 65536 does not; with none, only 0 fits. Testing for 8 first
// matters, because shifting a 64-bit value by 64 bits is undefined.
bool fits(std::uint64_t value, std::size_t size) {
    return size >= 8 || value < (std::uint64_t{1} << (8 * size));
}

// Keeps the version and field widths of the source, so the size of the box depends on the number
// of items and extents and not on their values. withEditedItems() depends on that when it measures
// the box before the offsets are known.
void writeLocations(Writer& w, const Container& c, const std::vector<Location>& locations) {
    const std::size_t box = w.open("iloc");
    w.number((std::uint64_t{c.ilocVersion} << 24) | c.ilocFlags, 4);
    w.number((c.offsetSize << 12) | (c.lengthSize << 8) | (c.baseSize << 4) | c.indexSize, 2);
    if (c.ilocVersion < 2 && locations.size() > 0xFFFF) unsupported("too many items");
    w.number(locations.size(), c.ilocVersion < 2 ? 2 : 4);
    for (const Location& location : locations) {
        w.number(location.id, c.ilocVersion < 2 ? 2 : 4);
        if (c.ilocVersion >= 1) w.number(location.method, 2);
        w.number(location.dataReference, 2);
        if (!fits(location.base, c.baseSize)) unsupported(fmt::format("no room for the new place of item {}", location.id));
        w.number(location.base, c.baseSize);
        w.number(location.extents.size(), 2);
        for (const Extent& extent : location.extents) {
            // An item rewritten in place gets an explicit length, which a zero-byte length field
            // cannot hold; that case ends here with an exception instead of a wrong entry.
            if (!fits(extent.offset, c.offsetSize) || !fits(extent.length, c.lengthSize) || !fits(extent.index, c.indexSize))
                unsupported(fmt::format("no room for the new place of item {}", location.id));
            w.number(extent.index, c.indexSize);
            w.number(extent.offset, c.offsetSize);
            w.number(extent.length, c.lengthSize);
        }
    }
    w.finish(box);
}

void writeItems(Writer& w, std::span<const std::byte> file, const Container& c, const std::vector<const ItemInfo*>& items) {
    const std::size_t box = w.open("iinf");
    w.number((std::uint64_t{c.iinfVersion} << 24) | c.iinfFlags, 4);
    if (c.iinfVersion == 0 && items.size() > 0xFFFF) unsupported("too many items");
    w.number(items.size(), c.iinfVersion == 0 ? 2 : 4);
    // Copies from the bytes the caller passes, at the offsets found by parse(). This works with
    // the edited body as well, because that has the same length as the source.
    for (const ItemInfo* item : items) w.raw(file.subspan(item->box.start, item->box.end - item->box.start));
    w.finish(box);
}

void writeReferences(Writer& w, const Container& c, const std::vector<Reference>& references) {
    // Writes no box at all when no reference is left, which is one of the ways the meta box
    // shrinks.
    if (references.empty()) return;
    const std::size_t idSize = c.irefVersion == 0 ? 2 : 4;
    const std::size_t box = w.open("iref");
    w.number((std::uint64_t{c.irefVersion} << 24) | c.irefFlags, 4);
    for (const Reference& reference : references) {
        const std::size_t entry = w.open(reference.type);
        w.number(reference.from, idSize);
        w.number(reference.to.size(), 2);
        for (const std::uint32_t to : reference.to) w.number(to, idSize);
        w.finish(entry);
    }
    w.finish(box);
}

void writeProperties(Writer& w, std::span<const std::byte> file, const Container& c, const std::vector<Association>& associations) {
    const std::size_t box = w.open("iprp");
    for (const Box& child : c.iprpChildren) {
        if (child.type != "ipma") {
            // Property boxes are copied even when the items that used them are gone, so that the
            // positions stored in the remaining associations still point at the right ones.
            w.raw(file.subspan(child.start, child.end - child.start));
            continue;
        }
        const std::size_t ipma = w.open("ipma");
        w.number((std::uint64_t{c.ipmaVersion} << 24) | c.ipmaFlags, 4);
        w.number(associations.size(), 4);
        for (const Association& association : associations) {
            w.number(association.id, c.ipmaVersion < 1 ? 2 : 4);
            w.number(association.properties.size(), 1);
            for (const std::uint16_t property : association.properties) w.number(property, (c.ipmaFlags & 1) != 0 ? 2 : 1);
        }
        w.finish(ipma);
    }
    w.finish(box);
}

// The meta box with the given entries; everything else copied as it was.
std::vector<std::byte> metaBox(std::span<const std::byte> file, const Container& c, const std::vector<Location>& locations,
                               const std::vector<const ItemInfo*>& items, const std::vector<Reference>& references,
                               const std::vector<Association>& associations) {
    Writer w;
    const std::size_t box = w.open("meta");
    w.number(c.metaVersionFlags, 4);
    // Children keep their order, and an iprp box without associations is copied raw like any
    // unknown box. The new meta header is 8 bytes long whatever the source used, so a box with a
    // 64-bit size becomes 8 bytes shorter even when no entry changes.
    for (const Box& child : c.metaChildren) {
        if (child.type == "iloc") writeLocations(w, c, locations);
        else if (child.type == "iinf") writeItems(w, file, c, items);
        else if (child.type == "iref") writeReferences(w, c, references);
        else if (child.type == "iprp" && c.ipma) writeProperties(w, file, c, associations);
        else w.raw(file.subspan(child.start, child.end - child.start));
    }
    w.finish(box);
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // box would be copied.
    return std::move(w.bytes);
}

} // namespace

bool isHeifFile(std::span<const std::byte> file) {
    return hasHeifBrand(file);
}

// Returns the items in the order of the iinf box, joining the extents of each into one payload. A
// single metadata item that cannot be placed or decoded makes the whole call fail, so a caller
// does not mistake a partial list for a complete one.
std::vector<MetadataItem> metadataItems(std::span<const std::byte> file) {
    const Container c = parse(file);
    std::vector<MetadataItem> found;
    for (const ItemInfo& item : c.items) {
        const auto kind = kindOf(item);
        if (!kind) continue;
        const Location* location = locationOf(c, item.id);
        if (location == nullptr) damaged(fmt::format("item {} has no location", item.id));
        if (!item.encoding.empty()) unsupported(fmt::format("XMP item {} is stored with {} encoding", item.id, item.encoding));
        MetadataItem out{item.id, *kind, {}};
        const std::vector<Span> spans = metadataPlaceOf(file, c, *location);
        for (const Span& span : spans) {
            const auto bytes = file.subspan(span.offset, span.length);
            out.payload.insert(out.payload.end(), bytes.begin(), bytes.end());
        }
        found.push_back(std::move(out));
    }
    return found;
}

// Each edit pairs an item id with a new payload, and a missing or empty payload removes the item.
// The steps depend on their order: wipe and place the payloads, drop the table entries, measure
// the new meta box, shift the offsets behind it, then assemble the output. It is built in separate
// buffers, so an exception leaves the caller with nothing half edited.
std::vector<std::byte> withEditedItems(std::span<const std::byte> file, const ItemEdits& edits) {
    const Container c = parse(file);
    // Every place is checked before anything is written.
    for (const Location& location : c.locations)
        if (location.dataReference == 0 && (location.method == 0 || location.method == 1)) placeOf(file, c, location);

    // Edits go into this copy, which keeps the length of the source until assembly, so the offsets
    // from parse() remain usable. `file` keeps the original bytes.
    std::vector<std::byte> body(file.begin(), file.end());
    // Changed step by step, while c.locations keeps the original places. Both have the same order
    // and length, so an index is good for either.
    std::vector<Location> locations = c.locations;
    std::vector<std::byte> appended;           // payloads that did not fit
    struct Moved {
        std::size_t index;  // in `locations`
        std::size_t offset; // in `appended`
        std::size_t length;
    };
    std::vector<Moved> moved;
    std::vector<std::uint32_t> removed;
    for (const auto& edit : edits) {
        // Named copies, not structured bindings: clang 14 cannot capture those in lambdas.
        const std::uint32_t id = edit.first;
        const auto& payload = edit.second;
        const auto item = std::find_if(c.items.begin(), c.items.end(), [&](const ItemInfo& i) { return i.id == id; });
        // Refuses ids that do not name an Exif or XMP item, since the wiping below would otherwise
        // destroy image data.
        if (item == c.items.end() || !kindOf(*item)) throw MetadataError(fmt::format("Item {} is no metadata item", id));
        if (c.primary && *c.primary == id) damaged(fmt::format("metadata item {} is the primary image", id));
        const auto at = std::find_if(locations.begin(), locations.end(), [&](const Location& l) { return l.id == id; });
        if (at == locations.end()) damaged(fmt::format("item {} has no location", id));
        const std::vector<Span> old = metadataPlaceOf(file, c, *at);
        // Wipes every old extent, for removals and replacements alike, so no earlier metadata
        // stays readable in the output. The space is kept as zeros, which leaves the data around
        // it where it was.
        for (const Span& span : old) std::fill_n(body.begin() + static_cast<std::ptrdiff_t>(span.offset), span.length, std::byte{0});
        if (!payload || payload->empty()) {
            removed.push_back(id);
            continue;
        }
        // Reuses only the first extent. If it holds 100 bytes and the new payload 60, the 60 are
        // copied, the other 40 stay zero and the stored length becomes 60; further extents are
        // dropped from the entry. A payload of 101 bytes goes to the appended box.
        if (!old.empty() && payload->size() <= old.front().length) {
            std::copy(payload->begin(), payload->end(), body.begin() + static_cast<std::ptrdiff_t>(old.front().offset));
            Extent first = at->extents.front();
            first.length = payload->size();
            at->extents = {first};
        } else {
            // Must run before the insert below, because the current size of `appended` is the
            // position where this payload is about to start.
            moved.push_back({static_cast<std::size_t>(at - locations.begin()), appended.size(), payload->size()});
            appended.insert(appended.end(), payload->begin(), payload->end());
        }
    }
    const auto gone = [&](std::uint32_t id) { return std::find(removed.begin(), removed.end(), id) != removed.end(); };

    std::vector<const ItemInfo*> items;
    for (const ItemInfo& item : c.items)
        if (!gone(item.id)) items.push_back(&item);
    std::vector<Reference> references;
    for (Reference reference : c.references) {
        // A reference from a removed item disappears whole. Otherwise only the removed targets are
        // taken out, and a reference left without targets is dropped: {1, 50} becomes {1} when
        // item 50 goes.
        if (gone(reference.from)) continue;
        std::erase_if(reference.to, gone);
        if (!reference.to.empty()) references.push_back(std::move(reference));
    }
    std::vector<Association> associations;
    for (const Association& association : c.associations)
        if (!gone(association.id)) associations.push_back(association);

    // Moved items get their place once the meta box's new size is known;
    // the sizes of the fields, not their values, decide that size.
    std::vector<std::size_t> movedIndices;
    for (const Moved& m : moved) {
        Location& location = locations[m.index];
        if (c.ilocVersion == 0 && location.method != 0) unsupported(fmt::format("item {} cannot move", location.id));
        // With neither a base nor an offset field there is nowhere to store an absolute position,
        // whatever the payload's size.
        if (c.offsetSize == 0 && c.baseSize == 0) unsupported(fmt::format("no room for the new place of item {}", location.id));
        // Moved payloads end up in a box of their own, so an item that used idat switches to file
        // offsets. The single zero extent is a placeholder that gives the entry its final size for
        // the measurement.
        location.method = 0;
        location.base = 0;
        location.extents = {Extent{0, 0, 0}};
        movedIndices.push_back(m.index);
    }
    std::vector<Location> kept;
    // Maps each index in `locations` to its place in `kept`, with the largest size_t marking
    // removed items. The later loops test for that marker instead of searching the removed ids
    // again.
    std::vector<std::size_t> keptOf(locations.size(), std::numeric_limits<std::size_t>::max());
    for (std::size_t i = 0; i < locations.size(); ++i) {
        if (gone(locations[i].id)) continue;
        keptOf[i] = kept.size();
        kept.push_back(locations[i]);
    }
    const std::size_t oldMetaSize = c.meta.end - c.meta.start;
    // Passes `body` rather than `file`, because an idat box inside meta is copied from it and must
    // carry the wiped and rewritten payloads.
    const std::size_t newMetaSize = metaBox(body, c, kept, items, references, associations).size();

    // Data after the meta box moves with its change of size, unless a movie
    // box (whose track offsets are not rewritten here) follows: then a free
    // box fills the gap.
    std::size_t padding = 0;
    // Signed, because the box normally shrinks: from 4000 to 3900 bytes the shift is -100. Growth
    // is refused just below, as when an item that had no extent gains one.
    std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(newMetaSize) - static_cast<std::ptrdiff_t>(oldMetaSize);
    if (shift > 0) unsupported("a meta box that grows");
    const bool movieAfter = std::any_of(c.top.begin(), c.top.end(), [&](const Box& b) { return b.type == "moov" && b.start >= c.meta.end; });
    if (shift != 0 && movieAfter) {
        // A free box needs 8 bytes for its own size and type, so a gap of 1 to 7 bytes cannot be
        // filled.
        if (-shift < 8) unsupported("an image sequence whose meta box would shrink by a few bytes");
        padding = static_cast<std::size_t>(-shift);
        shift = 0;
    }
    if (shift != 0) {
        const std::uint64_t metaEnd = c.meta.end;
        for (std::size_t i = 0; i < locations.size(); ++i) {
            Location& location = locations[i];
            if (keptOf[i] == std::numeric_limits<std::size_t>::max()) continue;
            // Only file offsets need correcting. Offsets into idat are relative to that box and
            // stay right wherever the meta box puts it.
            if (location.method != 0 || location.dataReference != 0) continue;
            if (std::find(movedIndices.begin(), movedIndices.end(), i) != movedIndices.end()) continue;
            // Shifts either the base or the extent offsets, not both. With the meta box ending at
            // 4000 and a shift of -100, base 5000 and offset 20 become 4900 and 20, while base 0
            // and offset 5020 become 0 and 4920; both then point at 4920.
            const bool baseMoves = location.base >= metaEnd;
            // Uses the original entry, because the question is whether the item overlapped the old
            // meta box. That box is rebuilt rather than moved as a block, so no single shift would
            // suit such an item.
            for (const Span& span : placeOf(file, c, c.locations[i])) {
                if (span.offset < metaEnd && span.offset + span.length > c.meta.start && span.length > 0)
                    unsupported(fmt::format("item {} lies inside the meta box", location.id));
            }
            if (baseMoves) {
                location.base = static_cast<std::uint64_t>(static_cast<std::int64_t>(location.base) + shift);
            } else {
                for (Extent& extent : location.extents)
                    if (location.base + extent.offset >= metaEnd)
                        extent.offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(extent.offset) + shift);
            }
        }
    }
    // The file after the edit: everything up to the meta box, the new meta
    // box, the rest, then a media data box of moved payloads.
    const std::size_t restSize = file.size() - c.meta.end;
    const std::size_t appendedAt = c.meta.start + newMetaSize + padding + restSize;
    // The place goes in the base offset where there is one, as libheif
    // writes it (and as the metadata library reads it), else in the extent.
    for (const Moved& m : moved) {
        // The 8 is the header of the appended mdat box. If that box starts at 1424, a payload at
        // offset 60 in `appended` lies at 1492.
        const std::uint64_t place = appendedAt + 8 + m.offset;
        locations[m.index].base = c.baseSize > 0 ? place : 0;
        locations[m.index].extents.front() = {0, c.baseSize > 0 ? 0 : place, m.length};
    }
    // The first `kept` was a snapshot with placeholder places and unshifted offsets, so it is
    // built again with the final values and the same entries in the same order.
    kept.clear();
    for (std::size_t i = 0; i < locations.size(); ++i)
        if (keptOf[i] != std::numeric_limits<std::size_t>::max()) kept.push_back(locations[i]);
    const std::vector<std::byte> meta = metaBox(body, c, kept, items, references, associations);
    // The offsets just written assume the size measured earlier. If the two passes differed, they
    // would point at the wrong bytes, so the result is discarded.
    if (meta.size() != newMetaSize) throw MetadataError("The HEIF meta box changed size while being written");

    std::vector<std::byte> out;
    out.reserve(appendedAt + (appended.empty() ? 0 : appended.size() + 8));
    out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(c.meta.start));
    out.insert(out.end(), meta.begin(), meta.end());
    if (padding > 0) {
        Writer free;
        free.number(padding, 4);
        free.fourcc("free");
        out.insert(out.end(), free.bytes.begin(), free.bytes.end());
        // The box's size includes its header: a gap of 100 bytes is 8 of header and 92 zeros,
        // which leaves the data that follows at its old offset.
        out.resize(out.size() + padding - 8, std::byte{0});
    }
    // Taken from `body`, so payloads outside the meta box appear wiped or rewritten here; copying
    // from `file` would bring the old metadata back.
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(c.meta.end), body.end());
    if (!appended.empty()) {
        // A last box that ran to the end of the file gets its real size, so
        // the new box is not read as part of it.
        const Box& last = c.top.back();
        std::uint32_t declared = 0;
        for (std::size_t i = 0; i < 4; ++i) declared = (declared << 8) | static_cast<std::uint8_t>(file[last.start + i]);
        if (declared == 0) {
            if (last.start == c.meta.start) damaged("the meta box runs to the end of the file");
            const std::size_t size = last.end - last.start;
            // The header has just the four size bytes to fill in. A 64-bit size would need 8 more
            // bytes and would move the contents of the box.
            if (size > std::numeric_limits<std::uint32_t>::max()) unsupported("a last box over 4 GB without a size");
            const std::size_t at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(last.start) + shift) + padding;
            for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::byte>((size >> (8 * (3 - i))) & 0xFF);
        }
        Writer box;
        box.number(appended.size() + 8, 4);
        box.fourcc("mdat");
        // Writer::number() has already cut the size to four bytes at this point, so the check must
        // come before the box is added to the output.
        if (appended.size() + 8 > std::numeric_limits<std::uint32_t>::max()) unsupported("metadata over 4 GB");
        out.insert(out.end(), box.bytes.begin(), box.bytes.end());
        out.insert(out.end(), appended.begin(), appended.end());
    }
    return out;
}

} // namespace tessary::heif
