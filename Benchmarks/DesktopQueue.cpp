// The queue panel with a large queue: 10,000 files added through the view
// model's intake while the queue panel is on screen (offscreen, so its rows
// are really painted), then run by a preset that reports progress and does
// nothing else, eight at a time, while a 10 ms timer beats on the GUI
// thread. Reports the time from the drop to the panel showing every row
// (target under 1 s) and the longest gap between two beats beyond the 10 ms
// while the files arrive and during the run (target under 50 ms each).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "BenchmarkSupport.h"
#include "DesktopRunHeartbeat.h"
#include "QuillonApp/ViewModels/QueueListModel.h"
#include "QuillonApp/Views/QueueMonitorView.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/StandInPreset.h"

namespace {

using namespace tessary;
using namespace tessary::ui;
using Clock = std::chrono::steady_clock;

const bench::ScratchFolder workFolder("tessary-bench-desktop-queue");

class ProgressPreset final : public tessary::testing::StandInPreset<ProgressPreset> {
public:
    ProgressPreset()
        : StandInPreset({.id = "com.bench.progress",
                         .displayName = "Progress",
                         .verticalName = "Benchmark",
                         .supportedExtensions = {"jpg"}}) {}
    std::vector<std::filesystem::path> process(const BatchItem& item, const ProcessingContext& context) override {
        for (double part : {0.25, 0.5, 0.75}) context.onProgressUpdate(part, std::nullopt);
        return {context.configuration.outputDirectory / item.sourcePath.filename()};
    }
};

double worstAddMs = 0;
double worstAddLateMs = 0;
double worstLateMs = 0;

void BM_DesktopQueue(benchmark::State& state) {
    const auto itemCount = static_cast<int>(state.range(0));
    const std::filesystem::path files = workFolder() / "in";
    std::vector<std::filesystem::path> dropped;
    if (!std::filesystem::exists(files)) std::filesystem::create_directories(files);
    for (int i = 0; i < itemCount; ++i) {
        dropped.push_back(files / fmt::format("photo{:05}.jpg", i));
        if (!std::filesystem::exists(dropped.back())) std::ofstream(dropped.back()) << "x";
    }
    for (auto _ : state) {
        state.PauseTiming();
        ui::testing::ViewModelHarness platform;
        auto model = platform.launch(std::chrono::milliseconds(700));
        model->setRunPresetSource([] { return std::make_unique<ProgressPreset>(); });
        BatchConfiguration configuration = model->configuration();
        configuration.outputDirectory = platform.root / "out";
        configuration.maxConcurrentTasks = 8;
        model->setConfiguration(configuration);
        auto view = std::make_unique<QueueMonitorView>(*model);
        view->resize(760, 700);
        view->show();
        QApplication::processEvents();
        auto* list = view->findChild<QListView*>(QStringLiteral("queueList"));
        state.ResumeTiming();

        // 1. The drop, until every row is listed and the panel has painted,
        //    under the heartbeat.
        const Clock::time_point dropAt = Clock::now();
        const double longestAddGapMs = bench::longestHeartbeatGapWhile(
            [&] { model->handleDroppedURLs(dropped); },
            [&] { return !model->isIntakePending() && model->queueModel().rowCount() == itemCount; });
        view->repaint();
        list->viewport()->repaint();
        const double addMs = std::chrono::duration<double, std::milli>(Clock::now() - dropAt).count();

        // 2. The run, under the heartbeat.
        const double longestGapMs = bench::longestHeartbeatGapDuringRun(*model);

        state.PauseTiming();
        if (model->completedCount() != itemCount) state.SkipWithError("items lost");
        worstAddMs = std::max(worstAddMs, addMs);
        worstAddLateMs = std::max(worstAddLateMs, longestAddGapMs - 10.0);
        worstLateMs = std::max(worstLateMs, longestGapMs - 10.0);
        view.reset();
        model.reset();
        state.ResumeTiming();
    }
    state.counters["add_ms"] = worstAddMs;
    state.counters["add_late_ms"] = worstAddLateMs;
    state.counters["late_ms"] = worstLateMs;
}

} // namespace

BENCHMARK(BM_DesktopQueue)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(
        argc, argv,
        [](const bench::TimingReporter&) {
            fmt::print("Queue panel, 10000 items: adding them took at most {:.1f} ms (target under 1000 ms), "
                       "the 10 ms heartbeat meanwhile late by at most {:.1f} ms (target under 50 ms); "
                       "longest delay of the heartbeat during the run {:.1f} ms (target under 50 ms)\n",
                       worstAddMs, worstAddLateMs, worstLateMs);
        },
        &workFolder);
}
