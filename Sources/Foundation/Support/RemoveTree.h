#pragma once
#include <filesystem>

namespace tessary {

// Removes a folder and everything in it, for destructors and clean-up paths
// that have no one left to tell: never throws (std::filesystem's
// error_code form still throws std::bad_alloc when memory runs out, which in
// a destructor ends the process). True when nothing is left at `path`.
bool removeTreeQuietly(const std::filesystem::path& path) noexcept;

} // namespace tessary
