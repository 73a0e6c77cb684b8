#pragma once

#include <filesystem>
#include <optional>

namespace tessary {

// The program's shared resources (starter materials and the like):
// <prefix>/share/tessary beside the <prefix>/bin holding the executable, or
// the nearest such folder further up (programs deeper in a build tree). A
// build tree has the same layout, so a built and an installed program find
// theirs alike. None when there is no such folder.
std::optional<std::filesystem::path> resourceDirectory();
// The same for a given executable path (links resolved).
std::optional<std::filesystem::path> resourceDirectory(const std::filesystem::path& executable);

} // namespace tessary
