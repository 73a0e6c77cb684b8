// Start-up of the command-line program: `tessary help`, and a castwell dry run
// on an empty folder (argument parsing, preset set-up, folder expansion and
// an empty plan). Each iteration starts the built program as a child process;
// the counters give its peak resident memory. Targets: under 50 ms and 30 MB.
#include "BenchmarkSupport.h"

#include <chrono>

namespace {

using namespace tessary::bench;

void runProgram(benchmark::State& state, const std::vector<std::string>& arguments) {
    double peakMB = 0.0;
    for (auto _ : state) {
        const auto memory = runQuietly(arguments);
        if (!memory) {
            state.SkipWithError("tessary did not run");
            return;
        }
        peakMB = std::max(peakMB, *memory);
    }
    state.counters["peak_MB"] = peakMB;
}

void BM_TessaryHelp(benchmark::State& state) { runProgram(state, {TESSARY_PROGRAM, "help"}); }

void BM_TessaryDryRunEmptyFolder(benchmark::State& state) {
    const std::filesystem::path folder = freshFolder("tessary-bench-cli-empty");
    runProgram(state, {TESSARY_PROGRAM, "castwell", folder.string(), "--dry-run", "-o", (folder / "out").string()});
}

BENCHMARK(BM_TessaryHelp)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_TessaryDryRunEmptyFolder)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
