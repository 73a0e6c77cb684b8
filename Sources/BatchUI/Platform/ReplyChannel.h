#pragma once
#include <QMetaObject>
#include <QObject>

#include <concepts>
#include <memory>
#include <mutex>
#include <utility>

namespace tessary::ui {

// The one way work on another thread hands its answer back to an object on
// the GUI thread (its owner) when that object may go away meanwhile.
//
// A post runs on the owner's thread, in the order posts were made, while the
// channel is open. The channel closes when the owner is destroyed, or
// earlier by close(); from then on nothing posted reaches it, calls queued
// before included: each is checked again on the owner's thread before it
// runs. Copies are the same channel, so a worker keeps a copy for as long as
// it likes and never touches the owner itself.
class ReplyChannel {
public:
    explicit ReplyChannel(QObject* owner) : state_(std::make_shared<State>(owner)) {
        // Closes before QObject drops the owner's queued events, so a post
        // racing the owner's end is either refused or dropped with them.
        state_->destroyed = QObject::connect(owner, &QObject::destroyed, [state = state_] { state->close(); });
    }

    // From any thread: runs `call()` on the owner's thread while the channel is open.
    template <class Call>
    requires std::invocable<Call&>
    void post(Call call) const {
        const std::lock_guard lock(state_->mutex);
        if (!state_->owner) return;
        QMetaObject::invokeMethod(
            state_->owner,
            [state = state_, call = std::move(call)]() mutable {
                if (state->isOpen()) call();
            },
            Qt::QueuedConnection);
    }

    // On the owner's thread; nothing posted, or still queued, runs afterwards.
    void close() { state_->close(); }

    bool isOpen() const { return state_->isOpen(); }

private:
    struct State {
        explicit State(QObject* owner) : owner(owner) {}
        void close() {
            const std::lock_guard lock(mutex);
            if (!owner) return;
            owner = nullptr;
            QObject::disconnect(destroyed);
        }
        bool isOpen() {
            const std::lock_guard lock(mutex);
            return owner != nullptr;
        }

        std::mutex mutex;
        QObject* owner; // guarded by mutex; null once closed
        QMetaObject::Connection destroyed;
    };

    std::shared_ptr<State> state_;
};

// The channel of an owner whose answers act on the owner itself: a post may
// also be `work(owner)`.
template <class Owner>
class ReplyChannelTo : public ReplyChannel {
public:
    explicit ReplyChannelTo(Owner* owner) : ReplyChannel(owner), owner_(owner) {}

    // `work()` or `work(owner)`.
    template <class Work>
    void post(Work work) const {
        if constexpr (std::invocable<Work&>)
            ReplyChannel::post(std::move(work));
        else
            ReplyChannel::post([owner = owner_, work = std::move(work)]() mutable { work(*owner); });
    }

private:
    Owner* owner_;
};

} // namespace tessary::ui
