// The delayed calls the shell runs on real timers.
#include <gtest/gtest.h>

#include <QTest>

#include <vector>

#include "BatchUI/Standalone/StandaloneTimers.h"

namespace tessary::ui::testing {
namespace {

using namespace std::chrono_literals;

TEST(QtStandaloneTimers, CallsRunOnceInTimeOrderAndCancelledOnesNever) {
    QtStandaloneTimers timers;
    std::vector<int> calls;
    timers.schedule(60ms, [&] { calls.push_back(3); });
    const auto cancelled = timers.schedule(20ms, [&] { calls.push_back(0); });
    timers.schedule(10ms, [&] {
        calls.push_back(1);
        // A call may schedule the next one.
        timers.schedule(10ms, [&] { calls.push_back(2); });
    });
    timers.cancel(cancelled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() == 3; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
    timers.cancel(cancelled); // spent: nothing happens
}

TEST(QtStandaloneTimers, CallsStillWaitingWhenTheTimersGoNeverRun) {
    bool called = false;
    {
        QtStandaloneTimers timers;
        timers.schedule(1ms, [&] { called = true; });
    }
    QTest::qWait(50);
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tessary::ui::testing
