#pragma once

// The one walk over a JPEG's marker segments, shared by the decoders, the
// metadata editors and the header readers, so that they all see the same
// segments in a file from outside.
//
// The walk follows what the JPEG decoder and the metadata library do:
// - fill bytes (0xFF repeated before a marker) are skipped;
// - stray bytes between segments (anything that is no 0xFF, and a 0xFF
//   followed by 0x00) are skipped;
// - SOI, EOI, TEM and RST0-7 stand alone; every other marker has a length;
// - the walk ends after the start of scan or the end of image, or at a
//   length that is too small or runs past the end of the file.
// It never reads outside the bytes it is given, and its work is linear in
// their number.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tessary::jpeg {

inline constexpr std::uint8_t startOfImage = 0xD8;
inline constexpr std::uint8_t endOfImage = 0xD9;
inline constexpr std::uint8_t startOfScan = 0xDA;
inline constexpr std::uint8_t app0 = 0xE0;
inline constexpr std::uint8_t app1 = 0xE1;
inline constexpr std::uint8_t app2 = 0xE2;
inline constexpr std::uint8_t comment = 0xFE;

// True when the bytes begin with the start-of-image marker.
bool isJpeg(std::span<const std::byte> bytes);

// Markers without a length field: SOI, EOI, TEM, RST0-7.
bool standsAlone(std::uint8_t marker);
// The frame headers SOF0-15 (not DHT, JPG or DAC, which share the range).
bool isFrameHeader(std::uint8_t marker);
// Application segments APP0-15.
bool isApplication(std::uint8_t marker);

// One marker with its payload. Offsets count from the start of the file.
struct Segment {
    std::uint8_t marker = 0;
    std::size_t start = 0;   // the 0xFF of the marker, after any fill bytes
    std::size_t payload = 0; // after the length field (after the marker when it stands alone)
    std::size_t size = 0;    // payload bytes, within the file
    std::size_t end() const { return payload + size; }
};

// Why a walk ended.
enum class Stop {
    walking,    // not yet
    scan,       // a start of scan was returned
    endOfImage, // an end of image was returned
    endOfData,  // the bytes ran out where a marker or its length was due
    damaged,    // a length too small, or running past the end of the file
    needMore,   // the window ran out before the file did; read on at position()
};

class SegmentReader {
public:
    // The segments of a file held in memory (or of its leading bytes, when
    // that is all there is), from `from` on: by default just after SOI.
    explicit SegmentReader(std::span<const std::byte> file, std::size_t from = 2);
    // The segments in a window of a larger file: `window` holds the file's
    // bytes from offset `base` on, and the file has `fileSize` bytes. A walk
    // that leaves the window stops with needMore; a new reader over the
    // window at position() continues it.
    SegmentReader(std::span<const std::byte> window, std::size_t base, std::size_t fileSize, std::size_t from);

    // The next segment; none once the walk has ended (see stop()). A start
    // of scan is returned even when its length is damaged, with the size
    // that fits in the file: the scan's place is what its readers need.
    std::optional<Segment> next();

    Stop stop() const { return stop_; }
    // File offset of the walk: after the last segment returned, or where a
    // walk that stopped needs more bytes.
    std::size_t position() const { return position_; }

private:
    std::optional<Segment> halt(std::size_t at);
    std::uint8_t byteAt(std::size_t offset) const;

    std::span<const std::byte> window_;
    std::size_t base_ = 0;
    std::size_t fileSize_ = 0;
    std::size_t position_ = 0;
    Stop stop_ = Stop::walking;
};

} // namespace tessary::jpeg
