/*
 * Drives the batch queue from outside with presets that hold their items until the test lets them
 * go, so order, concurrency and cancellation can be checked without guessing at timing. A typical
 * test builds a Fixture, attaches recorders, starts a job, releases items through the shared
 * Script and waits on condition variables. The queue's workers call the preset, and its listener
 * thread fills the recorders. Recorders have to be attached before the run starts or they miss its
 * first events. What a run held at its end is read from a snapshot taken at its closing log line,
 * because the queue drops the job afterwards.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <utility>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/OutputNameClaims.h"
#include "BatchCore/Models/BatchSkip.h"
#include "Foundation/Support/AtomicFile.h"
#include "TestSupport/StandInPreset.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

namespace {

// An upper bound, not a pause: a wait ends as soon as its condition holds, and one that gets stuck
// gives up after this time so that the test can fail.
constexpr auto kWait = std::chrono::seconds(20);

// What a scripted item does once it is released.
struct Behaviour {
    std::vector<double> progress;             // reported in order before ending
    std::vector<std::string> logLines;        // sent through the context
    std::vector<fs::path> outputs;            // returned on success
    std::optional<std::string> skipReason;    // throws BatchSkip
    std::optional<std::string> failure;       // throws std::runtime_error
    bool throwNonStandard = false;            // throws an int
    bool runOutOfMemory = false;              // throws std::bad_alloc
};

// Set while the test thread is inside one of the queue's public calls, and
// while a preset is inside one of its context's callbacks: a listener that
// finds either set runs nested in a caller that may hold its own locks.
thread_local bool insideQueueCall = false;
// Being thread_local, the flags read false on the queue's listener thread whatever the test thread
// or a worker is doing. A listener sees one set only when it runs on that very thread, inside the
// call.
thread_local bool insidePresetCallback = false;

// The flag is lowered by a destructor, so it falls after the call has produced its result and also
// when the call throws. These calls must not be nested, because the inner one would lower the flag
// for the rest of the outer one.
template <typename Call>
auto callingQueue(Call&& call) {
    insideQueueCall = true;
    struct Reset {
        ~Reset() { insideQueueCall = false; }
    } reset;
    return call();
}

// Shared by every copy of the scripted preset: holds items until the test
// releases them, and records what the queue did, with no sleeps anywhere.
struct Script {
    // Guards all the fields below except the atomic clone count. Tests also touch them without it,
    // but before a run starts or after its future is ready, when no worker is inside the preset.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int64_t, Behaviour> behaviours; // by itemIndex
    std::set<std::int64_t> released;
    bool releaseAll = false;
    std::vector<std::string> warnings; // sent by every item through the context
    std::vector<std::int64_t> started;
    std::vector<std::int64_t> finished;
    // Raised when an item enters the preset and lowered before it leaves, so items that are being
    // held count as in flight. maxInFlight keeps the highest value seen.
    int inFlight = 0;
    int maxInFlight = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> places; // (itemIndex, totalItems)
    std::vector<ProcessingContext> contexts;
    std::set<std::thread::id> workerThreads;
    std::atomic<int> clones{0};

    // Releases go by itemIndex and stay in force, so an item with the same number in a second run
    // on this script is let through too. Workers and test threads wait on one condition variable
    // for different things, hence notify_all: waking a single waiter could wake the wrong one.
    void release(std::int64_t index) {
        std::lock_guard lock(mutex);
        released.insert(index);
        changed.notify_all();
    }
    // The count covers all runs that use this script, not just the latest. False means the wait
    // ran out, which is why tests wrap it in ASSERT_TRUE.
    bool waitStarted(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return started.size() >= count; });
    }
    // An item is listed as finished shortly before process returns or throws. The queue may not
    // have booked its result yet, so a test that needs the booked state waits for the Recorder's
    // event instead.
    bool waitFinished(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return finished.size() >= count; });
    }
    std::vector<std::int64_t> startedCopy() {
        std::lock_guard lock(mutex);
        return started;
    }
    // The item must have started already, since its context is stored on entry and the search
    // result is used unchecked. If two runs had an item with this number, the context that was
    // stored first is returned.
    ProcessingContext contextOf(std::int64_t index) {
        std::lock_guard lock(mutex);
        return *std::find_if(contexts.begin(), contexts.end(),
                             [&](const ProcessingContext& context) { return context.itemIndex == index; });
    }
};

class ScriptedPreset final : public tessary::testing::StandInPreset<ScriptedPreset> {
public:
    explicit ScriptedPreset(std::shared_ptr<Script> script)
        : StandInPreset({.id = "com.test.scripted",
                         .displayName = "Scripted",
                         .verticalName = "Testing",
                         .description = "Holds items until released.",
                         .systemIconName = "gear",
                         .supportedExtensions = {"jpg"}}),
          script_(std::move(script)) {}
    // The copy shares the script through its shared_ptr, so whatever copy an item runs on, the
    // test sees one record and controls it in one place.
    std::unique_ptr<BatchPreset> clone() const override {
        ++script_->clones;
        return std::make_unique<ScriptedPreset>(*this);
    }

    std::vector<fs::path> process(const BatchItem& item, const ProcessingContext& context) override {
        // The preset gets the item in its fresh state. The Processing status and the 0.10 that
        // listeners hear at a start belong to the queue's own record and are not in the item
        // passed here. EXPECT is used because ASSERT can't leave a function that returns a value.
        EXPECT_EQ(item.status, ProcessingStatus::pending);
        EXPECT_EQ(item.progress, 0.0);
        EXPECT_FALSE(item.errorMessage);
        Behaviour behaviour;
        std::vector<std::string> warnings;
        {
            std::unique_lock lock(script_->mutex);
            script_->started.push_back(context.itemIndex);
            script_->places.emplace_back(context.itemIndex, context.totalItems);
            script_->contexts.push_back(context);
            script_->workerThreads.insert(std::this_thread::get_id());
            // The pre-increment makes the peak include this item, and it happens before the wait,
            // so a held item takes up its place in the window.
            script_->maxInFlight = std::max(script_->maxInFlight, ++script_->inFlight);
            script_->changed.notify_all();
            // This wait has no time limit: an item that is neither released by number nor by
            // releaseAll keeps its worker here. A test has to let go of what it starts before it
            // can expect the run to end.
            script_->changed.wait(lock, [&] { return script_->releaseAll || script_->released.contains(context.itemIndex); });
            // Copied while the lock is held, so the callbacks below can run without it. An item
            // with no entry gets a default Behaviour from operator[]: no reports, no outputs,
            // success.
            behaviour = script_->behaviours[context.itemIndex];
            warnings = script_->warnings;
        }
        insidePresetCallback = true;
        for (double p : behaviour.progress) context.onProgressUpdate(p, "working");
        for (const auto& line : behaviour.logLines) context.log(line);
        for (const auto& warning : warnings) context.warn(warning);
        insidePresetCallback = false;
        {
            // The place is given back before process ends, and so before the queue can fill it
            // with the next item. Done any later, the next start could push maxInFlight above the
            // real limit.
            std::lock_guard lock(script_->mutex);
            --script_->inFlight;
            script_->finished.push_back(context.itemIndex);
            script_->changed.notify_all();
        }
        // The first ending that is set wins, and with none set the outputs are returned. By now
        // progress, log lines and warnings have been sent, so an item that fails or is skipped has
        // sent its share of them as well.
        if (behaviour.throwNonStandard) throw 42;
        if (behaviour.runOutOfMemory) throw std::bad_alloc();
        if (behaviour.skipReason) throw BatchSkip(*behaviour.skipReason);
        if (behaviour.failure) throw std::runtime_error(*behaviour.failure);
        return behaviour.outputs;
    }

private:
    std::shared_ptr<Script> script_;
};

// Everything the three listener kinds saw, in order, as text.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<std::string> logs;
    // makeJob fills this and jobID before the job is submitted, so no event can come in between.
    // jobID holds the job made last, which makes the mismatch count meaningful for a test with a
    // single job.
    std::map<UUID, int> itemNumbers; // item id -> 1-based position
    UUID jobID;
    int listenerJobMismatches = 0;

    void attach(BatchQueueManager& manager) {
        manager.addStatusListener([this](const UUID& job, const UUID& item, ProcessingStatus status, double progress,
                                         const std::optional<std::string>& message) {
            std::lock_guard lock(mutex);
            if (job != jobID) ++listenerJobMismatches;
            // Gives lines such as "status 2 Skipped 1.00 'reason'". A missing message is written
            // as - and an empty one as '', so the two stay distinct; progress is rounded to two
            // decimals.
            events.push_back(fmt::format("status {} {} {:.2f} {}", number(item), rawValue(status), progress,
                                         message ? "'" + *message + "'" : "-"));
            changed.notify_all();
        });
        manager.addOutputListener([this](const UUID& item, const std::vector<fs::path>& outputs) {
            std::lock_guard lock(mutex);
            std::string names;
            // The space goes in front of each name, so an item without outputs is recorded as
            // "output 1" with nothing after the number.
            for (const auto& o : outputs) names += " " + o.filename().string();
            events.push_back(fmt::format("output {}{}", number(item), names));
        });
        manager.addLogListener([this](const std::string& line) {
            std::lock_guard lock(mutex);
            logs.push_back(line);
            changed.notify_all();
        });
    }
    // Searches everything recorded so far, so an event that came before this call counts too. The
    // text has to match in full, including the two decimals of the progress.
    bool waitForEvent(const std::string& event) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    // Listeners hear events after the call that caused them has returned.
    bool waitForMessage(const std::string& message) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWait, [&] {
            // The prefix takes 11 characters: two brackets, eight for the time and one space.
            return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) { return line.substr(11) == message; });
        });
    }
    // An item the test did not make gets 0, which then stands out in the recorded text. It takes
    // no lock because the listeners call it with the mutex already held, and a std::mutex can't be
    // locked twice by one thread.
    int number(const UUID& id) const {
        auto it = itemNumbers.find(id);
        return it == itemNumbers.end() ? 0 : it->second;
    }
    // Log lines without their "[HH:MM:SS] " prefix (which is checked separately).
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& line : logs) out.push_back(line.size() > 11 ? line.substr(11) : line);
        return out;
    }
    std::vector<std::string> eventsFor(int item) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        // The closing space keeps item 1 from matching the status lines of item 10. An output line
        // may end right after the number, so its prefix has no space.
        const std::string statusPrefix = fmt::format("status {} ", item);
        const std::string outputPrefix = fmt::format("output {}", item);
        for (const auto& e : events)
            if (e.rfind(statusPrefix, 0) == 0 || e.rfind(outputPrefix, 0) == 0) out.push_back(e);
        return out;
    }
    std::size_t eventCount() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

// What the queue holds when a run's closing line reaches the listeners: the
// last moment its job and report are still there, before the queue forgets
// them. Keeps each job as it was at the last closing line that found it,
// which is its own.
struct FinalState {
    std::mutex mutex;
    std::map<UUID, ProcessingJob> jobs;
    std::vector<ExecutionReport> reports;

    // The listener keeps a reference to the manager and asks it for its jobs from inside the call,
    // so the queue has to answer such questions while it is notifying its listeners.
    void attach(BatchQueueManager& manager) {
        manager.addLogListener([this, &manager](const std::string& line) {
            // The bracket that ends the time prefix is part of the search, so a line that has
            // these words further along is not mistaken for a closing line.
            if (line.find("] Batch complete in ") == std::string::npos) return;
            // The queue is asked before this struct's own mutex is taken, so asking it never
            // happens with that mutex held.
            const auto active = manager.activeJobs();
            const auto done = manager.completedReports();
            std::lock_guard lock(mutex);
            for (const auto& [id, job] : active) jobs.insert_or_assign(id, job);
            // Replaced as a whole, so the list shows what the queue held at the closing line heard
            // last.
            reports = done;
        });
    }
    std::vector<BatchItem> items(const UUID& jobID) {
        std::lock_guard lock(mutex);
        // Throws if no closing line has been heard while the job was there. Tests read this once
        // the run's future is ready, and so depend on the queue letting listeners hear the closing
        // line before it hands over the report.
        return jobs.at(jobID).items;
    }
    std::size_t jobCount() {
        std::lock_guard lock(mutex);
        return jobs.size();
    }
    std::size_t reportCount() {
        std::lock_guard lock(mutex);
        return reports.size();
    }
};

// Tests declare the Fixture ahead of the manager, so it is destroyed after it. That order is
// needed: the listeners hold pointers into recorder and atEnd, and the manager may still be
// calling them while it shuts down.
struct Fixture {
    TemporaryDirectory dir;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Built from script, so it has to stay below it: members are initialised in the order they are
    // declared.
    ScriptedPreset preset{script};
    Recorder recorder;
    FinalState atEnd;

    // Both listeners hear the manager's events.
    void listenTo(BatchQueueManager& manager) {
        recorder.attach(manager);
        atEnd.attach(manager);
    }

    // Writes real files of 10, 20, 30 and more bytes, so a byte total shows which items were
    // counted. A second call on the same Fixture writes the same file names again and makes the
    // recorder expect the new job's id.
    ProcessingJob makeJob(int count, int concurrency) {
        std::vector<BatchItem> items;
        for (int i = 0; i < count; ++i) {
            items.emplace_back(dir.write(fmt::format("in/IMG_{:04}.jpg", i + 1), std::string(static_cast<std::size_t>(i + 1) * 10, 'x')));
            recorder.itemNumbers[items.back().id] = i + 1;
        }
        BatchConfiguration configuration(dir / "out" / "nested", true, "{name}", false, 2, false, true, {});
        // Assigned after construction because the constructor would raise 0 or -1 to 1, and the
        // tests need such values to reach the queue.
        configuration.maxConcurrentTasks = concurrency;
        ProcessingJob job(UUID::random(), preset.id(), preset.displayName(), items, configuration);
        recorder.jobID = job.id;
        return job;
    }

    // A job of `count` items, started on `manager` with the scripted preset.
    std::pair<ProcessingJob, std::future<ExecutionReport>> start(BatchQueueManager& manager, int count, int concurrency) {
        ProcessingJob job = makeJob(count, concurrency);
        // The queue gets the job before it is moved into the result, so the caller receives the
        // job as it was submitted and can compare it with what the queue made of it.
        auto future = manager.submitAndStart(job, preset);
        return {std::move(job), std::move(future)};
    }
};

// Throws when time runs out, since it has no report to return; googletest counts the exception as
// a failure. get() empties the future, so each future can be awaited once.
ExecutionReport await(std::future<ExecutionReport>& future) {
    if (future.wait_for(kWait) != std::future_status::ready) throw std::runtime_error("run did not end");
    return future.get();
}

} // namespace

TEST(BatchQueueManagerTest, WindowNeverExceedsConcurrencyAndRefillsAsSoonAsOneEnds) {
    Fixture f;
    BatchQueueManager manager;
    f.listenTo(manager);
    auto [job, future] = f.start(manager, 5, 2);

    ASSERT_TRUE(f.script->waitStarted(2));
    // Two workers enter the preset in either order; the queue starts them in job order.
    EXPECT_THAT(f.script->startedCopy(), UnorderedElementsAre(1, 2));
    f.script->release(2); // the second ends first: the third starts without waiting for the first
    ASSERT_TRUE(f.script->waitStarted(3));
    EXPECT_EQ(f.script->startedCopy().at(2), 3);
    f.script->release(3);
    ASSERT_TRUE(f.script->waitStarted(4));
    f.script->release(1);
    ASSERT_TRUE(f.script->waitStarted(5));
    f.script->release(4);
    f.script->release(5);
    const auto report = await(future);

    const auto started = f.script->startedCopy();
    EXPECT_THAT(std::vector(started.begin() + 2, started.end()), ElementsAre(3, 4, 5));
    // Exactly 2 says two things: the window was not exceeded, and both places were really in use
    // at the same time.
    EXPECT_EQ(f.script->maxInFlight, 2);
    {
        std::vector<std::string> starts;
        // The queue announces a start with a progress of 0.10, so this picks one event per item.
        // These events have to be in job order even for the first two, whose workers may enter the
        // preset the other way round.
        for (const auto& e : f.recorder.events)
            if (e.find("Processing 0.10") != std::string::npos) starts.push_back(e);
        EXPECT_THAT(starts, ElementsAre("status 1 Processing 0.10 -", "status 2 Processing 0.10 -", "status 3 Processing 0.10 -",
                                        "status 4 Processing 0.10 -", "status 5 Processing 0.10 -"));
    }
    EXPECT_EQ(report.successCount, 5);
    EXPECT_EQ(report.totalProcessed, 5);
    // Counts the sizes of the source files, 150 bytes in all; the scripted items return no
    // outputs.
    EXPECT_EQ(report.bytesProcessed, 10 + 20 + 30 + 40 + 50);
    EXPECT_EQ(report.presetID, "com.test.scripted");
    EXPECT_EQ(report.presetName, "Scripted");
    // A report has an id of its own and can't be found by the job's id.
    EXPECT_NE(report.id, job.id);
    EXPECT_EQ(f.script->clones.load(), 1 + 5); // one copy for the run, one per item
    // The preset writes nothing, so the folder and its parent were made by the queue.
    EXPECT_TRUE(fs::is_directory(f.dir / "out" / "nested"));
    EXPECT_FALSE(manager.isProcessing());
    ASSERT_EQ(f.atEnd.reportCount(), 1u);
    for (const auto& item : f.atEnd.items(job.id)) {
        EXPECT_EQ(item.status, ProcessingStatus::completed);
        EXPECT_TRUE(item.completedAt);
    }
    EXPECT_EQ(job.items[0].status, ProcessingStatus::pending); // the caller's copy is untouched
}

TEST(BatchQueueManagerTest, ItemEventsArriveInOrderWithOutputsBeforeCompleted) {
    Fixture f;
    BatchQueueManager manager;
    f.recorder.attach(manager);
    // Three reports that meet the limits differently: 0.5 passes as it is, 1.5 is cut to 0.99 so
    // that 1.00 is left for the end of the item, and -0.25 is handed on unchanged. The empty
    // braces leave the skip reason and the failure unset.
    f.script->behaviours[1] = Behaviour{{0.5, 1.5, -0.25}, {"decoded"}, {f.dir / "out/a.jpg", f.dir / "out/a_web.jpg"}, {}, {}, false};
    f.script->releaseAll = true;
    auto [job, future] = f.start(manager, 1, 4);
    const auto report = await(future);

    EXPECT_THAT(f.recorder.eventsFor(1), ElementsAre("status 1 Processing 0.10 -", "status 1 Processing 0.50 -",
                                                     "status 1 Processing 0.99 -", "status 1 Processing -0.25 -",
                                                     "output 1 a.jpg a_web.jpg", "status 1 Completed 1.00 -"));
    EXPECT_EQ(f.recorder.listenerJobMismatches, 0);
    EXPECT_THAT(report.outputFiles, ElementsAre("a.jpg", "a_web.jpg"));
    const auto messages = f.recorder.messages();
    ASSERT_EQ(messages.size(), 4u);
    // The job is named by the first eight characters of its id.
    EXPECT_EQ(messages[0], "Starting batch job [" + job.id.uuidString().substr(0, 8) + "] for preset: Scripted");
    // Prints the limit from the configuration, 4, although the single item can use just one place.
    EXPECT_EQ(messages[1], "Discovered 1 items. Max concurrency: 4");
    EXPECT_EQ(messages[2], "decoded");
    // The figures for time and throughput differ from run to run, so the pattern fixes their form
    // and the three counts.
    EXPECT_TRUE(std::regex_match(messages[3], std::regex(R"(Batch complete in \d+\.\d\ds\. Success: 1, Failures: 0, Skipped: 0\. Throughput: \d+\.\d\d MB of input per second)")))
        << messages[3];
    for (const auto& line : f.recorder.logs) EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\[\d\d:\d\d:\d\d\] )"))) << line;
}

TEST(BatchQueueManagerTest, ContextCarriesPlaceJobAndConfiguration) {
    Fixture f;
    BatchQueueManager manager;
    f.script->releaseAll = true;
    auto [job, future] = f.start(manager, 5, 1);
    await(future);
    ASSERT_EQ(f.script->places.size(), 5u);
    // With a concurrency of 1 the items enter in job order, so entry 2 is the third item. Item
    // numbers start at 1: the pair reads "3 of 5".
    EXPECT_EQ(f.script->places[2], (std::pair<std::int64_t, std::int64_t>{3, 5}));
    for (const auto& context : f.script->contexts) {
        EXPECT_EQ(context.jobID, job.id);
        EXPECT_EQ(context.configuration.outputDirectory, job.configuration.outputDirectory);
    }
}

TEST(BatchQueueManagerTest, EveryItemOfARunSharesTheJobsOutputNames) {
    Fixture f;
    BatchQueueManager manager;
    f.script->releaseAll = true;
    auto job = f.makeJob(3, 2);
    job.outputNames = std::make_shared<OutputNameClaims>();
    auto future = manager.submitAndStart(job, f.preset);
    await(future);
    ASSERT_EQ(f.script->contexts.size(), 3u);
    // Compares the pointers, not the contents. The items need the very same object, or a name
    // claimed by one would look free to the others.
    for (const auto& context : f.script->contexts) EXPECT_EQ(context.outputNames, job.outputNames);

    // A job without one leaves its items without one.
    Fixture plain;
    plain.script->releaseAll = true;
    auto unnamed = plain.makeJob(1, 1);
    auto second = manager.submitAndStart(unnamed, plain.preset);
    await(second);
    ASSERT_EQ(plain.script->contexts.size(), 1u);
    EXPECT_EQ(plain.script->contexts[0].outputNames, nullptr);
}

// Every item sees the whole job's files, in job order, so a preset can tell
// which of the files that belong together it was given.
TEST(BatchQueueManagerTest, ContextListsTheJobsFilesInOrder) {
    Fixture f;
    BatchQueueManager manager;
    f.script->releaseAll = true;
    auto [job, future] = f.start(manager, 4, 2);
    await(future);
    std::vector<fs::path> files;
    for (const BatchItem& item : job.items) files.push_back(item.sourcePath);
    ASSERT_EQ(f.script->contexts.size(), 4u);
    for (const auto& context : f.script->contexts) {
        ASSERT_TRUE(context.jobSources);
        EXPECT_EQ(*context.jobSources, files);
        // Comparing the shared pointers shows that the queue builds the list once per run, so a
        // large job does not carry a copy of it for each item.
        EXPECT_EQ(context.jobSources, f.script->contexts.front().jobSources); // one list, shared
    }
}

TEST(BatchQueueManagerTest, RunningOutOfMemorySaysSoForThatFileAndTheBatchGoesOn) {
    Fixture f;
    BatchQueueManager manager;
    f.recorder.attach(manager);
    auto job = f.makeJob(2, 1);
    f.script->behaviours[1].runOutOfMemory = true;
    f.script->behaviours[2].outputs = {f.dir / "out/fine.jpg"};
    f.script->releaseAll = true;
    auto future = manager.submitAndStart(job, f.preset);
    const auto report = await(future);
    EXPECT_EQ(report.failureCount, 1);
    EXPECT_EQ(report.successCount, 1);
    // std::bad_alloc is a std::exception too, and its own text would not say which file was at
    // fault. The expected message names the file, and the second item still runs and succeeds.
    EXPECT_THAT(report.errors, ElementsAre("Not enough memory to process IMG_0001.jpg; it was stopped"));
}

TEST(BatchQueueManagerTest, SkipsAndFailuresAreCountedAndReported) {
    Fixture f;
    BatchQueueManager manager;
    f.listenTo(manager);
    auto job = f.makeJob(5, 1);
    // The item took its size when it was made, so after the file has grown it has to be built
    // again. It keeps its id, or the recorder could no longer give its events the number 2.
    fs::resize_file(job.items[1].sourcePath, 2'000'000);
    job.items[1] = BatchItem(job.items[1].id, job.items[1].sourcePath);
    // Five items, one ending each: success, a skip, a failure with a message, a success in another
    // folder under the same file name, and an exception that is not a std::exception. A
    // concurrency of 1 keeps the report's lists in this order.
    f.script->behaviours[1] = Behaviour{{}, {}, {f.dir / "out/same.jpg"}, {}, {}, false};
    f.script->behaviours[2] = Behaviour{{}, {}, {}, std::string("IMG_0002.jpg belongs to another bracket"), {}, false};
    f.script->behaviours[3] = Behaviour{{}, {}, {}, {}, std::string("The file could not be decoded."), false};
    f.script->behaviours[4] = Behaviour{{}, {}, {f.dir / "elsewhere/same.jpg"}, {}, {}, false};
    f.script->behaviours[5] = Behaviour{{}, {}, {}, {}, {}, true};
    f.script->releaseAll = true;
    auto future = manager.submitAndStart(job, f.preset);
    const auto report = await(future);

    EXPECT_EQ(report.successCount, 2);
    EXPECT_EQ(report.skippedCount, 1);
    EXPECT_EQ(report.failureCount, 2);
    EXPECT_EQ(report.totalProcessed, 5);
    // The input of skipped and failed items counts as well: 2,000,130 bytes in all.
    EXPECT_EQ(report.bytesProcessed, 10 + 2'000'000 + 30 + 40 + 50);
    // The report keeps file names without their folders, and two outputs of the same name both
    // stay in the list.
    EXPECT_THAT(report.outputFiles, ElementsAre("same.jpg", "same.jpg"));
    // The skip reason is not among the errors. The thrown int carries no text, so the queue puts
    // "Unknown error" in its place.
    EXPECT_THAT(report.errors, ElementsAre("The file could not be decoded.", "Unknown error"));

    // A skipped or failed item ends at 1.00 just like a completed one, so the overall progress of
    // a job can reach its end whatever became of its items.
    EXPECT_EQ(f.recorder.eventsFor(2).back(), "status 2 Skipped 1.00 'IMG_0002.jpg belongs to another bracket'");
    EXPECT_EQ(f.recorder.eventsFor(3).back(), "status 3 Failed 1.00 'The file could not be decoded.'");
    const auto messages = f.recorder.messages();
    // Item lines use six characters of the id, where the line that opens the job uses eight.
    const auto id = [&](int n) { return job.items[static_cast<std::size_t>(n - 1)].id.uuidString().substr(0, 6); };
    EXPECT_THAT(messages, ::testing::Contains("Skipped item " + id(2) + ": IMG_0002.jpg belongs to another bracket"));
    EXPECT_THAT(messages, ::testing::Contains("Error processing item " + id(3) + ": The file could not be decoded."));
    const auto items = f.atEnd.items(job.id);
    EXPECT_EQ(items[1].errorMessage, "IMG_0002.jpg belongs to another bracket");
    EXPECT_EQ(items[2].status, ProcessingStatus::failed);
    EXPECT_EQ(items[2].errorMessage, "The file could not be decoded.") << "the job's record keeps the failure's cause";
    // A failed item gets no completion time, so completedAt can't be used to tell whether an item
    // has ended.
    EXPECT_FALSE(items[2].completedAt);
}

TEST(BatchQueueManagerTest, CancelLetsRunningItemsFinishAndStartsNoMore) {
    Fixture f;
    BatchQueueManager manager;
    f.listenTo(manager);
    auto [job, future] = f.start(manager, 10, 2);
    ASSERT_TRUE(f.script->waitStarted(2));
    EXPECT_TRUE(manager.isProcessing());

    manager.cancel();
    ASSERT_TRUE(f.recorder.waitForMessage("Cancellation requested."));
    EXPECT_EQ(f.recorder.messages().back(), "Cancellation requested.");
    // False at once, although two items are still held in the preset. After a cancel isProcessing
    // does not say whether work is still under way; the future does.
    EXPECT_FALSE(manager.isProcessing());
    f.script->release(1);
    // One place comes free while item 2 is still held. That is the moment at which the queue would
    // start item 3 if the cancel had not taken hold.
    ASSERT_TRUE(f.script->waitFinished(1));
    f.script->release(2);
    const auto report = await(future);

    // The report counts the items that ran, not the ten that were submitted.
    EXPECT_EQ(report.totalProcessed, 2);
    EXPECT_EQ(report.successCount, 2);
    EXPECT_THAT(f.script->startedCopy(), UnorderedElementsAre(1, 2));
    const auto messages = f.recorder.messages();
    // Two items end after the cancel, yet the line must appear once and not for each of them.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Batch cancelled by user. Waiting for running items to finish."), 1);
    const auto items = f.atEnd.items(job.id);
    // Items that were not reached stay Pending; the queue does not mark them Cancelled.
    for (std::size_t i = 2; i < items.size(); ++i) EXPECT_EQ(items[i].status, ProcessingStatus::pending) << i;
    EXPECT_EQ(items[0].status, ProcessingStatus::completed);
}

TEST(BatchQueueManagerTest, ANewRunDoesNotReviveACancelledOne) {
    Fixture f;
    BatchQueueManager manager;
    f.atEnd.attach(manager);
    auto first = f.makeJob(4, 1);
    auto firstFuture = manager.submitAndStart(first, f.preset);
    ASSERT_TRUE(f.script->waitStarted(1));
    manager.cancel();

    auto second = f.makeJob(1, 1); // its only item has itemIndex 1 as well: released below
    auto secondFuture = manager.submitAndStart(second, f.preset);
    // Frees the first item of both runs, which share the script. Items 2 to 4 of the cancelled run
    // stay locked, so if the new run revived it, it would get stuck on item 2 and its future would
    // time out.
    f.script->release(1);
    const auto secondReport = await(secondFuture);
    const auto firstReport = await(firstFuture);

    EXPECT_EQ(secondReport.successCount, 1);
    EXPECT_EQ(firstReport.totalProcessed, 1);
    // One start for each run. The second has a single item, so the cancelled run added nothing
    // after its first.
    EXPECT_EQ(f.script->startedCopy().size(), 2u);
    const auto items = f.atEnd.items(first.id);
    EXPECT_EQ(items[1].status, ProcessingStatus::pending);
    EXPECT_EQ(items[3].status, ProcessingStatus::pending);
}

// A caller that starts runs from a thread of its own: a cancel asked for
// before the run reached the manager holds, and the next run is unaffected.
TEST(BatchQueueManagerTest, ARunCancelledBeforeItsStartStartsNoItem) {
    Fixture f;
    BatchQueueManager manager;
    auto cancelled = f.makeJob(3, 1);
    // The third argument tells the queue whether this run has been cancelled already. Nothing has
    // been released at this point, so an item that started anyway would be held and the wait below
    // would fail. The run still delivers a report, with all counts at zero.
    auto cancelledFuture = manager.submitAndStart(cancelled, f.preset, [] { return true; });
    const auto report = await(cancelledFuture);
    EXPECT_EQ(report.totalProcessed, 0);
    EXPECT_TRUE(f.script->startedCopy().empty());

    f.script->releaseAll = true;
    auto next = f.makeJob(2, 1);
    auto nextFuture = manager.submitAndStart(next, f.preset, [] { return false; });
    EXPECT_EQ(await(nextFuture).successCount, 2);
}

TEST(BatchQueueManagerTest, CancelWhileIdleDoesNotAffectTheNextRun) {
    Fixture f;
    BatchQueueManager manager;
    // With no run to stop, the request must not be remembered, or the run started next would end
    // without its items.
    manager.cancel();
    f.script->releaseAll = true;
    auto [job, future] = f.start(manager, 3, 1);
    EXPECT_EQ(await(future).successCount, 3);
}

TEST(BatchQueueManagerTest, LateProgressAfterCompletionChangesNothing) {
    Fixture f;
    BatchQueueManager manager;
    f.recorder.attach(manager);
    auto [job, future] = f.start(manager, 2, 2);
    ASSERT_TRUE(f.script->waitStarted(2));
    f.script->release(1);
    // Waits for the event and not for waitFinished, which can return before the queue has booked
    // the item as completed. A report sent in that gap would not be late and would prove nothing.
    ASSERT_TRUE(f.recorder.waitForEvent("status 1 Completed 1.00 -"));
    // The second item holds the job open: the report finds the first one finished.
    auto before = f.recorder.eventCount();
    f.script->contextOf(1).onProgressUpdate(0.5, std::nullopt);
    manager.log("mark"); // heard after anything the report caused
    ASSERT_TRUE(f.recorder.waitForMessage("mark"));
    // The job can still be looked up here because item 2 is held. Once the run has ended the queue
    // has dropped it, and at() would throw.
    const auto items = manager.activeJobs().at(job.id).items;
    EXPECT_EQ(items[0].status, ProcessingStatus::completed);
    EXPECT_EQ(items[0].progress, 1.0);
    EXPECT_EQ(f.recorder.eventCount(), before);

    // Once the run has ended its job is forgotten; a report for it reaches no one.
    f.script->release(2);
    await(future);
    before = f.recorder.eventCount();
    f.script->contextOf(2).onProgressUpdate(0.5, std::nullopt);
    manager.log("second mark");
    ASSERT_TRUE(f.recorder.waitForMessage("second mark"));
    EXPECT_EQ(f.recorder.eventCount(), before);
}

TEST(BatchQueueManagerTest, CallbacksOutliveTheManagerHarmlessly) {
    Fixture f;
    f.script->releaseAll = true;
    {
        // The inner scope destroys the manager while the script still holds the contexts it handed
        // out, together with their callbacks.
        BatchQueueManager manager;
        auto [job, future] = f.start(manager, 1, 1);
        await(future);
    }
    // There is nothing to compare: the test passes if these calls return without touching the
    // destroyed manager. A memory checker makes it more telling.
    f.script->contexts.at(0).onProgressUpdate(0.5, std::nullopt);
    f.script->contexts.at(0).log("after the end");
}

TEST(BatchQueueManagerTest, EmptyJobAndZeroConcurrency) {
    // Three ways to have nothing to start: no items, a limit of 0 and a negative limit. The run
    // must still end by itself with a report, since no item will ever finish and bring it to its
    // close.
    for (const auto& [count, concurrency] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{3, -1}}) {
        Fixture f;
        BatchQueueManager manager;
        f.recorder.attach(manager);
        f.atEnd.attach(manager);
        auto [job, future] = f.start(manager, count, concurrency);
        const auto report = await(future);
        EXPECT_EQ(report.totalProcessed, 0);
        EXPECT_EQ(report.bytesProcessed, 0);
        EXPECT_TRUE(report.outputFiles.empty());
        EXPECT_TRUE(report.errors.empty());
        EXPECT_TRUE(f.script->startedCopy().empty());
        const auto messages = f.recorder.messages();
        ASSERT_EQ(messages.size(), 3u);
        // The limit is printed as it was assigned, so 0 and -1 appear in the line.
        EXPECT_EQ(messages[1], fmt::format("Discovered {} items. Max concurrency: {}", count, concurrency));
        // Nothing was read, so the throughput is exactly 0.00 however short the run was.
        EXPECT_TRUE(std::regex_match(messages[2], std::regex(R"(Batch complete in \d+\.\d\ds\. Success: 0, Failures: 0, Skipped: 0\. Throughput: 0\.00 MB of input per second)")))
            << messages[2];
        for (const auto& item : f.atEnd.items(job.id)) EXPECT_EQ(item.status, ProcessingStatus::pending);
    }
}

TEST(BatchQueueManagerTest, ResubmittingAJobResetsItsItems) {
    Fixture f;
    BatchQueueManager manager;
    f.atEnd.attach(manager);
    f.script->releaseAll = true;
    auto job = f.makeJob(2, 2);
    // What an earlier run may leave behind. If it stayed, the item would look finished before it
    // began, and its old error would remain on a success.
    job.items[0].status = ProcessingStatus::failed;
    job.items[0].progress = 1.0;
    job.items[0].errorMessage = "old";
    auto future = manager.submitAndStart(job, f.preset); // the preset checks it sees Pending, 0, no message
    EXPECT_EQ(await(future).successCount, 2);
    // Checked on the queue's record of the job; the job held by the test still says "old".
    EXPECT_FALSE(f.atEnd.items(job.id)[0].errorMessage);
}

TEST(BatchQueueManagerTest, UncreatableOutputFolderStillRunsTheItems) {
    Fixture f;
    BatchQueueManager manager;
    f.script->releaseAll = true;
    auto job = f.makeJob(2, 2);
    // A regular file stands where the path needs a folder, so the output folder can't be created.
    // That alone must not end the run: these items write nothing, and whether the folder is missed
    // is for the item's own work to find out.
    f.dir.write("blocker", "a file where a folder should be");
    job.configuration.outputDirectory = f.dir / "blocker" / "out";
    auto future = manager.submitAndStart(job, f.preset);
    EXPECT_EQ(await(future).successCount, 2);
}

TEST(BatchQueueManagerTest, AListenerMayAddListenersWhileBeingCalled) {
    Fixture f;
    BatchQueueManager manager;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    bool added = false;
    manager.addLogListener([&](const std::string& line) {
        {
            const std::lock_guard lock(mutex);
            seen.push_back("first " + line.substr(11));
            changed.notify_all();
            // Just the first call adds listeners; without the flag the second line would add 16
            // more. The lock is dropped before the loop, so the test's mutex is not held while it
            // calls the manager.
            if (added) return;
            added = true;
        }
        // Enough listeners to make the list grow while it is being walked.
        for (int i = 0; i < 16; ++i) {
            // i is captured by value because the listener lives on after the loop has moved on.
            manager.addLogListener([&, i](const std::string& later) {
                const std::lock_guard lock(mutex);
                seen.push_back(fmt::format("added{} {}", i, later.substr(11)));
                changed.notify_all();
            });
        }
    });
    manager.addLogListener([&](const std::string& line) {
        const std::lock_guard lock(mutex);
        seen.push_back("second " + line.substr(11));
        changed.notify_all();
    });
    manager.log("one");
    manager.log("two");
    std::unique_lock lock(mutex);
    // Two listeners hear both lines, which makes 4 entries, and the 16 added ones hear just the
    // second: 20 in all.
    changed.wait_for(lock, kWait, [&] { return seen.size() >= 4u + 16u; });
    ASSERT_EQ(seen.size(), 4u + 16u);
    // Listeners added during a call hear the next line, not this one.
    EXPECT_EQ(seen[0], "first one");
    EXPECT_EQ(seen[1], "second one");
    EXPECT_EQ(seen[2], "first two");
    EXPECT_EQ(seen[3], "second two");
    // The order of registration holds for the new listeners too: they come after the two that were
    // there first, from added0 to added15.
    EXPECT_EQ(seen[4], "added0 two");
    EXPECT_EQ(seen[19], "added15 two");
}

namespace {

// Where and how every listener kind is called.
struct ListenerProbe {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    std::vector<std::string> logs;
    int calls = 0;
    int insideQueueCalls = 0; // nested in a public call on the caller's thread
    int insideCallbacks = 0;  // nested in a preset's progress, log or warning call
    std::atomic<int> running{0};
    std::atomic<int> overlapping{0}; // calls made while another one was running

    void attach(BatchQueueManager& manager) {
        manager.addStatusListener(
            [this](const UUID&, const UUID&, ProcessingStatus, double, const std::optional<std::string>&) { heard({}); });
        manager.addOutputListener([this](const UUID&, const std::vector<fs::path>&) { heard({}); });
        manager.addWarningListener([this](const UUID&, const std::string&) { heard({}); });
        manager.addLogListener([this](const std::string& line) { heard(line.substr(11)); });
    }
    void heard(std::optional<std::string> line) {
        // Counted before the mutex is taken. The mutex would line the calls up one behind the
        // other and hide an overlap. fetch_add returns the value from before, so anything but 0
        // means another call is still running.
        if (running.fetch_add(1) != 0) ++overlapping;
        {
            std::lock_guard lock(mutex);
            ++calls;
            threads.insert(std::this_thread::get_id());
            if (insideQueueCall) ++insideQueueCalls;
            if (insidePresetCallback) ++insideCallbacks;
            // Log listeners pass their text and the other kinds pass nothing, so logs holds log
            // lines alone while calls counts all kinds.
            if (line) logs.push_back(*line);
        }
        // Long enough for another call to overlap, were one let in.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        running.fetch_sub(1);
        changed.notify_all();
    }
    bool waitForMessage(const std::string& message) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return std::find(logs.begin(), logs.end(), message) != logs.end(); });
    }
};

} // namespace

// A front end hands every event to its own thread from inside the listener,
// and may hold its own locks while it calls the queue: listeners must come
// one at a time from one thread of the queue's, never from inside the call
// that caused them.
TEST(BatchQueueManagerThreadingTest, ListenersRunOneAtATimeOnTheQueuesOwnThreadOnly) {
    Fixture f;
    ListenerProbe probe; // outlives the manager, which waits for its listeners
    BatchQueueManager manager;
    callingQueue([&] { probe.attach(manager); });
    // All six items send three progress reports, a log line and a warning. Item 5 then fails and
    // item 6 is skipped, since these endings are thrown after the callbacks, so their file lists
    // are not returned and 4 output events remain.
    for (std::int64_t i = 1; i <= 6; ++i)
        f.script->behaviours[i] = Behaviour{{0.3, 0.6, 0.9}, {"line"}, {f.dir / fmt::format("out/{}.jpg", i)}, {}, {}, false, false};
    f.script->warnings = {"warned"};
    f.script->behaviours[5].failure = "broken";
    f.script->behaviours[6].skipReason = "not wanted";
    auto job = f.makeJob(6, 3);
    auto future = callingQueue([&] { return manager.submitAndStart(job, f.preset); });
    // With three items inside the preset, the calls below reach the queue while a run is really
    // under way.
    ASSERT_TRUE(f.script->waitStarted(3));
    callingQueue([&] {
        manager.log("from the caller");
        (void)manager.activeJobs();
        (void)manager.isProcessing();
        return 0;
    });
    {
        // releaseAll is set under the script's mutex because workers are reading it now. Without
        // the lock a worker could check the old value, miss the notification and stay asleep.
        std::lock_guard lock(f.script->mutex);
        f.script->releaseAll = true;
        f.script->changed.notify_all();
    }
    await(future);
    callingQueue([&] {
        manager.cancel();
        return 0;
    });
    // The cancel line is the last one sent. Listeners are called in order, so once it has been
    // heard the counts below are final.
    ASSERT_TRUE(probe.waitForMessage("Cancellation requested."));

    std::lock_guard lock(probe.mutex);
    // 6 x (start, 3 progress, warning, end) + 4 outputs + the run's 5 lines
    // + 6 preset lines + the caller's line + the cancel line.
    EXPECT_EQ(probe.calls, 6 * 6 + 4 + 5 + 6 + 2);
    EXPECT_EQ(probe.overlapping.load(), 0);
    EXPECT_EQ(probe.insideQueueCalls, 0);
    EXPECT_EQ(probe.insideCallbacks, 0);
    // One thread for all four kinds of listener. The checks below then rule out that it is the
    // test's thread or one of the workers.
    ASSERT_EQ(probe.threads.size(), 1u);
    const std::thread::id listenerThread = *probe.threads.begin();
    EXPECT_NE(listenerThread, std::this_thread::get_id());
    std::lock_guard scriptLock(f.script->mutex);
    EXPECT_FALSE(f.script->workerThreads.contains(listenerThread));
}

// A caller holding a lock that a listener waits for: every public call
// returns while the listener waits, and the run ends once the lock is free.
TEST(BatchQueueManagerThreadingTest, PublicCallsNeverWaitForAListener) {
    Fixture f;
    // Plays the part of a front end's own lock, while heardMutex protects the test's results. They
    // are separate so that a nested call can be counted without waiting for callerLock.
    std::mutex callerLock;
    std::mutex heardMutex;
    std::vector<std::string> heard;
    int nested = 0;
    BatchQueueManager manager;
    manager.addLogListener([&](const std::string& line) {
        if (insideQueueCall) {
            // Waiting for the lock here would never end.
            std::lock_guard lock(heardMutex);
            ++nested;
            return;
        }
        std::lock_guard wait(callerLock);
        std::lock_guard lock(heardMutex);
        heard.push_back(line.substr(11));
    });
    f.script->releaseAll = true;
    auto job = f.makeJob(2, 1);
    std::future<ExecutionReport> future;
    {
        // The first log line leaves the listener waiting for this lock. Should one of the calls
        // below wait for a listener, neither side could go on and the test would hang here.
        std::lock_guard hold(callerLock);
        callingQueue([&] {
            manager.log("first");
            // No run is under way yet, so this produces its log line and leaves the job submitted
            // next alone; both of its items succeed.
            manager.cancel();
            future = manager.submitAndStart(job, f.preset);
            manager.log("second");
            (void)manager.activeJobs();
            (void)manager.completedReports();
            (void)manager.isProcessing();
            return 0;
        });
    }
    // Awaited after the lock has been freed. While the listener is stuck, the closing line can't
    // be heard and the run can't be expected to end.
    const auto report = await(future);
    EXPECT_EQ(report.successCount, 2);
    std::lock_guard lock(heardMutex);
    EXPECT_EQ(nested, 0);
    ASSERT_GE(heard.size(), 5u);
    EXPECT_EQ(heard[0], "first");
    EXPECT_EQ(heard[1], "Cancellation requested.");
    // The job's own lines may come before or after it: its items run on
    // workers while this thread goes on.
    EXPECT_EQ(std::count(heard.begin() + 2, heard.end(), "second"), 1) << fmt::format("{}", fmt::join(heard, " | "));
}

// A watch session or a desktop window runs job after job for days: what the
// queue holds must not grow with the jobs it has finished.
TEST(BatchQueueManagerTest, FinishedJobsAreForgottenOnceReported) {
    Fixture f;
    BatchQueueManager manager;
    f.atEnd.attach(manager);
    f.script->releaseAll = true;
    BatchConfiguration configuration(f.dir / "out", true, "{name}", false, 1, false, true, {});
    // A new job id each time, because FinalState stores jobs by id and the count at the end
    // depends on them being distinct. The source file is not written: the scripted preset does not
    // open it.
    const auto oneItemJob = [&] {
        return ProcessingJob(UUID::random(), f.preset.id(), f.preset.displayName(),
                             {BatchItem(UUID::random(), f.dir / "in.jpg")}, configuration);
    };

    std::size_t mostHeld = 0;
    for (int i = 0; i < 1000; ++i) {
        const ProcessingJob job = oneItemJob();
        auto future = manager.submitAndStart(job, f.preset);
        EXPECT_EQ(await(future).successCount, 1);
        // Looked at right after the report arrives, with no waiting. The queue therefore has to
        // drop the job and its report before it makes the future ready, not some time later.
        mostHeld = std::max({mostHeld, manager.activeJobs().size(), manager.completedReports().size()});
    }
    EXPECT_EQ(mostHeld, 0u);

    // The same with the jobs under way side by side.
    std::vector<std::future<ExecutionReport>> futures;
    // Fifty jobs submitted without waiting for any of them, so one run's clean-up takes place
    // while others may still be at work and must not drop their jobs.
    for (int i = 0; i < 50; ++i) futures.push_back(manager.submitAndStart(oneItemJob(), f.preset));
    for (auto& future : futures) EXPECT_EQ(await(future).successCount, 1);
    EXPECT_TRUE(manager.activeJobs().empty());
    EXPECT_TRUE(manager.completedReports().empty());
    // Each job was still there when its closing line was heard.
    EXPECT_EQ(f.atEnd.jobCount(), 1000u + 50u);
}

namespace {

// Every file below `folder` with its contents, and every folder (as "name/").
std::map<std::string, std::string> treeUnder(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    // The folder has to exist, or the iterator throws. The order in which it lists entries is
    // unspecified; the map sorts them, so two trees can be compared directly.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_directory()) tree[name + "/"] = "";
        else tree[name] = tessary::testing::readFile(entry.path());
    }
    return tree;
}

// Runs a test's function as each item's work.
class WritingPreset final : public tessary::testing::StandInPreset<WritingPreset> {
public:
    using Work = std::function<std::vector<fs::path>(const BatchItem&, const ProcessingContext&)>;
    explicit WritingPreset(Work work)
        : StandInPreset({.id = "com.test.writing", .supportedExtensions = {"jpg"}}), work_(std::move(work)) {}
    std::vector<fs::path> process(const BatchItem& item, const ProcessingContext& context) override {
        return work_(item, context);
    }

private:
    // Copying the preset copies this function, but whatever it captured by reference is still
    // shared. Work that runs on two workers at once has to guard it.
    Work work_;
};

} // namespace

TEST(BatchQueueManagerTest, AnItemThatFailsOrIsSkippedLeavesNothingAndFreesItsNames) {
    enum class End { complete, fail, skip };
    for (const End end : {End::complete, End::fail, End::skip}) {
        SCOPED_TRACE(static_cast<int>(end));
        TemporaryDirectory dir;
        const fs::path out = dir / "out";
        // The output folder starts with a file that the item will overwrite and a folder it will
        // write into. With these the test can tell putting things back from simply deleting them.
        dir.write("in/a.jpg", "photo");
        dir.write("out/old.txt", "the user's file");
        dir.write("out/kept/other.txt", "another run's file");
        const auto before = treeUnder(out);
        auto names = std::make_shared<OutputNameClaims>();
        WritingPreset preset([&](const BatchItem& item, const ProcessingContext& context) -> std::vector<fs::path> {
            // Claims the name for this source file before writing, so that no other source gets
            // the same one. The test later asks for the name again to see whether the claim is
            // still held.
            const fs::path deep = claimOutput(context, out / "sub" / "deeper" / "a.txt", item.sourcePath);
            fs::create_directories(deep.parent_path());
            // Three traces of different kinds: a new file in folders the item made, a new file in
            // a folder that was there before, and a changed old file. Undoing them means removing
            // file and folders, removing the file alone, and bringing back the old contents.
            writeFileAtomically(deep, std::string_view("new"));
            writeFileAtomically(out / "kept" / "a.txt", std::string_view("new"));
            writeFileAtomically(out / "old.txt", std::string_view("replaced"));
            // Thrown after all three writes, so no list of outputs reaches the queue. What is to
            // be undone has to be known from the writes themselves.
            if (end == End::fail) throw std::runtime_error("the disk broke");
            if (end == End::skip) throw BatchSkip("not wanted");
            return {deep};
        });
        BatchConfiguration configuration(out, true, "{name}", false, 1, false, true, {});
        ProcessingJob job(UUID::random(), preset.id(), preset.displayName(), {BatchItem(dir / "in" / "a.jpg")},
                          configuration);
        job.outputNames = names;
        BatchQueueManager manager;
        auto future = manager.submitAndStart(job, preset);
        const ExecutionReport report = await(future);
        if (end == End::complete) {
            EXPECT_EQ(report.successCount, 1);
            EXPECT_EQ(tessary::testing::readFile(out / "old.txt"), "replaced");
            // The replaced file and the new one both stay after a success, although the item
            // returned just one of them.
            EXPECT_EQ(tessary::testing::readFile(out / "sub" / "deeper" / "a.txt"), "new");
            // Its names stay the session's.
            EXPECT_EQ(names->claim(out / "sub" / "deeper" / "a.txt", dir / "in" / "b.jpg").filename(), "a (2).txt");
        } else {
            EXPECT_EQ(report.successCount, 0);
            // Comparing whole trees also catches an empty folder or a temporary file left behind,
            // which looking at the three files would miss.
            EXPECT_EQ(treeUnder(out), before);
            // Another source now gets the plain name. Had the claim outlived the failure, this
            // would be "a (2).txt" with no "a.txt" beside it.
            EXPECT_EQ(names->claim(out / "sub" / "deeper" / "a.txt", dir / "in" / "b.jpg").filename(), "a.txt");
        }
    }
}

// A failed item takes back the folders its files leave empty; one that an
// item beside it has just made for a file it has not written yet comes back
// for that file, and that item goes well.
TEST(BatchQueueManagerTest, AFolderAFailedItemEmptiesIsThereForTheItemBesideIt) {
    TemporaryDirectory dir;
    const fs::path out = dir / "out";
    std::mutex mutex;
    std::condition_variable changed;
    bool folderMade = false;
    bool firstFailed = false;
    // The two items take turns: b makes the folder and waits, a writes into it and fails, the
    // listener below reports the failure, and b then writes its file. All the flags are guarded by
    // the one mutex.
    WritingPreset preset([&](const BatchItem& item, const ProcessingContext&) -> std::vector<fs::path> {
        std::unique_lock lock(mutex);
        if (item.sourcePath.filename() == "a.jpg") {
            changed.wait_for(lock, kWait, [&] { return folderMade; });
            // Let go before the file is written, since the other item and the status listener need
            // the same mutex to move on.
            lock.unlock();
            writeFileAtomically(out / "web" / "a.jpg", std::string_view("a"));
            throw std::runtime_error("failed after its web file");
        }
        fs::create_directories(out / "web");
        folderMade = true;
        changed.notify_all();
        // Its picture takes a while to encode; meanwhile the other item fails.
        changed.wait_for(lock, kWait, [&] { return firstFailed; });
        lock.unlock();
        // By now the folder made above may be gone with the file of the failed item. The write has
        // to bring it back instead of failing for want of a parent folder.
        writeFileAtomically(out / "web" / "b.jpg", std::string_view("b"));
        return {out / "web" / "b.jpg"};
    });
    BatchQueueManager manager;
    std::map<UUID, ProcessingStatus> statuses;
    const BatchItem a(dir.write("in/a.jpg", "a"));
    const BatchItem b(dir.write("in/b.jpg", "b"));
    manager.addStatusListener([&](const UUID&, const UUID& itemID, ProcessingStatus status, double,
                                  const std::optional<std::string>&) {
        const std::lock_guard lock(mutex);
        statuses[itemID] = status;
        // The failure of a, as the queue announces it, is what lets b go on. Waiting for the throw
        // inside the preset would be too early, because the queue deals with the failed item's
        // files after that.
        if (itemID == a.id && status == ProcessingStatus::failed) {
            firstFailed = true;
            changed.notify_all();
        }
    });
    BatchConfiguration configuration(out, true, "{name}", false, 2, false, true, {});
    // Both items have to be under way together. With a limit of 1, a would wait in vain for the
    // folder, as b could not start before a had ended.
    configuration.maxConcurrentTasks = 2;
    auto future = manager.submitAndStart(
        ProcessingJob(UUID::random(), preset.id(), preset.displayName(), {a, b}, configuration), preset);
    const ExecutionReport report = await(future);
    EXPECT_EQ(report.errors, std::vector<std::string>{"failed after its web file"});
    EXPECT_EQ(report.successCount, 1);
    // An exact match: the file of b and its folder are there, and nothing of a is left.
    EXPECT_EQ(treeUnder(out), (std::map<std::string, std::string>{{"web/", ""}, {"web/b.jpg", "b"}}));
}
