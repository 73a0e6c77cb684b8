#pragma once

// One item's pass through the texture preset: what every mode shares (the
// output list, progress, log, naming and skips). Internal to the vertical.

#include "BatchCore/Engine/ItemNumbering.h"
#include "BatchCore/Engine/OutputNameClaims.h"
#include "BatchCore/Engine/TokenRenamer.h"
#include "BatchCore/Models/BatchSkip.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresets/Gridforge/TextureNames.h"
#include "BatchPresets/Support/SameFile.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tessary::gridforge {

struct ItemRun {
    const GridforgePreset& preset;
    const BatchItem& item;
    const ProcessingContext& context;
    std::vector<std::filesystem::path> outputs;

    void progress(double fraction, const std::string& message) const {
        if (context.onProgressUpdate) context.onProgressUpdate(fraction, message);
    }
    void log(const std::string& line) const {
        if (context.log) context.log(line);
    }
    // Something the item was given and did not use; the item still succeeds.
    // A lone item without a warning listener logs it.
    void warn(const std::string& line) const {
        if (context.warn)
            context.warn(line);
        else
            log(line);
    }
    const std::filesystem::path& outputFolder() const { return context.configuration.outputDirectory; }

    // The run's naming pattern for this item, as one safe file-name stem.
    std::string resolve(const std::map<std::string, std::string>& variables) const {
        const std::string stem = TokenRenamer().resolve(
            context.configuration.namingPattern, item,
            itemNumber(context, item.sourcePath, context.itemIndex - context.itemsBefore), context.totalItems, variables);
        return TokenRenamer::safeFileNameStem(stem);
    }

    // The item's output names, as its plan gives them.
    TextureNames names() const {
        return TextureNames(preset, item.originalFileName, context.configuration.namingPattern,
                            [this](const std::map<std::string, std::string>& variables) { return resolve(variables); });
    }

    // The name a file of this item takes in the run, numbered when an
    // earlier item of the run wrote that name; call once per file written.
    std::filesystem::path claimed(const std::filesystem::path& destination) const {
        return claimOutput(context, destination, item.sourcePath);
    }
    // The number a group of files that name one another takes (see OutputNameClaims).
    int claimed(const OutputNameClaims::Layout& layout) const { return claimOutputs(context, layout, item.sourcePath); }

    // Writes the texture as PNG (atomically) and lists it.
    void writeTexture(const PackedTexture& texture, const std::filesystem::path& file) {
        texture.writePNG(file);
        outputs.push_back(file);
    }

    [[noreturn]] void skip(const std::string& reason) const { throw BatchSkip(reason); }
};

void packChannels(ItemRun& run);
void convertNormal(ItemRun& run);
void normalFromHeight(ItemRun& run);
void enforcePowerOfTwo(ItemRun& run);
void compileSpriteSheet(ItemRun& run);
void checkTiling(ItemRun& run);
void makeSeamless(ItemRun& run);
void makeMaterial(ItemRun& run);

} // namespace tessary::gridforge
