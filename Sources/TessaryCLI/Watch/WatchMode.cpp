#include "TessaryCLI/Watch/WatchMode.h"

#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <future>
#include <list>
#include <optional>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

#include "BatchCore/Engine/FileIngest.h"
#include "BatchCore/Watcher/FolderWatcher.h"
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

// The watcher prints its failure to standard output, which carries only JSON
// here; the failure reaches us as an exception, so its line is dropped. When
// even that cannot be arranged, the watcher would not have the descriptors
// it needs either.
void startQuietly(FolderWatcher& watcher) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) throw UsageError(cannotWatch(watcher.watchedFolderURL(), errno));
    const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved < 0) {
        const int error = errno;
        ::close(null);
        throw UsageError(cannotWatch(watcher.watchedFolderURL(), error));
    }
    std::fflush(stdout);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    struct Restore {
        int saved;
        ~Restore() {
            std::fflush(stdout);
            ::dup2(saved, STDOUT_FILENO);
            ::close(saved);
        }
    } restore{saved};
    try {
        watcher.start();
    } catch (const FolderWatcherError& error) {
        throw UsageError(error.what());
    } catch (const std::system_error& error) {
        throw UsageError(cannotWatch(watcher.watchedFolderURL(), error.code().value()));
    }
}

// Asked before the watcher starts, because the watcher reports its own
// failure on standard output, which carries only JSON here.
std::optional<std::string> watchFailure(const fs::path& folder) {
    const int events = ::inotify_init1(IN_CLOEXEC);
    int error = events < 0 ? errno : 0;
    if (events >= 0) {
        if (::inotify_add_watch(events, folder.c_str(), IN_CREATE | IN_ONLYDIR) < 0) error = errno;
        ::close(events);
    }
    if (error == 0) return std::nullopt;
    return cannotWatch(folder, error);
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

void watchFolder(const fs::path& folder, const std::string& verticalName, BatchRunner& runner, RunLoop& loop) {
    // Compared through resolved paths: the watcher reports paths under the
    // folder as given to it.
    const fs::path watched = resolved(folder);
    const fs::path output = resolved(runner.configuration().outputDirectory);
    const std::set<std::string> extensions = runner.preset().supportedExtensions();
    std::list<std::future<void>> batches;

    FolderWatcher watcher(
        watched, kLatency,
        [&](const std::vector<fs::path>& entries) {
            std::vector<fs::path> files = watchedArrivals(entries, extensions, output);
            if (files.empty()) return;
            batches.remove_if([](const std::future<void>& batch) {
                return batch.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
            // Off the loop: a call made while a batch runs only queues its files.
            batches.push_back(std::async(std::launch::async, [&runner, files = std::move(files)] {
                (void)runner.run(files);
            }));
        },
        [&loop](std::function<void()> work) { loop.post(std::move(work)); });
    if (const auto failure = watchFailure(watched)) throw UsageError(*failure);
    startQuietly(watcher);

    if (isInside(output, watched))
        printWarning(fmt::format("the output folder {} is inside the watched folder; files arriving there are ignored",
                                 output.string()));
    errorLine(fmt::format("Watching {} for {} files. Press Ctrl-C to stop.", folder.string(), verticalName));
    loop.run();
    watcher.stop();
    for (auto& batch : batches) batch.wait();
}

} // namespace tessary
