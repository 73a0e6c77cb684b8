#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "BatchCore/Models/PresetProtocol.h"
#include "Foundation/Support/UUID.h"

namespace tessary::ui {

// One file to try with the current settings before a batch. Front ends show
// one preview sheet per request, told apart by `id`.
struct PreviewRequest {
    // Makes a new id.
    PreviewRequest(std::shared_ptr<const BatchPreset> preset, std::filesystem::path source, std::string namingPattern)
        : id(UUID::random()), preset(std::move(preset)), source(std::move(source)), namingPattern(std::move(namingPattern)) {}

    UUID id;
    // A copy of the user's preset, never changed: a run clones it again
    // before it adjusts anything for the preview.
    std::shared_ptr<const BatchPreset> preset;
    std::filesystem::path source;
    std::string namingPattern;
};

} // namespace tessary::ui
