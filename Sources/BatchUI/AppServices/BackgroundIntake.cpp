#include "BatchUI/AppServices/BackgroundIntake.h"

#include <QMetaObject>

#include <exception>
#include <mutex>
#include <thread>

#include "BatchCore/Engine/FileIngest.h"

namespace tessary::ui {

// The worker's way back: posting is refused once the intake has gone, so a
// late answer never reaches a deleted owner. Calls already queued for the
// owner are discarded by Qt when it is deleted.
struct BackgroundIntake::Owner {
    std::mutex lock;
    QObject* object = nullptr;      // guarded by lock
    BackgroundIntake* intake = nullptr; // guarded by lock
};

BackgroundIntake::BackgroundIntake(QObject* owner)
    : owner_(std::make_shared<Owner>()),
      expansion_([](const std::vector<std::filesystem::path>& locations, const std::set<std::string>& extensions) {
          return FileIngest::expand(locations, extensions);
      }) {
    owner_->object = owner;
    owner_->intake = this;
}

BackgroundIntake::~BackgroundIntake() {
    const std::lock_guard guard(owner_->lock);
    owner_->object = nullptr;
    owner_->intake = nullptr;
}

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
    std::thread([owner = owner_, expansion = expansion_, work = std::move(work), ticket] {
        Slice delivery;
        try {
            delivery = work(expansion);
        } catch (const std::exception&) {
            // Nothing to add; the answer still comes back so later ones are not held up.
        }
        const std::lock_guard guard(owner->lock);
        if (!owner->object) return;
        QMetaObject::invokeMethod(
            owner->object,
            [owner, ticket, delivery = std::move(delivery)]() mutable {
                BackgroundIntake* intake = nullptr;
                {
                    const std::lock_guard ownerGuard(owner->lock);
                    intake = owner->intake;
                }
                if (intake) intake->arrived(ticket, std::move(delivery));
            },
            Qt::QueuedConnection);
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
    // A slice may ask for more work or delete the owner: the current
    // delivery is held outside the map while it runs, and nothing of this
    // intake is touched once it is gone.
    const std::weak_ptr<Owner> alive = owner_;
    while (true) {
        if (!current_) {
            const auto next = waiting_.find(nextDelivery_);
            if (next == waiting_.end()) return;
            current_ = std::move(next->second);
            waiting_.erase(next);
        }
        Slice running = std::move(current_);
        const bool whole = running();
        {
            const std::shared_ptr<Owner> owner = alive.lock();
            if (!owner) return;
            const std::lock_guard guard(owner->lock);
            if (!owner->intake) return;
        }
        if (!whole) {
            // The rest in a later turn, after whatever else waits on the
            // owner's thread (input, painting, timers).
            current_ = std::move(running);
            slicePosted_ = true;
            const std::shared_ptr<Owner> owner = owner_;
            QMetaObject::invokeMethod(
                owner->object,
                [owner] {
                    BackgroundIntake* intake = nullptr;
                    {
                        const std::lock_guard ownerGuard(owner->lock);
                        intake = owner->intake;
                    }
                    if (intake) intake->deliver();
                },
                Qt::QueuedConnection);
            return;
        }
        ++nextDelivery_;
    }
}

} // namespace tessary::ui
