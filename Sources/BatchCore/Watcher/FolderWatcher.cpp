#include "BatchCore/Watcher/FolderWatcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>
#include <utility>

#include "BatchCore/Engine/FileIngest.h"
#include "Foundation/Support/FileDescriptor.h"

namespace tessary {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Entries added, removed, renamed or changed in the folder, and writes and
// closes of its files (so a copy in progress keeps the check waiting).
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR;

bool isPartialDownload(std::string_view name) {
    for (const std::string_view suffix : {std::string_view(".tmp"), std::string_view(".part"), std::string_view(".crdownload")})
        if (name.ends_with(suffix)) return true;
    return false;
}

// The folder itself, and the moments it stops being there: deleted, moved away
// or its file system unmounted.
constexpr std::uint32_t kFolderGoneMask = IN_DELETE_SELF | IN_MOVE_SELF;

std::vector<fs::path> scan(const fs::path& folder, std::vector<fs::path>* subfolders = nullptr) {
    std::vector<fs::path> found;
    FileIngest::walkVisible(folder, [&](const fs::path& path, fs::file_type type) {
        found.push_back(path);
        if (subfolders != nullptr && type == fs::file_type::directory) subfolders->push_back(path);
    });
    return found;
}

[[noreturn]] void failToOpen(const fs::path& folder, int error, const FolderWatcher::LogHandler& log) {
    if (log) log(fmt::format("FolderWatcher: Failed to open directory descriptor for {}", folder.string()));
    throw FolderWatcherError(
        fmt::format("Cannot watch the folder \"{}\": {}", folder.string(), std::generic_category().message(error)));
}

} // namespace

// One start-to-stop period: the descriptors, the snapshot and the thread's
// loop. The thread holds it, so a thread left to finish on its own (stop from
// inside a report) still owns everything it touches.
struct FolderWatcher::Run {
    fs::path folder;
    Clock::duration latency;
    std::weak_ptr<const ChangeHandler> onChange;
    std::weak_ptr<const GoneHandler> onGone;
    PostToOwner post;
    FileDescriptor events;
    FileDescriptor wake;
    std::atomic<bool> stopping{false};
    int folderWatch = -1;
    // Touched only by the thread once it runs.
    std::unordered_set<std::string> knownFiles;
    std::unordered_set<std::string> watchedSubfolders;
    bool folderGone = false;

    // Files written into a subfolder make no event in the folder itself, so
    // every visible subfolder is watched too. True when one was added.
    bool watchSubfolders(const std::vector<fs::path>& subfolders) {
        bool added = false;
        for (const fs::path& subfolder : subfolders) {
            if (watchedSubfolders.contains(subfolder.native())) continue;
            // A subfolder that cannot be watched is still scanned at each check.
            if (::inotify_add_watch(events.get(), subfolder.c_str(), kWatchMask) < 0) continue;
            watchedSubfolders.insert(subfolder.native());
            added = true;
        }
        return added;
    }

    // The whole folder now, with watches on every subfolder: a file written
    // into a subfolder before its watch was in place is in the second walk.
    std::vector<fs::path> scanAndWatch() {
        std::vector<fs::path> subfolders;
        std::vector<fs::path> current = scan(folder, &subfolders);
        if (watchSubfolders(subfolders)) current = scan(folder);
        return current;
    }

    void requestStop() {
        stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof one);
    }

    // Reads every pending event; true when there was at least one.
    bool drainEvents() {
        alignas(inotify_event) char buffer[8192];
        bool any = false;
        for (;;) {
            const ssize_t length = ::read(events.get(), buffer, sizeof buffer);
            if (length > 0) {
                any = true; // every event, an overflow included, restarts the quiet period
                for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
                    inotify_event event;
                    std::memcpy(&event, buffer + offset, sizeof event);
                    if (event.wd == folderWatch && (event.mask & (kFolderGoneMask | IN_IGNORED | IN_UNMOUNT)) != 0)
                        folderGone = true;
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
                }
                continue;
            }
            if (length < 0 && errno == EINTR) continue;
            return any;
        }
    }

    void tellFolderGone() {
        if (stopping) return;
        try {
            post([handler = onGone] {
                if (const auto onGoneNow = handler.lock(); onGoneNow && *onGoneNow) (*onGoneNow)();
            });
        } catch (...) {
            // As for reports: the owner's failure must not end the thread badly.
        }
    }

    void check() {
        const std::vector<fs::path> current = scanAndWatch();
        std::vector<fs::path> fresh;
        for (const fs::path& path : current) {
            if (knownFiles.contains(path.native())) continue;
            const fs::path name = path.filename();
            if (FileIngest::isHiddenName(name.native()) || isPartialDownload(name.native())) continue;
            fresh.push_back(path);
        }
        // Filtered names stay unknown, so a partial download is seen again
        // once it has its final name.
        if (fresh.empty()) return;
        for (const fs::path& path : current) knownFiles.insert(path.native());
        std::stable_sort(fresh.begin(), fresh.end(),
                         [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
        if (stopping) return;
        try {
            post([handler = onChange, files = std::move(fresh)] {
                if (const auto onChangeNow = handler.lock()) (*onChangeNow)(files);
            });
        } catch (...) {
            // An owner that can no longer take work must not end the watcher.
        }
    }

    void loop() {
        ::pthread_setname_np(::pthread_self(), "folderwatcher");
        bool checkPending = false;
        Clock::time_point due{};
        pollfd fds[2] = {{events.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        while (!stopping) {
            int timeout = -1;
            if (checkPending) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            }
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (stopping || fds[1].revents != 0) return;
            bool changed = false;
            try {
                changed = (fds[0].revents & POLLIN) != 0 && drainEvents();
            } catch (...) {
                changed = true; // events lost for want of memory: the check walks the folder anyway
            }
            if (changed) {
                if (folderGone) {
                    tellFolderGone();
                    return;
                }
                checkPending = true; // the debounce: wait for quiet again
                due = Clock::now() + latency;
                continue;
            }
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
            if (checkPending && Clock::now() >= due) {
                checkPending = false;
                // Nothing may leave the thread's top: a check that fails (memory
                // running out) is made again after another quiet period.
                try {
                    check();
                } catch (...) {
                    checkPending = true;
                    due = Clock::now() + latency;
                }
            }
        }
    }
};

FolderWatcher::FolderWatcher(fs::path folder, std::chrono::duration<double> latency, ChangeHandler onChange,
                             PostToOwner postToOwner, GoneHandler onFolderGone, LogHandler log)
    : folder_([&] {
          std::error_code error;
          fs::path absolute = fs::absolute(folder, error);
          return error ? folder : absolute;
      }()),
      latency_(latency),
      onChange_(std::make_shared<const ChangeHandler>(std::move(onChange))),
      onFolderGone_(std::make_shared<const GoneHandler>(std::move(onFolderGone))),
      postToOwner_(std::move(postToOwner)),
      log_(std::move(log)) {}

FolderWatcher::~FolderWatcher() { stop(); }

void FolderWatcher::start() {
    const std::lock_guard control(controlMutex_);
    if (running_) return;

    auto run = std::make_shared<Run>();
    run->folder = folder_;
    // Bounded so that the conversion to clock ticks cannot overflow.
    const std::chrono::duration<double> day = std::chrono::hours(24);
    const auto latency = latency_ > day ? day : (latency_.count() > 0 ? latency_ : std::chrono::duration<double>::zero());
    run->latency = std::chrono::duration_cast<Clock::duration>(latency);
    run->onChange = onChange_;
    run->onGone = onFolderGone_;
    run->post = postToOwner_;

    // Watch before the snapshot, so nothing that arrives in between is missed.
    run->events = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!run->events.valid()) failToOpen(folder_, errno, log_);
    run->folderWatch = ::inotify_add_watch(run->events.get(), folder_.c_str(), kWatchMask | kFolderGoneMask);
    if (run->folderWatch < 0) failToOpen(folder_, errno, log_);
    run->wake = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!run->wake.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");

    for (const fs::path& path : run->scanAndWatch()) run->knownFiles.insert(path.native());

    thread_ = std::thread([run] { run->loop(); });
    run_ = std::move(run);
    running_ = true;
}

void FolderWatcher::stop() {
    std::shared_ptr<Run> run;
    std::thread thread;
    {
        const std::lock_guard control(controlMutex_);
        if (!running_) return;
        running_ = false;
        run = std::move(run_);
        thread = std::move(thread_);
    }
    // Not joined under the lock: a report running on the thread may call
    // start or stop itself.
    run->requestStop();
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
}

} // namespace tessary
