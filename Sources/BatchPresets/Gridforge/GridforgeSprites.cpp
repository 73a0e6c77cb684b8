/*
 * Turns numbered image files into sprite sheets with data files for a game engine. frameSequence
 * gathers the files that share a folder, an extension and a name prefix; sheetName and
 * spriteFileNames turn the sequence into output names, and compileSpriteSheet packs the frames and
 * writes the results. A job may hold each frame as an item of its own, so the item that is the
 * first frame does the work and the others skip. Image and data files refer to each other, so
 * their names are settled before the first one is written.
 */
#include "BatchPresets/Gridforge/GridforgeItemRun.h"

#include "Foundation/Support/AtomicFile.h"
#include "ImageEngine/Texture/MaterialFiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

namespace tessary {

namespace fs = std::filesystem;

namespace {

// A frame name cut before its trailing digits: walk_012 gives the prefix walk_ with its separator,
// and the number 12. Leading zeros are lost, so walk_1 and walk_01 count as the same number.
struct NumberedName {
    std::string prefix;
    std::int64_t number = 0;
};

// The trailing decimal run of the name without extension; none when the name
// does not end in a digit or the run does not fit a 64-bit number.
std::optional<NumberedName> splitFrameName(const fs::path& file) {
    const std::string base = file.stem().string();
    std::size_t start = base.size();
    while (start > 0 && base[start - 1] >= '0' && base[start - 1] <= '9') --start;
    if (start == base.size()) return std::nullopt;
    NumberedName split{base.substr(0, start), 0};
    const char* first = base.data() + start;
    const char* last = base.data() + base.size();
    const auto [end, error] = std::from_chars(first, last, split.number);
    if (error != std::errc() || end != last) return std::nullopt;
    return split;
}

// Turns walk_ into walk. A name of digits alone, such as 0001, has an empty prefix, and a prefix
// of separators alone is emptied here; both become Sprite, so the output name does not start with
// a bare _Atlas.
std::string sequenceName(std::string prefix) {
    while (!prefix.empty() && (prefix.back() == '_' || prefix.back() == '-' || prefix.back() == ' ' || prefix.back() == '.'))
        prefix.pop_back();
    return prefix.empty() ? std::string("Sprite") : prefix;
}

// The name of the sequence a frame file belongs to, from its name alone (as
// frameSequence names it).
std::string sequenceNameOf(const fs::path& frame) {
    const auto split = splitFrameName(frame);
    return split ? sequenceName(split->prefix) : frame.stem().string();
}

} // namespace

// Finds the frames that belong with one file, in playing order. The list is never empty: a name
// without a number, an unsupported extension and a folder listing without a match each give the
// file itself, and compileSpriteSheet takes front() without a test.
GridforgePreset::FrameSequence GridforgePreset::frameSequence(const fs::path& containing,
                                                              const std::set<std::string>& extensions) {
    const auto given = splitFrameName(containing);
    if (!given) return {containing.stem().string(), {containing}};

    const std::string extension = material_files::lowerExtension(containing);
    std::vector<std::pair<std::int64_t, fs::path>> taken;
    if (extensions.contains(extension)) {
        for (const fs::path& candidate : material_files::listFolder(containing.parent_path(), false)) {
            if (material_files::lowerExtension(candidate) != extension) continue;
            // The error_code overload does not throw and answers false on failure, so an entry
            // that cannot be examined is still considered as a frame.
            std::error_code error;
            if (fs::is_directory(candidate, error)) continue;
            const auto split = splitFrameName(candidate);
            // Prefixes are compared with their separators, so walk_1 and walk-1 belong to two
            // sequences even though both are named walk.
            if (!split || split->prefix != given->prefix) continue;
            taken.emplace_back(split->number, candidate);
        }
    }
    // Sorted by value, not by text, so walk_2 comes before walk_10. Equal numbers keep the order
    // of the folder listing.
    std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    FrameSequence sequence{sequenceName(given->prefix), {}};
    for (auto& [number, file] : taken) sequence.frames.push_back(std::move(file));
    if (sequence.frames.empty()) sequence.frames.push_back(containing);
    return sequence;
}

// Puts the folder name in front when another folder of the job has a sequence of the same name:
// walk frames in hero and in enemy become hero_walk and enemy_walk. With no job sources nothing
// collides and the plain name stays.
std::string GridforgePreset::sheetName(const FrameSequence& sequence, std::span<const fs::path> jobSources) {
    if (sequence.frames.empty()) return sequence.name;
    const fs::path folder = sequence.frames.front().parent_path().lexically_normal();
    const std::string folderName = folder.filename().string();
    if (folderName.empty() || folderName == "." || folderName == "..") return sequence.name;
    const bool collides = std::any_of(jobSources.begin(), jobSources.end(), [&](const fs::path& source) {
        return source.parent_path().lexically_normal() != folder && sequenceNameOf(source) == sequence.name;
    });
    return collides ? folderName + "_" + sequence.name : sequence.name;
}

// Image i and data file i belong to the same page, and compileSpriteSheet indexes both lists by
// page. Two pages of walk with the suffix @1x give walk_Atlas-0@1x and walk_Atlas-1@1x, while a
// single page carries no index. Godot is the exception, with one .tres for all pages.
GridforgePreset::SpriteFileNames GridforgePreset::spriteFileNames(std::string_view sequence, std::string_view suffix,
                                                                  int pages, SpriteSheetCompiler::DataFormat format) {
    std::vector<std::string> stems;
    if (pages > 1)
        for (int i = 0; i < pages; ++i) stems.push_back(fmt::format("{}_Atlas-{}{}", sequence, i, suffix));
    else
        stems.push_back(fmt::format("{}_Atlas{}", sequence, suffix));

    SpriteFileNames names;
    for (const std::string& stem : stems) names.images.push_back(stem + ".png");
    if (format == SpriteSheetCompiler::DataFormat::godot) {
        names.data.push_back(fmt::format("{}_Atlas{}.tres", sequence, suffix));
        return names;
    }
    // Unity looks for import settings under the full image name plus .meta, so walk_Atlas.png
    // needs walk_Atlas.png.meta.
    const std::string_view ending = format == SpriteSheetCompiler::DataFormat::cocos   ? ".plist"
                                    : format == SpriteSheetCompiler::DataFormat::unity ? ".png.meta"
                                                                                       : ".json";
    for (const std::string& stem : stems) names.data.push_back(stem + std::string(ending));
    return names;
}

namespace gridforge {

void compileSpriteSheet(ItemRun& run) {
    const GridforgePreset& preset = run.preset;
    const auto sequence = GridforgePreset::frameSequence(run.item.sourcePath, preset.supportedExtensions());
    if (!sameFile(sequence.frames.front(), run.item.sourcePath))
        run.skip(run.item.originalFileName + " is part of the " + sequence.name + " sprite sheet");

    const std::string sheet = GridforgePreset::sheetName(
        sequence, run.context.jobSources ? std::span<const fs::path>(*run.context.jobSources) : std::span<const fs::path>());
    const int frameCount = static_cast<int>(sequence.frames.size());
    const std::string_view frameWord = frameCount == 1 ? "frame" : "frames";
    run.progress(0.4, fmt::format("Packing {} {}...", frameCount, frameWord));

    struct Pass {
        std::string suffix;
        double scale;
    };
    std::vector<Pass> passes{{"", 1.0}};
    // The second pass repeats the whole packing with frames loaded at half scale, so its page
    // count and layout may differ from the first.
    if (preset.spriteHalfScale) passes.push_back({"@1x", 0.5});

    const SpriteSheetCompiler compiler;
    const SpriteSheetCompiler::DataFormat format = preset.spriteFormat;
    for (const Pass& pass : passes) {
        SpriteSheetCompiler::Options options;
        options.trim = preset.spriteTrim;
        options.padding = preset.spritePadding;
        options.extrude = preset.spriteExtrude;
        options.maxSheetSize = preset.maxTextureSize > 0 ? preset.maxTextureSize : 8192;
        options.scale = pass.scale;
        // Rotation is left off for a data format that cannot describe it, since a reader would not
        // know to turn the frame back.
        options.allowRotation = preset.spriteRotate && format.supportsRotation();
        // Every frame must make it onto the sheet: a missing one would
        // shift the animation while the data file looks complete.
        const auto atlas =
            compiler.compileAtlas(SpriteSheetCompiler::loadFrames(sequence.frames, pass.scale), options, true);
        const int pages = static_cast<int>(atlas.pages.size());
        const auto planned = GridforgePreset::spriteFileNames(sheet, pass.suffix, pages, format);
        // The sheet and its data file name each other, so they take one number.
        const auto numberedNames = [&](int n) {
            GridforgePreset::SpriteFileNames numbered;
            for (const std::string& name : planned.images) numbered.images.push_back(OutputNameClaims::numbered(name, n));
            for (const std::string& name : planned.data) numbered.data.push_back(OutputNameClaims::numbered(name, n));
            return numbered;
        };
        // claimed is given a function from a number to all the files of this pass, and returns the
        // number to use rather than paths. The names are then rebuilt from that number, so planned
        // must not be used for writing.
        const auto names = numberedNames(run.claimed([&](int n) {
            const auto numbered = numberedNames(n);
            std::vector<fs::path> files;
            for (const std::string& name : numbered.images) files.push_back(run.outputFolder() / name);
            for (const std::string& name : numbered.data) files.push_back(run.outputFolder() / name);
            return files;
        }));

        for (int k = 0; k < pages; ++k) {
            const auto& page = atlas.pages[static_cast<std::size_t>(k)];
            const std::string& imageName = names.images[static_cast<std::size_t>(k)];
            const fs::path image = run.outputFolder() / imageName;
            page.image.writePNG(image);
            run.outputs.push_back(image);
            // The single Godot data file covers all pages, so it is written after this loop.
            if (format == SpriteSheetCompiler::DataFormat::godot) continue;

            std::vector<std::string> related;
            // The first page lists the data files of the later pages, so whoever opens the first
            // can find the rest. With one page the list is empty.
            if (k == 0) related.assign(names.data.begin() + 1, names.data.end());
            std::string text;
            switch (format) {
            case SpriteSheetCompiler::DataFormat::jsonHash:
                // The sequence name goes along only when one page holds the whole animation.
                text = page.jsonHash(imageName, pages == 1 ? std::optional(sequence.name) : std::nullopt, related);
                break;
            case SpriteSheetCompiler::DataFormat::jsonArray: text = page.jsonArray(imageName, related); break;
            case SpriteSheetCompiler::DataFormat::cocos: text = page.cocosPlist(imageName); break;
            case SpriteSheetCompiler::DataFormat::unity: {
                // Sheets of one name in several folders must not share a guid.
                const std::string sheetPath = fs::absolute(run.outputFolder() / imageName).lexically_normal().string();
                text = page.unityMeta(imageName, 100, sheetPath);
                break;
            }
            case SpriteSheetCompiler::DataFormat::godot: break;
            }
            const fs::path data = run.outputFolder() / names.data[static_cast<std::size_t>(k)];
            writeFileAtomically(data, text);
            run.outputs.push_back(data);
        }
        if (format == SpriteSheetCompiler::DataFormat::godot) {
            std::vector<std::string> order;
            // The playing order comes from the sorted sequence and is passed on as file names,
            // extension included.
            for (const fs::path& frame : sequence.frames) order.push_back(frame.filename().string());
            const fs::path data = run.outputFolder() / names.data.front();
            writeFileAtomically(data, atlas.godotSpriteFrames(names.images, sequence.name, order, 12));
            run.outputs.push_back(data);
        }

        // Logged for the full-size pass alone, so the half-size sheet adds no second line. A line
        // may read walk: 12 frames packed into 2048x2048 + 1024x512 (2 sheets), 3 duplicate frames
        // reused.
        if (pass.scale == 1.0) {
            std::vector<std::string> sizes;
            int rotated = 0;
            for (const auto& page : atlas.pages) {
                sizes.push_back(sizeText(page.sheetWidth, page.sheetHeight));
                rotated += static_cast<int>(std::count_if(page.frames.begin(), page.frames.end(),
                                                          [](const auto& frame) { return frame.rotated; }));
            }
            std::string line = fmt::format("{}: {} {} packed into ", sheet, frameCount, frameWord);
            for (std::size_t i = 0; i < sizes.size(); ++i) line += (i > 0 ? " + " : "") + sizes[i];
            if (pages >= 2) line += fmt::format(" ({} sheets)", pages);
            if (atlas.duplicateCount() >= 1) line += fmt::format(", {} duplicate frames reused", atlas.duplicateCount());
            if (rotated >= 1) line += fmt::format(", {} rotated", rotated);
            run.log(line);
        }
    }
}

} // namespace gridforge

} // namespace tessary
