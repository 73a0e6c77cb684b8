// Memory running out at any one allocation of a run: wherever it happens (an
// item's work, the queue's bookkeeping on a worker, a listener, starting a
// thread), only an item fails, for want of memory, and the run ends with every
// item told. Each allocation of a small run is made to fail in turn, in a
// child process, so an exception that escapes a thread's top (which ends the
// process) or a run that never ends shows as that child's end.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/RemoveTree.h"
#include "TestSupport/StandInPreset.h"
#include "TestSupport/TemporaryDirectory.h"

namespace {
// Counts down with every allocation of any thread while armed (>= 0); the one
// that reaches zero throws std::bad_alloc. One failure per arming.
std::atomic<long> allocationsBeforeFailure{-1};
} // namespace

void* operator new(std::size_t size) {
    if (allocationsBeforeFailure.load(std::memory_order_relaxed) >= 0 &&
        allocationsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 0)
        throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

// The other plain forms, all over malloc and free: a sanitizer replaces each
// form it is not given and checks that every block goes back the way it came.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // this set replaces the standard one
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace tessary {
namespace {

using namespace std::chrono_literals;

// Works like a real preset: reports progress, logs, and publishes a file.
struct WritingPreset : testing::StandInPreset<WritingPreset> {
    WritingPreset() : StandInPreset({.id = "writing", .displayName = "Writing"}) {}
    std::vector<std::filesystem::path> process(const BatchItem& item, const ProcessingContext& context) override {
        context.onProgressUpdate(0.5, std::nullopt);
        context.log(fmt::format("working on {}", item.sourcePath.filename().string()));
        const std::filesystem::path output = context.configuration.outputDirectory / item.sourcePath.filename();
        AtomicOutputFile file(output);
        std::ofstream(file.path()) << std::string(4096, 'x');
        file.commit();
        return {output};
    }
};

ProcessingJob twoItems(const testing::TemporaryDirectory& dir) {
    std::vector<BatchItem> items;
    for (int i = 0; i < 2; ++i) items.emplace_back(dir.write(fmt::format("in/{}.txt", i), "x"));
    BatchConfiguration configuration(dir / "out", true, "{name}", false, 2, false, true, {});
    configuration.maxConcurrentTasks = 2;
    return ProcessingJob(UUID::random(), "writing", "Writing", items, configuration);
}

// How a run went with the given allocation failing; "" when as it should.
// `made` is set to the allocations the run made from its submission to the
// manager's end.
std::string runWithFailureAt(const ProcessingJob& job, long failAt, long& made) {
    std::mutex mutex;
    std::map<UUID, std::string> ends; // item -> how it ended, as its listener heard
    bool endHeard = false;
    std::future<ExecutionReport> future;
    {
        BatchQueueManager manager;
        manager.addStatusListener([&](const UUID&, const UUID& item, ProcessingStatus status, double,
                                      const std::optional<std::string>& message) {
            if (!isTerminal(status)) return;
            std::string line = fmt::format("{}: {}", rawValue(status), message.value_or(""));
            const std::lock_guard lock(mutex);
            ends[item] = std::move(line);
        });
        manager.addLogListener([&](const std::string& line) {
            std::string copy = line;
            (void)copy;
        });
        WritingPreset preset;
        allocationsBeforeFailure = failAt;
        try {
            future = manager.submitAndStart(job, preset, {}, [&](const ExecutionReport&) {
                const std::lock_guard lock(mutex);
                endHeard = true;
            });
        } catch (const std::bad_alloc&) {
            allocationsBeforeFailure = -1;
            return ""; // refused before the run started: the caller hears it, nothing runs
        }
        if (future.wait_for(5s) != std::future_status::ready) return "the run never ended";
    } // the manager's end must not wait for anything either
    made = failAt - allocationsBeforeFailure.exchange(-1) - 1;
    const ExecutionReport report = future.get();
    if (report.successCount + report.failureCount != 2)
        return fmt::format("{} succeeded and {} failed of 2", report.successCount, report.failureCount);
    if (!endHeard) return "the end listener did not hear the end";
    if (ends.size() != 2) return fmt::format("{} of 2 items were told", ends.size());
    for (const auto& [item, line] : ends) {
        if (line.starts_with("Completed")) continue;
        if (line.find("Not enough memory") == std::string::npos) return "an item failed for another reason: " + line;
    }
    return "";
}

TEST(AllocationFailure, AnyAllocationOfARunFailingFailsAtMostItsItemAndTheRunEnds) {
    testing::TemporaryDirectory dir;
    const ProcessingJob job = twoItems(dir);

    // A run with nothing failing, counting its allocations.
    long made = 0;
    ASSERT_EQ(runWithFailureAt(job, 1L << 40, made), "");
    ASSERT_GT(made, 50) << "the injector saw no allocations";

    std::vector<std::string> problems;
    int leftovers = 0;
    for (long at = 0; at < made + made / 4; ++at) {
        std::filesystem::remove_all(dir / "out");
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(channel[0]);
            alarm(15);
            long ignored = 0;
            const std::string problem = runWithFailureAt(job, at, ignored);
            const std::string message = problem.empty() ? "ok" : problem;
            [[maybe_unused]] const auto written = write(channel[1], message.data(), message.size());
            _exit(0);
        }
        close(channel[1]);
        std::string said;
        char buffer[256];
        for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status)) {
            problems.push_back(fmt::format("allocation {}: the process ended by signal {}", at, WTERMSIG(status)));
        } else if (said != "ok") {
            problems.push_back(fmt::format("allocation {}: {}", at, said));
        }
        // The run's outputs are all or nothing per item.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "out", ignored))
            if (entry.path().extension() != ".txt") ++leftovers;
    }
    EXPECT_THAT(problems, ::testing::IsEmpty()) << "of " << made << " allocations";
    EXPECT_EQ(leftovers, 0) << "temporary files were left in the output folder";
}

// The clean-up of a work folder runs in destructors: memory running out at
// any allocation of it must not end the process.
TEST(AllocationFailure, RemovingAWorkFolderNeverThrowsWhereverMemoryRunsOut) {
    testing::TemporaryDirectory dir;
    const auto makeTree = [&] {
        for (const char* name : {"a/b/c/1.wav", "a/b/2.wav", "a/3.png", "d/4.txt"}) dir.write(std::string("work/") + name, "x");
    };
    const std::filesystem::path work = dir / "work";
    for (long at = 0; at < 200; ++at) {
        makeTree();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(15);
            allocationsBeforeFailure.store(at);
            removeTreeQuietly(work);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "allocation " << at << ": the process ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    EXPECT_TRUE(removeTreeQuietly(work));
}

} // namespace
} // namespace tessary
