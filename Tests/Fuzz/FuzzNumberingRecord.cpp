// The numbering record a watch keeps beside its outputs and reads back at a
// restart: its own line format of series, numbers and percent-escaped paths.

#include <cstddef>
#include <cstdint>
#include <string>

#include "BatchCore/Engine/ItemNumbering.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto record = ItemNumbering::parseRecord(text)) {
        // What is read writes back and reads the same, and the text it
        // writes is the one form of that record.
        const std::string written = ItemNumbering::recordText(*record);
        const auto again = ItemNumbering::parseRecord(written);
        if (again != record) __builtin_trap();
        if (ItemNumbering::recordText(*again) != written) __builtin_trap();
    }
    return 0;
}
