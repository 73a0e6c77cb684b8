/*
 * Drives a BatchRunner over small files in a temporary directory and compares its return value,
 * captured standard output and error, JSON report and output files with what is expected. The
 * files' names script the outcome: a preset defined here turns a name's prefix into outputs, a
 * skip, an error, warnings or a wait. A shared Gate lets a test hold an item in the middle of its
 * work while it calls the runner from another thread, so the order is fixed by signals and not by
 * sleeps. Further tests call ItemTracker directly for its progress lines, finishing lines and
 * JSON. A capture has to begin before the run and be read after it, and after joining any thread
 * that runs it.
 */
#include "TessaryCLI/Runner/BatchRunner.h"
#include "TessaryCLI/Runner/ItemTracker.h"
#include "BatchCore/Engine/ItemNumbering.h"
#include "BatchCore/Models/BatchSkip.h"
#include "Foundation/Support/AtomicFile.h"
#include "TestSupport/StandInPreset.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Items that block until released, and the most that ran at once.
struct Gate {
    // Guards the fields below while items run on worker threads. A test may read mostAtOnce
    // without it once run has returned, since no item is inside enter by then.
    std::mutex mutex;
    // Serves two kinds of waiter, items waiting for open and a test waiting for started, hence
    // notify_all throughout: notify_one could wake the wrong one.
    std::condition_variable changed;
    // Never set back to false, so an item that blocks after release passes straight through.
    bool open = false;
    int running = 0;
    int mostAtOnce = 0;
    // Counts entries and never goes down, unlike running, so waitForStarted can't miss an item
    // that has already left.
    int started = 0;

    // Both waits give up the mutex, which is what lets several items be inside together and be
    // counted in mostAtOnce. With block set, the item stays until release is called; a test that
    // runs such an item and never releases it hangs.
    void enter(bool block) {
        std::unique_lock lock(mutex);
        ++running;
        ++started;
        mostAtOnce = std::max(mostAtOnce, running);
        changed.notify_all();
        // The predicate covers spurious wakeups, the wakeups caused by other items entering, and a
        // gate that was opened before this item came.
        if (block) changed.wait(lock, [&] { return open; });
        else changed.wait_for(lock, std::chrono::milliseconds(40));
        // The wait has taken the mutex again by now, so the count changes under the lock.
        --running;
    }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Returns once at least count items have entered since the gate was made, at once if they
    // already have. After it returns, a blocking item is known to be inside the runner, which
    // makes the calls that follow it in a test deterministic.
    void waitForStarted(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started >= count; });
    }
};

// What an item does is written in its file name: ok (one output), two, none,
// skip, fail, mute (fails without a text), slow (blocks at the gate), busy
// (runs a while), warn (succeeds with two warnings).
class ScriptedPreset : public testing::StandInPreset<ScriptedPreset> {
public:
    explicit ScriptedPreset(std::shared_ptr<Gate> gate)
        : StandInPreset({.id = "test.scripted",
                         .displayName = "Scripted",
                         .verticalName = "Test",
                         .description = "Does what the file name says.",
                         .supportedExtensions = {"txt"}}),
          gate_(std::move(gate)) {}

    // Checks the prefixes from top to bottom. The throwing ones leave before anything is written,
    // while slow, busy and warn fall through and write one output as ok does.
    std::vector<fs::path> process(const BatchItem& item, const ProcessingContext& context) override {
        // The name comes without its extension, as the expected texts show: skip.txt gives "skip:
        // nothing to do".
        const std::string name = item.originalFileName;
        context.log(name + ": working");
        if (name.starts_with("skip")) throw BatchSkip(name + ": nothing to do");
        if (name.starts_with("fail")) throw std::runtime_error("broken input");
        if (name.starts_with("mute")) throw std::runtime_error("");
        if (name.starts_with("slow")) gate_->enter(true);
        if (name.starts_with("busy")) gate_->enter(false);
        if (name.starts_with("warn")) {
            context.warn("Intro music not found: " + name);
            context.warn("Social clips skipped: they need the transcript");
        }
        // Returning an empty list is a success with no outputs, not a failure; the runner is
        // expected to report "-> 0 files".
        if (name.starts_with("none")) return {};
        std::vector<fs::path> outputs;
        const int count = name.starts_with("two") ? 2 : 1;
        for (int i = 0; i < count; ++i) {
            // The index keeps the outputs of one item apart: two.txt gives two_0.out and
            // two_1.out.
            const fs::path out = context.configuration.outputDirectory / (name + "_" + std::to_string(i) + ".out");
            writeFileAtomically(out, "done");
            outputs.push_back(out);
        }
        return outputs;
    }

private:
    // Shared with the test fixture, which opens the gate and reads its counts while the runner
    // owns the preset.
    std::shared_ptr<Gate> gate_;
};

// GoogleTest makes a new fixture for each test, so the directory and the gate's counts start
// afresh; runners made within one test share both.
class BatchRunnerTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory dir;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    // The console's flags are, in order, quiet, verbose and, where given, whether it is a
    // terminal. The number of jobs defaults to 4, so finishing order is open unless a test passes
    // 1.
    std::unique_ptr<BatchRunner> runner(Console console, bool json, int jobs = 4) {
        BatchConfiguration configuration(dir / "out", true, "{name}", false, jobs, false, true, {});
        return std::make_unique<BatchRunner>(std::make_unique<ScriptedPreset>(gate), configuration, console, json);
    }
    // Creates the files under in/ and returns their paths in the order of the names, which the
    // tests on batch order rely on.
    std::vector<fs::path> files(std::initializer_list<const char*> names) {
        std::vector<fs::path> out;
        for (const char* name : names) out.push_back(dir.write(std::string("in/") + name, "x"));
        return out;
    }
};

// A final line feed adds no empty last element, so back() is the last line printed and size() is
// the number of lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The line of one file with its counter replaced by [#/total].
std::vector<std::string> withoutCounters(const std::vector<std::string>& all) {
    std::vector<std::string> out;
    // Keeps the total and drops the position, which depends on thread timing: "OK   [3/6] ok.txt"
    // becomes "OK   [#/6] ok.txt".
    const std::regex counter(R"(\[\d+/(\d+)\])");
    for (const auto& line : all) out.push_back(std::regex_replace(line, counter, "[#/$1]"));
    return out;
}

// A run that ends without a failure but wrote nothing (every file skipped,
// say) must not look like a successful run: the summary says so.
TEST_F(BatchRunnerTest, SummarySaysWhenNothingWasWritten) {
    struct Case {
        const char* label;
        std::initializer_list<const char*> names;
        bool nothingWritten;
    };
    const Case cases[] = {
        {"all skipped", {"skip1.txt", "skip2.txt"}, true},
        {"done without outputs", {"none.txt", "skip3.txt"}, true},
        {"one output", {"skip4.txt", "ok.txt"}, false},
        {"a failure says enough", {"skip5.txt", "fail.txt"}, false},
    };
    for (const Case& c : cases) {
        auto run = runner({false, false}, false);
        ::testing::internal::CaptureStderr();
        run->run(files(c.names));
        const auto all = lines(::testing::internal::GetCapturedStderr());
        ASSERT_FALSE(all.empty()) << c.label;
        // Compares two booleans, so a case fails both when the sentence is missing and when it
        // appears where it shouldn't.
        EXPECT_EQ(all.back() == "No files were written.", c.nothingWritten) << c.label << ": " << all.back();
    }
}

TEST_F(BatchRunnerTest, ReportsEveryFileOnceWithHeaderAndSummary) {
    auto run = runner({false, false}, false);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // One file for each ending: three successes with one, two and no outputs, a skip, and two
    // failures, of which one has an empty error text. The return value counts the failures alone.
    const int failed = run->run(files({"ok.txt", "two.txt", "none.txt", "skip.txt", "fail.txt", "mute.txt"}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(failed, 2);

    const auto all = lines(err);
    // One header, six item lines and one summary.
    ASSERT_EQ(all.size(), 8u) << err;
    EXPECT_EQ(all.front(), "Scripted: 6 files -> " + (dir / "out").string());
    EXPECT_TRUE(std::regex_match(all.back(), std::regex(R"(Done in \d+\.\ds: 3 succeeded, 2 failed, 1 skipped\.)")))
        << all.back();
    // Drops the header and the summary. The six lines left may come in any order with four jobs,
    // hence the unordered match after the counters are masked.
    const std::vector<std::string> middle(all.begin() + 1, all.end() - 1);
    EXPECT_THAT(withoutCounters(middle),
                ::testing::UnorderedElementsAre("OK   [#/6] ok.txt -> 1 file", "OK   [#/6] two.txt -> 2 files",
                                                "OK   [#/6] none.txt -> 0 files",
                                                "SKIP [#/6] skip.txt: skip: nothing to do",
                                                "FAIL [#/6] fail.txt: broken input",
                                                "FAIL [#/6] mute.txt: unknown error"));
    // The counter counts finishing order.
    for (std::size_t i = 0; i < middle.size(); ++i)
        EXPECT_THAT(middle[i], HasSubstr("[" + std::to_string(i + 1) + "/6]"));
}

TEST_F(BatchRunnerTest, OneFileBatchUsesTheSingular) {
    auto run = runner({false, false}, false);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run->run(files({"ok.txt"})), 0);
    const auto all = lines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "Scripted: 1 file -> " + (dir / "out").string());
    EXPECT_EQ(all[1], "OK   [1/1] ok.txt -> 1 file");
}

TEST_F(BatchRunnerTest, JSONReportOnStandardOutputOnly) {
    auto run = runner({true, true}, true); // --json makes the console quiet, --verbose too
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The order differs from the order in which items may finish, and the indexes into items below
    // follow this list: 0 is two, 1 is skip, 2 is mute, 3 is fail.
    const auto inputs = files({"two.txt", "skip.txt", "mute.txt", "fail.txt"});
    EXPECT_EQ(run->run(inputs), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const auto json = nlohmann::json::parse(out);
    EXPECT_EQ(json["preset"], "Scripted");
    EXPECT_EQ(json["outputFolder"], (dir / "out").string());
    EXPECT_EQ(json["succeeded"], 1);
    EXPECT_EQ(json["failed"], 2);
    EXPECT_EQ(json["skipped"], 1);
    EXPECT_TRUE(json["durationSeconds"].is_number());
    const auto& items = json["items"];
    ASSERT_EQ(items.size(), 4u);
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(items[i]["source"], inputs[i].string()) << "batch order";
    EXPECT_EQ(items[0]["status"], "Completed");
    EXPECT_EQ(items[0]["outputs"], (nlohmann::json{(dir / "out/two_0.out").string(), (dir / "out/two_1.out").string()}));
    EXPECT_FALSE(items[0].contains("message"));
    EXPECT_EQ(items[1]["status"], "Skipped");
    EXPECT_EQ(items[1]["message"], "skip: nothing to do");
    EXPECT_EQ(items[2]["status"], "Failed");
    EXPECT_FALSE(items[2].contains("message")) << "an error without text has no message";
    EXPECT_EQ(items[3]["message"], "broken input");
    EXPECT_EQ(items[3]["outputs"], nlohmann::json::array());
    // Without a final line feed, getline would still return the last piece as a line and the count
    // of line feeds would be one short.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(lines(out).size())) << "ends with a line feed";
}

TEST_F(BatchRunnerTest, WarningsShowUnderTheirFileAndInTheReport) {
    {
        auto run = runner({false, false}, false);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run->run(files({"warn.txt"})), 0);
        const auto all = lines(::testing::internal::GetCapturedStderr());
        // Header, item line, two warnings and summary. With a single file the warnings' place
        // right after the item line is certain.
        ASSERT_EQ(all.size(), 5u);
        EXPECT_EQ(all[1], "OK   [1/1] warn.txt -> 1 file");
        EXPECT_EQ(all[2], "  ! Intro music not found: warn");
        EXPECT_EQ(all[3], "  ! Social clips skipped: they need the transcript");
    }
    {
        auto run = runner({true, false}, true);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run->run(files({"warn2.txt", "ok.txt"})), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "quiet stays quiet";
        const auto json = nlohmann::json::parse(::testing::internal::GetCapturedStdout());
        ASSERT_EQ(json["items"].size(), 2u);
        EXPECT_EQ(json["items"][0]["warnings"],
                  (nlohmann::json{"Intro music not found: warn2", "Social clips skipped: they need the transcript"}));
        // An item without warnings has no such key at all, unlike outputs, which is an empty array
        // when there are none.
        EXPECT_FALSE(json["items"][1].contains("warnings"));
    }
}

TEST_F(BatchRunnerTest, OnATerminalEachFileShowsItsProgress) {
    // The third flag turns on the progress lines; the other tests leave it out and see none.
    auto run = runner({false, false, true}, false);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run->run(files({"ok.txt"})), 0);
    const auto all = lines(::testing::internal::GetCapturedStderr());
    // Header, one progress line, item line and summary.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1], "  \u2026 ok.txt 10%") << "the start";
    EXPECT_EQ(all[2], "OK   [1/1] ok.txt -> 1 file");

    // Quiet wins over the terminal flag: no progress line, header or summary is printed.
    auto quiet = runner({true, false, true}, false);
    ::testing::internal::CaptureStderr();
    quiet->run(files({"ok2.txt"}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ItemTracker, ProgressLinesOnlyForFurtherTenthsOfUnfinishedItems) {
    ItemTracker tracker;
    const BatchItem item("/in/episode.wav");
    tracker.begin({item});
    struct Step {
        double fraction;
        std::optional<std::string> line;
    };
    // A line is due when the fraction reaches a higher tenth than the last line did. After 0.1,
    // 0.15 is still in the first tenth; 0.25 reaches the second and shows its exact 25%; 0.2 falls
    // back within it; 0.99 reaches the ninth.
    const Step steps[] = {{0.1, "  \u2026 episode.wav 10%"}, {0.15, std::nullopt}, {0.25, "  \u2026 episode.wav 25%"},
                          {0.2, std::nullopt},         {0.99, "  \u2026 episode.wav 99%"}};
    for (const Step& step : steps) EXPECT_EQ(tracker.progress(item.id, step.fraction), step.line) << step.fraction;
    EXPECT_EQ(tracker.progress(UUID::random(), 0.5), std::nullopt) << "not in the batch";
    tracker.finish(item.id, ProcessingStatus::completed, std::nullopt);
    EXPECT_EQ(tracker.progress(item.id, 1.0), std::nullopt) << "finished";
}

TEST_F(BatchRunnerTest, QuietWritesNothingButCountsFailures) {
    auto run = runner({true, false}, false);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run->run(files({"ok.txt", "fail.txt"})), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(BatchRunnerTest, VerboseAddsIndentedLogLines) {
    auto run = runner({false, true}, false);
    ::testing::internal::CaptureStderr();
    run->run(files({"ok.txt"}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Pins the two-space indent, a time of day in brackets and the text the preset logged, on a
    // line of its own.
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(\n  \[\d\d:\d\d:\d\d\] ok: working\n)"))) << err;
    EXPECT_THAT(err, HasSubstr("Max concurrency: 4"));
}

TEST_F(BatchRunnerTest, RunsNoMoreFilesAtOnceThanAsked) {
    auto run = runner({true, false}, false, 2);
    EXPECT_EQ(run->run(files({"busy1.txt", "busy2.txt", "busy3.txt", "busy4.txt", "busy5.txt", "busy6.txt"})), 0);
    // Equality checks both sides: more than 2 would break the limit, and 1 would mean the files
    // ran one after another. The 40 ms a busy item stays inside gives the two jobs time to
    // overlap.
    EXPECT_EQ(gate->mostAtOnce, 2);
}

TEST_F(BatchRunnerTest, FilesHandedInDuringABatchFormTheNextOne) {
    // One job, so the slow file holds the only place while the other calls come in.
    auto run = runner({false, false}, false, 1);
    const auto first = files({"slow.txt"});
    const auto more = files({"fail1.txt", "fail2.txt", "fail3.txt"});
    ::testing::internal::CaptureStderr();
    int failed = -1;
    std::thread working([&] { failed = run->run(first); });
    // Without this wait one of the calls below could reach the runner first and become the working
    // one, and the header counts and return values would change.
    gate->waitForStarted(1);
    // These calls only hand over files and return 0 while the gate is still shut; if they ran the
    // files themselves they would return failures.
    EXPECT_EQ(run->run({more[0], more[1]}), 0);
    // more[1] is already waiting and isn't added twice, while first[0] is running, not waiting,
    // and so is taken again. The next batch is fail1, fail2, fail3 and slow, the "4 files" header
    // below.
    EXPECT_EQ(run->run({more[1], more[2], first[0]}), 0) << "waiting files are queued once; a running one again";
    gate->release();
    working.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The first batch adds 0 and the second adds its three failures. Reading failed is sound only
    // after the join.
    EXPECT_EQ(failed, 3) << "the running call counts the later batch's failures";
    const auto all = lines(err);
    ASSERT_GE(all.size(), 4u) << err;
    EXPECT_THAT(all, ::testing::Contains("Scripted: 1 file -> " + (dir / "out").string()));
    EXPECT_THAT(all, ::testing::Contains("Scripted: 4 files -> " + (dir / "out").string()));
}

TEST_F(BatchRunnerTest, CancelLetsRunningItemsEndAndStartsNothingMore) {
    auto run = runner({true, false}, true, 1);
    const auto inputs = files({"slow.txt", "ok2.txt", "ok3.txt"});
    ::testing::internal::CaptureStdout();
    int failed = -1;
    std::thread working([&] { failed = run->run(inputs); });
    gate->waitForStarted(1);
    // Has to come before release: with the gate open, the single worker could finish slow.txt and
    // start ok2.txt before the cancel arrives.
    run->cancel();
    gate->release();
    working.join();
    const auto json = nlohmann::json::parse(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(json["succeeded"], 1);
    EXPECT_EQ(json["notRun"], 2) << "the report counts what never ran";
    EXPECT_EQ(json["items"][0]["status"], "Completed") << "the running item finished";
    for (int i : {1, 2}) {
        EXPECT_EQ(json["items"][i]["status"], "Cancelled");
        EXPECT_FALSE(json["items"][i].contains("message"));
    }
    EXPECT_TRUE(fs::exists(dir / "out/slow_0.out"));
    EXPECT_FALSE(fs::exists(dir / "out/ok2_0.out"));
    EXPECT_TRUE(run->isCancelled());
    // Cancelling is lasting for this runner: a later call returns 0 and leaves its file untouched.
    EXPECT_EQ(run->run(files({"ok4.txt"})), 0);
    EXPECT_FALSE(fs::exists(dir / "out/ok4_0.out")) << "nothing runs after a cancel";
}

// The summary of a stopped batch counts the files that never ran; a batch
// that ran whole says nothing of them.
TEST_F(BatchRunnerTest, TheSummaryOfAStoppedBatchCountsTheFilesNotRun) {
    auto run = runner({false, false}, false, 1);
    // fail4.txt would fail if it ran, so "0 failed, 3 not run" shows that files never started are
    // kept out of the failures.
    const auto inputs = files({"slow.txt", "ok2.txt", "ok3.txt", "fail4.txt"});
    ::testing::internal::CaptureStderr();
    std::thread working([&] { (void)run->run(inputs); });
    gate->waitForStarted(1);
    run->cancel();
    gate->release();
    working.join();
    const auto stopped = lines(::testing::internal::GetCapturedStderr());
    ASSERT_FALSE(stopped.empty());
    EXPECT_TRUE(std::regex_match(stopped.back(),
                                 std::regex(R"(Done in \d+\.\ds: 1 succeeded, 0 failed, 0 skipped, 3 not run \(stopped\)\.)")))
        << stopped.back();

    auto whole = runner({false, false}, false, 1);
    ::testing::internal::CaptureStderr();
    (void)whole->run(files({"ok5.txt", "fail6.txt"}));
    const auto ran = lines(::testing::internal::GetCapturedStderr());
    ASSERT_FALSE(ran.empty());
    EXPECT_TRUE(std::regex_match(ran.back(), std::regex(R"(Done in \d+\.\ds: 1 succeeded, 1 failed, 0 skipped\.)")))
        << ran.back();
}

// Names each output after the item's place in the run, the way the verticals'
// {index} and episode numbers do.
class NumberingPreset : public testing::StandInPreset<NumberingPreset> {
public:
    NumberingPreset()
        : StandInPreset({.id = "test.numbering",
                         .displayName = "Numbering",
                         .verticalName = "Test",
                         .description = "Writes its index and total.",
                         .supportedExtensions = {"txt"},
                         .defaultNamingPattern = "{index:02}"}) {}

    std::vector<fs::path> process(const BatchItem& item, const ProcessingContext& context) override {
        // itemIndex runs on over the runner's batches; taking off itemsBefore leaves the place
        // within this batch, which is what itemNumber is given here.
        const std::int64_t number = itemNumber(context, item.sourcePath, context.itemIndex - context.itemsBefore);
        const fs::path out = context.configuration.outputDirectory /
                             (std::to_string(number) + "-of-" + std::to_string(context.totalItems));
        // The file's name carries the number and total, its content the item's name, so the test
        // can tell which item got which number even though two jobs finish in any order.
        writeFileAtomically(out, item.originalFileName);
        return {out};
    }
};

// A watch session hands the runner one batch per arrival: the numbers go on
// from the batches before, so no arrival takes an earlier arrival's index.
TEST_F(BatchRunnerTest, NumberingContinuesAcrossTheBatchesOfOneRunner) {
    BatchConfiguration configuration(dir / "out", true, "{index:02}", false, 2, false, true, {});
    BatchRunner run(std::make_unique<NumberingPreset>(), configuration, {true, false}, false);
    EXPECT_EQ(run.run(files({"a.txt", "b.txt"})), 0);
    EXPECT_EQ(run.run(files({"c.txt"})), 0);
    EXPECT_EQ(run.run(files({"d.txt", "e.txt"})), 0);
    // A map sorts by name, so the unspecified order of directory_iterator doesn't matter.
    std::map<std::string, std::string> written;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        std::ifstream in(entry.path());
        written[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The total grows with the batches too: it is 2 in the first, 3 in the second and 5 in the
    // third, so c is 3 of 3 and d is 4 of 5.
    EXPECT_EQ(written, (std::map<std::string, std::string>{
                           {"1-of-2", "a"}, {"2-of-2", "b"}, {"3-of-3", "c"}, {"4-of-5", "d"}, {"5-of-5", "e"}}));
}

TEST(ItemTracker, OneLinePerItemAndOnlyForItemsOfTheBatch) {
    ItemTracker tracker;
    const BatchItem a(fs::path("/in/a.wav")), b(fs::path("/in/b.wav"));
    tracker.begin({a, b});
    const UUID stranger = UUID::random();
    // Outputs for an id that isn't in the batch must be ignored, and finishing it must neither
    // give a line nor use up a number: b still gets [1/2] next.
    tracker.recordOutputs(stranger, {"/out/x"});
    EXPECT_EQ(tracker.finish(stranger, ProcessingStatus::completed, std::nullopt), std::nullopt);
    // A cancelled item that is finished explicitly reads as a failure, and without a message it
    // falls back to "unknown error". A skip without a message, below, leaves the text after the
    // colon empty.
    EXPECT_EQ(tracker.finish(b.id, ProcessingStatus::cancelled, std::nullopt), "FAIL [1/2] b.wav: unknown error");
    // The first finish stands; a second gives no line and doesn't move the counter, so a is [2/2].
    EXPECT_EQ(tracker.finish(b.id, ProcessingStatus::failed, "again"), std::nullopt);
    EXPECT_EQ(tracker.finish(a.id, ProcessingStatus::skipped, std::nullopt), "SKIP [2/2] a.wav: ");

    // A new begin drops the old items and restarts the counter: b is now unknown and a can be
    // finished again as [1/1].
    tracker.begin({a});
    EXPECT_EQ(tracker.finish(b.id, ProcessingStatus::failed, "old"), std::nullopt) << "b belongs to the last batch";
    EXPECT_EQ(tracker.finish(a.id, ProcessingStatus::completed, std::nullopt), "OK   [1/1] a.wav -> 0 files");
}

TEST(ItemTracker, JSONRoundsDurationAndListsUnfinishedItemsAsCancelled) {
    ItemTracker tracker;
    // The byte \xff can't occur in UTF-8, so this name tests how the report copes with paths that
    // JSON can't hold as they are.
    const BatchItem a(fs::path("/in/a\xff.wav")), b(fs::path("/in/b.wav"));
    tracker.begin({a, b});
    tracker.recordOutputs(a.id, {"/out/a.wav"});
    (void)tracker.finish(a.id, ProcessingStatus::completed, std::nullopt);
    struct Case {
        double seconds;
        double shown;
    };
    // 0.125 is exact in binary and lies halfway between two hundredths, so it pins rounding up to
    // 0.13 where rounding to even would give 0.12. 12.999 checks the carry into whole seconds.
    for (const Case& c : {Case{0.125, 0.13}, Case{2.344, 2.34}, Case{0.0, 0.0}, Case{12.999, 13.0}}) {
        ExecutionReport report;
        report.durationSeconds = c.seconds;
        report.successCount = 1;
        const std::string text = tracker.json("P", "/out", report);
        ASSERT_NE(text, "{}") << "a name that is not UTF-8 must not lose the report";
        const auto json = nlohmann::json::parse(text);
        EXPECT_DOUBLE_EQ(json["durationSeconds"].get<double>(), c.shown) << c.seconds;
        // The bad byte is replaced by U+FFFD, written here as its three UTF-8 bytes.
        EXPECT_EQ(json["items"][0]["source"], "/in/a\xEF\xBF\xBD.wav");
        EXPECT_EQ(json["items"][0]["outputs"], (nlohmann::json{"/out/a.wav"}));
        // b was begun but never finished, so it is listed as Cancelled, has no message and makes
        // up the one item in notRun.
        EXPECT_EQ(json["items"][1]["status"], "Cancelled");
        EXPECT_FALSE(json["items"][1].contains("message"));
        EXPECT_EQ(json["notRun"], 1);
    }
}

} // namespace
} // namespace tessary
