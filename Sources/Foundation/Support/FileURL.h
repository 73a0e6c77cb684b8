#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

// "file:///abs/path" with percent-encoding; folders end with "/".
std::string fileURLString(const std::filesystem::path& absolutePath, bool isDirectory);
// Inverse of fileURLString; accepts "file:///..." and "file://localhost/...".
std::optional<std::filesystem::path> pathFromFileURL(std::string_view url);

} // namespace tessary
