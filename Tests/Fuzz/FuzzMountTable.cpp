// The kernel's mount table as the camera-card watcher reads it: lines of
// space-separated fields with octal escapes.

#include "BatchUI/AppServices/MountTable.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace tessary::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mounts = MountTable::parse(text);
    for (const auto& mount : mounts) {
        // An escape only ever shortens a field, and no field read is empty.
        if (mount.mountPoint.empty() || mount.fileSystemType.empty() || mount.source.empty()) __builtin_trap();
        if (mount.mountPoint.size() > size) __builtin_trap();
    }
    // Tight limits hold.
    MountTable::Limits limits;
    limits.maxBytes = size / 2;
    limits.maxMounts = 3;
    limits.maxLineBytes = 64;
    if (MountTable::parse(text, limits).size() > 3) __builtin_trap();
    if (MountTable::unescape(text).size() > size) __builtin_trap();
    return 0;
}
