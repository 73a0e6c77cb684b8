/*
 * Runs a FolderWatcher against real folders and real threads, and checks what it reports, how
 * often and on which thread. The watcher hands its reports to a post function; in the fixture that
 * puts them on an OwnerLoop thread, where Owner's handler records them and wakes the waiting test.
 * To show that something is not reported, a test first calls settle(), whose marker file arrives
 * after the changes in question. Tests about failure, a vanished folder and lifetime build their
 * own watcher, because they need other callbacks or control over when it is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <deque>
#include "BatchCore/Watcher/FolderWatcher.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// An upper bound for a report that should come, so a broken watcher fails
// the test instead of hanging it. Reports normally come after the latency.
constexpr auto kPatience = 20s;
constexpr auto kLatency = 250ms;

void writeAt(const fs::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// The owner's thread: runs posted work in order, like an application's main loop.
class OwnerLoop {
public:
    OwnerLoop() : thread_([this] { run(); }) {}
    // The empty function is the end marker. Work queued before it still runs, and join() returns
    // once the loop has reached it.
    ~OwnerLoop() {
        post({});
        thread_.join();
    }

    void post(std::function<void()> work) {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        wake_.notify_one();
    }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Returns once everything posted before has run.
    void flush() {
        // Relies on the queue's order: the promise is fulfilled after the earlier work. Calling
        // this from the loop's own thread would wait forever, since that thread is the one that
        // has to fulfil it.
        std::promise<void> reached;
        post([&] { reached.set_value(); });
        reached.get_future().wait();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                // The lock ends with this inner block, before the work runs. Work may therefore
                // post more work without blocking on the mutex its own thread holds.
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!work) return;
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    // Declared last because the thread starts running during construction and uses the mutex, the
    // condition and the queue at once; they have to exist by then.
    std::thread thread_;
};

// Collects reports from a watcher whose owner runs them on an OwnerLoop.
class Owner {
public:
    explicit Owner(fs::path folder) : folder_(std::move(folder)) {}

    FolderWatcher::PostToOwner post() {
        return [this](std::function<void()> work) { loop_.post(std::move(work)); };
    }

    FolderWatcher::ChangeHandler handler() {
        return [this](const std::vector<fs::path>& files) {
            Names names;
            std::map<std::string, std::uintmax_t> sizes;
            for (const auto& file : files) {
                const std::string name = file.lexically_relative(folder_).string();
                names.push_back(name);
                // A reported name may be a folder or may be gone again, and then there is no size
                // to read. The error code keeps that from throwing on the owner's thread.
                std::error_code ignored;
                sizes[name] = fs::file_size(file, ignored);
            }
            const std::lock_guard lock(mutex_);
            // Once false it stays false, so a single report on the wrong thread is remembered to
            // the end of the test.
            onOwnerThread_ = onOwnerThread_ && loop_.isCurrent();
            calls_.push_back(std::move(names));
            for (const auto& [name, size] : sizes) sizeWhenReported_[name] = size;
            changed_.notify_all();
        };
    }

    // Waits until `name` has been reported.
    bool waitFor(const std::string& name) {
        // Searches the reports made so far before it sleeps, so a name that was reported before
        // this call is found at once. False means that kPatience ran out.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] {
            return std::any_of(calls_.begin(), calls_.end(), [&](const Names& call) {
                return std::find(call.begin(), call.end(), name) != call.end();
            });
        });
    }

    // Drops a marker file and waits for it: everything that arrived before it
    // has been checked by then, so the reports so far are final.
    void settle() {
        // The number gives each marker a new name. A name is reported once, so waiting for a
        // reused one would be satisfied by its old report and prove nothing.
        const std::string name = fmt::format("zz-marker-{}.txt", markers_++);
        writeAt(folder_ / name, "marker");
        ASSERT_TRUE(waitFor(name)) << name;
    }

    std::vector<Names> calls() {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

    // Every reported name except the markers, in report order.
    Names reported() {
        Names all;
        for (const auto& call : calls())
            for (const auto& name : call)
                if (name.rfind("zz-marker-", 0) != 0) all.push_back(name);
        return all;
    }

    std::uintmax_t sizeWhenReported(const std::string& name) {
        const std::lock_guard lock(mutex_);
        // Throws std::out_of_range for a name that was never reported, so wait for the name first.
        return sizeWhenReported_.at(name);
    }

    bool handlerRanOnOwnerThread() {
        const std::lock_guard lock(mutex_);
        return onOwnerThread_;
    }

private:
    fs::path folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Names> calls_;
    std::map<std::string, std::uintmax_t> sizeWhenReported_;
    bool onOwnerThread_ = true;
    int markers_ = 0;
    OwnerLoop loop_; // last: ended first, before the state its work touches goes
};

class FolderWatcherTest : public ::testing::Test {
protected:
    TemporaryDirectory dir;        // the watched folder
    TemporaryDirectory outside;    // for staging and link targets
    Owner owner{dir.path()};
    // Declared last, so it is destroyed first, while the owner its callbacks point to and the
    // folder it watches still exist. It is not started here: tests put files in place before
    // start() to make them part of the snapshot.
    FolderWatcher watcher{dir.path(), kLatency, owner.handler(), owner.post()};
};

} // namespace

TEST_F(FolderWatcherTest, ReportsOnlyNewArrivalsOnTheOwnersThreadSortedByName) {
    dir.write("old.jpg", "there before");
    dir.write("old-folder/old.png", "there before");
    fs::create_directories(outside / "target");
    outside.write("target/beyond.jpg", "not in the folder");
    outside.write("batch/c.jpg", "c");
    outside.write("batch/A.jpg", "A");
    outside.write("batch/b.jpg", "b");
    outside.write("batch/sub/d.jpg", "d");
    outside.write("batch/.hidden.jpg", "hidden");
    fs::create_directory_symlink(outside / "target", outside / "batch/link");
    fs::create_directory_symlink(dir.path(), outside / "batch/loop");

    watcher.start();
    ASSERT_TRUE(watcher.isRunning());
    fs::rename(outside / "batch", dir / "batch"); // one event for the whole folder
    ASSERT_TRUE(owner.waitFor("batch"));
    owner.settle();

    // The folder and everything visible inside it, in one report, by name;
    // links to folders are reported but never entered.
    const auto calls = owner.calls();
    ASSERT_GE(calls.size(), 1u);
    // The order goes by the last part of each path in plain character order, not by the whole
    // path: "batch" stands between "b.jpg" and "c.jpg", and "batch/sub/d.jpg" comes before
    // "batch/link". "old.jpg" and "old-folder" are missing because they were there before start().
    EXPECT_EQ(calls[0], (Names{"batch/A.jpg", "batch/b.jpg", "batch", "batch/c.jpg", "batch/sub/d.jpg", "batch/link",
                               "batch/loop", "batch/sub"}));
    EXPECT_EQ(owner.reported().size(), 8u);
    EXPECT_TRUE(owner.handlerRanOnOwnerThread());
}

TEST_F(FolderWatcherTest, AFileWrittenInChunksIsReportedOnceWhenComplete) {
    watcher.start();
    constexpr int chunks = 16;
    const std::string chunk(4096, 'x');
    {
        // 16 x 30 ms: longer than the latency in all, each pause well within it.
        std::ofstream out(dir / "episode.wav", std::ios::binary);
        for (int i = 0; i < chunks; ++i) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            // Hands each chunk to the system at once. Otherwise the stream could hold chunks back,
            // and the file would not grow steadily over the 480 ms.
            out.flush();
            std::this_thread::sleep_for(30ms);
        }
    }
    ASSERT_TRUE(owner.waitFor("episode.wav"));
    // The size was read when the report ran. A report made during a pause would have recorded less
    // than the full 16 x 4096 = 65536 bytes.
    EXPECT_EQ(owner.sizeWhenReported("episode.wav"), static_cast<std::uintmax_t>(chunks) * chunk.size());

    // Later writes to a reported file, and deleting and adding it again, never
    // report it again.
    {
        std::ofstream out(dir / "episode.wav", std::ios::binary | std::ios::app);
        out << "tag";
    }
    fs::remove(dir / "episode.wav");
    dir.write("episode.wav", "again");
    owner.settle();
    EXPECT_EQ(owner.reported(), (Names{"episode.wav"}));
}

TEST_F(FolderWatcherTest, HiddenFilesAndPartialDownloadsAreNeverReported) {
    watcher.start();
    for (const char* name : {".DS_Store", ".hidden.jpg", ".cache/inside.jpg", "movie.mp4.part", "photo.jpg.crdownload",
                             "render.tmp", "keep.jpg", "Upper.TMP"})
        dir.write(name, "data");
    owner.settle();
    // "Upper.TMP" was written last but comes first, since capitals sort before small letters in
    // plain character order.
    EXPECT_EQ(owner.reported(), (Names{"Upper.TMP", "keep.jpg"})); // the suffixes are case-sensitive

    // Once the download has its final name it is reported, once.
    fs::rename(dir / "movie.mp4.part", dir / "movie.mp4");
    ASSERT_TRUE(owner.waitFor("movie.mp4"));
    owner.settle();
    EXPECT_EQ(owner.reported(), (Names{"Upper.TMP", "keep.jpg", "movie.mp4"}));
}

TEST_F(FolderWatcherTest, FilesLaterWrittenIntoANewSubfolderAreReported) {
    // This folder is part of the snapshot, so "known" itself is never reported, while a file
    // written into it later is.
    fs::create_directories(dir / "known");
    watcher.start();
    dir.write("shoot/first.jpg", "1");
    ASSERT_TRUE(owner.waitFor("shoot/first.jpg"));
    // Nothing changes in the watched folder itself from here on: only the
    // subfolders' own events can lead to these.
    dir.write("shoot/second.jpg", "2");
    dir.write("shoot/deeper/third.jpg", "3");
    dir.write("known/fourth.jpg", "4");
    ASSERT_TRUE(owner.waitFor("shoot/second.jpg"));
    ASSERT_TRUE(owner.waitFor("shoot/deeper/third.jpg"));
    ASSERT_TRUE(owner.waitFor("known/fourth.jpg"));
    owner.settle();
    Names all = owner.reported();
    // How the arrivals are split into reports depends on timing, so the names are sorted before
    // the comparison.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (Names{"known/fourth.jpg", "shoot", "shoot/deeper", "shoot/deeper/third.jpg", "shoot/first.jpg",
                          "shoot/second.jpg"}))
        << "each once";
}

TEST(FolderWatcherGoneTest, DeletingOrMovingTheWatchedFolderIsToldOnceOnTheOwnersThread) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "moved away" : "deleted");
        TemporaryDirectory dir;
        const fs::path folder = dir / "drop";
        fs::create_directories(folder / "sub");
        OwnerLoop owner;
        std::mutex mutex;
        std::condition_variable changed;
        int gone = 0;
        bool onOwnerThread = true;
        FolderWatcher watcher(
            folder, kLatency, [](const std::vector<fs::path>&) {},
            [&](std::function<void()> work) { owner.post(std::move(work)); },
            [&] {
                const std::lock_guard lock(mutex);
                ++gone;
                onOwnerThread = onOwnerThread && owner.isCurrent();
                changed.notify_all();
            });
        watcher.start();
        if (move) fs::rename(folder, dir / "elsewhere");
        else fs::remove_all(folder);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return gone > 0; }));
        // The callback takes this same mutex. With the lock still held, flush() could wait for a
        // callback that is itself waiting for the lock. Stopping and then flushing lets notices
        // already posted run, so a second one would be counted before the check below.
        lock.unlock();
        watcher.stop();
        owner.flush();
        lock.lock();
        EXPECT_EQ(gone, 1);
        EXPECT_TRUE(onOwnerThread);
    }
}

TEST_F(FolderWatcherTest, StopsAndStartsAgainWithAFreshSnapshot) {
    watcher.start();
    watcher.start(); // no effect
    EXPECT_TRUE(watcher.isRunning());
    dir.write("first.jpg", "1");
    ASSERT_TRUE(owner.waitFor("first.jpg"));

    watcher.stop();
    watcher.stop(); // no effect
    EXPECT_FALSE(watcher.isRunning());
    // Written between stop() and start(), so the new snapshot already contains it and it counts as
    // old.
    dir.write("while-stopped.jpg", "absorbed by the next snapshot");

    watcher.start();
    EXPECT_TRUE(watcher.isRunning());
    dir.write("second.jpg", "2");
    ASSERT_TRUE(owner.waitFor("second.jpg"));
    owner.settle();
    EXPECT_EQ(owner.reported(), (Names{"first.jpg", "second.jpg"}));
}

TEST(FolderWatcherFailureTest, AFolderThatCannotBeOpenedFailsToStart) {
    TemporaryDirectory dir;
    dir.write("plain-file.jpg", "not a folder");
    const fs::path cases[] = {dir / "missing", dir / "plain-file.jpg"};
    for (const auto& folder : cases) {
        SCOPED_TRACE(folder.string());
        bool called = false;
        std::vector<std::string> logged;
        FolderWatcher watcher(
            folder, 10ms, [&](const std::vector<fs::path>&) { called = true; },
            [](std::function<void()> work) { work(); }, {}, [&](const std::string& line) { logged.push_back(line); });
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(watcher.start(), FolderWatcherError);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the line goes to the log, not to a stream";
        EXPECT_EQ(logged, std::vector<std::string>{
                              fmt::format("FolderWatcher: Failed to open directory descriptor for {}", folder.string())});
        EXPECT_FALSE(watcher.isRunning());
        // Stopping after a failed start has to be harmless, as an owner may do it without knowing
        // how start() ended.
        watcher.stop();
        EXPECT_FALSE(called);
    }
}

TEST(FolderWatcherLifetimeTest, AReportRunningOnTheWatcherThreadMayStopTheWatcher) {
    TemporaryDirectory dir;
    std::mutex mutex;
    std::condition_variable done;
    bool stopped = false;
    std::unique_ptr<FolderWatcher> watcher;
    // The owner runs reports at once, on the watcher's own thread.
    watcher = std::make_unique<FolderWatcher>(
        dir.path(), 20ms,
        [&](const std::vector<fs::path>&) {
            // The post function runs the handler directly, so this call comes from the watcher's
            // own thread. A thread cannot join itself, so a stop() that waited for it here would
            // never finish properly, and `stopped` would not be set.
            watcher->stop();
            const std::lock_guard lock(mutex);
            stopped = true;
            done.notify_all();
        },
        [](std::function<void()> work) { work(); });
    watcher->start();
    dir.write("arrival.jpg", "x");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, kPatience, [&] { return stopped; }));
    EXPECT_FALSE(watcher->isRunning());
}

TEST(FolderWatcherLifetimeTest, AReportPostedBeforeTheWatcherWentIsDropped) {
    TemporaryDirectory dir;
    std::mutex mutex;
    std::condition_variable changed;
    bool posted = false;
    bool released = false;
    int calls = 0;
    OwnerLoop owner;
    const auto release = [&] {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };
    // Lets the owner go on however the test ends.
    const std::unique_ptr<void, std::function<void(void*)>> releaseAtEnd(&owner, [&](void*) { release(); });

    // Keep the owner busy so that the report waits in its queue.
    owner.post([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
    });
    auto watcher = std::make_unique<FolderWatcher>(
        dir.path(), 20ms, [&](const std::vector<fs::path>&) { ++calls; },
        [&](std::function<void()> work) {
            // Queued before the flag is set, so whoever sees `posted` knows that the report is
            // already waiting in the owner's queue.
            owner.post(std::move(work));
            const std::lock_guard lock(mutex);
            posted = true;
            changed.notify_all();
        });
    watcher->start();
    dir.write("arrival.jpg", "x");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return posted; }));
    }
    // The order is the point of the test: the watcher goes while its report is still queued, then
    // the owner is released, and flush() returns after the report has had its turn. Reading
    // `calls` without a lock is fine after that.
    watcher.reset();
    release();
    owner.flush();
    EXPECT_EQ(calls, 0);
}
