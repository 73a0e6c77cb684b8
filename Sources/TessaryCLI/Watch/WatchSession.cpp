/*
 * Turns reports of new files into batches for the runner, and remembers across program runs which
 * files are finished. arrived() and the runner's item reports merely queue into two inboxes under
 * mutex_; the session's thread empties them in tick() and from there works on its own maps without
 * the lock. A file goes from waiting_ through running_ (and held_, if it may belong to a bracket)
 * into a batch, and a failed one rests in failed_ until its stamp changes. The constructor fills
 * those maps before it starts the thread, and finish() touches them after joining it, so neither
 * needs the lock for them.
 */
#include "TessaryCLI/Watch/WatchSession.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/FileDescriptor.h"

namespace tessary {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How often waiting files are looked at again.
constexpr auto kPollInterval = 100ms;
// Frames of one bracket are at most this far apart after the earlier frame's
// exposure (the bracket finder's grouping window).
constexpr double kBracketGapSeconds = 3.0;

// Device and inode are part of the stamp so that a file put in another's place by a rename differs
// even at equal size and time. The seconds are widened to 64 bits before the multiplication: 2 s
// and 5 ns become 2,000,000,005.
FileStamp stampFrom(const struct stat& status) {
    return FileStamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                     static_cast<std::int64_t>(status.st_size),
                     static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// How long after this frame's capture time a next frame may still join: a 30 s exposure gives 33
// s. A negative exposure time counts as zero, so the window is at least 3 s.
std::chrono::duration<double> windowAfter(const CaptureTiming& timing) {
    return std::chrono::duration<double>(std::max(0.0, timing.exposureTime) + kBracketGapSeconds);
}

} // namespace

namespace {

class SystemWatchClock final : public WatchClock {
public:
    Steady::time_point now() override { return Steady::now(); }
    std::chrono::system_clock::time_point wallNow() override { return std::chrono::system_clock::now(); }
    void waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Steady::duration period,
                 const std::function<bool()>& stop) override {
        // The form with a predicate goes back to waiting after a wake-up for which stop() does not
        // hold, so a notification alone does not end the wait.
        wake.wait_for(lock, period, stop);
    }
};

} // namespace

std::shared_ptr<WatchClock> systemWatchClock() {
    static const std::shared_ptr<WatchClock> clock = std::make_shared<SystemWatchClock>();
    return clock;
}

std::optional<FileStamp> stampOf(const fs::path& file) {
    struct stat status {};
    // stat follows links, so a link to a regular file gives the stamp of its target.
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return stampFrom(status);
}

bool opensWhole(const fs::path& file, const FileStamp& stamp) {
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place since it was
    // last looked at.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return false;
    struct stat status {};
    // Checked on the descriptor, not the path, so that the stamp and the lease below concern the
    // same file even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || stampFrom(status) != stamp) return false;
    // A read lease is refused while any process has the file open for
    // writing: a copy that pauses longer than the quiet period is still open.
    // Should a writer open the file while the lease is held, the kernel tells
    // the holder by a signal, SIGIO unless set otherwise, and SIGIO ends a
    // process; SIGURG is ignored unless handled.
    if (::fcntl(fd.get(), F_SETSIG, SIGURG) == 0 && ::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return true;
    }
    // EAGAIN is the answer for a file open elsewhere for writing. Other errors mean that a lease
    // cannot be had here, and then the matching stamp is enough.
    return errno != EAGAIN;
}

WatchSession::WatchSession(BatchRunner& runner, Settings settings)
    : runner_(runner), settings_(std::move(settings)),
      clock_(settings_.clock ? settings_.clock : systemWatchClock()) {
    if (settings_.recordFile) {
        // No record and an empty record differ: without one the present files are marked done and
        // left alone, with an empty one they would all be taken as new.
        std::optional<std::map<std::string, bool>> earlier = readWatchRecord(*settings_.recordFile);
        if (earlier) record_ = std::move(*earlier);
        const auto now = clock_->now();
        for (const fs::path& file : settings_.present) {
            // With "a" done and "b" still to run in the earlier record, and a, b and c present, b
            // and c are taken and a is passed over.
            const auto known = record_.find(file.native());
            if (!earlier) {
                // The first session of this folder leaves what is there alone.
                record_[file.native()] = true;
                ++leftAlone_;
            } else if (known == record_.end() || !known->second) {
                // Arrived before the program stopped and never run to the end.
                record_[file.native()] = false;
                take(file, now);
            }
        }
        // Set even if no entry changed, because writeRecord() does nothing otherwise. A first
        // session thus puts its record on disk at once, and the next start finds it.
        recordChanged_ = true;
        writeRecord();
    } else {
        leftAlone_ = settings_.present.size();
    }
    // Batches run on threads of their own, so the observer just queues the result; record_ and
    // running_ belong to the session's thread.
    runner_.observeItems([this](const fs::path& source, ProcessingStatus status) {
        const std::lock_guard guard(mutex_);
        finishedInbox_.emplace_back(source, status);
    });
    thread_ = std::thread([this] { loop(); });
}

WatchSession::~WatchSession() { finish(); }

void WatchSession::arrived(const std::vector<fs::path>& files) {
    {
        const std::lock_guard guard(mutex_);
        arrivedInbox_.insert(arrivedInbox_.end(), files.begin(), files.end());
    }
    changed_.notify_one();
}

void WatchSession::finish() {
    {
        const std::lock_guard guard(mutex_);
        if (finishing_ && !thread_.joinable()) return;
        finishing_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
    // wait() does not rethrow, unlike get(), so an exception that ended a batch stays in its
    // future.
    for (auto& batch : batches_) batch.wait();
    batches_.clear();
    runner_.observeItems({});
    // What finished while the last batches ran.
    std::vector<std::pair<fs::path, ProcessingStatus>> finished;
    {
        const std::lock_guard guard(mutex_);
        finished = std::exchange(finishedInbox_, {});
    }
    // Failures need no entry here: a file is recorded as false before it is taken.
    for (const auto& [source, status] : finished)
        if (status == ProcessingStatus::completed || status == ProcessingStatus::skipped) {
            record_[source.native()] = true;
            recordChanged_ = true;
        }
    writeRecord();
}

// Puts a file into waiting_ unless the session already looks after it, so repeated arrivals of one
// path do no harm. A file that is gone or not regular is dropped; a later arrival may bring it
// back.
void WatchSession::take(const fs::path& file, Clock::time_point now) {
    const std::string key = file.native();
    if (waiting_.contains(key) || running_.contains(key) || failed_.contains(key)) return;
    if (std::any_of(held_.begin(), held_.end(), [&](const Held& held) { return held.file == file; })) return;
    const auto stamp = stampOf(file);
    if (!stamp) return;
    // A file last changed a while ago has been quiet that long already.
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(stamp->modifiedNanoseconds)));
    // The clamp bounds the credit for past quiet. With a quiet period of 1.5 s, a file modified 10
    // s ago gets 1.5 s and can run in the next pass; one with a time in the future gets zero and
    // waits the full period.
    auto age = std::chrono::duration_cast<Clock::duration>(clock_->wallNow() - modified);
    age = std::clamp<Clock::duration>(age, Clock::duration::zero(), settings_.quiet);
    waiting_.emplace(key, Waiting{*stamp, now - age});
}

void WatchSession::loop() {
    std::unique_lock lock(mutex_);
    while (!finishing_) {
        // Just finishing_ ends the wait early. Arrivals are picked up when the interval is over,
        // which makes one pass serve a burst of them.
        clock_->waitFor(lock, changed_, kPollInterval, [&] { return finishing_; });
        if (finishing_) break;
        // tick() locks mutex_ itself, and a std::mutex must not be locked twice by one thread.
        lock.unlock();
        // Nothing may leave the thread's top: a pass that fails (memory
        // running out, no thread for a batch) leaves the rest to the next.
        try {
            tick();
        } catch (...) {
        }
        lock.lock();
    }
}

void WatchSession::tick() {
    std::vector<fs::path> arrivals;
    std::vector<std::pair<fs::path, ProcessingStatus>> finished;
    {
        // Both inboxes are emptied in one short step, so that arrived() and the runner's reports
        // are not held up by the file access below.
        const std::lock_guard guard(mutex_);
        arrivals = std::exchange(arrivedInbox_, {});
        finished = std::exchange(finishedInbox_, {});
    }
    const auto now = clock_->now();

    for (const auto& [source, status] : finished) {
        const std::string key = source.native();
        const auto taken = running_.find(key);
        if (taken == running_.end()) continue;
        // The stamp kept is that of the moment the file was taken, so a change made while it ran
        // already shows as a difference in the loop over failed_ below. It is copied before the
        // erase makes the iterator invalid.
        if (status == ProcessingStatus::failed) failed_[key] = taken->second; // run again when it changes
        running_.erase(taken);
        const bool done = status == ProcessingStatus::completed || status == ProcessingStatus::skipped;
        const auto [entry, added] = record_.try_emplace(key, done);
        if (added || entry->second != done) recordChanged_ = true;
        entry->second = done;
        if (settings_.itemEnded) settings_.itemEnded(source, status);
    }

    for (const fs::path& file : arrivals) {
        lastArrival_ = now;
        // A path recorded as done is not run again when it arrives anew, yet its arrival has
        // already restarted the quiet time that held brackets wait for.
        if (const auto known = record_.find(file.native()); known != record_.end() && known->second) continue;
        record_[file.native()] = false;
        recordChanged_ = true;
        take(file, now);
    }

    // A failed file that changes is taken again once it is quiet.
    for (auto it = failed_.begin(); it != failed_.end();) {
        const auto stamp = stampOf(it->first);
        if (!stamp) {
            it = failed_.erase(it);
        } else if (*stamp != it->second) {
            waiting_.emplace(it->first, Waiting{*stamp, now});
            it = failed_.erase(it);
        } else {
            ++it;
        }
    }

    std::vector<fs::path> batch;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const fs::path file(it->first);
        const auto stamp = stampOf(file);
        if (!stamp) { // gone before it was complete
            it = waiting_.erase(it);
            continue;
        }
        // Any change restarts the quiet period, so a copy that grows between polls keeps being put
        // off.
        if (*stamp != it->second.stamp) {
            it->second = Waiting{*stamp, now};
            ++it;
            continue;
        }
        // The file is opened only after the quiet period has passed. One that is still being
        // written stays in waiting_ with its old start time, and is asked about again in the next
        // pass.
        if (now - it->second.since < settings_.quiet || !opensWhole(file, *stamp)) {
            ++it;
            continue;
        }
        std::optional<CaptureTiming> timing;
        if (settings_.captureTiming) timing = settings_.captureTiming(file);
        // Held photos are entered as running too, so another arrival of the same path is not taken
        // twice, and releaseHeld() need not enter them later.
        running_[it->first] = *stamp;
        if (timing) {
            held_.push_back(Held{file, *timing});
            // Stays in captured_ after the photo is released, since a photo's capture time can
            // still show that an earlier bracket is closed.
            captured_.push_back(*timing);
            // Its arrival may close a bracket that waits: the quiet period
            // starts again from here.
            lastArrival_ = std::max(lastArrival_, now);
        } else {
            batch.push_back(file);
        }
        it = waiting_.erase(it);
    }

    const std::vector<fs::path> released = releaseHeld(now);
    batch.insert(batch.end(), released.begin(), released.end());

    if (!batch.empty()) {
        // Path order, whatever the order in which files became ready or were released.
        std::sort(batch.begin(), batch.end());
        // Finished batches are dropped here so the list does not grow with the session. Those
        // still running must stay: the destructor of a future from std::async blocks until its
        // task ends.
        batches_.remove_if([](const std::future<void>& started) {
            return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        // Called before the launch because the task takes the list over by move.
        if (settings_.batchStarted) settings_.batchStarted(batch);
        // Off this thread: a call made while a batch runs only queues its files.
        batches_.push_back(std::async(std::launch::async, [this, batch = std::move(batch)] { (void)runner_.run(batch); }));
    }
    writeRecord();
}

// Example with frames at 0, 1 and 2 s, each exposed 0.5 s, and a quiet period of 1.5 s: the gaps
// of 1 s are within 3.5 s, so they form one chain. It closes at 2 + 3.5 = 5.5 s, and a captured
// photo taken at 6 s completes it; so does 3.5 + 1.5 = 5 s without an arrival.
std::vector<bool> completeBrackets(const std::vector<CaptureTiming>& held, const std::vector<CaptureTiming>& captured,
                                   std::chrono::duration<double> quietFor, std::chrono::duration<double> quiet) {
    // Sorting indices rather than the photos lets the result keep the order of `held`, which
    // releaseHeld() relies on.
    std::vector<std::size_t> order(held.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return held[a].time < held[b].time; });
    std::vector<bool> complete(held.size(), false);
    std::size_t begin = 0;
    while (begin < order.size()) {
        std::size_t end = begin + 1;
        std::chrono::duration<double> longest = windowAfter(held[order[begin]]);
        // Compared with the previous frame, not the first: unexposed frames at 0, 3 and 6 s are
        // one chain, and a gap equal to the window still joins.
        while (end < order.size() &&
               held[order[end]].time - held[order[end - 1]].time <= windowAfter(held[order[end - 1]])) {
            longest = std::max(longest, windowAfter(held[order[end]]));
            ++end;
        }
        const CaptureTiming& last = held[order[end - 1]];
        const auto closesAt = last.time + std::chrono::duration_cast<std::chrono::system_clock::duration>(windowAfter(last));
        // `captured` may contain the chain's own frames; none of them is later than the last one,
        // so they cannot close it.
        const bool takenAfter = std::any_of(captured.begin(), captured.end(),
                                            [&](const CaptureTiming& other) { return other.time > closesAt; });
        // The longest window counts, not the last: exposures of 10 s and then 0.1 s ask for 13 s
        // plus the quiet period.
        const bool quietLongEnough = quietFor >= longest + quiet;
        for (std::size_t i = begin; i < end; ++i) complete[order[i]] = takenAfter || quietLongEnough;
        begin = end;
    }
    return complete;
}

std::vector<fs::path> WatchSession::releaseHeld(Clock::time_point now) {
    if (held_.empty()) return {};
    std::vector<CaptureTiming> timings;
    timings.reserve(held_.size());
    for (const Held& held : held_) timings.push_back(held.timing);
    // The answers match held_ by index, so held_ must not change between building `timings` and
    // the loop below.
    const std::vector<bool> complete = completeBrackets(timings, captured_, now - lastArrival_, settings_.quiet);
    std::vector<fs::path> released;
    std::vector<Held> kept;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        if (complete[i]) released.push_back(held_[i].file);
        else kept.push_back(std::move(held_[i]));
    }
    held_ = std::move(kept);
    return released;
}

void WatchSession::writeRecord() {
    if (!recordChanged_ || !settings_.recordFile) return;
    try {
        writeWatchRecord(*settings_.recordFile, record_);
        // Cleared after the write has succeeded; after a failure it stays set, and the next call
        // writes again.
        recordChanged_ = false;
    } catch (const std::exception&) {
        // Tried again after the next change; the session goes on without it.
    }
}

// The record: one line per file, "done" or "todo", a tab and the path with
// "%", tab and line feed written as %25, %09 and %0A.
std::optional<std::map<std::string, bool>> readWatchRecord(const fs::path& file) {
    // A line per file that ever arrived: far below this for any real folder.
    constexpr std::uintmax_t maxRecordBytes = std::uintmax_t{256} << 20;
    std::error_code error;
    if (const auto size = fs::file_size(file, error); error || size > maxRecordBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::map<std::string, bool> record;
    std::string line;
    // Another first line means no record at all, whereas a line further down without a tab or with
    // an unknown state is just passed over.
    if (!std::getline(in, line) || line != "tessary watch record 1") return std::nullopt;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string state = line.substr(0, tab);
        std::string path;
        for (std::size_t i = tab + 1; i < line.size(); ++i) {
            // Near the end of the line the view is shorter than three characters and matches no
            // escape, so a trailing "%2" is kept as it stands.
            const std::string_view rest = std::string_view(line).substr(i, 3);
            if (rest == "%25") path += '%';
            else if (rest == "%09") path += '\t';
            else if (rest == "%0A") path += '\n';
            else {
                path += line[i];
                continue;
            }
            // Together with the loop's own step this passes the three characters of the escape.
            // Decoded text is not read again: "%2509" gives "%09", not a tab.
            i += 2;
        }
        if (state == "done" || state == "todo") record[path] = state == "done";
    }
    return record;
}

// The percent sign is escaped as well, or a file name that contains "%09" would come back with a
// tab in it.
void writeWatchRecord(const fs::path& file, const std::map<std::string, bool>& record) {
    std::string text = "tessary watch record 1\n";
    for (const auto& [path, done] : record) {
        text += done ? "done\t" : "todo\t";
        for (const char c : path) {
            if (c == '%') text += "%25";
            else if (c == '\t') text += "%09";
            else if (c == '\n') text += "%0A";
            else text += c;
        }
        text += '\n';
    }
    std::error_code ignored;
    // An error here is dropped because the write that follows fails if the folder is not there.
    fs::create_directories(file.parent_path(), ignored);
    writeFileAtomically(file, text);
}

} // namespace tessary
