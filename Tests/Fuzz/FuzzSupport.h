#pragma once

// Shared by the fuzz targets: the input as bytes, a scratch file for the
// readers that take a path, and calls whose refusals are expected.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>

namespace tessary::fuzz {

inline std::span<const std::byte> bytesOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const std::byte*>(data), size};
}

// Runs each of `parses` in turn, for which throwing `Refusal` is the
// documented way to turn an input down; any other exception, a crash or a
// trap is a finding.
template <typename Refusal, typename... Parse>
void refusing(Parse&&... parses) {
    const auto one = [](auto&& parse) {
        try {
            parse();
        } catch (const Refusal&) {
        }
    };
    (one(std::forward<Parse>(parses)), ...);
}

// One file per process, rewritten for every input and removed at exit; the
// extension is the one the reader needs to see. Kept in memory-backed
// storage when there is some, so file inputs cost little more than bytes.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& extension) {
        const char* dir = std::getenv("TESSARY_FUZZ_SCRATCH");
        std::filesystem::path folder = dir ? dir : (std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path());
        path_ = folder / ("tessary-fuzz-" + std::to_string(getpid()) + extension);
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::filesystem::path& write(const std::uint8_t* data, std::size_t size) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush()) std::abort(); // the harness, not the parser, failed
        return path_;
    }

private:
    std::filesystem::path path_;
};

} // namespace tessary::fuzz
