/*
 * Checks the meeting point between requests that arrive from outside and the handlers that carry
 * them out. Requests made before the handlers exist are queued and replayed when setHandlers is
 * called; after that they go straight through. A run soon after launch, with no active window,
 * also marks the program as started by a quick action and hides it. A fake clock drives that time
 * limit, and notifications go to whichever notifier has been set.
 */
#include "BatchUI/AppServices/QuickActionCenter.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/NotifierFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace tessary::ui;
using namespace std::chrono_literals;

namespace {

// What the handlers saw, in order: "run <variant> <files>" or "open <files>".
struct Deliveries {
    // Runs and opens share one list, so a test can also compare the order between the two kinds.
    std::vector<std::string> seen;
    QuickActionCenter::RunHandler run() {
        // Captures this, so the object must stay in place for as long as the center may call the
        // handler.
        return [this](const QStringList& files, const QString& variant) {
            seen.push_back(("run " + variant + " " + files.join(u',')).toStdString());
        };
    }
    QuickActionCenter::OpenHandler open() {
        return [this](const QStringList& files) { seen.push_back(("open " + files.join(u',')).toStdString()); };
    }
};

} // namespace

// ---- Requests before and after the handlers ------------------------------

TEST(QuickActionCenterQueues, RequestsWaitForTheHandlersAndReplayRunsFirstInArrivalOrder) {
    ClockFake clock;
    QuickActionCenter center(clock);
    // The open arrives between the two runs, which shows that replay goes by kind first and by
    // arrival only within a kind.
    center.run({"/p/a.jpg"}, "mls");
    center.open({"/p/b.jpg"});
    center.run({"/p/c.jpg", "/p/d.jpg"}, "unity");
    EXPECT_EQ(center.waitingRuns().size(), 2u);
    EXPECT_EQ(center.waitingOpens().size(), 1u);

    Deliveries deliveries;
    center.setHandlers(deliveries.run(), deliveries.open());
    EXPECT_EQ(deliveries.seen,
              (std::vector<std::string>{"run mls /p/a.jpg", "run unity /p/c.jpg,/p/d.jpg", "open /p/b.jpg"}));
    // Replayed requests must leave the queue, or setting handlers again would deliver them twice.
    EXPECT_TRUE(center.waitingRuns().empty());
    EXPECT_TRUE(center.waitingOpens().empty());
}

TEST(QuickActionCenterQueues, OnceHandlersAreSetRequestsGoStraightThrough) {
    ClockFake clock;
    QuickActionCenter center(clock);
    Deliveries deliveries;
    center.setHandlers(deliveries.run(), deliveries.open());
    center.open({});
    center.run({"/p/a.jpg"}, "");
    // The empty file list and the empty variant are passed on as they are, hence the trailing
    // space in "open " and the two spaces after "run".
    EXPECT_EQ(deliveries.seen, (std::vector<std::string>{"open ", "run  /p/a.jpg"}));
    EXPECT_TRUE(center.waitingRuns().empty());
    EXPECT_TRUE(center.waitingOpens().empty());
}

TEST(QuickActionCenterQueues, NewHandlersReplaceTheOldOnes) {
    ClockFake clock;
    QuickActionCenter center(clock);
    Deliveries first, second;
    center.setHandlers(first.run(), first.open());
    center.setHandlers(second.run(), second.open());
    // Sent after the second setHandlers, so handlers that were added instead of replaced would
    // show up in first.seen.
    center.run({"/p/a.jpg"}, "mls");
    EXPECT_TRUE(first.seen.empty());
    EXPECT_EQ(second.seen, (std::vector<std::string>{"run mls /p/a.jpg"}));
}

TEST(QuickActionCenterQueues, AHandlerThatPostsARequestWhileReplayingIsServedToo) {
    ClockFake clock;
    QuickActionCenter center(clock);
    center.run({"/p/a.jpg"}, "mls");
    std::vector<std::string> seen;
    // The handler calls run() while setHandlers is still replaying the queue. The new request must
    // be neither lost nor left waiting, and the replay has to cope with a request arriving in the
    // middle of it.
    center.setHandlers(
        [&](const QStringList& files, const QString& variant) {
            seen.push_back(("run " + variant + " " + files.join(u',')).toStdString());
            // Only "mls" posts again; answering "unity" too would never end.
            if (variant == "mls") center.run({"/p/again.jpg"}, "unity");
        },
        [&](const QStringList&) {});
    EXPECT_EQ(seen, (std::vector<std::string>{"run mls /p/a.jpg", "run unity /p/again.jpg"}));
    EXPECT_TRUE(center.waitingRuns().empty());
}

TEST(QuickActionCenterQueues, TheSharedCentreIsOneInstance) {
    EXPECT_EQ(&QuickActionCenter::shared(), &QuickActionCenter::shared());
}

// ---- The hide rule -------------------------------------------------------

struct HideRuleCase {
    const char* name;
    std::chrono::milliseconds after; // since launch
    bool windowActive;
    bool hides;
};
void PrintTo(const HideRuleCase& c, std::ostream* out) { *out << c.name; }

class QuickActionHideRule : public ::testing::TestWithParam<HideRuleCase> {};

// The mark and the hiding must agree: both happen, or neither does.
TEST_P(QuickActionHideRule, HidesOnlyInTheFirstFourSecondsWithNoActiveWindow) {
    const HideRuleCase& c = GetParam();
    ClockFake clock;
    QuickActionCenter center(clock);
    int hides = 0;
    // The first hook answers whether a window is active, the second does the hiding and is counted
    // here.
    center.setWindowHooks([&] { return c.windowActive; }, [&] { ++hides; });
    // Advanced after the center is built, because its time starts at construction until
    // markLaunched is called.
    clock.advance(c.after);
    center.run({"/p/a.jpg"}, "mls");
    EXPECT_EQ(center.startedByQuickAction(), c.hides);
    EXPECT_EQ(hides, c.hides ? 1 : 0);
    // The run waits for the handlers either way.
    EXPECT_EQ(center.waitingRuns().size(), 1u);
}

// The limit itself is outside: 3999 ms still hides, 4000 ms does not. At 1000 ms an active window
// is enough to prevent it.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuickActionHideRule,
    ::testing::Values(HideRuleCase{"AtOnce", 0ms, false, true}, HideRuleCase{"OneSecondIn", 1000ms, false, true},
                      HideRuleCase{"JustBeforeFourSeconds", 3999ms, false, true},
                      HideRuleCase{"AtFourSeconds", 4000ms, false, false},
                      HideRuleCase{"LongAfter", 60'000ms, false, false},
                      HideRuleCase{"OneSecondInWithAnActiveWindow", 1000ms, true, false}),
    tessary::testing::CaseName());

TEST(QuickActionHideRuleClock, RestartsWhenLaunchingEnds) {
    ClockFake clock;
    QuickActionCenter center(clock);
    clock.advance(10s);
    // The run comes 11 seconds after construction but only 1 second after this call, so it counts
    // as early. Without the restart, a slow launch would use up the four seconds.
    center.markLaunched();
    clock.advance(1s);
    center.run({"/p/a.jpg"}, "mls");
    EXPECT_TRUE(center.startedByQuickAction());
}

TEST(QuickActionHideRuleClock, TheMarkStaysOnceSet) {
    ClockFake clock;
    QuickActionCenter center(clock);
    center.run({"/p/a.jpg"}, "mls");
    clock.advance(30s);
    // This run is far too late to set the mark, and it must not clear the one set by the first.
    center.run({"/p/b.jpg"}, "mls");
    EXPECT_TRUE(center.startedByQuickAction());
}

TEST(QuickActionHideRuleClock, OpeningFilesNeverCountsAsAQuickAction) {
    ClockFake clock;
    QuickActionCenter center(clock);
    // Sent at time zero, when a run would have set the mark.
    center.open({"/p/a.jpg"});
    EXPECT_FALSE(center.startedByQuickAction());
}

// ---- Notifications -------------------------------------------------------

TEST(QuickActionNotify, PostsTitleAndBodyThroughTheNotifierWhenThereIsOne) {
    ClockFake clock;
    QuickActionCenter center(clock);
    // Dropped rather than queued: only one message has been posted by the end.
    center.notify("Estavue Pro", "not posted: no notifier yet");
    NotifierFake notifier;
    // The notifier is a local passed by address, so the center borrows it and must not delete it.
    center.setNotifier(&notifier);
    center.notify("Estavue Pro finished", "1 done. Saved in <Listing Ready>.");
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].summary, QStringLiteral("Estavue Pro finished"));
    // The angle brackets have to arrive unchanged; the center neither escapes nor strips them.
    EXPECT_EQ(notifier.posted[0].body, QStringLiteral("1 done. Saved in <Listing Ready>."));
}
