/*
 * Checks textures for seams, joins their edges, and builds a set of material maps from a single
 * picture. The check can end in a log line, a preview with an error, or a repair; the repair and
 * makeSeamless use the same maker and can add a clip that wipes from the source to the result.
 * When a texture has a lead map, the join is planned with it so that the maps of a set stay
 * aligned. makeMaterial writes its maps first, then packs them and, if asked, renders a clip of
 * the material.
 */
#include "BatchPresets/Gridforge/GridforgeItemRun.h"

#include "AudioVideoEngine/Video/RevealVideo.h"
#include "Foundation/Support/ErrorCause.h"
#include "ImageEngine/Render/MaterialScene.h"
#include "ImageEngine/Texture/MaterialMaker.h"
#include "ImageEngine/Texture/SeamlessMaker.h"
#include "ImageEngine/Texture/TextureTools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tessary {

namespace fs = std::filesystem;

namespace gridforge {

namespace {

constexpr int kPreviewTile = 1024;
constexpr int kWipeMaxDimension = 1080;
constexpr int kTurntableSize = 1080;
// 150 frames at 30 frames a second make a clip of 5 seconds; changing one of the two changes its
// length.
constexpr int kTurntableFrames = 150;
constexpr int kTurntableFPS = 30;

// The source and the seamless result, each tiled 2 × 2, wiped one into the other.
void writeRevealClip(ItemRun& run, const fs::path& seamless) {
    const Image before = TilingChecker::tiledPreview(run.item.sourcePath, kPreviewTile);
    // Read from the file, so the seamless texture must be on disk before this function is called.
    const Image after = TilingChecker::tiledPreview(seamless, kPreviewTile);
    const fs::path clip = run.claimed(run.outputFolder() / run.names().seamlessReveal());
    RevealVideo::wipe(before, after, clip, kWipeMaxDimension, "Seam", "Seamless");
    run.outputs.push_back(clip);
}

} // namespace

void checkTiling(ItemRun& run) {
    const GridforgePreset& preset = run.preset;
    const fs::path& file = run.item.sourcePath;
    const std::string& name = run.item.originalFileName;

    run.progress(0.4, "Comparing edges...");
    const TilingChecker::Result result = TilingChecker::check(file);
    if (result.isSeamless()) {
        run.log(name + ": tiles seamlessly");
        // The item ends normally with no output file; makeSeamless skips in the same case instead.
        return;
    }
    if (!preset.fixSeams) {
        const fs::path preview = run.claimed(run.outputFolder() / run.names().tilingPreview());
        PackedTexture::writePNG(TilingChecker::tiledPreview(file, kPreviewTile), preview);
        // The throw ends the item, and the preview is not added to run.outputs here, so the
        // message carries its file name to the user.
        throw GridforgePreset::TextureError::notSeamless(result.summary() + ". Preview: " + preview.filename().string());
    }

    run.progress(0.6, "Fixing seams...");
    const auto lead = MaterialSet::lead(file);
    const PackedTexture seamless = SeamlessMaker::makeSeamless(file, lead, preset.evenLighting);
    const fs::path written = run.claimed(run.outputFolder() / run.names().seamless());
    run.writeTexture(seamless, written);
    // Checks the written file rather than the image in memory. The answer decides only the wording
    // of the log: a seam that remains does not fail the item.
    const TilingChecker::Result recheck = TilingChecker::check(written);
    run.log(name + ": " + result.summary() + ". Fixed: " + written.filename().string() + " " +
            (recheck.isSeamless() ? "tiles seamlessly" : "still shows a faint seam"));
    if (preset.revealClip) writeRevealClip(run, written);
}

void makeSeamless(ItemRun& run) {
    const GridforgePreset& preset = run.preset;
    const fs::path& file = run.item.sourcePath;
    const std::string& name = run.item.originalFileName;

    run.progress(0.4, "Finding the best join...");
    const auto lead = MaterialSet::lead(file);
    // The lead decides for the whole set, so a set is either joined or left
    // alone as a whole. An unreadable lead is not a reason to stop: the
    // seamless maker then plans from the map itself.
    std::optional<TilingChecker::Result> check;
    try {
        check = TilingChecker::check(lead.value_or(file));
    } catch (const std::exception& error) {
        // check stays empty, so the skip below is not taken and the join goes ahead.
        run.log(fmt::format("{}: joined without checking the tiling first: {}", name, errorCause(error)));
    }
    if (check && check->isSeamless()) run.skip(name + " already tiles seamlessly");

    PackedTexture seamless = SeamlessMaker::makeSeamless(file, lead, preset.evenLighting);
    // Measured on the joined image, whose size need not be that of the source.
    const auto target = preset.targetSize(seamless.width(), seamless.height());
    if (target.width != seamless.width() || target.height != seamless.height()) {
        // Sides rounded to powers of two one by one can stretch the texture;
        // the user should not find that out in the engine. A change of
        // aspect within 1 % is rounding, not a new shape.
        const double before = static_cast<double>(seamless.width()) / seamless.height();
        const double after = static_cast<double>(target.width) / target.height;
        // Compares the two shapes as a ratio: 1000x600 turned into 1024x512 goes from 1.667 to
        // 2.0, a change of 20 %, and is logged, while 1000x1000 turned into 1024x1024 keeps its
        // shape and is not.
        if (std::abs(after / before - 1.0) > 0.01)
            run.log(fmt::format("{}: {} became {} to give it power-of-two sides, which changes its shape", name,
                                sizeText(seamless.width(), seamless.height()), sizeText(target.width, target.height)));
        seamless = SeamlessMaker::resized(seamless, target.width, target.height);
    }
    const fs::path written = run.claimed(run.outputFolder() / run.names().seamless());
    run.writeTexture(seamless, written);
    if (preset.revealClip) writeRevealClip(run, written);
    if (lead && !sameFile(*lead, file))
        run.log(name + ": joined along the same line as " + lead->filename().string() + ", so the maps stay aligned");
}

void makeMaterial(ItemRun& run) {
    const GridforgePreset& preset = run.preset;
    const std::string& name = run.item.originalFileName;
    const std::string tag(preset.normalTarget.tag());
    const std::string fileTag(preset.engineProfile.fileTag());
    const TextureNames names = run.names();

    run.progress(0.3, "Building material maps...");
    // A limit of 0 or less cannot serve as a size, so 2048 is used then.
    const int size = preset.maxTextureSize >= 1 ? preset.maxTextureSize : 2048;
    const MaterialMaker::Maps maps =
        MaterialMaker::make(run.item.sourcePath, size, preset.normalStrength, preset.normalTarget, preset.evenLighting);

    // The maps are read back by name, so the folder, not each map, takes the run's number.
    const fs::path plannedFolder = run.outputFolder() / names.materialFolder();
    // Names the files this run may write, the clip included even when revealClip is off, so the
    // folder's number is settled against all of them at once.
    const auto filesIn = [&](const fs::path& folder) {
        std::vector<fs::path> files;
        for (const std::string& map : names.materialMaps()) files.push_back(folder / names.materialMap(map));
        files.push_back(folder / names.materialClip());
        return files;
    };
    const fs::path folder = OutputNameClaims::numberedPath(
        plannedFolder, run.claimed([&](int n) { return filesIn(OutputNameClaims::numberedPath(plannedFolder, n)); }));
    // The names passed in must be those of TextureNames::materialMaps, or the file written is not
    // among those claimed above.
    const auto mapFile = [&](std::string_view map) { return folder / names.materialMap(map); };
    run.writeTexture(maps.baseColor, mapFile("BaseColor"));
    run.writeTexture(maps.height, mapFile("Height"));
    run.writeTexture(maps.normal, mapFile("Normal" + tag));
    run.writeTexture(maps.roughness, mapFile("Roughness"));
    run.writeTexture(maps.ambientOcclusion, mapFile("AO"));

    run.progress(0.85, fmt::format("Packing for {}...", preset.engineProfile.displayName()));
    ChannelPacker::ChannelSources sources;
    // The packer is given paths, so the maps above must be written first. Only these three
    // channels are supplied; no metallic map is made here.
    sources.maps.emplace(ChannelPacker::Channel::ambientOcclusion, mapFile("AO"));
    sources.maps.emplace(ChannelPacker::Channel::roughness, mapFile("Roughness"));
    sources.maps.emplace(ChannelPacker::Channel::height, mapFile("Height"));
    const PackedTexture packed = ChannelPacker().pack(sources, preset.engineProfile, maps.size, maps.size);
    run.writeTexture(packed, mapFile(fileTag));

    if (preset.revealClip) {
        // No material to show, or no renderer for it: the maps stand without a clip.
        std::optional<MaterialScene::Turntable> turntable;
        // Looks for the material among the run's outputs, so it has to come after the maps are
        // written.
        if (const auto scene = MaterialScene::find(run.outputs)) {
            try {
                // If the constructor throws, emplace leaves the optional empty and the item
                // finishes with its maps and no clip. Errors while the clip is written further
                // down are not caught here.
                turntable.emplace(*scene, kTurntableSize, kTurntableFrames);
            } catch (const std::exception& error) {
                run.log(fmt::format("{}: no turntable clip: {}", name, errorCause(error)));
            }
        }
        if (turntable) {
            run.progress(0.92, "Rendering the 3D turntable clip...");
            const fs::path clip = folder / names.materialClip();
            RevealVideo::write(clip, kTurntableSize, kTurntableSize, kTurntableFPS, kTurntableFrames,
                               [&](cairo_t* cr, int index) {
                                   // An index without a frame draws nothing and the clip goes on.
                                   if (const auto frame = turntable->frame(index))
                                       RevealVideo::drawImage(cr, *frame, 0, 0, kTurntableSize, kTurntableSize);
                               });
            run.outputs.push_back(clip);
        }
    }

    run.log(fmt::format("{}: {} px seamless material (colour, height, normal, roughness, AO, {}) in {}", name,
                        maps.size, fileTag, folder.filename().string()));
}

} // namespace gridforge

} // namespace tessary
