#pragma once

// What several benchmarks share: running a reference tool as a child process,
// reading the process's peak memory, a working folder, and a main that keeps
// each benchmark's time for the closing comparison lines.

#include <benchmark/benchmark.h>

#include "TestSupport/PeakMemory.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace tessary::bench {

// What a child process cost: processor time (user and system), wall time,
// peak resident memory.
struct ChildCost {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    double peakMB = 0;
};

// Runs a program (a path, or a name found on PATH) with its arguments (no
// shell), no input, output discarded (standard error into `errorLog` when
// given). Its cost, or none when it could not start or did not succeed.
inline std::optional<ChildCost> runMeasured(const std::vector<std::string>& arguments,
                                            const std::optional<std::filesystem::path>& errorLog = std::nullopt) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errorLog) posix_spawn_file_actions_addopen(&actions, 2, errorLog->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return std::nullopt;
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return ChildCost{seconds(usage.ru_utime) + seconds(usage.ru_stime), std::chrono::duration<double>(end - start).count(),
                     static_cast<double>(usage.ru_maxrss) / 1024.0}; // kilobytes on Linux
}

// As runMeasured: the child's peak resident memory in MB alone.
inline std::optional<double> runQuietly(const std::vector<std::string>& arguments,
                                        const std::optional<std::filesystem::path>& errorLog = std::nullopt) {
    if (const auto cost = runMeasured(arguments, errorLog)) return cost->peakMB;
    return std::nullopt;
}

// Runs work() once per iteration of `state`, timed, each time after an
// untimed prepare().
template <typename Prepare, typename Work>
void timeAfter(benchmark::State& state, Prepare&& prepare, Work&& work) {
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        work();
    }
}

// Times a peer tool: runs `command` once per iteration of `state`. Its largest
// peak memory in MB, also set as the counter peak_MB, or none (the benchmark
// marked as skipped with `failure`) when it cannot run or fails.
inline std::optional<double> runPeer(benchmark::State& state, const std::vector<std::string>& command,
                                     const char* failure) {
    double peak = 0;
    for (auto _ : state) {
        const auto used = runQuietly(command);
        if (!used) {
            state.SkipWithError(failure);
            return std::nullopt;
        }
        peak = std::max(peak, *used);
    }
    state.counters["peak_MB"] = peak;
    return peak;
}

// Memory figures are read as the tests read them.
using tessary::testing::PeakMemory;
using tessary::testing::resetPeakMemory;
using tessary::testing::statusMB;

// An empty folder of this name under the temporary folder, made afresh.
inline std::filesystem::path freshFolder(std::string_view name) {
    std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

// The benchmark's working folder under the temporary folder, made afresh on
// first use and removed by runBenchmarks when the run ends. Called like a
// function: `workFolder() / "photo.jpg"`.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view name) : name_(name) {}
    const std::filesystem::path& operator()() const {
        std::call_once(made_, [this] { path_ = freshFolder(name_); });
        return path_;
    }
    void remove() const {
        std::error_code ignored;
        std::filesystem::remove_all((*this)(), ignored);
    }

private:
    std::string_view name_;
    mutable std::once_flag made_;
    mutable std::filesystem::path path_;
};

// Times a file-to-file run in three stages. Each iteration resets the peak
// memory, calls load(), then work(loaded), drops what was loaded (untimed),
// then write(result). Sets the counters load_s, `workCounter` and write_s
// (mean seconds per stage) and peak_MB, the largest peak above the memory
// resident when an iteration began, and returns that peak; none, the
// benchmark skipped with `failure`, when work gives an empty result.
template <typename Load, typename Work, typename Write>
std::optional<double> timeFileToFile(benchmark::State& state, const std::string& workCounter, Load load, Work work,
                                     Write write, const char* failure) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    double ownMB = 0;
    double loading = 0;
    double working = 0;
    double writing = 0;
    for (auto _ : state) {
        const PeakMemory memory;
        const auto start = Clock::now();
        auto loaded = load();
        const auto ready = Clock::now();
        const auto result = work(loaded);
        const auto done = Clock::now();
        loaded = decltype(loaded){};
        if (!result) {
            state.SkipWithError(failure);
            return std::nullopt;
        }
        write(result);
        const auto written = Clock::now();
        ownMB = std::max(ownMB, memory.addedMB());
        loading += seconds(start, ready);
        working += seconds(ready, done);
        writing += seconds(done, written);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["load_s"] = loading / runs;
    state.counters[workCounter] = working / runs;
    state.counters["write_s"] = writing / runs;
    state.counters["peak_MB"] = ownMB;
    return ownMB;
}

// The console reporter, also keeping the seconds per iteration of every
// single-threaded run that succeeded, by benchmark function name.
class TimingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0 && run.threads == 1)
                seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::optional<double> seconds(const std::string& function) const {
        const auto it = seconds_.find(function);
        if (it == seconds_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, double> seconds_;
};

// A closing line weighing our benchmark against another (a peer tool, or our
// own run another way): `print` gets the seconds per iteration of both, and
// is called only when both ran.
inline std::function<void(const TimingReporter&)> comparison(std::string ours, std::string other,
                                                              std::function<void(double ours, double other)> print) {
    return [ours = std::move(ours), other = std::move(other), print = std::move(print)](const TimingReporter& reporter) {
        const auto oursSeconds = reporter.seconds(ours);
        const auto otherSeconds = reporter.seconds(other);
        if (oursSeconds && otherSeconds) print(*oursSeconds, *otherSeconds);
    };
}

// A benchmark program's main: runs the benchmarks the command line selects,
// hands their times to `summary` for the closing lines, then removes the
// working folder when there is one.
inline int runBenchmarks(int argc, char** argv, const std::function<void(const TimingReporter&)>& summary,
                         const ScratchFolder* scratch = nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summary(reporter);
    if (scratch) scratch->remove();
    benchmark::Shutdown();
    return 0;
}

} // namespace tessary::bench
