// The desktop's responsiveness during a large run: 10,000 queued items run by
// a preset that does nothing, eight at a time, through the view model, while
// a 10 ms timer beats on the view model's thread. Reports the longest gap
// between two beats beyond the 10 ms (target under 50 ms) and the process's
// peak memory (target under 200 MB).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "BenchmarkSupport.h"
#include "DesktopRunHeartbeat.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/StandInPreset.h"

namespace {

using namespace tessary;
using namespace tessary::ui;
using Clock = std::chrono::steady_clock;

class NoOpPreset final : public tessary::testing::StandInPreset<NoOpPreset> {
public:
    NoOpPreset()
        : StandInPreset({.id = "com.bench.noop",
                         .displayName = "No-op",
                         .verticalName = "Benchmark",
                         .supportedExtensions = {"jpg"}}) {}
    std::vector<std::filesystem::path> process(const BatchItem& item, const ProcessingContext& context) override {
        context.onProgressUpdate(0.5, std::nullopt);
        return {context.configuration.outputDirectory / item.sourcePath.filename()};
    }
};

double worstLateMs = 0;
double peakMB = 0;

void BM_DesktopHeartbeat(benchmark::State& state) {
    const auto itemCount = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ui::testing::ViewModelHarness platform;
        auto model = platform.launch(std::chrono::milliseconds(700));
        model->setRunPresetSource([] { return std::make_unique<NoOpPreset>(); });
        BatchConfiguration configuration = model->configuration();
        configuration.outputDirectory = platform.root / "out";
        configuration.maxConcurrentTasks = 8;
        model->setConfiguration(configuration);
        std::vector<BatchItem> queue;
        queue.reserve(static_cast<std::size_t>(itemCount));
        for (int i = 0; i < itemCount; ++i)
            queue.emplace_back(std::filesystem::path(fmt::format("/queue/item{:05}.jpg", i)));
        model->setQueueItems(std::move(queue));

        state.ResumeTiming();
        const double longestGapMs = bench::longestHeartbeatGapDuringRun(*model);

        state.PauseTiming();
        if (model->completedCount() != itemCount) state.SkipWithError("items lost");
        worstLateMs = std::max(worstLateMs, longestGapMs - 10.0);
        peakMB = std::max(peakMB, bench::statusMB("VmHWM:"));
        model.reset();
        state.ResumeTiming();
    }
    state.counters["late_ms"] = worstLateMs;
    state.counters["peak_MB"] = peakMB;
}

} // namespace

BENCHMARK(BM_DesktopHeartbeat)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv, [](const bench::TimingReporter&) {
        fmt::print("Heartbeat: longest delay {:.1f} ms beyond the 10 ms beat (target under 50 ms); "
                   "peak memory {:.1f} MB (target under 200 MB)\n",
                   worstLateMs, peakMB);
    });
}
