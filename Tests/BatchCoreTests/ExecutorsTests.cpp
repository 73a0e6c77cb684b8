#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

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

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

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

// A worker that runs out of work must go to sleep at once, not poll for the
// next item: the program may sit idle for days. The test reads the worker's
// processor clock from outside, right after its item and 1 ms later, with
// no work submitted in between.
TEST(WorkerPoolTest, AWorkerOutOfWorkSleepsAtOnce) {
    constexpr int kRounds = 200;
    WorkerPool pool;
    std::vector<double> idle;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<bool> done{false};
        clockid_t workerClock{};
        pool.submit([&] {
            pthread_getcpuclockid(pthread_self(), &workerClock);
            done.store(true, std::memory_order_release);
        });
        while (!done.load(std::memory_order_acquire)) {
        }
        const double start = cpuSeconds(workerClock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        idle.push_back(cpuSeconds(workerClock) - start);
    }
    pool.stop();
    // The median, so a worker descheduled in the middle of a round cannot sway it.
    std::nth_element(idle.begin(), idle.begin() + kRounds / 2, idle.end());
    const double median = idle[kRounds / 2];
    EXPECT_LT(median, 20e-6) << "an idle worker used " << median * 1e6 << " us of processor time in 1 ms";
}

// Work from several posters runs one piece at a time, each poster's in its
// order, all on the serial thread's own thread and never on a poster's.
TEST(SerialThreadTest, RunsWorkOneAtATimeInPostingOrderOnItsOwnThread) {
    constexpr int kPosters = 4;
    constexpr int kEach = 500;
    SerialThread serial;
    std::mutex mutex;
    std::vector<std::vector<int>> seen(kPosters);
    std::set<std::thread::id> workThreads;
    std::set<std::thread::id> posterThreads;
    std::atomic<int> running{0};
    std::atomic<int> overlapping{0};
    std::atomic<int> notCurrent{0};
    Countdown finished;
    {
        std::vector<std::jthread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&, p] {
                {
                    const std::lock_guard lock(mutex);
                    posterThreads.insert(std::this_thread::get_id());
                }
                for (int i = 0; i < kEach; ++i) {
                    EXPECT_TRUE(serial.post([&, p, i] {
                        if (running.fetch_add(1) != 0) ++overlapping;
                        if (!serial.isCurrent()) ++notCurrent;
                        {
                            const std::lock_guard lock(mutex);
                            seen[static_cast<std::size_t>(p)].push_back(i);
                            workThreads.insert(std::this_thread::get_id());
                        }
                        running.fetch_sub(1);
                        finished.done();
                    }));
                }
            });
        }
    }
    finished.waitFor(kPosters * kEach);
    serial.stop();
    EXPECT_FALSE(serial.isCurrent());
    EXPECT_EQ(overlapping.load(), 0);
    EXPECT_EQ(notCurrent.load(), 0);
    ASSERT_EQ(workThreads.size(), 1u);
    EXPECT_FALSE(posterThreads.contains(*workThreads.begin()));
    EXPECT_NE(*workThreads.begin(), std::this_thread::get_id());
    for (const auto& order : seen) {
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kEach));
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
}

// A poster may hold a lock that the work waits for: post returns at once,
// stop() runs what was posted before it, and later work is dropped.
TEST(SerialThreadTest, PostNeverWaitsAndStopRunsWhatWasPostedBeforeIt) {
    SerialThread serial;
    std::mutex held;
    std::vector<int> ran;
    {
        const std::lock_guard hold(held);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(serial.post([&, i] {
                const std::lock_guard wait(held);
                ran.push_back(i);
            }));
    }
    serial.stop();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(serial.post([&] { ran.push_back(3); }));
    EXPECT_EQ(ran.size(), 3u);
}

// Work that throws ends only itself, whatever it throws: the thread goes on
// with the next work and the process goes on (an exception leaving a
// thread's top function would end it).
TEST(ExecutorFailureTest, WorkThatThrowsEndsOnlyItselfAndTheNextWorkRuns) {
    const std::vector<std::function<void()>> throwers = {
        [] { throw std::bad_alloc(); },
        [] { throw std::runtime_error("broken"); },
        [] { throw 7; },
    };
    SerialThread serial;
    WorkerPool pool;
    Countdown serialRan;
    Countdown poolRan;
    for (const auto& thrower : throwers) {
        EXPECT_TRUE(serial.post(thrower));
        EXPECT_TRUE(serial.post([&] { serialRan.done(); }));
        pool.submit(thrower);
        pool.submit([&] { poolRan.done(); });
    }
    serialRan.waitFor(static_cast<int>(throwers.size()));
    poolRan.waitFor(static_cast<int>(throwers.size()));
    serial.stop();
    pool.stop();
}

// Work made ready ahead of time is posted whole, in the order it was added,
// after what was posted before it; once stopped, it is dropped.
TEST(ExecutorFailureTest, PreparedWorkRunsInOrderAfterEarlierPostsAndIsDroppedOnceStopped) {
    SerialThread serial;
    std::vector<int> ran; // touched only on the serial thread, then after stop()
    serial.start();
    PreparedWork prepared;
    for (int i = 1; i <= 3; ++i) prepared.add([&, i] { ran.push_back(i); });
    EXPECT_TRUE(serial.post([&] { ran.push_back(0); }));
    EXPECT_TRUE(serial.post(std::move(prepared)));
    serial.stop();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));

    PreparedWork late;
    late.add([&] { ran.push_back(4); });
    EXPECT_FALSE(serial.post(std::move(late)));
    EXPECT_EQ(ran.size(), 4u);
}
