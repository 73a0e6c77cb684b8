/*
 * Builds the one table that maps the entry points declared in the header to the image, audio and
 * planning code linked into the same binary. Static functions with a matching signature go in by
 * address; the rest go in as captureless lambdas, which convert to plain function pointers and can
 * adapt arguments or results. Control passes from a caller through a pointer straight into the
 * engine code, and the table itself keeps no state between calls.
 */
#include "BatchPresets/Registry/EngineEntryPoints.h"

#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Planner/OutputPlanner.h"
#include "AudioVideoEngine/Audio/LoudnessNormalizer.h"
#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Speech/ShowNotes.h"
#include "AudioVideoEngine/Speech/Transcriber.h"
#include "ImageEngine/Core/ImagePreview.h"
#include "ImageEngine/Photo/BracketMerger.h"
#include "ImageEngine/Render/MaterialScene.h"
#include "ImageEngine/Render/RayCaster.h"
#include "ImageEngine/Texture/StarterMaterials.h"

namespace tessary {

const EngineEntryPoints& linkedEngineEntryPoints() {
    // Built on the first call and never changed, so the returned reference stays valid until the
    // program ends and concurrent first calls are safe. The entries must follow the header's
    // member order, as designated initialisers require, and an entry left out stays null without
    // an error. The version is worked out at compile time: revision 6, 21 members and, with 8-byte
    // pointers, 168 bytes give 6021168.
    static const EngineEntryPoints table{
        .version = kEngineEntryPointsVersion,
        .estavue = [](EstavuePreset& preset, const BatchItem& item, const ProcessingContext& context) {
            // A member function cannot be stored in a plain function pointer, so the preset
            // arrives as an argument and the call is made on it.
            return preset.processWithEngines(item, context);
        },
        .gridforge = [](GridforgePreset& preset, const BatchItem& item, const ProcessingContext& context) {
            return preset.processWithEngines(item, context);
        },
        .castwell = [](CastwellPreset& preset, const BatchItem& item, const ProcessingContext& context) {
            return preset.processWithEngines(item, context);
        },
        .plan = &OutputPlanner::plan,
        .captureTiming = [](const std::filesystem::path& photo) -> std::optional<CaptureTiming> {
            const auto shot = BracketMerger::shot(photo);
            // A missing time or exposure value means the photo cannot belong to a bracket. The
            // exposure value is just tested here; what the caller receives is the exposure time.
            if (!shot || !shot->time || !shot->exposureValue) return std::nullopt;
            return CaptureTiming{*shot->time, shot->exposureTime};
        },
        .transcriptionAvailable = [] { return Transcriber::isSupported(); },
        .producesMP3 = [] { return AudioVideoPipeline::shared().producesMP3(); },
        .languageModelUnavailableReason = [] { return ShowNotesWriter::modelUnavailableReason(); },
        .makeMaterialScene = &MaterialScene::make,
        .renderMaterialFrame = [](const render::SceneDescription& scene, int width, int height, int threads) {
            return render::renderFrame(scene, width, height, threads);
        },
        .podcastExcerpt =
            [](const std::filesystem::path& source, const std::filesystem::path& destination, double start,
               double length) { LoudnessNormalizer().excerpt(source, destination, start, length); },
        .bracketOf = [](const std::filesystem::path& photo, const std::set<std::string>& extensions) {
            return BracketMerger::brackets(photo, extensions);
        },
        .readImagePreview = [](const std::filesystem::path& file, int maxSide, bool storedPreviewAllowed) {
            // The table passes a plain bool, which is turned into the engine's own choice here:
            // false insists on the image itself, true also admits a stored preview that is large
            // enough.
            return image_preview::load(file, maxSide,
                                       storedPreviewAllowed ? image_preview::Source::storedWhenLargeEnough
                                                            : image_preview::Source::imageItself);
        },
        .readAudio = [](const std::filesystem::path& file, double sampleRate, int channels, double maxSeconds,
                        const EngineEntryPoints::AudioChunk& chunk) {
            PCMStream::read(file, sampleRate, channels, maxSeconds, chunk);
        },
        .starterSourceFolder = &StarterMaterials::sourceFolder,
        .starterDestination = &StarterMaterials::destination,
        .starterPhotos = &StarterMaterials::photos,
        .installedStarterMaterials = &StarterMaterials::installed,
        .starterMaterialsComplete = &StarterMaterials::isComplete,
        .installStarterMaterials = &StarterMaterials::install,
    };
    return table;
}

} // namespace tessary
