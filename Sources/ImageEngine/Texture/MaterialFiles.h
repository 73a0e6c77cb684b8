#pragma once

// Small file-name and folder helpers shared by the material, seamless and
// preview code of the texture engine.

#include "Foundation/Support/Text.h"
#include "ImageEngine/Texture/ChannelPacker.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tessary::material_files {

// The extension without its dot, ASCII lower-cased ("PNG" → "png").
inline std::string lowerExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (extension.starts_with('.')) extension.erase(0, 1);
    return asciiLowercase(extension);
}

inline bool isTextureImage(const std::filesystem::path& file) {
    return ChannelPacker::imageExtensions().contains(lowerExtension(file));
}

// The folder's direct entries in listing order; an unreadable folder gives
// none. Hidden entries (names starting with ".") are kept only when asked.
inline std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder, bool includeHidden) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!includeHidden && name.starts_with('.')) continue;
        entries.push_back(folder / name);
    }
    if (error) entries.clear();
    return entries;
}

} // namespace tessary::material_files
