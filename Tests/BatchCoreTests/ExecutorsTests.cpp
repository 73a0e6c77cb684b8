#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "BatchCore/Engine/Executors.h"

using namespace tessary;

namespace {

// Lets `count` tasks meet; each waits at most `patience` for the others.
class Rendezvous {
public:
    explicit Rendezvous(int count) : count_(count) {}

    // False when the others did not all arrive in time.
    bool arriveAndWait(std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, patience, [&] { return arrived_ >= count_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_;
    int arrived_ = 0;
};

// Counts finished tasks so the test can wait for them without sleeping.
class Countdown {
public:
    void done() {
        const std::lock_guard lock(mutex_);
        ++finished_;
        changed_.notify_all();
    }
    void waitFor(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int finished_ = 0;
};

void busyWait(std::chrono::microseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

} // namespace

// Work submitted together must run together: a thread that has just finished
// (and is briefly looking for more) may take one piece, but the others must
// wake sleeping threads rather than queue behind it.
TEST(WorkerPoolTest, WorkSubmittedTogetherRunsTogetherRightAfterAThreadFinished) {
    constexpr int kWidth = 3;
    WorkerPool pool;
    bool allMet = true;
    for (int round = 0; round < 200 && allMet; ++round) {
        // Long enough idle for the threads of the last round to fall asleep.
        busyWait(std::chrono::microseconds(300));
        std::atomic<bool> quickDone{false};
        pool.submit([&] { quickDone.store(true, std::memory_order_release); });
        while (!quickDone.load(std::memory_order_acquire)) {
        }
        busyWait(std::chrono::microseconds(3)); // its thread leaves the task and looks for more

        Rendezvous meeting(kWidth);
        Countdown finished;
        std::atomic<int> missed{0};
        for (int i = 0; i < kWidth; ++i) {
            pool.submit([&] {
                if (!meeting.arriveAndWait(std::chrono::milliseconds(2000))) ++missed;
                finished.done();
            });
        }
        finished.waitFor(kWidth);
        if (missed.load() != 0) {
            allMet = false;
            ADD_FAILURE() << "round " << round << ": " << missed.load() << " of " << kWidth
                          << " tasks waited for work queued behind them";
        }
    }
    pool.stop();
}
