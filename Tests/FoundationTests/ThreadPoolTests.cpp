/*
 * Checks that a thread pool runs the work it is given exactly once, on no more threads than
 * allowed, and hands failures back to the caller. It does so for loops over numbered pieces, for
 * groups of queued tasks and for reservations of places. Work marks its start and end in a
 * ThreadRecord or counts itself in an atomic, and the totals are read once the loop or group has
 * ended. Most thread counts are upper bounds, because a helper may wake too late to get a piece.
 * Scenarios that could deadlock run under finishesWithin.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sched.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "Foundation/Support/System.h"
#include "Foundation/Support/ThreadPool.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/LimitedChild.h"
#include "TestSupport/ThreadRecord.h"

using namespace tessary;
using namespace std::chrono_literals;

namespace {

using tessary::testing::ThreadRecord;

// Runs `work` on a thread of its own and says whether it ended in time, so a
// deadlock fails the test instead of hanging the suite.
template <class Work> bool finishesWithin(std::chrono::seconds limit, Work work) {
    // Shared between this call and the detached thread, since after a timeout the thread may still
    // be running and set the promise when this call has long returned.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([done, work] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// Counts processor time of the whole process, helpers included. A sleeping thread adds nothing, a
// spinning one adds its full running time.
double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One loop call: `threads` is the most it may use, the calling thread included, on a pool that
// owns `helpers` threads besides the caller.
struct PiecesCase {
    const char* name;
    int helpers;
    int pieces;
    int threads;
};

class ThreadPoolPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(ThreadPoolPieces, RunsEveryPieceOnceOnAtMostTheThreadsAsked) {
    const PiecesCase c = GetParam();
    ThreadPool pool(c.helpers);
    // A negative count is raised to 0 first, as converting -2 to size_t would ask for a huge
    // vector. The size is fixed here because atomics cannot be moved by a growing vector.
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(std::max(c.pieces, 0)));
    ThreadRecord record;
    pool.forEachPiece(c.pieces, c.threads, [&](int piece) {
        record.enter();
        // The pause keeps the piece open long enough for helpers to join, so that one thread too
        // many would show in the record.
        std::this_thread::sleep_for(100us);
        ++runs[static_cast<std::size_t>(piece)];
        record.leave();
    });
    for (std::size_t piece = 0; piece < runs.size(); ++piece) EXPECT_EQ(runs[piece].load(), 1) << "piece " << piece;
    // The smallest of the three limits, but at least the caller itself. Seven helpers, 3 pieces
    // and 16 threads give min(16, 8, 3) = 3; zero threads asked gives 0, raised to 1.
    const int allowed = std::max(1, std::min({c.threads, c.helpers + 1, c.pieces}));
    EXPECT_LE(record.threads(), static_cast<std::size_t>(allowed));
    EXPECT_LE(record.mostAtOnce(), allowed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadPoolPieces,
                         ::testing::Values(PiecesCase{"NoPieces", 3, 0, 4}, PiecesCase{"NegativePieces", 3, -2, 4},
                                           PiecesCase{"OneThreadAsked", 3, 40, 1}, PiecesCase{"ZeroThreadsAsked", 3, 40, 0},
                                           PiecesCase{"NoHelpers", 0, 40, 8}, PiecesCase{"MoreThreadsThanPieces", 7, 3, 16},
                                           PiecesCase{"FewerThreadsThanHelpers", 7, 200, 3},
                                           PiecesCase{"MoreThreadsThanThePool", 2, 200, 16}),
                         tessary::testing::CaseName());

// The outer loop can occupy the caller and both helpers, so an inner loop may find nobody free. It
// must then run its pieces on the thread that called it; waiting for a helper would block all
// three for good.
TEST(ThreadPoolTest, ALoopInsideAPieceRunsWhenEveryHelperIsTaken) {
    ThreadPool pool(2);
    std::atomic<long> sum{0};
    ThreadRecord record;
    const bool finished = finishesWithin(60s, [&] {
        pool.forEachPiece(6, 3, [&](int outer) {
            pool.forEachPiece(20, 3, [&](int middle) {
                pool.forEachPiece(5, 3, [&](int inner) {
                    record.enter();
                    // Gives each combination its own number from 0 to 599, for example 2, 3, 4
                    // gives 200 + 15 + 4 = 219, so a lost or repeated piece shifts the sum.
                    sum += outer * 100 + middle * 5 + inner;
                    record.leave();
                });
            });
        });
    });
    ASSERT_TRUE(finished) << "nested loops did not finish";
    long expected = 0;
    for (int outer = 0; outer < 6; ++outer)
        for (int middle = 0; middle < 20; ++middle)
            for (int inner = 0; inner < 5; ++inner) expected += outer * 100 + middle * 5 + inner;
    EXPECT_EQ(sum.load(), expected);
    // The caller's thread (the detached runner) and two helpers.
    EXPECT_LE(record.threads(), 3u);
    EXPECT_LE(record.mostAtOnce(), 3);
}

TEST(ThreadPoolTest, LoopsRunFromManyThreadsAtOnceStayWithinOneBudget) {
    ThreadPool pool(3);
    ThreadRecord record;
    const bool finished = finishesWithin(60s, [&] {
        // The vector joins both threads when the lambda ends, so finishing in time means that both
        // loops returned.
        std::vector<std::jthread> callers;
        for (int c = 0; c < 2; ++c)
            callers.emplace_back([&] {
                // Asks for far more threads than the pool has, so only the pool's own budget can
                // hold the number down.
                pool.forEachPiece(100, 64, [&](int) {
                    record.enter();
                    std::this_thread::sleep_for(500us);
                    record.leave();
                });
            });
    });
    ASSERT_TRUE(finished);
    // Two callers and three helpers, never a set of helpers for each caller.
    EXPECT_LE(record.mostAtOnce(), 2 + 3);
}

TEST(ThreadPoolTest, ThePieceFailureReachesTheCallerAndStopsTheHandOut) {
    ThreadPool pool(3);
    std::atomic<int> started{0};
    try {
        // Pieces already running when piece 3 throws may still end, so the number started is not
        // exact; it only has to stay below 10000.
        pool.forEachPiece(10000, 4, [&](int piece) {
            ++started;
            if (piece == 3) throw std::runtime_error("band 3: out of memory");
            std::this_thread::sleep_for(20us);
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "band 3: out of memory");
    }
    EXPECT_LT(started.load(), 10000);

    // The pool is still whole afterwards.
    std::atomic<int> runs{0};
    // A helper lost to the exception, or a failure left over from the first loop, would show up in
    // this second one.
    pool.forEachPiece(64, 4, [&](int) { ++runs; });
    EXPECT_EQ(runs.load(), 64);
}

TEST(ThreadPoolTest, AFailureOnAHelperThreadReachesTheCaller) {
    ThreadPool pool(1);
    const pid_t caller = gettid();
    std::atomic<bool> helperFailed{false};
    try {
        // With one helper and two threads asked, a piece runs either on the caller or on that
        // helper. Without the wait below, the caller could finish all 1000 pieces before the
        // helper woke, and nothing would throw.
        pool.forEachPiece(1000, 2, [&](int) {
            if (gettid() != caller) {
                // Set before the throw, which leaves the piece. It releases the caller's waiting
                // piece, and pieces the caller takes later return at once.
                helperFailed = true;
                throw std::length_error("helper's band");
            }
            // Keep the caller busy until the helper has thrown.
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!helperFailed && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100us);
        });
        FAIL() << "no exception";
    } catch (const std::length_error& error) {
        // Catching std::length_error itself shows that the exception crossed threads with its
        // type, not merely as some failure.
        EXPECT_STREQ(error.what(), "helper's band");
    }
    EXPECT_TRUE(helperFailed.load());
}

// Where no thread can be started (here: no memory left for a stack), the
// pool is made with fewer helpers, down to none, and its caller does the work.
TEST(ThreadPoolTest, APoolThatCannotStartItsHelpersRunsTheWorkOnItsCaller) {
    const std::string told = tessary::testing::refusalInLimitedChild<std::system_error>(
        [] {
            // Must come before the pool and stay in scope to the end of the lambda, so that the
            // memory is still held while the pool tries to start its helpers.
            const auto taken = tessary::testing::takeFreeMemory(std::size_t{1} << 20);
            ThreadPool pool(4);
            std::atomic<int> done{0};
            pool.forEachPiece(16, 4, [&](int) { ++done; });
            if (done != 16) throw std::runtime_error("pieces left undone");
        },
        std::size_t{1} << 20, 30, "ran");
    EXPECT_EQ(told, "ran");
}

TEST(ThreadPoolTest, ManyCallsCreateNoThreads) {
    ThreadPool pool(3);
    ThreadRecord record;
    // The record spans all 300 calls. Threads started per call would push the count far past the
    // three helpers and the caller.
    for (int call = 0; call < 300; ++call)
        pool.forEachPiece(8, 4, [&](int) {
            record.enter();
            record.leave();
        });
    EXPECT_LE(record.threads(), 4u);
}

TEST(ThreadPoolTest, IdleHelpersSleep) {
    // At least two helpers, even on a single processor, so there is somebody to be caught
    // spinning.
    ThreadPool pool(std::max(2, activeProcessorCount() - 1));
    std::atomic<int> runs{0};
    pool.forEachPiece(64, 64, [&](int) { ++runs; });
    // Read after the loop has returned, so its work is not counted. One helper spinning through
    // the sleep would already exceed the 0.1 s allowed.
    const double before = processSeconds();
    std::this_thread::sleep_for(300ms);
    // Spinning helpers would burn about 0.3 s of processor time each.
    EXPECT_LT(processSeconds() - before, 0.1);
}

TEST(ThreadPoolTest, TheSharedPoolHasOneThreadPerAllowedProcessor) {
    EXPECT_EQ(ThreadPool::shared().threads(), activeProcessorCount());
}

TEST(ThreadPoolTest, TheProcessorCountFollowsTheAffinityMask) {
    if (activeProcessorCount() < 2) GTEST_SKIP() << "needs two processors";
    int narrowed = 0;
    // On Linux the mask set with pid 0 belongs to the calling thread alone. Narrowing it on a
    // short-lived thread leaves the test runner, and the tests after this one, with the full mask.
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // A failed ASSERT leaves only this lambda. `narrowed` then stays 0 and the expectation
        // after the join fails as well.
        ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        // Looks for the first processor in the current mask, since processor 0 need not be
        // allowed.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) {
                CPU_SET(cpu, &one);
                break;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        narrowed = activeProcessorCount();
    }).join();
    EXPECT_EQ(narrowed, 1);
}

// The shared pool is sized once, from the mask the process starts with; a
// re-executed child process narrows its mask before the first use.
TEST(ThreadPoolDeathTest, TheSharedPoolIsSizedByTheAffinityMask) {
    // With only two processors, a pool that ignored the mask would also have two threads, and the
    // test could not tell the difference.
    if (activeProcessorCount() < 3) GTEST_SKIP() << "needs three processors";
    // A plainly forked child would inherit a shared pool that an earlier test had already sized;
    // the re-executed one builds its own after narrowing the mask.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cpu_set_t set;
            CPU_ZERO(&set);
            sched_getaffinity(0, sizeof(set), &set);
            cpu_set_t two;
            CPU_ZERO(&two);
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
                if (CPU_ISSET(cpu, &set)) {
                    CPU_SET(cpu, &two);
                    ++taken;
                }
            sched_setaffinity(0, sizeof(two), &two);
            std::exit(ThreadPool::shared().threads());
        },
        ::testing::ExitedWithCode(2), "");
}

} // namespace

namespace {

TEST(ThreadPoolGroupTest, RunsEveryTaskOnceOnTheCallerAndAtMostTheHelpersAsked) {
    ThreadPool pool(5);
    std::vector<std::atomic<int>> runs(300);
    ThreadRecord record;
    {
        // Asks for two of the pool's five helpers, so the bound of three checked below comes from
        // the group and not from the pool. The last argument limits the tasks waiting.
        ThreadPool::Group group(pool, 2, 8);
        for (std::size_t task = 0; task < runs.size(); ++task)
            group.run([&, task] {
                record.enter();
                std::this_thread::sleep_for(50us);
                ++runs[task];
                record.leave();
            });
        // Needed before the counts are read: a group left without waiting drops the tasks still
        // queued.
        group.wait();
    }
    for (std::size_t task = 0; task < runs.size(); ++task) EXPECT_EQ(runs[task].load(), 1) << "task " << task;
    EXPECT_LE(record.mostAtOnce(), 3); // two helpers and the caller
}

TEST(ThreadPoolGroupTest, TheCallerRunsTheOldestTaskWhenTheBacklogIsFull) {
    // Without helpers, tasks run only on this thread, inside run() or wait(). The order is
    // therefore exact and the vector needs no lock.
    ThreadPool pool(0);
    std::vector<int> order;
    ThreadPool::Group group(pool, 4, 2);
    // Tasks 0 and 1 fill the backlog of two. Adding 2 runs 0, adding 3 runs 1 and adding 4 runs 2,
    // which leaves 3 and 4 for wait().
    for (int task = 0; task < 5; ++task) group.run([&, task] { order.push_back(task); });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    group.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ThreadPoolGroupTest, AFailingTaskReachesTheCallerAndDropsTheWaitingOnes) {
    ThreadPool pool(0);
    std::vector<int> ran;
    ThreadPool::Group group(pool, 0, 3);
    group.run([&] { ran.push_back(0); });
    group.run([&]() -> void { throw std::runtime_error("utterance 1: model damaged"); });
    group.run([&] { ran.push_back(2); });
    group.run([&] { ran.push_back(3); }); // the backlog is full: task 0 runs
    EXPECT_THROW(group.run([&] { ran.push_back(4); }), std::runtime_error); // task 1 runs and fails
    try {
        // The failure already thrown out of run() is kept and thrown again here, while tasks 2 and
        // 3, still waiting at that moment, never run.
        group.wait();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "utterance 1: model damaged");
    }
    EXPECT_EQ(ran, std::vector<int>{0});
}

TEST(ThreadPoolGroupTest, ABandLoopInsideATaskRunsWhenEveryHelperIsTaken) {
    ThreadPool pool(2);
    std::atomic<long> sum{0};
    const bool finished = finishesWithin(60s, [&] {
        ThreadPool::Group group(pool, 2, 4);
        // Each task opens a loop on the pool that is running it, so the loop must manage without
        // free helpers. The pieces are numbered 0 to 359 across the 12 tasks, and their sum is
        // 64620.
        for (int task = 0; task < 12; ++task)
            group.run([&, task] { pool.forEachPiece(30, 3, [&](int piece) { sum += task * 30 + piece; }); });
        group.wait();
    });
    ASSERT_TRUE(finished) << "the group did not finish";
    EXPECT_EQ(sum.load(), 359L * 360 / 2);
}

TEST(ThreadPoolGroupTest, LeavingWithoutWaitingDropsTheWaitingTasksAndWaitsForTheRunningOnes) {
    ThreadPool pool(1);
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> ran{0};
    {
        // A backlog of 100 is never filled by ten tasks, so run() has no reason to execute one on
        // this thread.
        ThreadPool::Group group(pool, 1, 100);
        group.run([&] {
            started = true;
            std::this_thread::sleep_for(50ms);
            finished = true;
        });
        // The first task must be on the helper before more are queued; if it were still waiting,
        // leaving the block would drop it too.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!started && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100us);
        ASSERT_TRUE(started.load());
        for (int task = 0; task < 10; ++task) group.run([&] { ++ran; });
    }
    // True only if the group's destructor waited out the 50 ms sleep. Running tasks use the test's
    // locals by reference, so leaving earlier would pull these away under them.
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(ran.load(), 0);
}

} // namespace

namespace {

TEST(ThreadPoolReservationTest, TakesOnlyTheFreePlacesAndKeepsHelpersOutWhileHeld) {
    ThreadPool pool(3);
    {
        // threads() tells what was granted, not what was asked: 16 asked, 4 given, the three
        // helpers and the caller. With no place left, the next request still counts 1, its own
        // caller.
        const ThreadPool::Reservation all(pool, 16);
        EXPECT_EQ(all.threads(), 4);
        const ThreadPool::Reservation none(pool, 4);
        EXPECT_EQ(none.threads(), 1);

        // Another caller's loop runs on that caller alone meanwhile.
        ThreadRecord record;
        std::jthread([&] {
            pool.forEachPiece(64, 4, [&](int) {
                record.enter();
                std::this_thread::sleep_for(50us);
                record.leave();
            });
        }).join();
        EXPECT_EQ(record.threads(), 1u);
    }
    // The block's end gave all four places back. Two go to this reservation, so the request for 16
    // below gets the remaining two.
    const ThreadPool::Reservation two(pool, 2);
    EXPECT_EQ(two.threads(), 2);
    const ThreadPool::Reservation rest(pool, 16);
    EXPECT_EQ(rest.threads(), 2);
}

} // namespace
