#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tessary::testing {

// A FLIR camera's record file (FFF), as its JPEGs carry it in APP1 "FLIR\0"
// segments: a header and a big-endian directory of two records, thermal data
// and the camera's position (type 0x2B).
inline std::string flirRecordFile() {
    std::string fff(0x20 + 2 * 0x20, '\0');
    std::memcpy(fff.data(), "FFF\0", 4);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) fff[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    };
    const auto put16 = [&](std::size_t at, std::uint32_t v) {
        fff[at] = static_cast<char>(v >> 8);
        fff[at + 1] = static_cast<char>(v & 0xFF);
    };
    put32(0x14, 100); // version: big-endian
    put32(0x18, 0x20);
    put32(0x1C, 2);
    const std::string thermal(64, '\x5A');
    std::string gps(0x60, '\0');
    gps[3] = 1; // valid
    gps[8] = 'N';
    const double latitude = 59.9, longitude = 10.75;
    std::memcpy(gps.data() + 0x10, &latitude, 8);
    std::memcpy(gps.data() + 0x18, &longitude, 8);
    const std::size_t thermalAt = fff.size(), gpsAt = fff.size() + thermal.size();
    put16(0x20, 0x01);
    put32(0x20 + 0x0C, static_cast<std::uint32_t>(thermalAt));
    put32(0x20 + 0x10, static_cast<std::uint32_t>(thermal.size()));
    put16(0x40, 0x2B);
    put32(0x40 + 0x0C, static_cast<std::uint32_t>(gpsAt));
    put32(0x40 + 0x10, static_cast<std::uint32_t>(gps.size()));
    return fff + thermal + gps;
}

} // namespace tessary::testing
