/*
 * Walks the marker segments of a JPEG held whole or through a window, yielding one segment for
 * each call of next(). Offsets count from the start of the file, and base_ is subtracted only
 * where window bytes are touched. Whatever ends the walk sets stop_, after which next() yields
 * nothing more.
 */
#include "Foundation/Support/JpegSegments.h"

#include <algorithm>
#include <cstring>

namespace tessary::jpeg {

bool isJpeg(std::span<const std::byte> bytes) {
    return bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFF && static_cast<std::uint8_t>(bytes[1]) == startOfImage;
}

bool standsAlone(std::uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

bool isFrameHeader(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isApplication(std::uint8_t marker) {
    return marker >= 0xE0 && marker <= 0xEF;
}

SegmentReader::SegmentReader(std::span<const std::byte> file, std::size_t from)
    : SegmentReader(file, 0, file.size(), from) {}

// Raising fileSize to at least the window's end keeps the later subtractions from fileSize_ from
// wrapping below zero.
SegmentReader::SegmentReader(std::span<const std::byte> window, std::size_t base, std::size_t fileSize, std::size_t from)
    : window_(window), base_(base), fileSize_(std::max(fileSize, base + window.size())), position_(std::max(from, base)) {}

std::uint8_t SegmentReader::byteAt(std::size_t offset) const {
    return static_cast<std::uint8_t>(window_[offset - base_]);
}

// Setting position_ to the first byte still undecided lets a new reader resume there without
// losing a marker.
std::optional<Segment> SegmentReader::halt(std::size_t at) {
    position_ = at;
    stop_ = base_ + window_.size() < fileSize_ ? Stop::needMore : Stop::endOfData;
    return std::nullopt;
}

std::optional<Segment> SegmentReader::next() {
    if (stop_ != Stop::walking) return std::nullopt;
    const std::size_t limit = base_ + window_.size();
    std::size_t at = position_;
    std::size_t start = 0;
    std::uint8_t marker = 0;
    for (;;) {
        if (at >= limit) return halt(at);
        // Stray bytes up to the next 0xFF, then fill bytes up to the marker.
        const void* found = std::memchr(window_.data() + (at - base_), 0xFF, limit - at);
        if (found == nullptr) return halt(limit);
        std::size_t m = base_ + static_cast<std::size_t>(static_cast<const std::byte*>(found) - window_.data()) + 1;
        while (m < limit && byteAt(m) == 0xFF) ++m;
        if (m >= limit) return halt(m - 1); // the last 0xFF may begin a marker
        marker = byteAt(m);
        start = m - 1;
        if (marker != 0x00) break;
        at = m + 1; // a stuffed zero is no marker
    }
    Segment segment{marker, start, start + 2, 0};
    if (standsAlone(marker)) {
        position_ = start + 2;
        if (marker == endOfImage) stop_ = Stop::endOfImage;
        return segment;
    }
    // The length is not all in the window, so the walk halts on the marker itself, to be read
    // again with its length.
    if (start + 4 > limit) return halt(start);
    // Big-endian, and counting its own two bytes: 00 10 is 16, which leaves a payload of 14.
    const std::size_t length = std::size_t{byteAt(start + 2)} << 8 | byteAt(start + 3);
    segment.payload = start + 4;
    if (marker == startOfScan) {
        segment.size = length >= 2 ? std::min(length - 2, fileSize_ - segment.payload) : 0;
        position_ = segment.end();
        stop_ = Stop::scan;
        return segment;
    }
    if (length < 2 || length - 2 > fileSize_ - segment.payload) {
        position_ = start;
        stop_ = Stop::damaged;
        return std::nullopt;
    }
    segment.size = length - 2;
    // Only the file's size bounds the payload, so it may reach past the window; the next call then
    // halts at this offset.
    position_ = segment.end();
    return segment;
}

} // namespace tessary::jpeg
