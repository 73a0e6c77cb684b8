// The `tessary` program's engineEntryPoints(): the engines module is loaded
// the first time an item is processed or planned, so help, version and
// preset handling start without the engines' libraries.
#include <dlfcn.h>

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <system_error>

#include "BatchPresets/Registry/EngineEntryPoints.h"

namespace tessary {
namespace {

namespace fs = std::filesystem;

const EngineEntryPoints* loadEngines() {
    std::error_code error;
    const fs::path program = fs::canonical("/proc/self/exe", error);
    const fs::path module = (program.parent_path() / TESSARY_ENGINES_MODULE).lexically_normal();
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
    if (table == nullptr || table->estavue == nullptr || table->gridforge == nullptr || table->castwell == nullptr ||
        table->plan == nullptr || table->captureTiming == nullptr || table->transcriptionAvailable == nullptr ||
        table->producesMP3 == nullptr || table->languageModelUnavailableReason == nullptr ||
        table->makeMaterialScene == nullptr || table->renderMaterialFrame == nullptr || table->podcastExcerpt == nullptr || table->bracketOf == nullptr ||
        table->readImagePreview == nullptr || table->readAudio == nullptr || table->fetchUpdateRecord == nullptr ||
        table->starterSourceFolder == nullptr || table->starterDestination == nullptr || table->starterPhotos == nullptr ||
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
