#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TessaryCLI/Runner/BatchRunner.h"
#include "TessaryCLI/Watch/RunLoop.h"
#include "TessaryCLI/Watch/WatchSession.h"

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

// The files a watch would take in `folder` now (as watchedArrivals, the
// folder's path resolved), each with its stamp: what the folder holds when
// the program starts, before its engines load and its named files run.
using FolderListing = std::map<std::string, FileStamp>;
FolderListing listWatchedFolder(const std::filesystem::path& folder, const std::set<std::string>& extensions,
                                const std::filesystem::path& outputFolder);

// Watches `folder` (an existing directory) and runs every arrival through the
// runner (see WatchSession), on the thread that calls it, until `loop` is
// stopped or the folder is deleted or moved away; then waits for the batches
// it started. `atStart` is the folder's listing when the program started:
// a file that is not in it as it is now landed while the watch started, and
// is an arrival. Files under `outputBase` (the runner's output folder, or
// the folder its dated output folders lie in) are outputs, never arrivals.
// True when the watch ended because the folder went. Throws UsageError when
// the folder's events cannot be watched.
bool watchFolder(const std::filesystem::path& folder, const std::string& verticalName, BatchRunner& runner,
                 RunLoop& loop, const FolderListing& atStart, const std::filesystem::path& outputBase);

} // namespace tessary
