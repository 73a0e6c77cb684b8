#pragma once

#include <filesystem>

namespace tessary {

// Whether two paths name one file, as every preset and its plan decide it (a
// set's lead against the item, a bracket's frame against the photo). When
// both can be looked up, the file itself decides (device and inode), so a
// symbolic or hard link and any spelling with "." or ".." name the same file.
// Otherwise the absolute, lexically normal paths are compared: a file that
// cannot be looked up is the same only as a path spelled the same. Never
// throws.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

} // namespace tessary
