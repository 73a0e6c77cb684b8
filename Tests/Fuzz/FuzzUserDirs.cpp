// user-dirs.dirs, the XDG file naming the user's folders: NAME="value" lines,
// "$HOME" at the start of a value standing for the home folder.

#include "Foundation/Support/UserDirectories.h"
#include "Fuzz/FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace tessary;
namespace fs = std::filesystem;

namespace {

// A home folder and a configuration folder of this process's own, in
// memory-backed storage when there is some.
fs::path configFolder() {
    static const fs::path folder = [] {
        const char* dir = std::getenv("TESSARY_FUZZ_SCRATCH");
        const fs::path base = dir ? dir : (fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path());
        const fs::path home = base / ("tessary-fuzz-home-" + std::to_string(getpid()));
        fs::create_directories(home / "config");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        return home / "config";
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path file = configFolder() / "user-dirs.dirs";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush()) std::abort(); // the harness, not the parser, failed
    }
    // Each is the home folder's own, or absolute.
    for (const auto& place : {downloadsDirectory(), documentsDirectory()})
        if (!place || !place->is_absolute()) __builtin_trap();
    return 0;
}
