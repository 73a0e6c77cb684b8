/*
 * Runs one batch item through the texture operation its preset selects and hands back the files it
 * produced. An ItemRun carries the preset, the item, the context and the growing output list, so
 * the operations take it by reference and return nothing. Items an operation has no work for leave
 * through run.skip, and the code after such calls relies on skip not returning. Output paths go
 * through run.claimed before the write, and the path it returns is the one to use.
 */
#include "BatchPresets/Gridforge/GridforgeItemRun.h"

#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Texture/TextureTools.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessary {

namespace fs = std::filesystem;

namespace gridforge {

namespace {

// Maps named as data (a channel, packed, normal or height map) hold numbers
// and average as they are; anything else (base colour, albedo, emissive, a
// picture with no map name) holds colour and averages in linear light.
PowerOfTwoScaler::Averaging mipAveraging(const fs::path& file) {
    const ChannelPacker packer;
    const bool data = packer.identify(file) || packer.identifyPacked(file) || packer.identifyNormal(file) ||
                      NormalMapGenerator::stem(file).isNamedHeight;
    // Averaging 0 and 255 gives about 128 as plain numbers but about 188 through the sRGB curve,
    // so roughness or normal values treated as colour could drift from one mip level to the next.
    return data ? PowerOfTwoScaler::Averaging::plain : PowerOfTwoScaler::Averaging::linearLight;
}

} // namespace

// Packs a whole set of maps once, on behalf of its lead. The other maps of the set may be items of
// the same job, so an item that is not the lead skips; without that it would write the same packed
// texture again.
void packChannels(ItemRun& run) {
    const GridforgePreset& preset = run.preset;
    const fs::path& file = run.item.sourcePath;
    const std::string& fileName = run.item.originalFileName;
    const ChannelPacker packer;

    run.progress(0.2, "Discovering texture channels...");
    const auto sources = packer.discoverChannels(file);
    if (!sources) {
        // A packed map gets a more exact reason than a file that is no channel at all. One of the
        // two skips has to end the item, since sources is empty here and is dereferenced below.
        if (const auto packed = packer.identifyPacked(file))
            run.skip(fmt::format("{} is already a packed {} map, not a single channel", fileName, packed->channels));
        run.skip(fileName + " isn't an AO / Roughness / Smoothness / Metallic / Height map");
    }
    // A file left out of its set is told why before the lead test, which would otherwise say that
    // it is packed with the others.
    if (const auto leftOut = sources->leftOutEntry(file)) run.skip(sources->leftOutReason(*leftOut));
    const auto lead = sources->primaryPath();
    if (!lead || !sameFile(*lead, file))
        run.skip(fileName + " is packed together with " + (lead ? lead->filename().string() : std::string("its set")));

    const auto identified = packer.identify(file);
    const std::string name = identified ? identified->stem : fileName;
    const std::string_view profileName = preset.engineProfile.displayName();
    std::vector<std::string> mapNames;
    for (const fs::path& map : sources->all()) mapNames.push_back(map.filename().string());
    run.log(fmt::format("Packing {} for {}: {}", name, profileName, fmt::join(mapNames, ", ")));
    for (const auto& leftOut : sources->leftOut) run.warn(sources->leftOutReason(leftOut));
    const auto missing = sources->missingInputs(preset.engineProfile);
    if (!missing.empty()) run.log(fmt::format("{}: no {} map, using engine defaults", name, fmt::join(missing, "/")));

    const auto sourceSize = packer.sourceSize(*sources);
    const auto target = preset.targetSize(sourceSize.width, sourceSize.height);
    run.progress(0.5, fmt::format("Compositing {} channels...", profileName));
    const PackedTexture packed = packer.pack(*sources, preset.engineProfile, target.width, target.height);
    const TextureNames names = run.names();
    const std::string base = names.packed(name, target);
    run.writeTexture(packed, run.claimed(run.outputFolder() / (base + ".png")));

    if (preset.generateMipmaps) {
        run.progress(0.85, "Generating mipmap chain...");
        PackedTexture level = packed;
        // Stops once the longer side is 16 or less: 1024 gives levels of 512, 256, 128, 64, 32 and
        // 16. TextureNames::mipChain uses the same limit to list these names, so change both
        // together.
        for (int index = 1; std::max(level.width(), level.height()) >= 17; ++index) {
            level = level.halved();
            const int longer = std::max(level.width(), level.height());
            run.writeTexture(level, run.claimed(run.outputFolder() / TextureNames::mipLevel(base, index, longer)));
        }
    }

    const auto height = sources->maps.find(ChannelPacker::Channel::height);
    // Needs a height map in the set and no normal map already found for this name in the source
    // folder, so an existing normal map does not get a second one beside it.
    if (preset.generateMissingNormal && height != sources->maps.end() &&
        !NormalMapGenerator::hasNormalMap(name, file.parent_path())) {
        run.progress(0.9, "Making normal map from height...");
        // The longer side of the packed texture takes the place that maxTextureSize has in
        // normalFromHeight, so the limit follows the texture this map goes with.
        const PackedTexture normal = NormalMapGenerator::fromHeight(
            height->second, preset.normalStrength, preset.normalTarget, std::max(target.width, target.height), true);
        const std::string normalName = names.normalBesidePacked(name);
        run.writeTexture(normal, run.claimed(run.outputFolder() / normalName));
        run.log(name + ": no normal map found, made " + normalName + " from the height map");
    }
}

// Changes a normal map to the other green convention by flipping that one channel. A map whose
// convention is unknown is flipped as well; only one known to match the target is skipped, as
// flipping it would turn it away from the target.
void convertNormal(ItemRun& run) {
    const GridforgePreset& preset = run.preset;
    const std::string& fileName = run.item.originalFileName;
    const ChannelPacker packer;
    const auto normal = packer.identifyNormalInSet(run.item.sourcePath);
    if (!normal) run.skip(fileName + " isn't named like a normal map (_Normal, _NormalDX, _NormalGL, _Nrm)");
    if (normal->convention && *normal->convention == preset.normalTarget)
        run.skip(fileName + " is already " + std::string(preset.normalTarget.tag()) +
                 (normal->conventionOfGltfSet ? " (a glTF set's normal maps are OpenGL)" : ""));

    run.progress(0.4, "Flipping green channel...");
    const PackedTexture converted = packer.flipNormalGreen(run.item.sourcePath, preset.maxTextureSize);
    const GridforgePreset::Size size{converted.width(), converted.height()};
    run.writeTexture(converted, run.claimed(run.outputFolder() / run.names().normal(normal->stem, size)));
}

void normalFromHeight(ItemRun& run) {
    const GridforgePreset& preset = run.preset;
    // Used for naming alone. The name is not tested here, so whatever image the item holds is read
    // as height.
    const auto stem = NormalMapGenerator::stem(run.item.sourcePath);
    run.progress(0.4, "Building normal map...");
    const PackedTexture normal = NormalMapGenerator::fromHeight(run.item.sourcePath, preset.normalStrength,
                                                                preset.normalTarget, preset.maxTextureSize, true);
    const GridforgePreset::Size size{normal.width(), normal.height()};
    run.writeTexture(normal, run.claimed(run.outputFolder() / run.names().normal(stem.stem, size)));
}

void enforcePowerOfTwo(ItemRun& run) {
    const GridforgePreset& preset = run.preset;
    const CoreImagePipeline& pipeline = CoreImagePipeline::shared();
    run.progress(0.3, "Rescaling to Power-of-Two...");
    // The reader's reason goes with the failure; a budget refusal keeps the
    // sentence every vertical gives it.
    const Image image = [&] {
        try {
            return pipeline.readImage(run.item.sourcePath);
        } catch (const ImageDecodeError& error) {
            throw GridforgePreset::TextureError::cannotOpenImage(run.item.sourcePath, error.reason());
        }
    }();

    const auto target = preset.targetSize(image.width(), image.height());
    const PowerOfTwoScaler scaler;
    const Image scaled = scaler.scale(image, target.width, target.height);
    const std::string base = run.names().rescaled(target);
    // RGBA, 8 bits, without the source's metadata: a game texture carries pixels only.
    const auto writeLevel = [&](const Image& level, const fs::path& planned) {
        // The claimed path may differ from the planned one. It joins the outputs after the write,
        // so a write that throws leaves no entry.
        const fs::path destination = run.claimed(planned);
        pipeline.write(level.converted(4, PixelType::uint8), destination, SampleDepth::uint8, 0.92, ImageMetadata{});
        run.outputs.push_back(destination);
    };
    writeLevel(scaled, run.outputFolder() / (base + ".png"));

    if (preset.generateMipmaps) {
        const auto levels = scaler.generateMipmaps(scaled, 16, mipAveraging(run.item.sourcePath));
        // Index 0 is passed over because the full-size image has been written above.
        for (std::size_t i = 1; i < levels.size(); ++i)
            writeLevel(levels[i].image, run.outputFolder() / TextureNames::mipLevel(base, levels[i].level, levels[i].dimension));
    }
}

} // namespace gridforge

// The finishing progress is reported only when the operation returns; an exception leaves before
// it. The result can be empty, as for a tiling check that passes.
std::vector<fs::path> GridforgePreset::processWithEngines(const BatchItem& item, const ProcessingContext& context) {
    gridforge::ItemRun run{*this, item, context, {}};
    switch (operationalMode) {
    case OperationalMode::channelPackingORM: gridforge::packChannels(run); break;
    case OperationalMode::normalMapConvert: gridforge::convertNormal(run); break;
    case OperationalMode::normalFromHeight: gridforge::normalFromHeight(run); break;
    case OperationalMode::powerOfTwoEnforce: gridforge::enforcePowerOfTwo(run); break;
    case OperationalMode::spriteSheetAtlas: gridforge::compileSpriteSheet(run); break;
    case OperationalMode::tilingCheck: gridforge::checkTiling(run); break;
    case OperationalMode::makeSeamless: gridforge::makeSeamless(run); break;
    case OperationalMode::photoToMaterial: gridforge::makeMaterial(run); break;
    }
    run.progress(1.0, "Texture processing finished.");
    // A plain return does not move a member of a local object, so without std::move the list would
    // be copied.
    return std::move(run.outputs);
}

} // namespace tessary
