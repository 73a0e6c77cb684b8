#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TessaryCLI/Runner/BatchRunner.h"
#include "TessaryCLI/Watch/RunLoop.h"

namespace tessary {

// The files of one arrival that the watch should run: links that arrived are
// not followed (a shared folder must not lead outside itself), files under
// the output folder are the watch's own results and are left alone, and the
// rest is expanded as the run's inputs are.
std::vector<std::filesystem::path> watchedArrivals(const std::vector<std::filesystem::path>& entries,
                                                   const std::set<std::string>& extensions,
                                                   const std::filesystem::path& outputFolder);

// True when `path` is `folder` or lies below it (both as written, no links
// resolved).
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Watches `folder` (an existing directory) and runs every arrival through the
// runner (see WatchSession), on the thread that calls it, until `loop` is
// stopped or the folder is deleted or moved away; then waits for the batches
// it started. True when the watch ended because the folder went. Throws
// UsageError when the folder's events cannot be watched.
bool watchFolder(const std::filesystem::path& folder, const std::string& verticalName, BatchRunner& runner,
                 RunLoop& loop);

} // namespace tessary
