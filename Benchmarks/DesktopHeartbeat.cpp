// The desktop's responsiveness while a 10 ms timer beats on the view model's
// thread: (1) when many files arrive, a folder of 5,000 and one of 10,000
// dropped on the view model, until every file is queued and listed by the
// queue's list model; (2) during a large run, 10,000 queued items run by a
// preset that does nothing, eight at a time. Reports the longest gap between
// two beats beyond the 10 ms for each (target under 50 ms) and the process's
// peak memory (target under 200 MB).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

#include "BenchmarkSupport.h"
#include "DesktopRunHeartbeat.h"
#include "QuillonApp/ViewModels/QueueListModel.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/StandInPreset.h"

namespace {

using namespace tessary;
using namespace tessary::ui;
using Clock = std::chrono::steady_clock;

// Measures how long the GUI thread is kept from its events while a whole folder is taken in and
// while a prefilled queue is run. Each iteration builds a fresh harness and view model with the
// clock paused, then hands the work to a heartbeat helper that turns the event loop, and
// afterwards checks that no item was lost. The worst figures gather in namespace-level variables,
// which the benchmark functions fill and main's summary reads. The application object has to exist
// first, since the timers and event loops depend on it.
class NoOpPreset final : public tessary::testing::StandInPreset<NoOpPreset> {
public:
    NoOpPreset()
        : StandInPreset({.id = "com.bench.noop",
                         .displayName = "No-op",
                         .verticalName = "Benchmark",
                         .supportedExtensions = {"jpg"}}) {}
    // Returns the path an output would have but writes nothing, so the run's cost is the queue's
    // own bookkeeping plus one progress report per call.
    std::vector<std::filesystem::path> process(const BatchItem& item, const ProcessingContext& context) override {
        context.onProgressUpdate(0.5, std::nullopt);
        return {context.configuration.outputDirectory / item.sourcePath.filename()};
    }
};

// Worst over all iterations. Starting at 0 means a gap shorter than the beat, say 9.8 ms giving
// -0.2, leaves it at 0.
double worstLateMs = 0;
double peakMB = 0;
// Per number of files arriving.
std::map<int, double> worstIntakeLateMs;
// Milliseconds from the drop until every file is listed. A count seen for the first time starts at
// 0.
std::map<int, double> worstIntakeMs;

const bench::ScratchFolder workFolder("tessary-bench-desktop-heartbeat");

// A folder of `count` small photos, made once.
std::filesystem::path photoFolder(int count) {
    // The count is part of the name, so 5000 and 10000 get in5000 and in10000 and never share
    // files.
    const std::filesystem::path folder = workFolder() / fmt::format("in{}", count);
    if (std::filesystem::exists(folder)) return folder;
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) std::ofstream(folder / fmt::format("photo{:05}.jpg", i)) << "x";
    return folder;
}

void BM_DesktopIntakeHeartbeat(benchmark::State& state) {
    const auto fileCount = static_cast<int>(state.range(0));
    const std::filesystem::path folder = photoFolder(fileCount);
    for (auto _ : state) {
        state.PauseTiming();
        ui::testing::ViewModelHarness platform;
        auto model = platform.launch(std::chrono::milliseconds(700));
        QueueListModel& rows = model->queueModel();
        state.ResumeTiming();

        const auto droppedAt = Clock::now();
        // Both conditions are needed: the intake must have finished and the list model must show
        // exactly fileCount rows.
        const double longestGapMs = bench::longestHeartbeatGapWhile(
            [&] { model->handleDroppedURLs({folder}); },
            [&] { return !model->isIntakePending() && rows.rowCount() == fileCount; });
        const double tookMs = std::chrono::duration<double, std::milli>(Clock::now() - droppedAt).count();

        state.PauseTiming();
        // The wait looked at the list model's rows; this looks at the queue itself, so a
        // difference between the two is reported as an error.
        if (static_cast<int>(model->queueItems().size()) != fileCount) state.SkipWithError("files lost");
        worstIntakeLateMs[fileCount] = std::max(worstIntakeLateMs[fileCount], longestGapMs - 10.0);
        worstIntakeMs[fileCount] = std::max(worstIntakeMs[fileCount], tookMs);
        // Torn down here so that its destruction falls in the paused stretch; at the end of the
        // scope it would come after ResumeTiming.
        model.reset();
        state.ResumeTiming();
    }
    state.counters["late_ms"] = worstIntakeLateMs[fileCount];
}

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
        // Set directly as queue items, so no intake is part of this measurement. The paths are
        // only names: the preset never opens them.
        for (int i = 0; i < itemCount; ++i)
            queue.emplace_back(std::filesystem::path(fmt::format("/queue/item{:05}.jpg", i)));
        model->setQueueItems(std::move(queue));

        state.ResumeTiming();
        const double longestGapMs = bench::longestHeartbeatGapDuringRun(*model);

        state.PauseTiming();
        if (model->completedCount() != itemCount) state.SkipWithError("items lost");
        worstLateMs = std::max(worstLateMs, longestGapMs - 10.0);
        // VmHWM is the peak resident memory of the whole process, so it also covers benchmarks
        // that ran earlier in it.
        peakMB = std::max(peakMB, bench::statusMB("VmHWM:"));
        model.reset();
        state.ResumeTiming();
    }
    state.counters["late_ms"] = worstLateMs;
    state.counters["peak_MB"] = peakMB;
}

} // namespace

// Wall time is what counts here, as the time spent waiting in the event loop belongs to the
// result.
BENCHMARK(BM_DesktopIntakeHeartbeat)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DesktopHeartbeat)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(
        argc, argv,
        [](const bench::TimingReporter&) {
            // The map is ordered, so 5000 is printed before 10000, and a benchmark that did not
            // run adds no line.
            for (const auto& [files, lateMs] : worstIntakeLateMs)
                fmt::print("Heartbeat while {} files arrive: longest delay {:.1f} ms beyond the 10 ms beat "
                           "(target under 50 ms); all queued and listed after {:.0f} ms\n",
                           files, lateMs, worstIntakeMs[files]);
            fmt::print("Heartbeat during a run of 10000 items: longest delay {:.1f} ms beyond the 10 ms beat "
                       "(target under 50 ms); peak memory {:.1f} MB (target under 200 MB)\n",
                       worstLateMs, peakMB);
        },
        &workFolder);
}
