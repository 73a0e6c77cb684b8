/*
 * Checks which steps a shown window sets off, and when, without waiting in real time.
 * LaunchSequence gets its callbacks and its scheduler from Recorder; the scheduler queues jobs in
 * DelayedJobs, whose clock moves only when a test calls advance(). Each callback that runs notes
 * its name and the clock's time, as in "starter@500", so a single list comparison covers both
 * order and delay.
 */
#include "QuillonApp/App/LaunchSequence.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tessary::ui {
namespace {

using std::chrono::milliseconds;

// Jobs wait on a clock of their own until the test moves it.
class DelayedJobs {
public:
    // The returned function holds this object's address, so the object must stay in place for as
    // long as a sequence uses it.
    LaunchSequence::Schedule schedule() {
        return [this](milliseconds delay, std::function<void()> job) { pending_.push_back({now_ + delay, std::move(job)}); };
    }
    // Runs the jobs due up to and including the new time, earliest first; equal times keep the
    // order they were scheduled in, as min_element returns the first of them. With jobs due at 500
    // and 600, advance(2000) from 0 runs them with the clock at 500 and 600, then leaves it at
    // 2000.
    void advance(milliseconds span) {
        const milliseconds until = now_ + span;
        for (;;) {
            auto next = std::min_element(pending_.begin(), pending_.end(),
                                         [](const Pending& a, const Pending& b) { return a.due < b.due; });
            if (next == pending_.end() || next->due > until) break;
            // Set before the job runs, so the job sees its own due time and any delay it schedules
            // counts from there.
            now_ = next->due;
            // Moved out and erased before the call, because a job may schedule another, and the
            // push_back could invalidate the iterator.
            auto job = std::move(next->job);
            pending_.erase(next);
            job();
        }
        now_ = until;
    }
    milliseconds now() const { return now_; }

private:
    struct Pending {
        milliseconds due;
        std::function<void()> job;
    };
    milliseconds now_{0};
    std::vector<Pending> pending_;
};

// What ran, with the time it ran at.
struct Recorder {
    DelayedJobs jobs;
    std::vector<std::string> events;
    // Read through a callback when the sequence asks, so a test can change the answer between two
    // showings.
    bool quickSetupShouldShow = false;

    // The callbacks point back to this recorder, which must outlive the sequence.
    LaunchSequence sequence(QStringList arguments) {
        auto note = [this](std::string name) {
            return [this, name] { events.push_back(name + "@" + std::to_string(jobs.now().count())); };
        };
        return LaunchSequence(std::move(arguments),
                              {note("updates"), note("snapshot"), note("starter"), note("quickSetup"),
                               [this] { return quickSetupShouldShow; }},
                              jobs.schedule());
    }
};

struct LaunchCase {
    const char* name;
    QStringList arguments;
    bool quickSetupShouldShow;
    std::vector<std::string> events;
};

class LaunchOrder : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchOrder, RunsTheStepsInOrderWithTheirDelays) {
    const LaunchCase& c = GetParam();
    Recorder recorder;
    recorder.quickSetupShouldShow = c.quickSetupShouldShow;
    LaunchSequence sequence = recorder.sequence(c.arguments);
    sequence.windowShown();
    // Well past the longest delay expected, 600 ms, so a step that should not have been scheduled
    // would show up too.
    recorder.jobs.advance(milliseconds(2000));
    EXPECT_EQ(recorder.events, c.events);
}

const QString program = QStringLiteral("/usr/bin/tessary-desktop");

// Both delays count from the showing, not from each other: with both due, the starter comes at 500
// and quick setup at 600.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchOrder,
    ::testing::Values(
        LaunchCase{"FirstLaunchOpensQuickSetupAfter600ms", {program}, true, {"updates@0", "snapshot@0", "quickSetup@600"}},
        LaunchCase{"AnsweredSetupOpensNothing", {program}, false, {"updates@0", "snapshot@0"}},
        LaunchCase{"ShowStarterOpensTheStarterSheetAfter500ms", {program, QStringLiteral("--show-starter")}, false,
                   {"updates@0", "snapshot@0", "starter@500"}},
        LaunchCase{"BothAreScheduledStarterFirst", {program, QStringLiteral("--show-starter")}, true,
                   {"updates@0", "snapshot@0", "starter@500", "quickSetup@600"}},
        LaunchCase{"AFileNamedLikeTheOptionIsAFile",
                   {program, QStringLiteral("--"), QStringLiteral("--show-starter")}, false, {"updates@0", "snapshot@0"}},
        LaunchCase{"ShowStarterMustMatchExactly", {program, QStringLiteral("--show-starters")}, false,
                   {"updates@0", "snapshot@0"}}),
    tessary::testing::CaseName());

TEST(LaunchOrder, EveryShowingRunsTheStepsAgain) {
    Recorder recorder;
    recorder.quickSetupShouldShow = true;
    LaunchSequence sequence = recorder.sequence({program, QStringLiteral("--show-starter")});
    sequence.windowShown();
    recorder.jobs.advance(milliseconds(1000));
    // Quick setup was answered meanwhile; the window was closed and opened again.
    recorder.quickSetupShouldShow = false;
    // The clock stands at 1000, so the starter is due at 1500. A quick setup would come at 1600,
    // within the span advanced below, so its absence is really tested.
    sequence.windowShown();
    recorder.jobs.advance(milliseconds(1000));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"updates@0", "snapshot@0", "starter@500", "quickSetup@600",
                                                          "updates@1000", "snapshot@1000", "starter@1500"}));
}

TEST(LaunchOrder, NothingDelayedRunsBeforeItsTime) {
    Recorder recorder;
    recorder.quickSetupShouldShow = true;
    LaunchSequence sequence = recorder.sequence({program, QStringLiteral("--show-starter")});
    sequence.windowShown();
    // One millisecond short of the starter's 500.
    recorder.jobs.advance(milliseconds(499));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"updates@0", "snapshot@0"}));
    // Moves the clock to 599: past the starter, one millisecond short of quick setup, so the
    // starter must be the last event.
    recorder.jobs.advance(milliseconds(100));
    EXPECT_EQ(recorder.events.back(), "starter@500");
}

} // namespace
} // namespace tessary::ui
