// Mending XMP packets the metadata library refuses: whatever the bytes, the
// mend ends, and a packet it keeps is one the library parses.

#include "Foundation/Metadata/MetadataIO.h"
#include "Foundation/Metadata/XmpRepair.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string packet(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> fault = xmpPacketFault(packet);
    if (!fault) return 0;
    const MendedXmp mended = mendXmpPacket(packet, *fault);
    if (mended.packet && xmpPacketFault(*mended.packet)) {
        std::fputs("a mended packet the library still refuses\n", stderr);
        std::abort();
    }
    return 0;
}
