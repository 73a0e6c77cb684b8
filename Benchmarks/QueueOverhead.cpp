// Queue overhead: 10,000 items that do nothing, eight at a time, with one
// listener of each kind attached (as every front end has). Reported as
// microseconds per item; the target is under 20.
#include <benchmark/benchmark.h>

#include <atomic>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "TestSupport/StandInPreset.h"

namespace {

using namespace tessary;

class NoOpPreset final : public tessary::testing::StandInPreset<NoOpPreset> {
public:
    NoOpPreset()
        : StandInPreset({.id = "com.bench.noop",
                         .displayName = "No-op",
                         .verticalName = "Benchmark",
                         .supportedExtensions = {"bin"}}) {}
    std::vector<std::filesystem::path> process(const BatchItem&, const ProcessingContext& context) override {
        context.onProgressUpdate(0.5, std::nullopt);
        return {};
    }
};

void BM_QueueOverhead(benchmark::State& state) {
    const auto itemCount = static_cast<std::size_t>(state.range(0));
    std::vector<BatchItem> items;
    items.reserve(itemCount);
    for (std::size_t i = 0; i < itemCount; ++i) items.emplace_back(UUID::random(), "/nonexistent/item.bin");
    BatchConfiguration configuration(std::filesystem::temp_directory_path() / "tessary-bench-queue", true, "{name}",
                                     false, 8, false, true, {});
    configuration.maxConcurrentTasks = 8;
    NoOpPreset preset;
    BatchQueueManager manager;
    std::atomic<std::size_t> statusCalls{0};
    manager.addStatusListener([&](const UUID&, const UUID&, ProcessingStatus, double, const std::optional<std::string>&) {
        statusCalls.fetch_add(1, std::memory_order_relaxed);
    });
    manager.addLogListener([](const std::string&) {});
    manager.addOutputListener([](const UUID&, const std::vector<std::filesystem::path>&) {});

    for (auto _ : state) {
        ProcessingJob job(UUID::random(), preset.id(), preset.displayName(), items, configuration);
        auto report = manager.submitAndStart(job, preset).get();
        benchmark::DoNotOptimize(report);
        if (report.successCount != static_cast<std::int64_t>(itemCount)) state.SkipWithError("items lost");
    }
    // kIsRate|kInvert turns "items per second" into seconds per item; scaled by
    // 1e-6 items it reads directly in microseconds.
    state.counters["us_per_item"] = benchmark::Counter(
        static_cast<double>(state.iterations() * itemCount) / 1e6,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::filesystem::remove_all(configuration.outputDirectory);
}

} // namespace

BENCHMARK(BM_QueueOverhead)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
