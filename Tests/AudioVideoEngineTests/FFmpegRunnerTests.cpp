/*
 * Runs the ffmpeg runner against small shell scripts that stand in for the real program and checks
 * what comes back. A test writes its script into a temporary directory, hands the path to a runner
 * as its search list, and calls execute. The helper `run` folds the two ways a run reports, the
 * log callback and a thrown FFmpegError, into one Outcome that can be compared. The launch failure
 * and concurrency tests call execute directly, because one expects another exception type and the
 * other collects logs from several threads.
 */
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "AudioVideoEngine/Podcast/FFmpegRunner.h"
#include "StandInScripts.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::splitNul;
using tessary::testing::TemporaryDirectory;
using tessary::testing::writeScript;
namespace fs = std::filesystem;

namespace {

// What the runner puts ahead of the caller's arguments on every command line. The comparison
// covers order as well as content.
const std::vector<std::string> fixedPrefix{"-hide_banner", "-nostdin", "-loglevel", "error"};

// A stand-in that prints exactly `output` and ends with `status`.
fs::path writePrinter(const TemporaryDirectory& dir, const std::string& name, const std::string& output, int status) {
    // The text goes through a data file and `cat`, so newlines and bytes such as \xff reach the
    // pipe unchanged without shell quoting. Only the file's path is quoted, so it must hold no
    // single quote.
    const fs::path data = dir.write(name + ".out", output);
    // A process exit status has one byte, so `status` must lie between 0 and 255 for the runner to
    // see the same number.
    return writeScript(dir, name, "cat '" + data.string() + "'\nexit " + std::to_string(status) + "\n");
}

// One run as its caller sees it: the log texts in the order they arrived, and the error, which
// stays empty when execute returned normally.
struct Outcome {
    std::vector<std::string> logs;
    std::optional<FFmpegError> error;
};

// Collects logs into an object declared outside the try block, so texts delivered before a throw
// are still there next to the error. Only FFmpegError is caught; another exception, such as the
// system_error of a failed launch, leaves this function and fails the test.
Outcome run(const FFmpegRunner& runner, const std::vector<std::string>& arguments = {}) {
    Outcome outcome;
    try {
        runner.execute(arguments, [&](const std::string& text) { outcome.logs.push_back(text); });
    } catch (const FFmpegError& error) {
        outcome.error = error;
    }
    return outcome;
}

} // namespace

// --- Locating the executable ---------------------------------------------

TEST(FFmpegRunnerLocateTest, DefaultSearchListIsTheShippedCopyThenTheSystemPlaces) {
    // The shipped copy is looked for relative to the running executable, not the working
    // directory. A test binary in /opt/app/bin gives /opt/app/libexec/tessary/ffmpeg. Paths
    // compare by their text, so the ".." has to be folded away by lexically_normal before the
    // lists can match.
    const fs::path executable = fs::read_symlink("/proc/self/exe");
    const std::vector<fs::path> expected{
        (executable.parent_path() / "../libexec/tessary/ffmpeg").lexically_normal(),
        "/usr/local/bin/ffmpeg",
        "/usr/bin/ffmpeg",
    };
    EXPECT_EQ(FFmpegRunner::defaultSearchList(), expected);
    EXPECT_EQ(FFmpegRunner::shared().searchList(), expected);
}

TEST(FFmpegRunnerLocateTest, TakesTheFirstUsableCandidate) {
    TemporaryDirectory dir;
    const fs::path first = writeScript(dir, "first/ffmpeg", "exit 0\n");
    const fs::path second = writeScript(dir, "second/ffmpeg", "exit 0\n");
    const fs::path notExecutable = dir.write("plain/ffmpeg", "#!/bin/sh\nexit 0\n");
    // Replace mode sets exactly these bits, so the file exists and is readable but nobody may
    // execute it.
    fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    // A directory normally carries execute bits too, so a check of permissions alone would accept
    // this one.
    fs::create_directories(dir / "folder/ffmpeg");
    const fs::path missing = dir / "missing/ffmpeg";

    struct Case {
        const char* name;
        std::vector<fs::path> list;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"both executable: the first wins", {first, second}, first},
        {"missing skipped", {missing, second}, second},
        {"not executable skipped", {notExecutable, second}, second},
        {"directory skipped", {dir / "folder/ffmpeg", second}, second},
        {"nothing usable", {missing, notExecutable, dir / "folder/ffmpeg"}, std::nullopt},
        {"empty list", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const FFmpegRunner runner(c.list);
        EXPECT_EQ(runner.locateFFmpegBinary(), c.expected) << c.name;
        // Availability has to agree with locating in each case, since callers may ask either
        // question.
        EXPECT_EQ(runner.isFFmpegAvailable(), c.expected.has_value()) << c.name;
    }
}

// One runner object is asked three times while the file changes from absent to executable to
// present without the owner's execute bit. An answer remembered from construction or from an
// earlier call would fail one of the steps.
TEST(FFmpegRunnerLocateTest, ProbesTheFileSystemOnEveryCall) {
    TemporaryDirectory dir;
    const fs::path candidate = dir / "ffmpeg";
    const FFmpegRunner runner({candidate});
    EXPECT_FALSE(runner.isFFmpegAvailable());
    writeScript(dir, "ffmpeg", "exit 0\n");
    EXPECT_TRUE(runner.isFFmpegAvailable());
    fs::permissions(candidate, fs::perms::owner_exec, fs::perm_options::remove);
    EXPECT_FALSE(runner.isFFmpegAvailable());
}

// --- Running --------------------------------------------------------------

TEST(FFmpegRunnerExecuteTest, PassesTheFixedPrefixThenTheCallersArgumentsVerbatim) {
    TemporaryDirectory dir;
    const fs::path record = dir / "record";
    // The shell's printf repeats its format for each argument, so the record holds every argument
    // followed by a NUL. An argument can't contain a NUL itself, which keeps empty ones and ones
    // with line breaks distinct when the record is split.
    const fs::path script = writeScript(dir, "ffmpeg", "printf '%s\\0' \"$@\" > '" + record.string() + "'\n");
    // Each of these would change if the command line passed through a shell: the empty string
    // would vanish, "two words" would split, $HOME and `id` would expand, and * would become file
    // names.
    const std::vector<std::string> arguments{"-y", "", "two words", "-i", "/tmp/a b/proto:x.wav", "line\nbreak",
                                             "title=Ünïcödé \"quoted\" $HOME `id` ;|&", "*"};

    // Checked first, because the record is worth reading only if the script ran to its end.
    ASSERT_FALSE(run(FFmpegRunner({script}), arguments).error);

    std::vector<std::string> expected = fixedPrefix;
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(splitNul(tessary::testing::readFile(record)), expected);
}

TEST(FFmpegRunnerExecuteTest, StatusZeroReturnsAndLogsOnlyWhenThereIsOutput) {
    TemporaryDirectory dir;
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> expectedLogs;
    };
    const Case cases[] = {
        {"silent", "", {}},
        {"error lines printed", "[mp3 @ 0x1] some warning\nand another\n", {"[mp3 @ 0x1] some warning\nand another\n"}},
        {"no final newline, kept untrimmed", "  padded  ", {"  padded  "}},
    };
    // The cases share a directory, so the number gives each its own script and data file.
    int index = 0;
    for (const auto& c : cases) {
        const fs::path script = writePrinter(dir, "ffmpeg" + std::to_string(index++), c.output, 0);
        const Outcome outcome = run(FFmpegRunner({script}));
        EXPECT_FALSE(outcome.error) << c.name;
        EXPECT_EQ(outcome.logs, c.expectedLogs) << c.name;
    }
}

TEST(FFmpegRunnerExecuteTest, FailureCarriesTheLastThreeNonEmptyLines) {
    TemporaryDirectory dir;
    struct Case {
        const char* name;
        std::string output;
        int status;
        std::string message;
        std::string description;
        std::string decoded = {}; // the logged text, when it differs from `output`
    };
    // Text is split at \n only, truly empty pieces are dropped, and the last three are joined with
    // " | ". In "one\ntwo\r\n \nlast" the pieces are "one", "two\r", " " and "last": the carriage
    // return and the lone space survive, and "one" falls out. When nothing is left, the
    // description ends after the exit status without a colon. The byte \xff becomes U+FFFD, three
    // bytes in UTF-8, in the log as well as the message, so that row needs `decoded`.
    const Case cases[] = {
        {"four lines", "a\nb\nc\nd\n", 1, "b | c | d", "FFmpeg failed (exit 1): b | c | d"},
        {"five lines", "1\n2\n3\n4\n5\n", 1, "3 | 4 | 5", "FFmpeg failed (exit 1): 3 | 4 | 5"},
        {"empty lines dropped", "x\n\n\ny\n", 1, "x | y", "FFmpeg failed (exit 1): x | y"},
        {"no output", "", 1, "", "FFmpeg failed (exit 1)"},
        {"only newlines", "\n\n\n", 2, "", "FFmpeg failed (exit 2)"},
        {"untrimmed pieces count", "one\ntwo\r\n \nlast", 7, "two\r |   | last", "FFmpeg failed (exit 7): two\r |   | last"},
        {"invalid UTF-8 replaced", "bad \xff byte\n", 255, "bad \xEF\xBF\xBD byte",
         "FFmpeg failed (exit 255): bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte\n"},
    };
    int index = 0;
    for (const auto& c : cases) {
        const fs::path script = writePrinter(dir, "ffmpeg" + std::to_string(index++), c.output, c.status);
        const Outcome outcome = run(FFmpegRunner({script}));
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_EQ(outcome.error->kind(), FFmpegError::Kind::executionFailed) << c.name;
        EXPECT_EQ(outcome.error->exitCode(), c.status) << c.name;
        EXPECT_EQ(outcome.error->message(), c.message) << c.name;
        EXPECT_STREQ(outcome.error->what(), c.description.c_str()) << c.name;
        EXPECT_EQ(outcome.error->errorDescription(), c.description) << c.name;
        // The whole output goes to the log first, untrimmed; never an empty log.
        const std::string logged = c.decoded.empty() ? c.output : c.decoded;
        EXPECT_EQ(outcome.logs, logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{logged}) << c.name;
    }
}

TEST(FFmpegRunnerExecuteTest, OutputWrittenJustBeforeExitIsNeverLost) {
    // Far more than a pipe holds, so the child only gets to its last lines if
    // the runner drains while it runs; the last lines come right before exit.
    TemporaryDirectory dir;
    // The leading \n in the second printf ends the long line of x, and "final" has no newline, so
    // a last line without a terminator must count too. Standard error is written between two
    // pieces of standard output; the expected text holds only if both share one pipe and keep the
    // order of writing.
    const fs::path script =
        writeScript(dir, "ffmpeg", "head -c 300000 /dev/zero | tr '\\0' x\nprintf '\\nstderr tail\\n' >&2\nprintf 'final'\nexit 4\n");
    const Outcome outcome = run(FFmpegRunner({script}));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->exitCode(), 4);
    ASSERT_EQ(outcome.logs.size(), 1u);
    EXPECT_EQ(outcome.logs[0], std::string(300000, 'x') + "\nstderr tail\nfinal");
    // The message is limited by lines and not by length: these three lines are all of the output,
    // so the 300000 characters are carried whole.
    EXPECT_EQ(outcome.error->message(), std::string(300000, 'x') + " | stderr tail | final");
}

TEST(FFmpegRunnerExecuteTest, ChildEndedBySignalIsAFailure) {
    TemporaryDirectory dir;
    struct Case {
        const char* signal;
        // A child ended by a signal has no exit status of its own, so the shell convention of 128
        // plus the signal number applies: 137 for KILL and 143 for TERM.
        int status;
    };
    for (const Case c : {Case{"KILL", 128 + 9}, Case{"TERM", 128 + 15}}) {
        // `$$` is the script's own process id, so it signals itself. The `exit 0` is reached only
        // if the signal failed to end it, and then the missing error fails the test.
        const fs::path script = writeScript(dir, std::string("ffmpeg-") + c.signal,
                                            std::string("printf 'partial output\\n'\nkill -") + c.signal + " $$\nexit 0\n");
        const Outcome outcome = run(FFmpegRunner({script}));
        ASSERT_TRUE(outcome.error) << c.signal;
        EXPECT_EQ(outcome.error->kind(), FFmpegError::Kind::executionFailed) << c.signal;
        EXPECT_EQ(outcome.error->exitCode(), c.status) << c.signal;
        EXPECT_EQ(outcome.error->message(), "partial output") << c.signal;
        EXPECT_EQ(outcome.logs, std::vector<std::string>{"partial output\n"}) << c.signal;
    }
}

TEST(FFmpegRunnerExecuteTest, NoExecutableThrowsBinaryNotFoundWithItsText) {
    TemporaryDirectory dir;
    const fs::path notExecutable = dir.write("ffmpeg", "#!/bin/sh\nexit 0\n");
    fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    // The two entries are unusable for different reasons, absent and not executable, and both lead
    // to the same error.
    const FFmpegRunner runner({dir / "missing", notExecutable});

    const Outcome outcome = run(runner, {"-version"});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), FFmpegError::Kind::binaryNotFound);
    EXPECT_STREQ(outcome.error->what(),
                 "FFmpeg binary was not found. Please bundle it or install via 'sudo apt install ffmpeg'.");
    EXPECT_TRUE(outcome.logs.empty());
}

TEST(FFmpegRunnerExecuteTest, LaunchFailurePropagatesTheSystemError) {
    // Executable bit set but no interpreter line: the kernel refuses it.
    TemporaryDirectory dir;
    const fs::path bogus = dir.write("ffmpeg", "this is not a program\n");
    fs::permissions(bogus, fs::perms::owner_all, fs::perm_options::replace);
    const FFmpegRunner runner({bogus});
    // Locating looks at the file and its permissions, not its contents, so this file passes and
    // the failure comes only when it is launched.
    ASSERT_TRUE(runner.isFFmpegAvailable());

    bool logged = false;
    try {
        runner.execute({}, [&](const std::string&) { logged = true; });
        FAIL() << "expected a launch failure";
    } catch (const std::system_error& error) {
        // The system's own error code (ENOEXEC here) must reach the caller, not an FFmpegError,
        // which is why `run` isn't used.
        EXPECT_EQ(error.code(), std::errc::executable_format_error);
    }
    EXPECT_FALSE(logged);
}

TEST(FFmpegRunnerExecuteTest, ConcurrentRunsNeverInheritEachOthersPipe) {
    // Each stand-in lists its open descriptors. If any pipe end leaked across
    // runs (or the read end into its own child), some child would hold the
    // output pipe of a run as a descriptor other than 1 and 2.
    TemporaryDirectory dir;
    // `$$` stays the script's own process id even inside `$(...)`, so the list shows what that
    // shell inherited or opened. A line looks like "1 pipe:[4711]", where the number identifies
    // the pipe, so equal targets mean the same pipe.
    const fs::path script = writeScript(dir, "ffmpeg",
                                        "for fd in /proc/$$/fd/*; do\n"
                                        "  printf '%s %s\\n' \"${fd##*/}\" \"$(readlink \"$fd\")\"\n"
                                        "done\n");
    const FFmpegRunner runner({script});

    constexpr int threads = 8;
    constexpr int runsPerThread = 4;
    std::mutex mutex;
    std::vector<std::string> outputs;
    // Holds the workers until all eight have started, so that their launches overlap; runs one
    // after another would hardly show a leak.
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < runsPerThread; ++i) {
                runner.execute({}, [&](const std::string& text) {
                    // The callbacks of different runs arrive on different threads, and push_back
                    // on a shared vector needs the lock.
                    std::lock_guard lock(mutex);
                    outputs.push_back(text);
                });
            }
        });
    }
    for (auto& worker : workers) worker.join();

    // Eight threads with four runs each give 32 texts, which also shows that the callback came
    // once per run. The workers are joined by now, so no lock is needed.
    ASSERT_EQ(outputs.size(), static_cast<std::size_t>(threads * runsPerThread));
    std::set<std::string> outputPipes;
    std::vector<std::set<std::string>> otherDescriptors;
    for (const auto& output : outputs) {
        std::map<int, std::string> descriptors;
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            descriptors[std::stoi(line.substr(0, space))] = line.substr(space + 1);
        }
        ASSERT_TRUE(descriptors.contains(1)) << output;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(descriptors[1].rfind("pipe:", 0), 0u) << output;
        EXPECT_EQ(descriptors[1], descriptors[2]) << "stdout and stderr share one pipe";
        outputPipes.insert(descriptors[1]);
        std::set<std::string> others;
        for (const auto& [fd, target] : descriptors)
            if (fd > 2) others.insert(target);
        otherDescriptors.push_back(others);
    }
    EXPECT_EQ(outputPipes.size(), outputs.size()) << "every run has its own pipe";
    // Needs the complete set of output pipes, because a leaked one may belong to a run whose text
    // comes later in the list. Other descriptors above 2 are allowed.
    for (const auto& others : otherDescriptors)
        for (const auto& target : others) EXPECT_FALSE(outputPipes.contains(target)) << target << " leaked";
}
