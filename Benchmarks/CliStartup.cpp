// Start-up of the command-line program: `tessary help`, and a castwell dry run
// on an empty folder (argument parsing, preset set-up, folder expansion and
// an empty plan). Each iteration starts the built program as a child process;
// the counters give its peak resident memory, and a closing line sets both
// against the targets: under 50 ms and 30 MB.
#include "BenchmarkSupport.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tessary::bench;

constexpr double targetMilliseconds = 50.0;
constexpr double targetMB = 30.0;

std::map<std::string, double> peaksMB;

void runProgram(benchmark::State& state, const std::string& name, const std::vector<std::string>& arguments) {
    if (const auto peakMB = runPeer(state, arguments, "tessary did not run")) peaksMB[name] = *peakMB;
}

void BM_TessaryHelp(benchmark::State& state) { runProgram(state, __func__, {TESSARY_PROGRAM, "help"}); }

void BM_TessaryDryRunEmptyFolder(benchmark::State& state) {
    const std::filesystem::path folder = freshFolder("tessary-bench-cli-empty");
    runProgram(state, __func__,
               {TESSARY_PROGRAM, "castwell", folder.string(), "--dry-run", "-o", (folder / "out").string()});
}

BENCHMARK(BM_TessaryHelp)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_TessaryDryRunEmptyFolder)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const auto summary = [](const TimingReporter& reporter) {
        fmt::print("\n");
        const std::pair<const char*, const char*> programs[] = {
            {"BM_TessaryHelp", "tessary help"},
            {"BM_TessaryDryRunEmptyFolder", "tessary castwell --dry-run <empty folder>"},
        };
        for (const auto& [function, label] : programs) {
            const auto seconds = reporter.seconds(function);
            const auto peak = peaksMB.find(function);
            if (!seconds || peak == peaksMB.end()) continue;
            fmt::print("{:<42} {:6.1f} ms, peak {:5.1f} MB (targets < {:.0f} ms, < {:.0f} MB)\n", label, *seconds * 1000.0,
                       peak->second, targetMilliseconds, targetMB);
        }
    };
    return runBenchmarks(argc, argv, summary);
}
