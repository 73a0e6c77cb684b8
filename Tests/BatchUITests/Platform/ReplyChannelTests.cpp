// Answers posted from workers reach the owner on its thread, in the order
// each worker posted them, and never once the owner is closed or gone.
#include "BatchUI/Platform/ReplyChannel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessary::ui {
namespace {

// Counts the answers that reach it, and those that reach one already gone
// (told by address, so a late answer is caught without reading freed memory).
struct Owner : QObject {
    // Registers by address, so answered() can ask whether the object still exists before it
    // touches a member.
    Owner() { living.insert(this); }
    // This body runs before QObject's own destructor, so an answer delivered during the rest of
    // the destruction already counts as late.
    ~Owner() override { living.erase(this); }
    void answered() {
        // Both the set and afterEnd are static, so this branch reads nothing from the object
        // itself.
        if (!living.contains(this))
            ++afterEnd;
        else
            ++answers;
    }
    int answers = 0;
    static inline std::set<const Owner*> living; // on the owners' thread only
    static inline int afterEnd = 0;
};

TEST(ReplyChannel, AnswersArriveOnTheOwnersThreadInEachPostersOrder) {
    Owner owner;
    const ReplyChannelTo<Owner> replies(&owner);
    // Several workers post at once. Order is promised within one worker only, so each gets its own
    // list and no order between workers is checked.
    constexpr int posters = 4;
    constexpr int each = 500;
    std::vector<std::vector<int>> received(posters);
    bool allOnOwnerThread = true;
    std::vector<std::jthread> workers;
    for (int poster = 0; poster < posters; ++poster) {
        // The channel and the poster number are copied into each worker; the lists and the flag
        // are shared by reference and outlive the workers.
        workers.emplace_back([&, replies, poster] {
            for (int n = 0; n < each; ++n) {
                // Switching between the two forms of post, with and without the owner as argument,
                // shows that they keep one common order.
                if (n % 2 == 0) {
                    replies.post([&, poster, n](Owner& self) {
                        allOnOwnerThread = allOnOwnerThread && QThread::currentThread() == self.thread();
                        // No lock is needed: the answers are meant to run on the owner's thread
                        // alone, which is also the thread that reads the lists.
                        received[static_cast<std::size_t>(poster)].push_back(n);
                    });
                } else {
                    replies.post([&, poster, n] { received[static_cast<std::size_t>(poster)].push_back(n); });
                }
            }
        });
    }
    // Destroying a jthread joins it, so everything has been posted before the wait begins.
    workers.clear();
    // The answers are still queued at this point and run only inside this wait. It ends when all 4
    // × 500 = 2000 have come.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::size_t total = 0;
            for (const auto& one : received) total += one.size();
            return total == std::size_t{posters} * each;
        },
        5000));
    std::vector<int> inOrder(each);
    for (int n = 0; n < each; ++n) inOrder[static_cast<std::size_t>(n)] = n;
    for (int poster = 0; poster < posters; ++poster)
        EXPECT_EQ(received[static_cast<std::size_t>(poster)], inOrder) << "poster " << poster;
    EXPECT_TRUE(allOnOwnerThread);
}

// How the owner's end comes; answers queued before it and posted after it
// are both dropped.
struct Ending {
    std::string name;
    // Takes the unique_ptr by reference so that a case can delete the owner or give up its
    // ownership, and the channel so that a case can close it.
    std::function<void(std::unique_ptr<Owner>&, ReplyChannel&)> end;
};

// GoogleTest finds this by name lookup and prints the case's name; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class ReplyChannelEnd : public ::testing::TestWithParam<Ending> {};

TEST_P(ReplyChannelEnd, NothingArrivesAfterTheOwnersEnd) {
    Owner::afterEnd = 0;
    auto owner = std::make_unique<Owner>();
    ReplyChannel replies(owner.get());
    // A plain pointer kept beyond the owner's life. answered() compares it with the living set
    // before using any member.
    Owner* const target = owner.get();
    int ran = 0;
    const auto answer = [&ran, target] {
        ++ran;
        target->answered();
    };
    // Joining the thread settles that its answer is queued before the owner's end. The next line
    // queues one from the owner's own thread, which must not run at once either.
    std::thread([replies, answer] { replies.post(answer); }).join();
    replies.post(answer);
    EXPECT_TRUE(replies.isOpen());

    GetParam().end(owner, replies);
    EXPECT_FALSE(replies.isOpen());
    // After the end, posting must still be allowed from both threads and do nothing. The channel's
    // copies therefore cannot depend on the owner being there.
    std::thread([replies, answer] { replies.post(answer); }).join();
    replies.post(answer);
    // Delivers whatever is still queued, so an answer that was not dropped would show up in ran.
    // All four posts must be lost.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(Owner::afterEnd, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, ReplyChannelEnd,
                         ::testing::Values(Ending{"ClosedOwnerStillLiving",
                                                  [](auto&, ReplyChannel& replies) { replies.close(); }},
                                           Ending{"OwnerDeleted", [](auto& owner, ReplyChannel&) { owner.reset(); }},
                                           Ending{"OwnerDeletedLater",
                                                  [](auto& owner, ReplyChannel&) {
                                                      // Ownership is released first, or the unique_ptr
                                                      // would delete the object a second time.
                                                      owner.release()->deleteLater();
                                                      // Deferred deletes are not carried out by a plain
                                                      // processEvents() outside a running event loop, so
                                                      // they are asked for by type. The owner is then gone
                                                      // before isOpen() is checked.
                                                      QCoreApplication::sendPostedEvents(nullptr,
                                                                                         QEvent::DeferredDelete);
                                                  }},
                                           Ending{"ClosedThenDeleted",
                                                  [](auto& owner, ReplyChannel& replies) {
                                                      // Closing first and deleting after must not clash:
                                                      // the owner's end finds a channel that is already
                                                      // closed.
                                                      replies.close();
                                                      owner.reset();
                                                  }}),
                         [](const ::testing::TestParamInfo<Ending>& param) { return param.param.name; });

// Lets a worker post without pause while the owner is deleted on its own thread. The moment of
// overlap is left to chance, so 300 rounds are run to hit different ones.
TEST(ReplyChannel, PostingWhileTheOwnerIsDestroyedNeverReachesIt) {
    Owner::afterEnd = 0;
    for (int round = 0; round < 300; ++round) {
        auto owner = std::make_unique<Owner>();
        const ReplyChannelTo<Owner> replies(owner.get());
        std::atomic<bool> started{false};
        std::jthread worker([replies, &started](std::stop_token stop) {
            while (!stop.stop_requested()) {
                replies.post([](Owner& self) { self.answered(); });
                // Set after a post has returned, so the owner is destroyed only once the worker is
                // really posting.
                started = true;
            }
        });
        while (!started) std::this_thread::yield();
        // Even rounds deliver some answers before the end; odd rounds destroy the owner with its
        // queue still waiting.
        if (round % 2 == 0) QCoreApplication::processEvents();
        owner.reset();
        // The worker is still posting here, so this pass also covers answers sent after the
        // owner's end.
        QCoreApplication::processEvents();
        worker.request_stop();
        // The worker has to finish before the last pass over the queue, so that no later post can
        // slip into the next round.
        worker.join();
        QCoreApplication::processEvents();
    }
    // Only late arrivals count. How many answers came in time varies from run to run and is not
    // checked.
    EXPECT_EQ(Owner::afterEnd, 0);
}

} // namespace
} // namespace tessary::ui
