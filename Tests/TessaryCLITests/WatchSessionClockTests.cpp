// When a watch session takes a file, driven by a clock of the test's own:
// quiet periods, files still growing or still open, files run once, failed
// files run again once they change, and bracket frames held until their
// bracket can no longer grow. No test waits for time to pass.

#include "TessaryCLI/Watch/WatchSession.h"
#include "TessaryCLI/Runner/BatchRunner.h"
#include "Foundation/Support/AtomicFile.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/StandInPreset.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Time moves only when the test says so. Each advance waits until the
// session has made the pass that the new time is due, so what the session
// decided in it can be looked at straight away.
class FakeWatchClock final : public WatchClock {
public:
    Steady::time_point now() override {
        const std::lock_guard guard(mutex_);
        return now_;
    }
    // The wall clock moves with the steady one.
    std::chrono::system_clock::time_point wallNow() override {
        const std::lock_guard guard(mutex_);
        return wall_;
    }
    void waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Steady::duration period,
                 const std::function<bool()>& stop) override {
        {
            const std::lock_guard guard(mutex_);
            deadline_ = now_ + period;
            sessionMutex_ = lock.mutex();
            sessionWake_ = &wake;
            ++passes_;
        }
        parked_.notify_all();
        wake.wait(lock, [&] { return stop() || now() >= deadline_; });
        const std::lock_guard guard(mutex_);
        sessionWake_ = nullptr;
    }

    void advance(Steady::duration step) {
        std::unique_lock lock(mutex_);
        parked_.wait(lock, [&] { return sessionWake_ != nullptr; }); // between two passes
        const std::uint64_t before = passes_;
        now_ += step;
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
        const bool due = now_ >= deadline_;
        std::mutex* sessionMutex = sessionMutex_;
        std::condition_variable* wake = sessionWake_;
        lock.unlock();
        // Taken and let go so the wake-up cannot fall between the session's
        // look at the time and its wait.
        { const std::lock_guard guard(*sessionMutex); }
        wake->notify_all();
        lock.lock();
        if (due) parked_.wait(lock, [&] { return passes_ > before; });
    }

private:
    std::mutex mutex_;
    std::condition_variable parked_;
    Steady::time_point now_{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::now();
    Steady::time_point deadline_{};
    std::mutex* sessionMutex_ = nullptr;
    std::condition_variable* sessionWake_ = nullptr;
    std::uint64_t passes_ = 0;
};

// What the runner was given to process, with the contents it read; a file
// whose contents start with "part" fails.
struct Processed {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> items; // name, contents

    std::size_t count() {
        const std::lock_guard guard(mutex);
        return items.size();
    }
};

class RecordingPreset : public testing::StandInPreset<RecordingPreset> {
public:
    explicit RecordingPreset(std::shared_ptr<Processed> processed)
        : StandInPreset({.id = "test.recording",
                         .displayName = "Recording",
                         .verticalName = "Test",
                         .description = "Notes what it read.",
                         .supportedExtensions = {"txt"}}),
          processed_(std::move(processed)) {}

    std::vector<fs::path> process(const BatchItem& item, const ProcessingContext& context) override {
        std::ifstream in(item.sourcePath, std::ios::binary);
        const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        {
            const std::lock_guard guard(processed_->mutex);
            processed_->items.emplace_back(item.originalFileName, contents);
        }
        if (contents.starts_with("part")) throw std::runtime_error("cut short");
        const fs::path out = context.configuration.outputDirectory / (item.originalFileName + ".out");
        writeFileAtomically(out, contents);
        return {out};
    }

private:
    std::shared_ptr<Processed> processed_;
};

class WatchSessionTiming : public ::testing::Test {
protected:
    void startSession(WatchSession::CaptureTimingReader captureTiming = {}) {
        WatchSession::Settings settings;
        settings.clock = clock;
        settings.captureTiming = std::move(captureTiming);
        settings.batchStarted = [this](const std::vector<fs::path>& batch) {
            std::vector<std::string> names;
            for (const fs::path& file : batch) names.push_back(file.filename().string());
            const std::lock_guard guard(batchesMutex);
            batches.push_back(std::move(names));
        };
        settings.itemEnded = [this](const fs::path& file, ProcessingStatus status) {
            const std::lock_guard guard(batchesMutex);
            ended.emplace_back(file.filename().string(), status);
        };
        session = std::make_unique<WatchSession>(runner, std::move(settings));
    }
    // Moves the clock on by passes until the session has taken note of
    // `count` ended items: the runner reports them from threads of its own,
    // so this polls, with a generous deadline.
    bool passUntilEnded(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                const std::lock_guard guard(batchesMutex);
                if (ended.size() >= count) return true;
            }
            std::this_thread::yield();
            clock->advance(100ms);
        }
        return false;
    }
    // Written with the session's wall time as its modification time, as if
    // written at that moment of the test's clock.
    fs::path write(const std::string& name, const std::string& contents,
                   std::chrono::system_clock::duration age = {}) {
        const fs::path file = dir.write("w/" + name, contents);
        stampNow(file, age);
        return file;
    }
    void stampNow(const fs::path& file, std::chrono::system_clock::duration age = {}) {
        const auto since = (clock->wallNow() - age).time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        const timespec times[2] = {{seconds.count(), 0},
                                   {seconds.count(), static_cast<long>(std::chrono::nanoseconds(since - seconds).count())}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    std::vector<std::vector<std::string>> started() {
        const std::lock_guard guard(batchesMutex);
        return batches;
    }

    testing::TemporaryDirectory dir;
    std::shared_ptr<FakeWatchClock> clock = std::make_shared<FakeWatchClock>();
    std::shared_ptr<Processed> processed = std::make_shared<Processed>();
    BatchRunner runner{std::make_unique<RecordingPreset>(processed),
                       BatchConfiguration(dir / "out", true, "{name}", false, 2, false, true, {}),
                       Console{.quiet = true}, false, true};
    std::mutex batchesMutex;
    std::vector<std::vector<std::string>> batches; // as handed to the runner
    std::vector<std::pair<std::string, ProcessingStatus>> ended;
    std::unique_ptr<WatchSession> session;         // last: ends before what it uses
};

using Batches = std::vector<std::vector<std::string>>;

// The quiet period counts from a file's last change: each step moves the
// clock on (after growing the file, where it says so) and names whether the
// file has been taken by then.
struct QuietCase {
    const char* name;
    std::chrono::milliseconds modifiedAgo; // when the file was last written before it arrived
    struct Step {
        bool grow;
        std::chrono::milliseconds advance;
        bool taken;
    };
    std::vector<Step> steps;
};

class QuietPeriod : public WatchSessionTiming, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietPeriod, TakesAFileOnlyOnceItHasBeenQuietForThePeriod) {
    const QuietCase& c = GetParam();
    startSession();
    std::string contents = "whole";
    const fs::path file = write("a.txt", contents, c.modifiedAgo);
    session->arrived({file});
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const QuietCase::Step& step = c.steps[i];
        if (step.grow) {
            contents += " and more";
            std::ofstream(file, std::ios::binary | std::ios::app) << " and more";
            stampNow(file);
        }
        clock->advance(step.advance);
        EXPECT_EQ(started(), step.taken ? Batches{{"a.txt"}} : Batches{}) << "after step " << i;
    }
    session->finish();
    const std::size_t runs = c.steps.back().taken ? 1 : 0;
    ASSERT_EQ(processed->count(), runs);
    if (runs > 0) {
        EXPECT_EQ(processed->items[0].second, contents) << "run before it was whole";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietPeriod,
    ::testing::Values(
        QuietCase{"TakenOnceQuietForThePeriod", 0ms, {{false, 1400ms, false}, {false, 200ms, true}}},
        QuietCase{"NotTakenJustBeforeThePeriodEnds", 0ms, {{false, 1300ms, false}, {false, 100ms, false}}},
        // Growing restarts the period from the pass that sees the change: 3 s
        // after it arrived but 1 s after it last grew, the file still waits.
        QuietCase{"AGrowingFileWaitsFromItsLastChange",
                  0ms,
                  {{false, 1000ms, false},
                   {true, 1000ms, false},
                   {true, 1000ms, false},
                   {false, 1000ms, false},
                   {false, 600ms, true}}},
        // Quiet already for a while when it arrived: that time counts.
        QuietCase{"AFileWrittenAWhileAgoIsTakenAtTheNextPass", 3600'000ms, {{false, 100ms, true}}},
        QuietCase{"AFileWrittenASecondAgoWaitsOnlyTheRest", 1000ms, {{false, 300ms, false}, {false, 300ms, true}}}),
    tessary::testing::CaseName());

// A copy that pauses longer than the quiet period still has its file open:
// it is not taken until its writer closes it.
TEST_F(WatchSessionTiming, AFileStillOpenForWritingWaitsForItsWriter) {
    {
        // A read lease is how an open writer is seen; where the file system
        // gives none the session can only compare stamps.
        const fs::path probe = dir.write("probe.txt", "x");
        const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const bool leases = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        ::close(fd);
        if (!leases) {
            GTEST_SKIP() << "no read leases on " << dir.path();
        }
    }
    startSession();
    const fs::path file = write("copying.txt", "whole");
    const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    session->arrived({file});
    clock->advance(2s);
    clock->advance(2s);
    EXPECT_EQ(started(), Batches{}) << "taken while its writer had it open";
    ::close(writer);
    clock->advance(100ms);
    EXPECT_EQ(started(), (Batches{{"copying.txt"}}));
}

// A file seen through is not run again, however often it is reported; files
// arriving together go in one batch.
TEST_F(WatchSessionTiming, AFileTakenOnceIsNotTakenAgain) {
    startSession();
    const fs::path a = write("a.txt", "one");
    const fs::path b = write("b.txt", "two");
    session->arrived({a, b, a});
    clock->advance(1600ms);
    EXPECT_EQ(started(), (Batches{{"a.txt", "b.txt"}}));
    // Reported again (a watcher's second event for one copy), while running
    // and after it completed.
    session->arrived({a});
    ASSERT_TRUE(passUntilEnded(2));
    for (int i = 0; i < 3; ++i) clock->advance(2s);
    session->arrived({a, b});
    for (int i = 0; i < 3; ++i) clock->advance(2s);
    session->finish();
    EXPECT_EQ(started(), (Batches{{"a.txt", "b.txt"}}));
    EXPECT_EQ(processed->count(), 2u);
}

// A file whose item failed runs again once it changes and is quiet again,
// and not before.
TEST_F(WatchSessionTiming, AFailedFileRunsAgainOnlyOnceChanged) {
    startSession();
    const fs::path file = write("late.txt", "part of it");
    session->arrived({file});
    clock->advance(1600ms);
    ASSERT_TRUE(passUntilEnded(1));
    EXPECT_EQ(ended[0].second, ProcessingStatus::failed);
    for (int i = 0; i < 3; ++i) clock->advance(2s);
    EXPECT_EQ(started().size(), 1u) << "an unchanged failed file ran again";

    std::ofstream(file, std::ios::binary | std::ios::trunc) << "the whole of it";
    stampNow(file);
    clock->advance(1000ms); // sees the change
    clock->advance(1000ms);
    EXPECT_EQ(started().size(), 1u) << "taken again before it was quiet";
    clock->advance(600ms);
    EXPECT_EQ(started(), (Batches{{"late.txt"}, {"late.txt"}}));
    session->finish();
    ASSERT_EQ(processed->count(), 2u);
    EXPECT_EQ(processed->items[1].second, "the whole of it");
}

// Frames of one bracket arriving seconds apart are held and run together,
// once no further frame can join: a grouping window (3 s after the last
// frame's exposure) plus a quiet period after the last one was taken.
TEST_F(WatchSessionTiming, BracketFramesArrivingApartRunAsOneBatch) {
    const auto shot = std::chrono::system_clock::now() - 48h;
    const std::map<std::string, CaptureTiming> timings{
        {"a.txt", {shot, 1.0 / 250}}, {"b.txt", {shot + 1s, 1.0 / 60}}, {"c.txt", {shot + 2s, 1.0 / 15}}};
    startSession([&](const fs::path& file) -> std::optional<CaptureTiming> {
        const auto found = timings.find(file.filename().string());
        if (found == timings.end()) return std::nullopt;
        return found->second;
    });
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        session->arrived({write(name, name)});
        clock->advance(1600ms); // quiet: held as a frame
        clock->advance(1400ms);
        EXPECT_EQ(started(), Batches{}) << "ran before " << name << "'s bracket could no longer grow";
    }
    // c was taken 1.4 s ago; its window is 3 s + 1/15 s, then a quiet period.
    clock->advance(3000ms);
    EXPECT_EQ(started(), Batches{});
    clock->advance(800ms);
    EXPECT_EQ(started(), (Batches{{"a.txt", "b.txt", "c.txt"}}));
}

// A photo taken after a held bracket's window closes that bracket at once;
// the new photo waits for its own.
TEST_F(WatchSessionTiming, ALaterPhotoClosesTheBracketBeforeIt) {
    const auto shot = std::chrono::system_clock::now() - 48h;
    const std::map<std::string, CaptureTiming> timings{{"hall.txt", {shot, 1.0 / 250}},
                                                       {"porch.txt", {shot + 1h, 1.0 / 250}}};
    startSession([&](const fs::path& file) -> std::optional<CaptureTiming> { return timings.at(file.filename().string()); });
    session->arrived({write("hall.txt", "h")});
    clock->advance(1600ms);
    session->arrived({write("porch.txt", "p")});
    clock->advance(1600ms);
    EXPECT_EQ(started(), (Batches{{"hall.txt"}}));
    clock->advance(5s);
    EXPECT_EQ(started(), (Batches{{"hall.txt"}, {"porch.txt"}}));
}

} // namespace
} // namespace tessary
