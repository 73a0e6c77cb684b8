#pragma once

// The verticals' processing and output planning run on the image and audio
// engines, whose libraries (codecs, OpenCV, FFmpeg, pocketsphinx, Cairo, ...)
// take longer to load than a command such as `tessary help` takes to run.
// Presets and the programs reach them only through this table: programs and
// tests linked with the engines get the linked table, while the programs that
// start without them (tessary, tessary-desktop) link EngineLoader, whose
// engineEntryPoints() loads the engines module on first use.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "BatchCore/Engine/ItemNumbering.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/PresetProtocol.h"
#include "BatchCore/Models/SimulatedItemReport.h"
#include "ImageEngine/Render/MaterialScene.h"
#include "ImageEngine/Texture/StarterMaterials.h"

namespace tessary {

class EstavuePreset;
class GridforgePreset;
class CastwellPreset;

// When a photo was taken, and for how long: what decides whether a later
// frame can still join its exposure bracket.
struct CaptureTiming {
    std::chrono::system_clock::time_point time;
    double exposureTime = 0; // seconds
};

// Raised by hand whenever a signature in the table or a type it passes
// changes; a change of the table's layout raises the version by itself (see
// kEngineEntryPointsVersion below).
inline constexpr std::uint32_t kEngineEntryPointsRevision = 6;

struct EngineEntryPoints {
    // First, so that any module's table can be checked before it is used.
    std::uint32_t version = 0;

    // ---- Every program: processing and planning --------------------------
    template <typename Preset>
    using Processor = std::vector<std::filesystem::path> (*)(Preset& preset, const BatchItem& item,
                                                             const ProcessingContext& context);
    Processor<EstavuePreset> estavue = nullptr;
    Processor<GridforgePreset> gridforge = nullptr;
    Processor<CastwellPreset> castwell = nullptr;
    // OutputPlanner::plan: a plan reads photos' metadata and sizes and asks
    // the engines what they would write.
    // `series` places the job in its session (see BatchSession::plan).
    std::vector<SimulatedItemReport> (*plan)(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                             const BatchConfiguration& configuration, bool checkExistingFiles,
                                             const RunSeries& series) = nullptr;
    // The capture time and exposure of a photo that can belong to a bracket
    // (it has both); none for any other file. For the command's watch.
    std::optional<CaptureTiming> (*captureTiming)(const std::filesystem::path& photo) = nullptr;

    // ---- The desktop programs only ----------------------------------------
    // What their panes, previews and materials ask of the engines beyond
    // processing, so they start without the engines' libraries too.
    // Speech recognition can run (its model is installed).
    bool (*transcriptionAvailable)() = nullptr;
    // The podcast pipeline can write MP3 files.
    bool (*producesMP3)() = nullptr;
    // Why show notes cannot use a local language model; none when they can.
    std::optional<std::string> (*languageModelUnavailableReason)() = nullptr;
    // A material's preview scene with its maps read (MaterialScene::make).
    render::SceneDescription (*makeMaterialScene)(const MaterialScene::Maps& maps) = nullptr;
    // One frame of a posed scene (render::renderFrame).
    Image (*renderMaterialFrame)(const render::SceneDescription& scene, int width, int height, int threads) = nullptr;
    // `length` seconds of a recording from `start`, written as a WAV file
    // (LoudnessNormalizer::excerpt).
    void (*podcastExcerpt)(const std::filesystem::path& source, const std::filesystem::path& destination,
                           double start, double length) = nullptr;
    // The exposure bracket holding a photo, in capture order, or the photo
    // alone (BracketMerger::brackets).
    std::vector<std::filesystem::path> (*bracketOf)(const std::filesystem::path& photo,
                                                    const std::set<std::string>& extensions) = nullptr;
    // A file's picture, upright, 8-bit sRGB, at most `maxSide` on its longer
    // side; a stored thumbnail or embedded preview may serve when allowed and
    // large enough. None when the file is no readable image (image_preview::load).
    std::optional<Image> (*readImagePreview)(const std::filesystem::path& file, int maxSide,
                                             bool storedPreviewAllowed) = nullptr;
    // A recording decoded to float samples at the rate and channel count
    // asked, in chunks, at most `maxSeconds` (PCMStream::read). Throws on an
    // unreadable file.
    using AudioChunk = std::function<void(std::span<const float> samples, std::int64_t frames)>;
    void (*readAudio)(const std::filesystem::path& file, double sampleRate, int channels, double maxSeconds,
                      const AudioChunk& chunk) = nullptr;
    // The starter materials (StarterMaterials): the folder of shipped photos,
    // the user's folder of materials for an app name, the photos, the
    // finished materials, whether every photo has its material, and the
    // install, which blocks its thread and reports progress on it.
    std::optional<std::filesystem::path> (*starterSourceFolder)() = nullptr;
    std::filesystem::path (*starterDestination)(std::string_view appName) = nullptr;
    std::vector<std::filesystem::path> (*starterPhotos)(const std::filesystem::path& folder) = nullptr;
    std::vector<StarterMaterials::Material> (*installedStarterMaterials)(const std::filesystem::path& destination) = nullptr;
    bool (*starterMaterialsComplete)(const std::filesystem::path& source, const std::filesystem::path& destination) = nullptr;
    StarterMaterials::Installation (*installStarterMaterials)(const std::filesystem::path& source,
                                                              const std::filesystem::path& destination, int size,
                                                              const StarterMaterials::Progress& progress) = nullptr;
};

namespace entry_table {

// Stands for any member in an aggregate initialisation; never evaluated.
struct AnyMember {
    template <typename Member>
    operator Member() const;
};

// How many members an aggregate has: the longest initialiser list it takes.
template <typename Table, typename... Members>
consteval std::size_t memberCount() {
    if constexpr (requires { Table{Members{}..., AnyMember{}}; })
        return memberCount<Table, Members..., AnyMember>();
    else
        return sizeof...(Members);
}

// A table's version: the hand-raised revision, then its member count and its
// size, so a member added, removed or changed in size gives another version.
template <typename Table>
consteval std::uint32_t version(std::uint32_t revision) {
    static_assert(memberCount<Table>() < 1'000 && sizeof(Table) < 1'000, "the version has three digits for each");
    return revision * 1'000'000 + static_cast<std::uint32_t>(memberCount<Table>() * 1'000 + sizeof(Table));
}

} // namespace entry_table

// What a module's table carries; a program refuses an engines module
// built with another.
inline constexpr std::uint32_t kEngineEntryPointsVersion = entry_table::version<EngineEntryPoints>(kEngineEntryPointsRevision);

// The engines module is missing, damaged or another program's: a fault of
// the installation, not of any file or argument.
class EngineLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The table linked into this program. Throws EngineLoadError when the
// engines cannot be loaded.
const EngineEntryPoints& engineEntryPoints();

// The table of the engines linked with the caller; what the engines module
// exports and what engineEntryPoints() returns in programs linked with them.
const EngineEntryPoints& linkedEngineEntryPoints();

} // namespace tessary
