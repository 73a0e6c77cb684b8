#include "BatchCore/Engine/ItemNumbering.h"
#include "BatchCore/Engine/OutputNameClaims.h"
#include "BatchPresets/Estavue/EstavuePreset.h"

#include "AudioVideoEngine/Video/RevealVideo.h"
#include "Foundation/Metadata/MetadataIO.h"
#include "BatchCore/Models/BatchSkip.h"
#include "BatchPresets/Estavue/EstavueJob.h"
#include "BatchPresets/Estavue/EstavueOutputs.h"
#include "BatchPresets/Support/SameFile.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/PixelImage.h"
#include "ImageEngine/Photo/ArchitecturalStraightener.h"
#include "ImageEngine/Photo/BracketMerger.h"
#include "ImageEngine/Photo/SceneClassifier.h"
#include "ImageEngine/Photo/SkyDetector.h"
#include "ImageEngine/Photo/SkyEditor.h"
#include "ImageEngine/Photo/WatermarkRenderer.h"
#include "ImageEngine/Photo/WindowPull.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <numeric>
#include <optional>

namespace tessary {
namespace fs = std::filesystem;

namespace {

constexpr int clipMaxDimension = 1920;
// The photo steps measure on copies of at most this size (the straightener
// 720 px, the scene classifier 768, the sky detector 800): a photo worked on
// reduced keeps at least this longer side, so they see what they saw before.
constexpr int reducedFloor = 800;
constexpr float rawDarkerStops = 2.5f;

// The frame of the bracket with the lowest mean luminance on a 64-pixel
// rendering; the earliest wins a tie, a frame that cannot be rendered counts as 0.
std::size_t darkestFrame(const std::vector<Image>& frames) {
    std::size_t darkest = 0;
    double lowest = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        double mean = 0;
        if (const auto pixels = PixelImage::render(frames[i], 64)) {
            const std::vector<float> luminance = pixels->luminance();
            const double count = static_cast<double>(pixels->width() * pixels->height());
            if (count > 0) mean = std::accumulate(luminance.begin(), luminance.end(), 0.0) / count;
        }
        if (i == 0 || mean < lowest) {
            darkest = i;
            lowest = mean;
        }
    }
    return darkest;
}

// Everything one call works on; nothing outlives the call.
struct Work {
    Work(const EstavuePreset& preset_, const BatchItem& item_, const ProcessingContext& context_)
        : preset(preset_), item(item_), context(context_), name(item_.originalFileName) {}

    const EstavuePreset& preset;
    const BatchItem& item;
    const ProcessingContext& context;
    const CoreImagePipeline& pipeline = CoreImagePipeline::shared();
    std::string name;
    std::optional<Image> before; // the decoded photo at clip size, kept only for a clip
    Image image;                 // the working image
    // The size the working image stands for when it was decoded reduced.
    std::optional<PictureSize> fullSize;
    std::vector<fs::path> bracket; // this photo's bracket when brackets merge, found once
    ImageMetadata metadata;
    std::vector<Image> frames;   // a fused bracket's frames, for window recovery
    std::vector<std::string> metadataWarnings; // what reading the kept metadata had to drop or mend
    bool bracketFound = false;   // two or more frames
    bool changed = false;
    std::optional<Image> twilight;
    std::optional<estavue::Watermark> stamp; // laid on each image as delivered
    std::vector<fs::path> outputs;
    // The job's brackets, when the queue gave the job's files and brackets merge.
    std::shared_ptr<const estavue::JobBrackets> job;

    void progress(double fraction, std::string text) const {
        if (context.onProgressUpdate) context.onProgressUpdate(fraction, std::move(text));
    }
    // Something the user should know of the delivered files: in the log and
    // among the item's warnings, which show without the detailed log.
    void warn(const std::string& line) const {
        log(line);
        if (context.warn) context.warn(line);
    }
    void log(const std::string& line) const {
        if (context.log) context.log(line);
    }
    // Outputs are numbered by delivered photo, so frames merged into a
    // bracket leave no gaps; after the items of earlier jobs of the same
    // series, so a later job's photos never take an earlier one's numbers.
    // Called once for each file written: the name is taken for the run then.
    fs::path file(estavue::OutputKind kind) const {
        return claimOutput(context, plannedFile(kind), item.sourcePath);
    }
    fs::path plannedFile(estavue::OutputKind kind) const {
        if (job)
            if (const auto number = job->number(item.sourcePath))
                return estavue::outputFile(preset, kind, item, context.configuration,
                                           itemNumber(context, item.sourcePath, *number),
                                           context.itemsBefore + job->delivered());
        return estavue::outputFile(preset, kind, item, context.configuration,
                                   itemNumber(context, item.sourcePath, context.itemIndex - context.itemsBefore),
                                   context.totalItems);
    }

    void takeMetadata(ImageMetadata properties);
    void tellMetadataWarnings() const {
        for (const std::string& warning : metadataWarnings) warn(fmt::format("{}: {}", name, warning));
    }
    bool webSizedOnly() const;
    void decode();
    void mergeBracket();
    void recoverWindows();
    void straighten();
    void sky();
    void watermark();
    void writeOutputs();
    void clip();
};

// The photo in sRGB, which every stage works in and every delivered file
// is; or the preset's decoding error carrying the decoder's reason, so a
// damaged photo can be told from an unsupported or missing one.
// With `atLeast`, decoded reduced while that size is kept (see
// CoreImagePipeline::readImageAtLeast).
CoreImagePipeline::ReducedImage loadPhoto(const CoreImagePipeline& pipeline, const fs::path& file,
                                          const std::function<PictureSize(PictureSize)>& atLeast = {}) {
    try {
        if (atLeast) {
            CoreImagePipeline::ReducedImage loaded = pipeline.readImageAtLeast(file, atLeast);
            loaded.image = pipeline.inSRGB(std::move(loaded.image));
            return loaded;
        }
        Image image = pipeline.inSRGB(pipeline.readImage(file));
        const PictureSize size{image.width(), image.height()};
        return {std::move(image), size, 8};
    } catch (const ImageDecodeError& error) {
        throw EstavuePreset::PresetError::cannotDecodeImage(file, error.reason());
    } catch (const ImagePipelineError& error) {
        throw EstavuePreset::PresetError::cannotDecodeImage(file, error.what());
    }
}

// The logo, or the preset's watermark error carrying the decoder's reason.
Image loadLogo(const CoreImagePipeline& pipeline, const fs::path& file) {
    try {
        return pipeline.readImage(file);
    } catch (const ImageDecodeError& error) {
        throw EstavuePreset::PresetError::cannotDecodeWatermark(file, error.reason());
    } catch (const ImagePipelineError& error) {
        throw EstavuePreset::PresetError::cannotDecodeWatermark(file, error.what());
    }
}

// The delivered files are new files: an XMP packet the metadata library
// cannot parse, even mended, is left out whole (never passed on half-read,
// and so with no location left in it), and the log says so. What the mending
// dropped or could only carry over is the item's warning. A bracket's
// metadata is taken twice (its lead frame, then its middle frame): only the
// kept one's warnings are told.
void Work::takeMetadata(ImageMetadata properties) {
    metadataWarnings = std::move(properties.warnings);
    properties.warnings.clear();
    if (properties.xmp) {
        if (const auto fault = xmpPacketFault(*properties.xmp)) {
            properties.xmp.reset();
            log(fmt::format("{}: its XMP metadata is left out of the delivered files: {}", name, *fault));
        }
    }
    metadata = std::move(properties);
}

// Only web-sized files come of this photo, and from it alone: no print set,
// no clip, no other frames fused with it. The steps before the web files
// are resolution-independent, so it can be worked on reduced.
bool Work::webSizedOnly() const {
    if (preset.exportPrintPackage || preset.revealClip) return false;
    if (!preset.exportWebPackage && !preset.twilight) return false;
    return bracket.size() < 2;
}

void Work::decode() {
    if (preset.mergeBrackets) bracket = BracketMerger::brackets(item.sourcePath, preset.supportedExtensions());
    std::function<PictureSize(PictureSize)> atLeast;
    if (webSizedOnly()) atLeast = [&](PictureSize full) { return estavue::webWorkingSize(preset, full, reducedFloor); };
    CoreImagePipeline::ReducedImage loaded = loadPhoto(pipeline, item.sourcePath, atLeast);
    image = std::move(loaded.image);
    if (loaded.scaleEighths < 8) {
        fullSize = loaded.fullSize;
        log(fmt::format("{}: decoded at {}/8 of its size for the web set", name, loaded.scaleEighths));
    }
    takeMetadata(image.properties);
    // The before side of a clip is only ever shown at clip size.
    if (preset.revealClip) before = pipeline.scaledToFit(image, clipMaxDimension);
}

void Work::mergeBracket() {
    if (bracket.size() < 2) return;
    bracketFound = true;
    // A job given only some of a bracket's frames is led by the earliest of them.
    const fs::path lead = job ? job->lead(bracket) : bracket.front();
    if (!sameFile(lead, item.sourcePath))
        throw BatchSkip(name + " is merged into " + lead.filename().string() + "'s bracket");

    progress(0.05, fmt::format("Merging {} exposures...", bracket.size()));
    // Decoded side by side; this item's own frame is decoded already, and the
    // fusion replaces it as the working image.
    frames = BracketMerger::loadFrames(bracket.size(), [&](std::size_t index) {
        return sameFile(bracket[index], item.sourcePath) ? std::move(image) : loadPhoto(pipeline, bracket[index]).image;
    });
    takeMetadata(frames[frames.size() / 2].properties);
    std::vector<BracketMerger::FrameAlignment> alignments;
    Image fused = MergeGate::shared().run([&] { return BracketMerger().fuse(frames, true, &alignments); });
    // The engines that read exposure metadata see the middle frame's.
    fused.properties = metadata;
    image = std::move(fused);
    changed = true;
    std::vector<std::string> names;
    for (const fs::path& url : bracket) names.push_back(url.filename().string());
    log(fmt::format("{}: merged {} exposures ({})", name, bracket.size(), fmt::join(names, ", ")));
    for (std::size_t i = 1; i < alignments.size() && i < names.size(); ++i) {
        const auto& shift = alignments[i].shift;
        if (!shift) log(fmt::format("{}: {} not aligned: {}", name, names[i], alignments[i].reason));
        else if (*shift == BracketMerger::Translation{}) log(fmt::format("{}: {} already in place on {}", name, names[i], names[0]));
        else log(fmt::format("{}: {} moved by ({}, {}) px onto {}", name, names[i], shift->tx, shift->ty, names[0]));
    }
}

void Work::recoverWindows() {
    if (!frames.empty()) {
        progress(0.1, "Recovering windows...");
        const Image& dark = frames[darkestFrame(frames)];
        std::optional<Image> registered;
        if (const auto shift = BracketMerger::alignment(dark, image))
            registered = estavue::region(dark, -shift->tx, -shift->ty, image.width(), image.height());
        if (auto result = WindowPull::recover(image, registered ? *registered : dark)) {
            image = std::move(result->image);
            changed = true;
            log(fmt::format("{}: brought back blown-out windows ({:.1f}% of the photo)", name, result->share * 100));
            return;
        }
    }
    if (const std::optional<Image> development = WindowPull::darkerDevelopment(item.sourcePath, rawDarkerStops)) {
        if (auto result = WindowPull::recover(image, *development)) {
            image = std::move(result->image);
            changed = true;
            log(fmt::format("{}: brought back blown-out windows from the RAW file ({:.1f}% of the photo)", name,
                            result->share * 100));
            return;
        }
        log(name + ": no blown-out windows found, left as shot");
        return;
    }
    if (!bracketFound)
        log(name + ": window recovery needs an exposure bracket or a RAW file; this photo has neither, so it is unchanged");
    else
        log(name + ": no blown-out windows found, left as shot");
}

void Work::straighten() {
    progress(0.15, "Analyzing architectural lines...");
    if (!preset.autoStraightenVerticals) return;
    const ArchitecturalStraightener straightener;
    const auto measured = straightener.measure(image);
    const auto& parameters = measured.parameters;
    const PictureSize was{image.width(), image.height()};
    image = straightener.straighten(std::move(image), parameters);
    // A keystone crops the width; the full size it stands for shrinks alike.
    if (fullSize && (image.width() != was.width || image.height() != was.height))
        fullSize = PictureSize{static_cast<int>(std::lround(static_cast<double>(image.width()) * fullSize->width / was.width)),
                               static_cast<int>(std::lround(static_cast<double>(image.height()) * fullSize->height / was.height))};
    std::vector<std::string> refused;
    if (measured.refusedRotationRadians)
        refused.push_back(fmt::format("the measured {:.2f}° roll is beyond the 6° limit", *measured.refusedRotationRadians * -180.0 / std::numbers::pi));
    if (measured.refusedKeystone)
        refused.push_back(fmt::format("the measured {:.1f}% keystone is beyond the 25% limit", *measured.refusedKeystone * 100));
    const bool corrected =
        std::abs(parameters.verticalKeystoneCorrection) >= 0.0001 || std::abs(parameters.rotationAngleRadians) >= 0.0001;
    if (!corrected) {
        if (parameters.linesDetected == 0) log(name + ": no vertical lines found, left as shot");
        else if (measured.verticalsUnmeasured)
            log(fmt::format("{}: verticals could not be measured ({} lines disagree), left as shot", name, parameters.linesDetected));
        else if (!refused.empty())
            log(fmt::format("{}: verticals left as shot: {} ({} lines)", name, fmt::join(refused, "; "), parameters.linesDetected));
        else log(fmt::format("{}: verticals already straight ({} lines checked)", name, parameters.linesDetected));
        return;
    }
    log(fmt::format("{}: corrected {:.2f}° roll, {:.1f}% keystone ({} lines)", name,
                    parameters.rotationAngleRadians * -180.0 / std::numbers::pi,
                    parameters.verticalKeystoneCorrection * 100, parameters.linesDetected));
    for (const std::string& refusal : refused) log(fmt::format("{}: {}, not corrected", name, refusal));
    if (ArchitecturalStraightener::cropsHard(parameters, was.width, was.height))
        log(fmt::format("{}: straightening cropped {:.0f}% of the width", name,
                        (1.0 - ArchitecturalStraightener::keptWidthFraction(parameters, was.width, was.height)) * 100.0));
}

void Work::sky() {
    progress(0.25, "Looking at the sky...");
    // A classifier that cannot run reads as outdoors, as documented; the log
    // keeps why, since the sky work that follows may be the wrong call.
    const auto scene = SceneClassifier::classify(
        image, [&](std::string_view cause) { log(fmt::format("{}: scene could not be classified: {}", name, cause)); });
    if (scene.isInterior()) {
        log(name + ": indoor photo, sky left alone");
        return;
    }
    const std::optional<SkyDetector::Analysis> analysis = SkyDetector::analyze(image, context.debug);
    if (!analysis) {
        log(name + ": no clear sky found, left as shot");
        return;
    }
    const std::uint64_t seed = estavue::skySeed(name);
    if (preset.twilight) {
        SkyEditor::Output output = SkyEditor::render(image, *analysis, {SkyPainter::Style::twilight, preset.windowGlow, seed});
        // The renderer looks for windows only when there is a glow to give them.
        if (preset.windowGlow <= 0.01) log(name + ": twilight version made, window lighting off");
        else
            log(output.windows >= 1 ? fmt::format("{}: twilight version made, {} window panes lit", name, output.windows)
                                    : name + ": twilight version made, no windows found to light");
        twilight = std::move(output.image);
    }
    if (preset.skyFix != EstavuePreset::SkyFix::off) {
        if (analysis->isWarm) {
            log(name + ": sunset sky, left as shot");
            return;
        }
        if (!analysis->isOvercast) {
            log(name + ": sky is already blue, left as shot");
            return;
        }
        const auto style = preset.skyFix == EstavuePreset::SkyFix::blue ? SkyPainter::Style::clear : SkyPainter::Style::clouds;
        image = SkyEditor::render(image, *analysis, {style, 1.0, seed}).image;
        changed = true;
        log(fmt::format("{}: grey sky replaced ({:.0f}% of the photo)", name, analysis->coverage * 100));
    }
}

void Work::watermark() {
    Image logo = loadLogo(pipeline, *preset.watermarkPath);
    progress(0.35, "Applying watermark...");
    // Placed on each delivered image rather than here: the web shape crops
    // the photo, and a logo placed before the crop would be cut off.
    stamp = estavue::Watermark{std::move(logo), {preset.watermarkOpacity, 0.18, 0.03,
                                                  WatermarkRenderer::WatermarkPosition::bottomRight}};
}

void Work::writeOutputs() {
    const estavue::Watermark* mark = stamp ? &*stamp : nullptr;
    if (preset.exportPrintPackage) {
        progress(0.55, "Rendering Full-Res Print Package...");
        outputs.push_back(estavue::writePrintSet(preset, image, metadata, file(estavue::OutputKind::print), mark));
    }
    if (preset.exportWebPackage) {
        progress(0.8, estavue::webProgressText(preset.maxWebFileSizeKB));
        outputs.push_back(estavue::writeWebImage(preset, image, metadata, file(estavue::OutputKind::web), mark, fullSize));
    }
    if (twilight)
        outputs.push_back(estavue::writeWebImage(preset, *twilight, metadata, file(estavue::OutputKind::twilight), mark, fullSize));
}

void Work::clip() {
    progress(0.95, "Making the before/after clip...");
    const Image& finished = twilight ? *twilight : image;
    std::optional<Image> shaped = estavue::croppedToShape(finished, preset.webAspect);
    if (stamp) shaped = stamp->over(shaped ? *shaped : finished);
    const Image after = pipeline.scaledToFit(shaped ? *shaped : finished, clipMaxDimension);
    // A side without pixels makes no clip; the item goes on.
    if (!before || before->empty() || after.empty()) return;
    const fs::path destination = file(estavue::OutputKind::reveal);
    RevealVideo::wipe(*before, after, destination, clipMaxDimension, "Before", "After");
    outputs.push_back(destination);
}

} // namespace

std::vector<fs::path> EstavuePreset::processWithEngines(const BatchItem& item, const ProcessingContext& context) {
    Work work(*this, item, context);
    if (mergeBrackets) work.job = estavue::jobBrackets(context.jobSources, supportedExtensions());

    work.decode();
    if (mergeBrackets) work.mergeBracket();
    work.tellMetadataWarnings();
    if (recoverWindows) work.recoverWindows();
    work.frames.clear();
    work.straighten();
    if (skyFix != SkyFix::off || twilight) work.sky();
    if (watermarkPath) work.watermark();
    // Location goes before anything is encoded; the stripper cleans the rest after writing.
    if (stripGPSMetadata) work.metadata.gps.reset();
    work.writeOutputs();
    if (revealClip && (work.twilight || work.changed)) work.clip();

    work.progress(1.0, fmt::format("Exported {} package variations.", work.outputs.size()));
    return std::move(work.outputs);
}

} // namespace tessary
