/*
 * Converts between typed little-endian byte strings and numbers or text, and keeps such values in
 * ordered lists searched linearly by key. A MetadataValue stores only its type and raw bytes;
 * decoding happens on request, with componentSize giving the stride and the type choosing the
 * decoder. A request that does not suit the type or the index yields nullopt. MetadataBlock keeps
 * its entries in a vector, so file order and repeated names survive.
 */
#include "Foundation/Metadata/ImageMetadata.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace tessary {
namespace {

// The default covers the byte, undefined and text types. The result is never zero, which count()
// relies on when it divides by it.
std::size_t componentSize(MetadataType type) {
    switch (type) {
    case MetadataType::shortInteger:
    case MetadataType::signedShort: return 2;
    case MetadataType::longInteger:
    case MetadataType::signedLong:
    case MetadataType::float32: return 4;
    case MetadataType::rational:
    case MetadataType::signedRational:
    case MetadataType::float64: return 8;
    default: return 1;
    }
}

// Builds the number byte by byte, so neither host byte order nor the alignment of p matters. The
// bits gather in an unsigned type of the same width and are then reinterpreted: FE FF read as
// int16_t gives 0xFFFE, which is -2.
template <class T> T readLittle(const std::uint8_t* p) {
    using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>, T>>;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<U>(p[i]) << (8 * i);
    return std::bit_cast<T>(value);
}

bool isTextType(MetadataType type) {
    switch (type) {
    case MetadataType::ascii:
    case MetadataType::text:
    case MetadataType::date:
    case MetadataType::time:
    case MetadataType::comment: return true;
    default: return false;
    }
}

} // namespace

MetadataValue::MetadataValue(MetadataType type, std::vector<std::uint8_t> bytes) : type_(type), bytes_(std::move(bytes)) {}

MetadataValue MetadataValue::integer(std::int64_t value, MetadataType type) {
    const std::size_t size = componentSize(type);
    std::vector<std::uint8_t> bytes(size);
    // Keeps only the low bytes that fit the type: -2 as signedShort is stored as FE FF, while
    // 70000 as shortInteger wraps to 4464.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    return MetadataValue(type, std::move(bytes));
}

MetadataValue MetadataValue::ascii(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0); // TIFF ASCII values end with a NUL
    return MetadataValue(MetadataType::ascii, std::move(bytes));
}

MetadataValue MetadataValue::text(std::string_view text) {
    return MetadataValue(MetadataType::text, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The division drops an incomplete last component: 7 bytes of longInteger count as 1. An index
// below count() therefore has all its bytes present, which the readers below depend on.
std::size_t MetadataValue::count() const {
    return bytes_.size() / componentSize(type_);
}

std::optional<std::int64_t> MetadataValue::asInteger(std::size_t index) const {
    if (index >= count()) return std::nullopt;
    const std::uint8_t* p = bytes_.data() + index * componentSize(type_);
    switch (type_) {
    case MetadataType::byte: return p[0];
    case MetadataType::signedByte: return static_cast<std::int8_t>(p[0]);
    case MetadataType::shortInteger: return readLittle<std::uint16_t>(p);
    case MetadataType::signedShort: return readLittle<std::int16_t>(p);
    case MetadataType::longInteger: return readLittle<std::uint32_t>(p);
    case MetadataType::signedLong: return readLittle<std::int32_t>(p);
    default: return std::nullopt;
    }
}

std::optional<double> MetadataValue::asReal(std::size_t index) const {
    // Integer types are settled here; those of up to 32 bits convert to double exactly. The switch
    // below handles only rationals and floats.
    if (const auto whole = asInteger(index)) return static_cast<double>(*whole);
    if (index >= count()) return std::nullopt;
    const std::uint8_t* p = bytes_.data() + index * componentSize(type_);
    switch (type_) {
    case MetadataType::rational: {
        const auto d = readLittle<std::uint32_t>(p + 4);
        if (d == 0) return std::nullopt;
        // The numerator becomes a double before dividing, so 28/10 gives 2.8 rather than 2.
        return static_cast<double>(readLittle<std::uint32_t>(p)) / d;
    }
    case MetadataType::signedRational: {
        const auto d = readLittle<std::int32_t>(p + 4);
        if (d == 0) return std::nullopt;
        return static_cast<double>(readLittle<std::int32_t>(p)) / d;
    }
    case MetadataType::float32: return readLittle<float>(p);
    case MetadataType::float64: return readLittle<double>(p);
    default: return std::nullopt;
    }
}

std::optional<std::string> MetadataValue::asText() const {
    if (!isTextType(type_)) return std::nullopt;
    std::size_t begin = 0;
    // A comment shorter than its 8-byte prefix gives empty text instead of a start past the end.
    if (type_ == MetadataType::comment) begin = std::min<std::size_t>(8, bytes_.size());
    std::size_t end = bytes_.size();
    while (end > begin && bytes_[end - 1] == 0) --end;
    // Only trailing NULs have been cut; any inside the text stay in the string.
    return std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(begin), bytes_.begin() + static_cast<std::ptrdiff_t>(end));
}

// Returns the first match. The pointer refers into the entry vector, so a later set, add or erase
// can invalidate it.
const MetadataValue* MetadataBlock::find(std::string_view key) const {
    for (const auto& entry : entries_)
        if (entry.key == key) return &entry.value;
    return nullptr;
}

void MetadataBlock::set(std::string_view key, MetadataValue value) {
    auto first = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (first == entries_.end()) {
        entries_.push_back({std::string(key), std::move(value)});
        return;
    }
    first->value = std::move(value);
    // The search starts after the entry just updated, so that one survives: keys A, B, A become A,
    // B.
    entries_.erase(std::remove_if(first + 1, entries_.end(), [&](const Entry& e) { return e.key == key; }), entries_.end());
}

void MetadataBlock::add(std::string_view key, MetadataValue value) {
    entries_.push_back({std::string(key), std::move(value)});
}

bool MetadataBlock::erase(std::string_view key) {
    const auto before = entries_.size();
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; }), entries_.end());
    return entries_.size() != before;
}

} // namespace tessary
