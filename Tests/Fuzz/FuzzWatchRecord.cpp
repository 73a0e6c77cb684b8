// The watch record a session reads back at start: its own line format of
// states and percent-escaped paths.

#include "Fuzz/FuzzSupport.h"
#include "TessaryCLI/Watch/WatchSession.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFile scratch(".record");
    const auto& file = scratch.write(data, size);
    if (const auto record = readWatchRecord(file)) {
        // What is read writes back and reads the same.
        static fuzz::ScratchFile again(".record-again");
        const auto& rewritten = again.write(data, 0);
        writeWatchRecord(rewritten, *record);
        if (readWatchRecord(rewritten) != record) __builtin_trap();
    }
    return 0;
}
