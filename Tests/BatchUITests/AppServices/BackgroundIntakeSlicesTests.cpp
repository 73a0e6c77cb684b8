// An answer handed back in slices runs one slice per turn of the owner's
// event loop, and later answers wait for its last slice.
#include "BatchUI/AppServices/BackgroundIntake.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

namespace tessary::ui {
namespace {

bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

// An answer of `slices` slices, each noting "<tag><n>" into `log`.
BackgroundIntake::SlicedWork slicedAnswer(std::vector<std::string>& log, std::string tag, int slices) {
    // The outer closure is the work itself and returns the first slice to run. Both closures hold
    // `log` by reference, so the caller's log has to outlive the last slice.
    return [&log, tag, slices](const BackgroundIntake::Expansion&) -> BackgroundIntake::Slice {
        // Shared so that each copy of the slice counts on the same number, however often the
        // intake copies or moves it.
        auto done = std::make_shared<int>(0);
        return [&log, tag, slices, done] {
            log.push_back(tag + std::to_string(++*done));
            // True marks the last slice. With `slices` at 3 the calls return false, false, true,
            // and the log gains a1, a2, a3.
            return *done == slices;
        };
    };
}

TEST(BackgroundIntakeSlices, EachSliceTakesATurnOfItsOwnAndALaterAnswerWaitsForTheLast) {
    QObject owner;
    BackgroundIntake intake(&owner);
    std::vector<std::string> log;
    // Other events of the owner's thread get their turn between slices.
    int beats = 0;
    QTimer beat;
    // A zero interval fires whenever the event loop has worked through its waiting events, so a
    // beat is logged as soon as a slice gives up its turn.
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] { log.push_back("beat" + std::to_string(++beats)); });

    intake.runInSlices(slicedAnswer(log, "a", 3));
    intake.run([&](const BackgroundIntake::Expansion&) { return BackgroundIntake::Delivery([&] { log.push_back("b"); }); });
    beat.start();
    ASSERT_TRUE(waitFor([&] { return !intake.isBusy(); }));
    beat.stop();

    std::vector<std::string> answers;
    std::vector<std::size_t> where;
    // Parts the answers from the beats but keeps their places. A log of a1, beat1, a2, beat2, a3,
    // b gives the places 0, 2, 4, 5; a distance above one means that a beat came between.
    for (std::size_t i = 0; i < log.size(); ++i)
        if (!log[i].starts_with("beat")) {
            answers.push_back(log[i]);
            where.push_back(i);
        }
    EXPECT_EQ(answers, (std::vector<std::string>{"a1", "a2", "a3", "b"}));
    ASSERT_EQ(where.size(), 4u);
    EXPECT_GT(where[1], where[0] + 1) << "no other event ran between the first two slices";
    EXPECT_GT(where[2], where[1] + 1) << "no other event ran between the last two slices";
}

TEST(BackgroundIntakeSlices, IsBusyUntilTheLastSlice) {
    QObject owner;
    BackgroundIntake intake(&owner);
    std::vector<std::string> log;
    intake.runInSlices(slicedAnswer(log, "a", 2));
    // The condition is tested between turns of the loop, so the wait ends after a1 and before a2
    // only if one turn runs one slice.
    ASSERT_TRUE(waitFor([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"a1"});
    EXPECT_TRUE(intake.isBusy());
    ASSERT_TRUE(waitFor([&] { return !intake.isBusy(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2"}));
}

TEST(BackgroundIntakeSlices, AnOwnerGoneBetweenSlicesHearsNoMore) {
    auto owner = std::make_unique<QObject>();
    auto intake = std::make_unique<BackgroundIntake>(owner.get());
    std::vector<std::string> log;
    intake->runInSlices(slicedAnswer(log, "a", 5));
    ASSERT_TRUE(waitFor([&] { return !log.empty(); }));
    intake.reset();
    owner.reset();
    // Waiting here runs the event loop, which gives the four slices still due their chance to show
    // up in the log.
    QTest::qWait(50);
    EXPECT_EQ(log, std::vector<std::string>{"a1"});
}

TEST(BackgroundIntakeSlices, AnEmptyAnswerHoldsUpNoLaterOne) {
    QObject owner;
    BackgroundIntake intake(&owner);
    bool delivered = false;
    // The work ends without anything to call. The intake still has to count it as answered, or
    // `run` below would wait behind it for good.
    intake.runInSlices([](const BackgroundIntake::Expansion&) { return BackgroundIntake::Slice(); });
    intake.run([&](const BackgroundIntake::Expansion&) { return BackgroundIntake::Delivery([&] { delivered = true; }); });
    ASSERT_TRUE(waitFor([&] { return !intake.isBusy(); }));
    EXPECT_TRUE(delivered);
}

} // namespace
} // namespace tessary::ui
