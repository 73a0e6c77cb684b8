// The programs' engineEntryPoints(): the engines module is loaded the first
// time something asks for the engines (an item processed or planned, a
// preview, a material), so the command's help, version and preset handling
// and the desktop's first window start without the engines' libraries.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "Foundation/Support/FileDescriptor.h"

namespace tessary {
namespace {

namespace fs = std::filesystem;

bool readAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Whether [offset, offset + count * each) lies within a file of `size` bytes.
bool within(std::uint64_t size, std::uint64_t offset, std::uint64_t count, std::uint64_t each) {
    if (each != 0 && count > (UINT64_MAX - offset) / each) return false;
    return offset + count * each <= size;
}

// What is wrong with a module the loader would map, or nothing. The loader
// maps its segments as they are on disk: a cut-short file whose segments run
// past its end kills the process with SIGBUS the first time the loader
// touches such a page, so the headers are checked against the file's size
// first. A file that is not ELF of this kind is left to dlopen, which reads
// rather than maps its header and says why it refuses it.
std::optional<std::string> damageOf(const fs::path& module) {
    const FileDescriptor fd(::open(module.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt; // dlopen gives the reason
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    ElfW(Ehdr) header{};
    if (!readAt(fd.get(), &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_phentsize != sizeof(ElfW(Phdr)))
        return std::nullopt;
    const auto cutShort = [&](std::uint64_t needed) {
        return fmt::format("the file is cut short ({} bytes, it needs at least {})", size, needed);
    };
    if (!within(size, header.e_phoff, header.e_phnum, sizeof(ElfW(Phdr))))
        return cutShort(header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)));
    // Section headers come last in the file: without them its end is missing.
    if (header.e_shnum != 0 && !within(size, header.e_shoff, header.e_shnum, header.e_shentsize))
        return cutShort(header.e_shoff + std::uint64_t{header.e_shnum} * header.e_shentsize);
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!segments.empty() && !readAt(fd.get(), segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff))
        return cutShort(size + 1);
    for (const ElfW(Phdr)& segment : segments)
        if (segment.p_filesz != 0 && !within(size, segment.p_offset, 1, segment.p_filesz))
            return cutShort(segment.p_offset + segment.p_filesz);
    return std::nullopt;
}

// Each call of the table is checked below before the table is used.
static_assert(entry_table::memberCount<EngineEntryPoints>() == 1 + 5 + 15,
              "the engines' table gained or lost a member: check it in loadEngines(), then set this count");

const EngineEntryPoints* loadEngines() {
    std::error_code error;
    const fs::path program = fs::canonical("/proc/self/exe", error);
    const fs::path module = (program.parent_path() / TESSARY_ENGINES_MODULE).lexically_normal();
    if (const auto damage = damageOf(module))
        throw EngineLoadError(fmt::format("Cannot load the processing engines ({}): {}", module.string(), *damage));
    // Kept loaded for the life of the process: the table points into it.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw EngineLoadError(fmt::format("Cannot load the processing engines ({}): {}", module.string(),
                                          reason != nullptr ? reason : "unknown error"));
    }
    using Entry = const EngineEntryPoints* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "tessary_engine_entry_points"));
    const EngineEntryPoints* table = entry != nullptr ? entry() : nullptr;
    if (table != nullptr && table->version != kEngineEntryPointsVersion)
        throw EngineLoadError(fmt::format("Cannot load the processing engines ({}): it is version {}, this program needs {}",
                                          module.string(), table->version, kEngineEntryPointsVersion));
    if (table == nullptr ||
        // Every program's calls.
        table->estavue == nullptr || table->gridforge == nullptr || table->castwell == nullptr ||
        table->plan == nullptr || table->captureTiming == nullptr ||
        // The desktop programs' calls.
        table->transcriptionAvailable == nullptr || table->producesMP3 == nullptr ||
        table->languageModelUnavailableReason == nullptr || table->makeMaterialScene == nullptr ||
        table->renderMaterialFrame == nullptr || table->podcastExcerpt == nullptr || table->bracketOf == nullptr ||
        table->readImagePreview == nullptr || table->readAudio == nullptr || table->starterSourceFolder == nullptr ||
        table->starterDestination == nullptr || table->starterPhotos == nullptr ||
        table->installedStarterMaterials == nullptr || table->starterMaterialsComplete == nullptr ||
        table->installStarterMaterials == nullptr)
        throw EngineLoadError(fmt::format("Cannot load the processing engines ({}): it is not this program's", module.string()));
    return table;
}

} // namespace

const EngineEntryPoints& engineEntryPoints() {
    // A failed load throws out of the initialisation, so the next call tries again.
    static const EngineEntryPoints* const table = loadEngines();
    return *table;
}

} // namespace tessary
