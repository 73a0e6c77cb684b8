#include "BatchUI/AppServices/BackgroundIntake.h"

#include <exception>
#include <thread>

#include "BatchCore/Engine/FileIngest.h"

namespace tessary::ui {

BackgroundIntake::BackgroundIntake(QObject* owner)
    : replies_(owner),
      expansion_([](const std::vector<std::filesystem::path>& locations, const std::set<std::string>& extensions) {
          return FileIngest::expand(locations, extensions);
      }) {}

BackgroundIntake::~BackgroundIntake() { replies_.close(); }

void BackgroundIntake::setExpansion(Expansion expansion) { expansion_ = std::move(expansion); }

void BackgroundIntake::run(Work work) {
    runInSlices([work = std::move(work)](const Expansion& expansion) -> Slice {
        Delivery delivery = work(expansion);
        if (!delivery) return {};
        return [delivery = std::move(delivery)] {
            delivery();
            return true;
        };
    });
}

void BackgroundIntake::runInSlices(SlicedWork work) {
    const std::uint64_t ticket = nextTicket_++;
    // A thread of its own rather than a shared pool: a walk stuck on a dead
    // network mount must neither starve other work nor hold up quitting.
    // The answer reaches this intake only while the channel is open, which
    // is as long as the intake lives.
    std::thread([replies = replies_, intake = this, expansion = expansion_, work = std::move(work), ticket] {
        Slice delivery;
        try {
            delivery = work(expansion);
        } catch (const std::exception&) {
            // Nothing to add; the answer still comes back so later ones are not held up.
        }
        replies.post([intake, ticket, delivery = std::move(delivery)]() mutable {
            intake->arrived(ticket, std::move(delivery));
        });
    }).detach();
}

void BackgroundIntake::arrived(std::uint64_t ticket, Slice delivery) {
    // An empty answer still takes its turn, so later ones are not held up.
    if (!delivery) delivery = [] { return true; };
    waiting_.emplace(ticket, std::move(delivery));
    if (!slicePosted_) deliver();
}

void BackgroundIntake::deliver() {
    slicePosted_ = false;
    // A slice may ask for more work or delete the owner or this intake: the
    // current delivery is held outside the map while it runs, and nothing of
    // this intake is touched once the channel (a copy, kept here) is closed.
    const ReplyChannel replies = replies_;
    while (true) {
        if (!current_) {
            const auto next = waiting_.find(nextDelivery_);
            if (next == waiting_.end()) return;
            current_ = std::move(next->second);
            waiting_.erase(next);
        }
        Slice running = std::move(current_);
        const bool whole = running();
        if (!replies.isOpen()) return;
        if (!whole) {
            // The rest in a later turn, after whatever else waits on the
            // owner's thread (input, painting, timers).
            current_ = std::move(running);
            slicePosted_ = true;
            replies.post([intake = this] { intake->deliver(); });
            return;
        }
        ++nextDelivery_;
    }
}

} // namespace tessary::ui
