/*
 * Finds the shared data folder relative to the program's own location, giving nullopt instead of
 * throwing when a filesystem lookup fails.
 */
#include "BatchCore/Support/ResourceLocation.h"

namespace tessary {
namespace fs = std::filesystem;

std::optional<fs::path> resourceDirectory(const fs::path& executable) {
    std::error_code error;
    // Links are resolved first, so /opt/x/bin/app leads to /opt/x/share/tessary even when started
    // through a symlink elsewhere.
    const fs::path program = fs::canonical(executable, error);
    if (error) return std::nullopt;
    const fs::path folder = program.parent_path().parent_path() / "share" / "tessary";
    if (!fs::is_directory(folder, error)) return std::nullopt;
    return folder;
}

std::optional<fs::path> resourceDirectory() { return resourceDirectory("/proc/self/exe"); }

} // namespace tessary
