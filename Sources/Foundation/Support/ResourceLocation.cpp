#include "Foundation/Support/ResourceLocation.h"

namespace tessary {
namespace fs = std::filesystem;

std::optional<fs::path> resourceDirectory(const fs::path& executable) {
    std::error_code error;
    const fs::path program = fs::canonical(executable, error);
    if (error) return std::nullopt;
    // <prefix>/bin/program finds <prefix>/share/tessary; programs deeper in a
    // build tree (tests, benchmarks) find the tree's top-level copy.
    for (fs::path folder = program.parent_path().parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const fs::path candidate = folder / "share" / "tessary";
        if (fs::is_directory(candidate, error)) return candidate;
        if (folder == folder.root_path()) break;
    }
    return std::nullopt;
}

std::optional<fs::path> resourceDirectory() { return resourceDirectory("/proc/self/exe"); }

} // namespace tessary
