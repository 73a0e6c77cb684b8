// Scarce memory in the batch layer: the process's memory budget that
// decoders reserve from, and the queue when no more threads can be started.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "Foundation/Support/MemoryBudget.h"
#include "TestSupport/LimitedChild.h"
#include "TestSupport/StandInPreset.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::uint64_t MB = std::uint64_t{1} << 20;

// ---------------------------------------------------------------------------
// The budget

TEST(MemoryBudget, RefusesAtOnceWhatAloneExceedsTheWholeBudget) {
    struct Case {
        std::uint64_t total, asked;
        const char* sentence;
    };
    const Case cases[] = {
        {2150 * MB, 3300 * MB, "bomb.png would need 3.2 GB to decode, more than this computer can give one file (2.1 GB)"},
        {750 * MB, 1024 * MB, "bomb.png would need 1.0 GB to decode, more than this computer can give one file (750 MB)"},
    };
    for (const Case& c : cases) {
        MemoryBudget budget(c.total);
        const auto holding = budget.reserve(c.total / 2, "other.png"); // refused without waiting for it
        try {
            (void)budget.reserve(c.asked, "bomb.png");
            ADD_FAILURE() << "no refusal for " << c.asked;
        } catch (const MemoryBudgetExceeded& refusal) {
            EXPECT_STREQ(refusal.what(), c.sentence);
            EXPECT_EQ(refusal.needed(), c.asked);
            EXPECT_EQ(refusal.budget(), c.total);
        }
        EXPECT_EQ(budget.held(), c.total / 2);
    }
    // The whole budget at once is no refusal.
    MemoryBudget budget(100 * MB);
    EXPECT_EQ(budget.reserve(100 * MB, "all.png").bytes(), 100 * MB);
    EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudget, AReservationWaitsWhileAnotherThreadHoldsWhatItNeeds) {
    MemoryBudget budget(100 * MB);
    auto first = budget.reserve(70 * MB, "a.png");
    std::atomic<bool> admitted{false};
    std::thread second([&] {
        const auto mine = budget.reserve(60 * MB, "b.png");
        admitted = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(admitted) << "admitted beyond the budget while another held it";
    // What fits in what is free does not wait.
    EXPECT_EQ(budget.reserve(30 * MB, "c.png").bytes(), 30 * MB);
    first.reset();
    second.join();
    EXPECT_TRUE(admitted);
    EXPECT_EQ(budget.held(), 0u);
}

// A thread that holds part of the budget never waits for more: it could be
// waiting for itself, or for a thread that waits for it.
TEST(MemoryBudget, AHolderTakesMoreWithoutWaitingAndNobodyWaitsOnThemselves) {
    MemoryBudget budget(100 * MB);
    auto first = budget.reserve(80 * MB, "a.png");
    auto more = budget.reserve(90 * MB, "a.png"); // on the same thread: would never end if it waited
    EXPECT_EQ(budget.held(), 170 * MB);

    // Two threads each holding part and each asking for more both go on.
    MemoryBudget shared(100 * MB);
    std::promise<void> bothHold[2];
    auto run = [&](int self) {
        auto held = shared.reserve(50 * MB, "x.png");
        bothHold[self].set_value();
        bothHold[1 - self].get_future().wait();
        auto extra = shared.reserve(60 * MB, "x.png");
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(shared.held(), 0u);
}

TEST(MemoryBudget, AMovedReservationIsGivenBackOnceWhereItEnds) {
    MemoryBudget budget(100 * MB);
    MemoryBudget::Reservation outer;
    {
        auto inner = budget.reserve(40 * MB, "a.png");
        outer = std::move(inner);
    }
    EXPECT_EQ(budget.held(), 40 * MB);
    // Released on another thread than the one that reserved.
    std::thread([&] { outer.reset(); }).join();
    EXPECT_EQ(budget.held(), 0u);
    // The reserving thread holds nothing any more, so it waits again while
    // another thread holds what it needs.
    std::promise<void> held, letGo;
    std::thread holder([&] {
        auto mine = budget.reserve(90 * MB, "b.png");
        held.set_value();
        letGo.get_future().wait();
    });
    held.get_future().wait();
    auto asked = std::async(std::launch::deferred, [&] { return budget.reserve(20 * MB, "c.png"); });
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        letGo.set_value();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto mine = asked.get();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms) << "admitted beyond the budget while another held it";
    holder.join();
    release.join();
}

TEST(MemoryBudget, TheProcessBudgetFollowsAnAddressSpaceLimit) {
    const std::uint64_t unlimited = MemoryBudget::bytesThisProcessCanUse();
    EXPECT_GE(unlimited, 16 * MB);
    const std::string limited = testing::refusalInLimitedChild<std::runtime_error>(
        [] { throw std::runtime_error(std::to_string(MemoryBudget::bytesThisProcessCanUse())); }, 400 * MB, 10, "none");
    const std::uint64_t underLimit = std::stoull(limited);
    EXPECT_LE(underLimit, 300 * MB); // three quarters of the headroom
    EXPECT_GE(underLimit, 200 * MB);
}

// ---------------------------------------------------------------------------
// The queue when threads cannot be started

struct QuickPreset : testing::StandInPreset<QuickPreset> {
    QuickPreset() : StandInPreset({.id = "quick", .displayName = "Quick"}) {}
    std::vector<std::filesystem::path> process(const BatchItem&, const ProcessingContext&) override {
        std::this_thread::sleep_for(2ms);
        return {};
    }
};

ProcessingJob jobOf(const testing::TemporaryDirectory& dir, int count, int concurrency) {
    std::vector<BatchItem> items;
    for (int i = 0; i < count; ++i) items.emplace_back(dir.write(fmt::format("in/{}.txt", i), "x"));
    BatchConfiguration configuration(dir / "out", true, "{name}", false, 2, false, true, {});
    configuration.maxConcurrentTasks = concurrency;
    return ProcessingJob(UUID::random(), "quick", "Quick", items, configuration);
}

// Once its first worker runs, the address space is cut to a little more
// than the process maps, so no thread stack fits: a run at a window of 4
// goes on with the one worker there is, and every item is done.
TEST(ScarceMemoryQueue, ARunGoesOnWithTheWorkersThereAreWhenNoMoreCanStart) {
    testing::TemporaryDirectory dir;
    const std::string outcome = testing::refusalInLimitedChild<std::runtime_error>(
        [&] {
            BatchQueueManager manager;
            QuickPreset preset;
            // Starts the listener thread and one worker while memory is plenty.
            manager.submitAndStart(jobOf(dir, 1, 1), preset).get();
            std::ifstream statm("/proc/self/statm");
            std::size_t pages = 0;
            statm >> pages;
            const rlimit tight{pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + 4 * MB, RLIM_INFINITY};
            setrlimit(RLIMIT_AS, &tight);
            // The stacks of threads that ended are kept for new ones: threads
            // that wait take them until none starts.
            std::promise<void> release;
            const std::shared_future<void> released = release.get_future().share();
            std::vector<std::thread> takers;
            for (int i = 0; i < 4096; ++i) {
                try {
                    takers.emplace_back([released] { released.wait(); });
                } catch (const std::system_error&) {
                    break;
                }
            }
            const auto joinTakers = [&] {
                release.set_value();
                for (std::thread& taker : takers) taker.join();
            };
            if (takers.size() == 4096) {
                joinTakers();
                throw std::runtime_error("threads still start: the limit does not hold");
            }
            const ExecutionReport report = manager.submitAndStart(jobOf(dir, 6, 4), preset).get();
            joinTakers();
            throw std::runtime_error(fmt::format("{} succeeded, {} failed: {}", report.successCount, report.failureCount,
                                                 report.errors.empty() ? "" : report.errors.front()));
        },
        std::size_t{1} << 40, 30, "no report");
    EXPECT_THAT(outcome, HasSubstr("6 succeeded, 0 failed")) << outcome;
}

} // namespace
} // namespace tessary
