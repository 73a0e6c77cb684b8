/*
 * Checks that band loops stay within one shared budget of threads, whether they are repeated,
 * nested or started from several threads at once, and that an exception in a band comes back to
 * the caller. Pieces report to a shared record on entry and exit, and the limits are read from it
 * once the loops have returned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "TestSupport/ThreadRecord.h"

using namespace tessary;
using namespace std::chrono_literals;

namespace {

using tessary::testing::ThreadRecord;

TEST(ParallelBandsTest, RepeatedBandLoopsReuseTheSameThreads) {
    const int processors = activeProcessorCount();
    ThreadRecord record;
    for (int call = 0; call < 200; ++call)
        forEachPiece(2 * processors, processors, [&](int) {
            record.enter();
            std::this_thread::sleep_for(20us);
            record.leave();
        });
    // The bound covers all 200 calls together, so starting new threads for each call would soon
    // exceed it.
    EXPECT_LE(record.threads(), static_cast<std::size_t>(processors));
}

TEST(ParallelBandsTest, ABandLoopInsideABandRunsOnTheSameBudget) {
    const int processors = activeProcessorCount();
    ThreadRecord record;
    std::atomic<long> sum{0};
    forEachPiece(processors, processors, [&](int outer) {
        forEachPiece(64, processors, [&](int inner) {
            record.enter();
            std::this_thread::sleep_for(50us);
            // Each pair gives its own number from 0 to pieces - 1, so the sum shows skipped or
            // repeated work. With 8 processors, 512 pieces add up to 512 * 511 / 2 = 130816.
            sum += outer * 64 + inner;
            record.leave();
        });
    });
    const long pieces = static_cast<long>(processors) * 64;
    EXPECT_EQ(sum.load(), pieces * (pieces - 1) / 2);
    EXPECT_LE(record.mostAtOnce(), processors);
    EXPECT_LE(record.threads(), static_cast<std::size_t>(processors));
}

TEST(ParallelBandsTest, BandLoopsOfConcurrentItemsShareTheProcessors) {
    const int processors = activeProcessorCount();
    ThreadRecord record;
    {
        // The inner scope matters: each jthread joins when the vector is destroyed, so the record
        // is complete before it is read.
        std::vector<std::jthread> items;
        for (int item = 0; item < 3; ++item)
            items.emplace_back([&] {
                forEachPiece(8 * processors, processors, [&](int) {
                    record.enter();
                    std::this_thread::sleep_for(300us);
                    record.leave();
                });
            });
    }
    // The items' own threads and the pool's helpers, not a full set of
    // threads for each item.
    EXPECT_LE(record.mostAtOnce(), 3 + processors - 1);
}

TEST(ParallelBandsTest, AFailingBandReachesTheCaller) {
    std::atomic<int> finished{0};
    EXPECT_THROW(forEachPiece(256, activeProcessorCount(),
                              [&](int band) {
                                  // Band 17 throws before it counts, so at most 255 bands can
                                  // finish. How many of the others still run is left open.
                                  if (band == 17) throw std::range_error("band 17");
                                  ++finished;
                              }),
                 std::range_error);
    EXPECT_LT(finished.load(), 256);
}

} // namespace
