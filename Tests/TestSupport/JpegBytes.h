#pragma once

// JPEG bytes made by hand in tests: a segment around a payload, and text
// seen as the bytes the parsers take.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tessary::testing {

inline std::span<const std::byte> byteSpan(const std::string& text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// A marker with a length field and the payload after it.
inline std::string jpegSegment(std::uint8_t marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + payload;
}

} // namespace tessary::testing
