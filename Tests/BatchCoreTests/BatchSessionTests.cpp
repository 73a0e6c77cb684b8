#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/BatchSession.h"
#include "BatchCore/Engine/ItemNumbering.h"
#include "BatchCore/Engine/OutputNameClaims.h"
#include "Foundation/Support/AtomicFile.h"
#include "TestSupport/StandInPreset.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::readFile;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// How long a test waits for a job's future before the expectation on it fails.
constexpr auto kWait = std::chrono::seconds(20);
using Numbering = BatchSession::Numbering;
using Names = std::vector<std::string>;

// What the items of the stand-in preset do, shared by its copies.
struct Script {
    // Guards the set below, which items read while they are processed, up to three at a time in
    // these tests, and which the test thread edits through Fixture.
    std::mutex mutex;
    std::set<std::string> failing; // file names that fail once their output is written
};

// Shared by the preset and the planner, so a planned name can differ from a written one only
// through the number or the claim. Number 3 gives episode-3.txt.
std::string episodeName(std::int64_t number) { return fmt::format("episode-{}.txt", number); }

// Names its one output by the item's number, as the verticals' episode and
// {index} names do, and claims it in the session.
class NumberedPreset final : public tessary::testing::StandInPreset<NumberedPreset> {
public:
    explicit NumberedPreset(std::shared_ptr<Script> script)
        : StandInPreset({.id = "com.test.numbered", .displayName = "Numbered", .supportedExtensions = {"wav"}}),
          script_(std::move(script)) {}

    std::vector<fs::path> process(const BatchItem& item, const ProcessingContext& context) override {
        // The index is passed with the earlier items taken off, so it counts within this job. The
        // number returned may still be an older one: a file that was numbered before keeps its
        // number.
        const std::int64_t number = itemNumber(context, item.sourcePath, context.itemIndex - context.itemsBefore);
        // Write to the path that comes back, not the one asked for. If another source already
        // holds episode-1.txt, the claim can answer with "episode-1 (2).txt".
        const fs::path file =
            claimOutput(context, context.configuration.outputDirectory / episodeName(number), item.sourcePath);
        // The file is written before the script is asked about failure, so a failing item really
        // has left an output behind. The retry test depends on this when it expects that file to
        // be gone.
        writeFileAtomically(file, readFile(item.sourcePath));
        const std::lock_guard guard(script_->mutex);
        // Matched by bare file name. The message carries the claimed name, which lets a test read
        // from the report's errors which number the failed item had.
        if (script_->failing.contains(item.sourcePath.filename().string()))
            throw std::runtime_error("failed after writing " + file.filename().string());
        return {file};
    }

private:
    // Held by pointer so that a change made through Fixture reaches copies of the preset too. A
    // Script could not be copied by value anyway, because of its mutex.
    std::shared_ptr<Script> script_;
};

// The stand-in's planner: names as the preset will, through the series.
std::vector<SimulatedItemReport> planNumbered(const BatchPreset&, const std::vector<BatchItem>& items,
                                              const BatchConfiguration& configuration, bool, const RunSeries& series) {
    std::vector<SimulatedItemReport> reports;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Numbers are one-based and go on from the items before: with itemsBefore at 2, the first
        // item of this job is proposed 3.
        const std::int64_t proposed = series.itemsBefore + static_cast<std::int64_t>(i) + 1;
        // Uses peek, not take, because a plan must not give out numbers. A file numbered earlier
        // gets its old number whatever is proposed, and without a numbering the proposal stands.
        const std::int64_t number =
            series.numbering ? series.numbering->peek(items[i].sourcePath, proposed) : proposed;
        fs::path file = configuration.outputDirectory / episodeName(number);
        // A claim may change the name, so the report below is built from the path as it is after
        // this line. Without a set of claimed names the plain name is kept.
        if (series.outputNames) file = series.outputNames->claim(file, items[i].sourcePath);
        reports.push_back({items[i].id, items[i].sourcePath, {file.filename().string()}, file.parent_path(), {}});
    }
    return reports;
}

// A temporary folder, the script and the preset that follows it. The preset is initialised from
// the script, so script has to stay declared before it.
struct Fixture {
    TemporaryDirectory dir;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    NumberedPreset preset{script};

    // Creates the input folder only. The output folder may therefore not exist yet, which filesIn
    // allows for.
    Fixture() { fs::create_directories(dir / "in"); }

    // Builds new items on each call but leaves an existing source file alone, so asking for b.wav
    // again means the same path. The content names its source, which lets a test tell whose sound
    // ended up in an output.
    std::vector<BatchItem> items(const Names& names) const {
        std::vector<BatchItem> out;
        for (const std::string& name : names) {
            const fs::path file = dir / "in" / name;
            if (!fs::exists(file)) dir.write(fs::path("in") / name, "sound of " + name);
            out.emplace_back(file);
        }
        return out;
    }
    BatchConfiguration configuration(const std::string& output = "out", int concurrency = 1) const {
        BatchConfiguration settings(dir / output, true, "episode-{index}", false, concurrency, false, true, {});
        settings.maxConcurrentTasks = concurrency;
        return settings;
    }
    // The failure lasts across jobs until succeed is called for the same name.
    void fail(const std::string& name) {
        const std::lock_guard guard(script->mutex);
        script->failing.insert(name);
    }
    // Erasing a name that was not set to fail does nothing, so a test may call this for every file
    // of a job.
    void succeed(const std::string& name) {
        const std::lock_guard guard(script->mutex);
        script->failing.erase(name);
    }
    // Leaves out names that start with a dot, so the record a watch writes beside its outputs does
    // not show up among them.
    Names filesIn(const std::string& output = "out") const {
        Names names;
        // With an error code, a missing folder gives an empty list instead of an exception.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir / output, error))
            if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
                names.push_back(entry.path().filename().string());
        // Directory order is unspecified, and the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// One output name per item, in item order, from a plan or a run.
Names plannedNames(const std::vector<SimulatedItemReport>& plan) {
    Names names;
    for (const auto& entry : plan) names.insert(names.end(), entry.projectedFileNames.begin(), entry.projectedFileNames.end());
    return names;
}

// A failed item has an entry in statusOf but none in outputOf, since it throws before it can
// return an output.
struct JobRun {
    ExecutionReport report;
    std::map<std::string, std::string> outputOf;   // source file name to its output's file name
    std::map<std::string, ProcessingStatus> statusOf; // source file name to its last status
};

// Submits through the session and waits for the end, collecting each item's
// status and output as the manager's listeners hear them.
JobRun runJob(BatchSession& session, Fixture& fixture, const std::vector<BatchItem>& items,
           const BatchConfiguration& configuration, Numbering numbering) {
    // The listeners stay on the manager after this function returns and still fire when a later
    // job runs there. They share ownership of the results and the mutex, where references to
    // locals would dangle.
    auto heard = std::make_shared<JobRun>();
    auto mutex = std::make_shared<std::mutex>();
    std::map<UUID, std::string> names;
    // Listeners are told item ids, not paths, so this map turns them back into file names. It also
    // filters: an id from another job on the same manager is not found and is passed over.
    for (const BatchItem& item : items) names[item.id] = item.sourcePath.filename().string();
    session.manager().addStatusListener(
        [heard, mutex, names](const UUID&, const UUID& itemID, ProcessingStatus status, double,
                              const std::optional<std::string>&) {
            const std::lock_guard guard(*mutex);
            if (const auto found = names.find(itemID); found != names.end()) heard->statusOf[found->second] = status;
        });
    session.manager().addOutputListener([heard, mutex, names](const UUID& itemID, const std::vector<fs::path>& outputs) {
        const std::lock_guard guard(*mutex);
        if (const auto found = names.find(itemID); found != names.end() && !outputs.empty())
            heard->outputOf[found->second] = outputs.front().filename().string();
    });
    ProcessingJob job(UUID::random(), fixture.preset.id(), fixture.preset.displayName(), items, configuration);
    auto future = session.submit(std::move(job), fixture.preset, numbering);
    // A function that returns a value cannot use the ASSERT macros, so this one has to be an
    // EXPECT.
    EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
    JobRun run;
    run.report = future.get();
    // Copied under the lock and not moved out, because the listeners keep the shared results.
    const std::lock_guard guard(*mutex);
    run.outputOf = heard->outputOf;
    run.statusOf = heard->statusOf;
    return run;
}

BatchSession::Planner planner() { return planNumbered; }

} // namespace

// Each case runs a.wav and b.wav as numbers 1 and 2, then c.wav with the mode under test. The
// second job is planned first and must then write the planned name, so planning may neither use up
// a number nor keep a name from the run.
TEST(BatchSessionTest, NumbersStartAtOneOrGoOnAsAsked) {
    struct Case {
        const char* name;
        Numbering second;
        std::string secondFolder;
        Names expected; // the second job's names
    };
    const Case cases[] = {
        {"fresh starts at 1", Numbering::fresh, "elsewhere", {"episode-1.txt"}},
        // The first job's names are the session's: a fresh run into the same
        // folder is renumbered rather than replace them.
        {"fresh into the same folder", Numbering::fresh, "out", {"episode-1 (2).txt"}},
        {"continued goes on", Numbering::continued, "out", {"episode-3.txt"}},
        {"watched goes on", Numbering::watched, "out", {"episode-3.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        BatchQueueManager manager;
        // Built on the manager, which is declared first and so outlives the session.
        BatchSession session(manager, planner());
        const JobRun first = runJob(session, fixture, fixture.items({"a.wav", "b.wav"}), fixture.configuration(), Numbering::fresh);
        EXPECT_EQ(first.outputOf, (std::map<std::string, std::string>{{"a.wav", "episode-1.txt"}, {"b.wav", "episode-2.txt"}}));
        const auto items = fixture.items({"c.wav"});
        const auto configuration = fixture.configuration(c.secondFolder);
        EXPECT_EQ(plannedNames(session.plan(fixture.preset, items, configuration, false, c.second)), c.expected);
        const JobRun second = runJob(session, fixture, items, configuration, c.second);
        EXPECT_EQ(second.outputOf, (std::map<std::string, std::string>{{"c.wav", c.expected.front()}}));
    }
}

TEST(BatchSessionTest, AWatchGoesOnAcrossARestartThroughTheRecordBesideItsOutputs) {
    Fixture fixture;
    {
        // The inner scope destroys session and manager, so what the next session knows must come
        // from the disk.
        BatchQueueManager manager;
        BatchSession session(manager, planner());
        runJob(session, fixture, fixture.items({"a.wav", "b.wav"}), fixture.configuration(), Numbering::watched);
    }
    ASSERT_TRUE(fs::exists(fixture.dir / "out" / ItemNumbering::recordFileName));
    EXPECT_EQ(fixture.filesIn(), (Names{"episode-1.txt", "episode-2.txt"}));

    // The restart: a new session, with nothing in memory.
    BatchQueueManager manager;
    BatchSession session(manager, planner());
    const auto items = fixture.items({"c.wav"});
    // The record ends at 2, so c.wav is planned as 3 before the new session has run anything.
    EXPECT_EQ(plannedNames(session.plan(fixture.preset, items, fixture.configuration(), false, Numbering::watched)),
              (Names{"episode-3.txt"}));
    const JobRun restarted = runJob(session, fixture, items, fixture.configuration(), Numbering::watched);
    EXPECT_EQ(restarted.outputOf, (std::map<std::string, std::string>{{"c.wav", "episode-3.txt"}}));
    // Going on at 3 must leave the earlier outputs as they were.
    EXPECT_EQ(readFile(fixture.dir / "out" / "episode-1.txt"), "sound of a.wav");
    // Another series in the same folder (another naming pattern) starts at 1.
    auto other = fixture.configuration();
    // The pattern is part of what identifies a series, so c.wav finds no earlier numbers here.
    other.namingPattern = "{name}";
    EXPECT_EQ(plannedNames(BatchSession(manager, planner()).plan(fixture.preset, items, other, false, Numbering::watched)),
              (Names{"episode-1.txt"}));
    // A later batch of the restarted watch goes on, and the record holds all.
    runJob(session, fixture, fixture.items({"d.wav"}), fixture.configuration(), Numbering::watched);
    // The key has to be built from the same preset and settings as the runs, or the record would
    // be looked up under another series.
    const auto record = ItemNumbering::read(fixture.dir / "out", BatchSession::seriesKey(fixture.preset, fixture.configuration()));
    ASSERT_TRUE(record);
    // Four files and a highest of 4 show that the restarted watch added c.wav and d.wav to a.wav
    // and b.wav in the record and did not replace them.
    EXPECT_EQ(record->highest(), 4);
    EXPECT_EQ(record->numbers().size(), 4u);
    EXPECT_EQ(fixture.filesIn(), (Names{"episode-1.txt", "episode-2.txt", "episode-3.txt", "episode-4.txt"}));
}

// The failed b.wav keeps number 2 although its file is removed, and c.wav still becomes 3. On the
// retry b.wav must get 2 back, and episode-2.txt without a " (2)", so the failed attempt may not
// go on blocking the name.
TEST(BatchSessionTest, AFailedItemLeavesNothingAndItsRetryKeepsItsNumberAndPlainName) {
    for (const Numbering numbering : {Numbering::continued, Numbering::watched}) {
        SCOPED_TRACE(numbering == Numbering::continued ? "continued" : "watched");
        Fixture fixture;
        BatchQueueManager manager;
        BatchSession session(manager, planner());
        fixture.fail("b.wav");
        const JobRun first =
            runJob(session, fixture, fixture.items({"a.wav", "b.wav", "c.wav"}), fixture.configuration(), numbering);
        EXPECT_EQ(first.statusOf.at("b.wav"), ProcessingStatus::failed);
        EXPECT_EQ(first.report.errors, (Names{"failed after writing episode-2.txt"}));
        // The preset did write episode-2.txt before it threw, so its absence shows that a failed
        // item's output is taken away again.
        EXPECT_EQ(fixture.filesIn(), (Names{"episode-1.txt", "episode-3.txt"}));

        fixture.succeed("b.wav");
        // Here d.wav comes first, so position cannot give b.wav its old number. After three items
        // the proposals are 4 and 5: d.wav takes 4, while b.wav is known and stays 2.
        const auto retry = fixture.items({"d.wav", "b.wav"});
        EXPECT_EQ(plannedNames(session.plan(fixture.preset, retry, fixture.configuration(), false, numbering)),
                  (Names{"episode-4.txt", "episode-2.txt"}));
        const JobRun second = runJob(session, fixture, retry, fixture.configuration(), numbering);
        EXPECT_EQ(second.outputOf,
                  (std::map<std::string, std::string>{{"b.wav", "episode-2.txt"}, {"d.wav", "episode-4.txt"}}));
        EXPECT_EQ(readFile(fixture.dir / "out" / "episode-2.txt"), "sound of b.wav");
    }
}

// Every job is planned and then run with the same items and settings. Names are compared by source
// file, because with several items at once the order in which they finish is not fixed.
TEST(BatchSessionTest, ThePlanShowsExactlyTheNamesTheRunWrites) {
    struct Job {
        Names files;
        Numbering numbering;
        int concurrency = 1;
        Names failing{};
    };
    struct Case {
        const char* name;
        std::vector<Job> jobs;
    };
    // In the last case the second job follows three items. d.wav is proposed 4, b.wav 5 but keeps
    // its 2, and e.wav 6, so number 5 stays unused. Plan and run must agree on that gap as well.
    const Case cases[] = {
        {"one job, items finishing in any order", {{{"a.wav", "b.wav", "c.wav", "d.wav"}, Numbering::fresh, 3}}},
        {"a later job goes on", {{{"a.wav", "b.wav"}, Numbering::fresh}, {{"c.wav", "d.wav"}, Numbering::continued, 2}}},
        {"a later fresh job into the same folder",
         {{{"a.wav", "b.wav"}, Numbering::fresh}, {{"c.wav", "d.wav", "e.wav"}, Numbering::fresh, 2}}},
        {"files run again in a later job",
         {{{"a.wav", "b.wav"}, Numbering::fresh}, {{"a.wav", "c.wav"}, Numbering::continued, 2}}},
        {"a failed file run again with others",
         {{{"a.wav", "b.wav", "c.wav"}, Numbering::watched, 2, {"b.wav"}},
          {{"d.wav", "b.wav", "e.wav"}, Numbering::watched, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        BatchQueueManager manager;
        BatchSession session(manager, planner());
        for (std::size_t j = 0; j < c.jobs.size(); ++j) {
            SCOPED_TRACE(fmt::format("job {}", j + 1));
            const Job& job = c.jobs[j];
            // The script outlives a job, so failures left from the one before are cleared first
            // and this job's are set after.
            for (const std::string& name : job.files) fixture.succeed(name);
            for (const std::string& name : job.failing) fixture.fail(name);
            const auto items = fixture.items(job.files);
            const auto configuration = fixture.configuration("out", job.concurrency);
            const Names planned = plannedNames(session.plan(fixture.preset, items, configuration, false, job.numbering));
            const JobRun run = runJob(session, fixture, items, configuration, job.numbering);
            // Stops the test on a mismatch, since the loop below indexes the plan by item.
            ASSERT_EQ(planned.size(), job.files.size());
            for (std::size_t i = 0; i < job.files.size(); ++i) {
                const std::string& file = job.files[i];
                // A file set to fail has a planned name but no output to compare with it.
                if (std::find(job.failing.begin(), job.failing.end(), file) != job.failing.end()) continue;
                // A missing output is compared as "(none)", so it shows as a failed expectation
                // and not as an exception from at().
                EXPECT_EQ(run.outputOf.count(file) ? run.outputOf.at(file) : "(none)", planned[i]) << file;
            }
        }
    }
}

TEST(BatchSessionTest, OnEndHearsTheReportAfterEveryEventAndBeforeTheFutureIsReady) {
    Fixture fixture;
    BatchQueueManager manager;
    BatchSession session(manager, planner());
    std::mutex mutex;
    std::vector<std::string> events; // on the listener thread only, read after the end
    manager.addStatusListener([&](const UUID&, const UUID&, ProcessingStatus status, double,
                                  const std::optional<std::string>&) {
        // Final statuses are folded into one word, so a failed item counts as done just like a
        // successful one.
        events.push_back(isTerminal(status) ? "done" : "status");
    });
    manager.addOutputListener([&](const UUID&, const std::vector<fs::path>&) { events.push_back("output"); });
    std::promise<void> submitted;
    // The end callback reads the future that submit is still returning to this thread. It waits on
    // this gate, opened after the assignment, so it cannot look at the variable while it is being
    // assigned.
    std::shared_future<void> ready = submitted.get_future().share();
    std::future<ExecutionReport> future;
    // These start at values the checks reject, so a callback that is never called fails the test.
    bool futureReadyAtEnd = true;
    std::int64_t successesAtEnd = -1;
    fixture.fail("b.wav");
    future = session.submit(
        ProcessingJob(UUID::random(), fixture.preset.id(), fixture.preset.displayName(),
                      fixture.items({"a.wav", "b.wav", "c.wav"}), fixture.configuration("out", 2)),
        fixture.preset, Numbering::watched, [&](const ExecutionReport& report) {
            ready.wait();
            events.push_back("end");
            successesAtEnd = report.successCount;
            // A zero wait only polls. Waiting here for the future to become ready would hold up
            // the very callback that has to finish first.
            futureReadyAtEnd = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            // A watch's record is written before its onEnd is called.
            events.push_back(fs::exists(fixture.dir / "out" / ItemNumbering::recordFileName) ? "record" : "no record");
        });
    submitted.set_value();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    future.get();
    const std::lock_guard guard(mutex);
    EXPECT_FALSE(futureReadyAtEnd);
    EXPECT_EQ(successesAtEnd, 2);
    // The range built below steps back two places from the end, so a short list has to stop the
    // test here.
    ASSERT_GE(events.size(), 3u);
    // With "end" and "record" in the last two places, no status or output was heard after the
    // callback began.
    EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()), (Names{"end", "record"}));
    // Three items reach a final status, counting the failed b.wav, but only two of them deliver an
    // output.
    EXPECT_EQ(std::count(events.begin(), events.end(), "done"), 3);
    EXPECT_EQ(std::count(events.begin(), events.end(), "output"), 2);
}

// Shows take and peek side by side: both answer with the number a file already has, and only take
// stores a new one.
TEST(ItemNumberingTest, AFileKeepsTheNumberItWasGivenFirst) {
    ItemNumbering numbering;
    EXPECT_EQ(numbering.highest(), 0);
    EXPECT_EQ(numbering.take("/in/a.wav", 1), 1);
    EXPECT_EQ(numbering.take("/in/b.wav", 2), 2);
    EXPECT_EQ(numbering.peek("/in/./a.wav", 7), 1); // another spelling of the same file
    EXPECT_EQ(numbering.take("/in/a.wav", 7), 1);
    // A peek at a new file returns the proposal and keeps nothing, so the highest is still 2 on
    // the next line.
    EXPECT_EQ(numbering.peek("/in/c.wav", 3), 3);
    EXPECT_EQ(numbering.highest(), 2);
    ItemNumbering other;
    other.take("/in/b.wav", 9);
    other.take("/in/d.wav", 5);
    // The other numbering holds b.wav as 9 and d.wav as 5. b.wav stays 2 here and d.wav comes in
    // as 5, yet the highest becomes 9, so a number used on either side is not handed out again.
    numbering.merge(other);
    // Proposing 0 makes an unknown file show up, as the answer would then be 0.
    EXPECT_EQ(numbering.peek("/in/b.wav", 0), 2); // its own number wins
    EXPECT_EQ(numbering.peek("/in/d.wav", 0), 5);
    EXPECT_EQ(numbering.highest(), 9);
}

// Series keys and paths here hold tabs, line breaks and percent signs, which the record uses as
// separators and escapes, so they must survive being written and read.
TEST(ItemNumberingTest, TheRecordKeepsEachSeriesApartAndReadsBackWhatWasWritten) {
    TemporaryDirectory dir;
    EXPECT_FALSE(ItemNumbering::read(dir.path(), "podcast\n{name}"));
    ItemNumbering first;
    first.take("/in/tab\tand 100%.wav", 1);
    first.take("/in/line\nbreak.wav", 2);
    first.write(dir.path(), "podcast\n{name}");
    ItemNumbering second;
    second.take("/in/x.png", 4);
    // Written into the same folder as the first series, whose numbers must still be there
    // afterwards.
    second.write(dir.path(), "textures\n{name}_{index}");
    const auto back = ItemNumbering::read(dir.path(), "podcast\n{name}");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->numbers(), first.numbers());
    EXPECT_EQ(back->highest(), 2);
    const auto other = ItemNumbering::read(dir.path(), "textures\n{name}_{index}");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->highest(), 4);
    // A record that exists but lacks the series reads the same as no record at all.
    EXPECT_FALSE(ItemNumbering::read(dir.path(), "another"));
    // Unreadable records are no record: numbering starts over, nothing fails.
    dir.write(ItemNumbering::recordFileName, "not a record");
    EXPECT_FALSE(ItemNumbering::read(dir.path(), "podcast\n{name}"));
}

// A wrong header refuses the whole text, while a bad line below a good header costs only what that
// line would have given.
TEST(ItemNumberingTest, TheRecordParserRefusesGarbageAndIgnoresWhatItDoesNotKnow) {
    using Record = ItemNumbering::Record;
    // Has to match in full, up to the line break; one extra space is enough to refuse the text.
    const std::string header = "tessary numbering 1\n";
    struct Case {
        const char* name;
        std::string text;
        std::optional<Record> expected;
    };
    // Fields are separated by tabs. A series line gives the highest number and the key, and the
    // number lines after it belong to that series. In paths %09 is a tab, %0A a line break and %25
    // a percent sign. An unknown kind does not end the series: /kept.wav after the "future" line
    // still goes to p. A refused series line does end it, so /b.wav is not added to p.
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"another header", "tessary numbering 2\nseries\t1\ts\n", std::nullopt},
        {"a header with more after it", "tessary numbering 1 \n", std::nullopt},
        {"header only", header, Record{}},
        {"a series and its files",
         header + "series\t3\tp\nnumber\t1\t/a.wav\nnumber\t3\t/b%09c%0Ad%25.wav\n",
         Record{{"p", {3, {{"/a.wav", 1}, {"/b\tc\nd%.wav", 3}}}}}},
        {"unknown kinds, short lines, bad numbers and orphans are passed over",
         header + "number\t1\t/orphan.wav\nseries\t2\tp\nfuture\t1\tx\nnumber\t1\nnumber\t-4\t/neg.wav\n"
                  "number\t1x\t/x.wav\nnumber\t\t/empty.wav\nnumber\t2\t/kept.wav\n",
         Record{{"p", {2, {{"/kept.wav", 2}}}}}},
        {"a file named twice keeps its first number", header + "series\t5\tp\nnumber\t1\t/a.wav\nnumber\t5\t/a.wav\n",
         Record{{"p", {5, {{"/a.wav", 1}}}}}},
        {"a number past what a run can count is passed over",
         header + "series\t9223372036854775807\tp\nnumber\t9223372036854775807\t/a.wav\nseries\t2\tq\n"
                  "number\t99999999999999999999\t/b.wav\n",
         Record{{"q", {2, {}}}}},
        {"a series line it cannot take lends its files to no other series",
         header + "series\t1\tp\nnumber\t1\t/a.wav\nseries\t-1\tq\nnumber\t2\t/b.wav\n",
         Record{{"p", {1, {{"/a.wav", 1}}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = ItemNumbering::parseRecord(c.text);
        EXPECT_EQ(record, c.expected);
        if (record) {
            // Whatever was accepted must come back equal after being written out and parsed again,
            // escapes included.
            EXPECT_EQ(ItemNumbering::parseRecord(ItemNumbering::recordText(*record)), record);
        }
    }
}

// Both loops run one past their bound: 1,000,001 files under p, then 10,001 more series besides p.
// Going over a limit must cut the record short, not refuse it.
TEST(ItemNumberingTest, TheRecordParserHonoursItsLimits) {
    std::string text = "tessary numbering 1\nseries\t1\tp\n";
    for (int i = 0; i <= 1'000'000; ++i) fmt::format_to(std::back_inserter(text), "number\t1\t/{}\n", i);
    for (int i = 0; i <= 10'000; ++i) fmt::format_to(std::back_inserter(text), "series\t1\ts{}\n", i);
    const auto record = ItemNumbering::parseRecord(text);
    ASSERT_TRUE(record);
    std::size_t files = 0;
    // Summed over all series, because the limit on files is for the record as a whole.
    for (const auto& [series, content] : *record) files += content.second.size();
    EXPECT_EQ(files, 1'000'000u);
    EXPECT_LE(record->size(), 10'000u);
    // The first series read must not be pushed out by the many that follow.
    EXPECT_TRUE(record->contains("p"));
}
