#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "BatchCore/Engine/Executors.h"
#include "TestSupport/ThreadRecord.h"

using namespace tessary;
using tessary::testing::ThreadRecord;

namespace {

// Threads of this process now, as the kernel lists them.
int liveThreads() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator entry("/proc/self/task", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        ++count;
    return count;
}

// Items submitted as the queue submits them: a window of them at first, then
// each item, as its last step, submits the next one while its own thread is
// still running it.
class WindowedRun {
public:
    WindowedRun(WorkerPool& pool, int window, int items) : pool_(pool), window_(window), left_(items) {}

    void start() {
        for (int i = 0; i < window_; ++i) next();
    }
    void waitForEnd() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return finished_ == started_ && left_ == 0; });
    }
    ThreadRecord record;

private:
    void next() {
        {
            const std::lock_guard lock(mutex_);
            if (left_ == 0) return;
            --left_;
            ++started_;
        }
        pool_.submit([this] { itemBody(); });
    }
    void itemBody() {
        record.enter();
        // Items of uneven length, so their ends overlap the way real ones do.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50 + (spin_++ % 7) * 40);
        while (std::chrono::steady_clock::now() < until) {
        }
        record.leave();
        const std::lock_guard lock(mutex_);
        ++finished_;
        if (left_ > 0) {
            // As the queue does: the next item goes in under the run's lock.
            --left_;
            ++started_;
            pool_.submit([this] { itemBody(); });
        }
        ended_.notify_all();
    }

    WorkerPool& pool_;
    const int window_;
    std::atomic<int> spin_{0};
    std::mutex mutex_;
    std::condition_variable ended_;
    int left_;
    int started_ = 0;
    int finished_ = 0;
};

} // namespace

// The pool grows to the run's window and no further: an item that submits
// the next one from inside its work takes that one itself, so no thread is
// started for it. Threads are counted as the kernel lists them, since an
// extra thread may sleep without ever running an item.
TEST(WorkerPoolWindowTest, ThreadsStayAtTheWindowWhileItemsSubmitTheirSuccessors) {
    for (const int window : {1, 3, 8}) {
        const int before = liveThreads();
        WorkerPool pool;
        WindowedRun run(pool, window, 3000);
        run.start();
        run.waitForEnd();
        const int started = liveThreads() - before;
        pool.stop();
        EXPECT_LE(started, window) << "window " << window;
        EXPECT_LE(run.record.threads(), static_cast<std::size_t>(window)) << "window " << window;
    }
}
