#include "TessaryCLI/Watch/WatchMode.h"

#include <chrono>
#include <fmt/format.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>

#include "BatchCore/Engine/FileIngest.h"
#include "Foundation/Support/UserDirectories.h"
#include "BatchCore/Watcher/FolderWatcher.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "TessaryCLI/Console/Terminal.h"
#include "TessaryCLI/Watch/WatchSession.h"
#include "TessaryCLI/Program/TessaryCLI.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::duration<double> kLatency{1.5};

fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path : canonical;
}

std::string cannotWatch(const fs::path& folder, int error) {
    // Worded as the watcher's own error.
    return fmt::format("Cannot watch the folder \"{}\": {}", folder.string(), std::generic_category().message(error));
}

// A watch that cannot start is a usage fault, worded as the watcher's own
// error. The watcher's log line says no more than its exception, so the
// program leaves it out.
void startWatching(FolderWatcher& watcher) {
    try {
        watcher.start();
    } catch (const FolderWatcherError& error) {
        throw UsageError(error.what());
    } catch (const std::system_error& error) {
        throw UsageError(cannotWatch(watcher.watchedFolderPath(), error.code().value()));
    }
}

} // namespace

bool isInside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue; // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

std::vector<fs::path> watchedArrivals(const std::vector<fs::path>& entries, const std::set<std::string>& extensions,
                                      const fs::path& outputFolder) {
    std::vector<fs::path> direct;
    for (const fs::path& entry : entries) {
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(entry, error))) continue;
        direct.push_back(entry);
    }
    std::vector<fs::path> files = FileIngest::expand(direct, extensions);
    std::erase_if(files, [&](const fs::path& file) { return isInside(file, outputFolder); });
    return files;
}

namespace {

// Where the session for this folder and vertical keeps its record: one file
// per pair, named by a hash of both.
std::optional<fs::path> recordFileFor(const fs::path& folder, const std::string& presetID) {
    const auto support = applicationSupportDirectory();
    if (!support) return std::nullopt;
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const char c : folder.native() + '\n' + presetID) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return *support / "Watch" / fmt::format("{:016x}.record", hash);
}

// With brackets merged, a photo waits for the other frames of its bracket.
WatchSession::CaptureTimingReader captureTimingFor(const BatchPreset& preset) {
    const auto* photos = dynamic_cast<const EstavuePreset*>(&preset);
    if (photos == nullptr || !photos->mergeBrackets) return {};
    return [](const fs::path& photo) -> std::optional<CaptureTiming> {
        try {
            return engineEntryPoints().captureTiming(photo);
        } catch (const std::exception&) {
            return std::nullopt; // the item reports the engines' failure itself
        }
    };
}

} // namespace

FolderListing listWatchedFolder(const fs::path& folder, const std::set<std::string>& extensions,
                                const fs::path& outputFolder) {
    FolderListing listing;
    for (const fs::path& file : watchedArrivals({resolved(folder)}, extensions, resolved(outputFolder)))
        if (const auto stamp = stampOf(file)) listing.emplace(file.native(), *stamp);
    return listing;
}

bool watchFolder(const fs::path& folder, const std::string& verticalName, BatchRunner& runner, RunLoop& loop,
                 const FolderListing& atStart, const fs::path& outputBase) {
    // Compared through resolved paths: the watcher reports paths under the
    // folder as given to it.
    const fs::path watched = resolved(folder);
    const fs::path output = resolved(outputBase);
    const std::set<std::string> extensions = runner.preset().supportedExtensions();
    std::unique_ptr<WatchSession> session;
    bool gone = false;

    FolderWatcher watcher(
        watched, kLatency,
        [&](const std::vector<fs::path>& entries) {
            std::vector<fs::path> files = watchedArrivals(entries, extensions, output);
            if (!files.empty() && session) session->arrived(files);
        },
        [&loop](std::function<void()> work) { loop.post(std::move(work)); },
        [&] {
            gone = true;
            printError(fmt::format("the watched folder {} was deleted or moved away; stopping", folder.string()));
            loop.stop();
        });
    startWatching(watcher);

    WatchSession::Settings settings;
    settings.quiet = std::chrono::duration_cast<WatchSession::Clock::duration>(kLatency);
    settings.captureTiming = captureTimingFor(runner.preset());
    settings.recordFile = recordFileFor(watched, runner.preset().id());
    // Listed after the watcher started, so nothing falls between the two.
    // What was there, unchanged, when the program started is present; what
    // came or changed since landed while the watch started: it has arrived.
    std::vector<fs::path> arrivedWhileStarting;
    for (const auto& [file, stamp] : listWatchedFolder(watched, extensions, output)) {
        const auto before = atStart.find(file);
        if (before != atStart.end() && before->second == stamp) settings.present.emplace_back(file);
        else arrivedWhileStarting.emplace_back(file);
    }
    session = std::make_unique<WatchSession>(runner, std::move(settings));
    if (!arrivedWhileStarting.empty()) session->arrived(arrivedWhileStarting);

    if (isInside(output, watched))
        printWarning(fmt::format("the output folder {} is inside the watched folder; files arriving there are ignored",
                                 output.string()));
    // Said, so files that were already there are not thought lost.
    if (const std::size_t left = session->leftAlone(); left > 0 && !runner.console().quiet)
        errorLine(fmt::format("Leaving {} {} already in {} alone; files that arrive from now on will run.", left,
                              left == 1 ? "file" : "files", folder.string()));
    errorLine(fmt::format("Watching {} for {} files. Press Ctrl-C to stop.", folder.string(), verticalName));
    loop.run();
    watcher.stop();
    session->finish();
    return gone;
}

} // namespace tessary
