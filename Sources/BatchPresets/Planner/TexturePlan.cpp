/*
 * Predicts the outputs of one texture item. planTexture() switches on the preset's mode, and each
 * case adds its entries or a skip warning and returns. Names come from TextureNames or, for
 * sheets, from the preset's own naming functions. Where several sources make one result (a channel
 * set, a frame sequence), only the lead file gets entries, so the result is listed once. Sizes
 * that cannot be read do not stop the plan; the names are then built without them.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "Foundation/Support/Text.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Gridforge/TextureNames.h"
#include "BatchPresets/Planner/PlanProjection.h"
#include "BatchPresets/Support/SameFile.h"
#include "ImageEngine/Texture/ChannelPacker.h"
#include "ImageEngine/Texture/MaterialMaker.h"
#include "ImageEngine/Texture/TextureTools.h"

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace tessary::planner {

namespace {

using gridforge::sizeText;
using gridforge::TextureNames;

// Names that come from the source file alone, whatever the pattern.
constexpr const char* kRenameSource = "the name comes from the source file: rename one of them";

// Adds the images and data files of one sheet pass. The group id is the number of entries so far,
// which keeps passes apart: if the first pass adds one image and one data file as group 0, the
// half-scale pass becomes group 2 and may take a different number.
void appendSheetNames(const std::string& sequence, const std::string& suffix, SpriteSheetCompiler::DataFormat format,
                      std::vector<Entry>& entries) {
    // One page per pass: the page count is known only after packing.
    const auto names = GridforgePreset::spriteFileNames(sequence, suffix, 1, format);
    // A pass's sheet and data file name each other and take one number.
    const int group = static_cast<int>(entries.size());
    const auto add = [&](const std::string& name) {
        Entry entry = Entry::plain(name);
        entry.group = group;
        entry.advice = "sheets are named after their frames, whatever the pattern: rename one of the sequences";
        entries.push_back(std::move(entry));
    };
    for (const auto& image : names.images) add(image);
    for (const auto& data : names.data) add(data);
}

// Replaces the default advice, since adding a token to the pattern would not separate names that
// ignore the pattern.
Entry fromSource(std::string name) {
    Entry entry = Entry::plain(std::move(name));
    entry.advice = kRenameSource;
    return entry;
}

// The mip chain the processing writes after `base`, one entry per level. A
// size the planner cannot read leaves the chain to the run: one line, no file.
void appendMipChain(const std::string& base, std::optional<GridforgePreset::Size> size, std::vector<Entry>& entries) {
    // A size whose longer side is zero or negative is treated like an unknown one.
    if (!size || std::max(size->width, size->height) <= 0) {
        entries.push_back(Entry::descriptive(base + "_mip1\u2026 (mipmap chain)"));
        return;
    }
    // mipChain() returns a fresh vector that lives until the loop ends, so its strings can be
    // moved out.
    for (std::string& name : TextureNames::mipChain(base, *size)) entries.push_back(Entry::plain(std::move(name)));
}

// The size of a file's first image, from its header.
std::optional<GridforgePreset::Size> pixelSizeOf(const fs::path& file) {
    const auto size = ChannelPacker::pixelSize(file);
    if (!size) return std::nullopt;
    return GridforgePreset::Size{size->width, size->height};
}

// The job's source files, where the planner hands them to its projections.
std::span<const fs::path> jobSourcesOf(const ItemContext& context) {
    // The span only views the context's vector, which must outlive it. Without a list the span is
    // empty.
    if (context.jobSources) return *context.jobSources;
    return {};
}

} // namespace

void planTexture(const GridforgePreset& preset, const ItemContext& context, ItemPlan& plan) {
    const fs::path& file = context.item.sourcePath;
    const std::string& original = context.item.originalFileName;
    const ChannelPacker packer;
    const TextureNames names(preset, original, context.configuration.namingPattern, context.resolve);

    // A converted or made normal map holds the source's size within the cap.
    const auto normalName = [&](const std::string& stem) {
        // The header is read only when a normal map mode calls this; an unreadable size is passed
        // on as "unknown" and the entry is still made.
        const auto source = pixelSizeOf(file);
        return names.normal(stem, source ? std::optional(gridforge::normalMapSize(preset, *source)) : std::nullopt);
    };

    switch (preset.operationalMode) {
    case GridforgePreset::OperationalMode::channelPackingORM: {
        // Uses the set found for the whole job when there is one, else searches for this file
        // alone.
        const auto sources = context.channels ? *context.channels : packer.discoverChannels(file);
        const auto name = packer.identify(file);
        // Both are needed further down: the set supplies the maps to pack, the identified name
        // supplies the stem.
        if (!sources || !name) {
            // Tells a map that is packed already from a file whose name fits no channel, so that
            // the skip message gives the right reason.
            if (const auto packed = packer.identifyPacked(file))
                plan.warnings.push_back(fmt::format("Skipped: already a packed {} map, not a single channel", packed->channels));
            else
                plan.warnings.push_back("Skipped: not an AO / Roughness / Smoothness / Metallic / Height map");
            return;
        }
        // Tested before the lead, so a file the set does not use gets its own reason rather than
        // "packed together with".
        if (const auto leftOut = sources->leftOutEntry(file)) {
            plan.warnings.push_back("Skipped: " + sources->leftOutReason(*leftOut));
            return;
        }
        const auto lead = sources->primaryPath();
        // Without this test the same packed map would be listed once for every channel file of its
        // set and would clash with itself.
        if (!lead || !sameFile(*lead, file)) {
            plan.warnings.push_back("Skipped: packed together with " +
                                    (lead ? lead->filename().string() : std::string("its set")));
            return;
        }
        std::optional<GridforgePreset::Size> size;
        // A failure to read the sources leaves the size empty: the packed map is still listed, and
        // its mip chain shrinks to one descriptive line.
        try {
            const auto source = packer.sourceSize(*sources);
            size = preset.targetSize(source.width, source.height);
        } catch (const std::exception&) {
        }
        const std::string base = names.packed(name->stem, size);
        plan.entries.push_back(Entry::plain(base + ".png"));
        if (preset.generateMipmaps) appendMipChain(base, size, plan.entries);
        // The lead's report also explains the files its set leaves out, besides the skip note each
        // of them gets as an item.
        for (const auto& leftOut : sources->leftOut) plan.warnings.push_back(sources->leftOutReason(leftOut));
        const auto missing = sources->missingInputs(preset.engineProfile);
        if (!missing.empty()) {
            std::string joined;
            // The separator comes before each input but the first, so "A" and "B" give "A/B".
            for (const auto& input : missing) joined += (joined.empty() ? "" : "/") + input;
            plan.warnings.push_back("No " + joined + " map found; " +
                                    std::string(ChannelPacker::EngineProfile(preset.engineProfile).displayName()) +
                                    " defaults will be used");
        }
        // Needs all three: the option, a height map in the set, and no normal map for this stem in
        // the source's folder.
        if (preset.generateMissingNormal && sources->maps.contains(ChannelPacker::Channel::height) &&
            !NormalMapGenerator::hasNormalMap(name->stem, file.parent_path()))
            plan.entries.push_back(Entry::plain(names.normalBesidePacked(name->stem)));
        return;
    }
    case GridforgePreset::OperationalMode::normalMapConvert: {
        const auto normal = packer.identifyNormalInSet(file);
        if (!normal) {
            plan.warnings.push_back("Skipped: not named like a normal map (_Normal, _NormalDX, _NormalGL, _Nrm)");
            return;
        }
        // Only a known convention equal to the target is skipped; a normal map whose convention is
        // unknown is planned for conversion.
        if (normal->convention && *normal->convention == preset.normalTarget) {
            plan.warnings.push_back("Skipped: already " + std::string(normal->convention->tag()) +
                                    (normal->conventionOfGltfSet ? " (a glTF set's normal maps are OpenGL)" : ""));
            return;
        }
        plan.entries.push_back(Entry::plain(normalName(normal->stem)));
        return;
    }
    case GridforgePreset::OperationalMode::normalFromHeight: {
        // Nothing is skipped in this mode. A file not named like a height map gets its entry as
        // well as the warning.
        const auto height = NormalMapGenerator::stem(file);
        plan.entries.push_back(Entry::plain(normalName(height.stem)));
        if (!height.isNamedHeight)
            plan.warnings.push_back("Not named like a height map (_Height, _Disp, _Bump); it will be treated as one");
        return;
    }
    case GridforgePreset::OperationalMode::powerOfTwoEnforce: {
        std::optional<GridforgePreset::Size> target;
        // If the size cannot be read, the target stays empty and no stretch warning is given.
        if (const auto size = pixelSizeOf(file)) {
            target = preset.targetSize(size->width, size->height);
            // With both switches on, a 1024x512 source is warned about and a 512x512 one is not.
            if (preset.enforcePOT && preset.forceSquare && size->width != size->height)
                plan.warnings.push_back("Will be stretched from " + sizeText(*size) + " to a square");
        }
        const std::string base = names.rescaled(target);
        plan.entries.push_back(Entry::plain(base + ".png"));
        // The run writes a mip chain here too.
        if (preset.generateMipmaps) appendMipChain(base, target, plan.entries);
        return;
    }
    case GridforgePreset::OperationalMode::spriteSheetAtlas: {
        const auto sequence = GridforgePreset::frameSequence(file, preset.supportedExtensions());
        // Only the first frame of the sequence lists the sheets; the other frames, or a file for
        // which no frames were found, are reported as skipped.
        if (sequence.frames.empty() || !sameFile(sequence.frames.front(), file)) {
            plan.warnings.push_back("Skipped: frame of the " + sequence.name + " sprite sheet");
            return;
        }
        const std::string sheet = GridforgePreset::sheetName(sequence, jobSourcesOf(context));
        appendSheetNames(sheet, "", preset.spriteFormat, plan.entries);
        // A second pass with its own suffix, and so its own group.
        if (preset.spriteHalfScale) appendSheetNames(sheet, "@1x", preset.spriteFormat, plan.entries);
        const SpriteSheetCompiler::DataFormat format = preset.spriteFormat;
        // Only a warning: the format's lack of rotation does not change which files are listed.
        if (preset.spriteRotate && !format.supportsRotation())
            plan.warnings.push_back(std::string(format.displayName()) +
                                    " can't use rotated frames; rotation is off for this format");
        if (sequence.frames.size() == 1) plan.warnings.push_back("Only one frame found for this sheet");
        return;
    }
    case GridforgePreset::OperationalMode::tilingCheck: {
        TilingChecker::Result result;
        try {
            // Checks the image itself while planning, not just its header. If that throws, the
            // item gets a warning and no entry.
            result = TilingChecker::check(file);
        } catch (const std::exception&) {
            plan.warnings.push_back("Could not read the image");
            return;
        }
        // A texture that already tiles gets neither an entry nor a warning.
        if (result.isSeamless()) return;
        // Either the repaired texture or the preview is listed, never both; the checker's summary
        // is added in both cases.
        if (preset.fixSeams) {
            plan.entries.push_back(fromSource(names.seamless()));
            // The repaired texture gets its clip as in seamless making.
            if (preset.revealClip) plan.entries.push_back(fromSource(names.seamlessReveal()));
            plan.warnings.push_back(result.summary() + " (will be fixed)");
        } else {
            plan.entries.push_back(fromSource(names.tilingPreview()));
            plan.warnings.push_back(result.summary());
        }
        return;
    }
    // Planned without opening the image, so an unreadable source is not noticed here.
    case GridforgePreset::OperationalMode::makeSeamless:
        plan.entries.push_back(fromSource(names.seamless()));
        if (preset.revealClip) plan.entries.push_back(fromSource(names.seamlessReveal()));
        return;
    case GridforgePreset::OperationalMode::photoToMaterial: {
        // An unreadable size passes both size tests below, so the material is listed without a
        // remark.
        const auto size = pixelSizeOf(file);
        // The run refuses such a photo: promising its maps would be false.
        if (size && std::min(size->width, size->height) < MaterialMaker::minimumSide) {
            plan.warnings.push_back(fmt::format("Photo too small ({}); a material needs at least {} pixels on the "
                                                "shorter side",
                                                sizeText(*size), MaterialMaker::minimumSide));
            return;
        }
        // The trailing slash is part of the string; the offset below relies on it.
        const std::string folder = names.materialFolder() + "/";
        // The folder, not each map, takes the run's number.
        const auto add = [&](const std::string& name) {
            Entry entry = fromSource(folder + name);
            entry.group = 0;
            // Points just before the slash: for "Brick/" (6 characters) the offset is 5, so the
            // number goes between "Brick" and "/". Group 0 gives every file of the material the
            // same number, which keeps them in one folder.
            entry.numberAt = folder.size() - 1;
            plan.entries.push_back(std::move(entry));
        };
        for (const std::string& map : names.materialMaps()) add(names.materialMap(map));
        if (preset.revealClip) add(names.materialClip());
        // Goes by the shorter side: 4000x599 gets the remark, 4000x600 does not. The files are
        // listed either way.
        if (size && std::min(size->width, size->height) < 600)
            plan.warnings.push_back("Small photo (" + sizeText(*size) + "); the material will be low resolution");
        return;
    }
    }
}

} // namespace tessary::planner
