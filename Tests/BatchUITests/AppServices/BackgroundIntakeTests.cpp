// Work handed to a worker comes back on the owner's thread, in the order it
// was asked for, and never after the owner has gone.
#include "BatchUI/AppServices/BackgroundIntake.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>

#include <latch>
#include <memory>
#include <vector>

namespace tessary::ui {
namespace {

using namespace std::chrono_literals;

// Runs the event loop while it waits, which deliveries need to get in. False means that five
// seconds went by first.
bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

TEST(BackgroundIntake, AnswersComeBackOnTheOwnersThreadInTheOrderAsked) {
    QObject owner;
    BackgroundIntake intake(&owner);
    // Holds the first work back on its worker, so the second has time to finish before it.
    std::latch firstMayEnd{1};
    std::vector<int> delivered;
    std::vector<bool> onOwnerThread;
    QThread* const ownerThread = QThread::currentThread();
    intake.run([&](const BackgroundIntake::Expansion&) {
        firstMayEnd.wait();
        return BackgroundIntake::Delivery([&] {
            delivered.push_back(1);
            onOwnerThread.push_back(QThread::currentThread() == ownerThread);
        });
    });
    intake.run([&](const BackgroundIntake::Expansion&) {
        return BackgroundIntake::Delivery([&] { delivered.push_back(2); });
    });

    // Long enough for the second answer to be ready. The event loop runs meanwhile, so an answer
    // let through early would already be in `delivered`.
    QTest::qWait(100);
    EXPECT_TRUE(delivered.empty()) << "the second answer overtook the first";
    EXPECT_TRUE(intake.isBusy());
    firstMayEnd.count_down();
    ASSERT_TRUE(waitFor([&] { return !intake.isBusy(); }));
    EXPECT_EQ(delivered, (std::vector<int>{1, 2}));
    // One entry only, as just the first delivery notes its thread.
    EXPECT_EQ(onOwnerThread, std::vector<bool>{true});
}

TEST(BackgroundIntake, WorkThatThrowsHoldsUpNoLaterAnswer) {
    QObject owner;
    BackgroundIntake intake(&owner);
    bool delivered = false;
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void.
    intake.run([](const BackgroundIntake::Expansion&) -> BackgroundIntake::Delivery {
        throw std::runtime_error("unreadable");
    });
    intake.run([&](const BackgroundIntake::Expansion&) { return BackgroundIntake::Delivery([&] { delivered = true; }); });
    ASSERT_TRUE(waitFor([&] { return !intake.isBusy(); }));
    EXPECT_TRUE(delivered);
}

TEST(BackgroundIntake, AnAnswerForAnOwnerThatHasGoneIsDropped) {
    std::latch mayEnd{1};
    std::latch ended{1};
    // The closures own a share of the flag, so a late delivery would still write to a live bool.
    auto delivered = std::make_shared<bool>(false);
    {
        // Leaving this block destroys the intake, then the owner, while the work still waits on
        // `mayEnd`. An intake that waited for its worker on the way out would hang the test here.
        QObject owner;
        BackgroundIntake intake(&owner);
        intake.run([&mayEnd, &ended, delivered](const BackgroundIntake::Expansion&) {
            mayEnd.wait();
            ended.count_down();
            return BackgroundIntake::Delivery([delivered] { *delivered = true; });
        });
    }
    mayEnd.count_down();
    ended.wait();
    // `ended` is counted down before the answer is returned, so the worker needs this time to hand
    // it back. The running event loop would then deliver it if it had not been dropped.
    QTest::qWait(200);
    EXPECT_FALSE(*delivered);
}

} // namespace
} // namespace tessary::ui
