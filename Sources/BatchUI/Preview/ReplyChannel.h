#pragma once
#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>
#include <utility>

namespace tessary::ui {

// How a worker hands its answer back to an object on the GUI thread when
// that object may go away meanwhile. The owner closes the channel in its
// destructor; a post made before that reaches it as a queued call, or is
// dropped with the owner's pending events, never run on a deleted object.
class ReplyChannel {
public:
    explicit ReplyChannel(QObject* owner) : owner_(owner) {}

    // From any thread: runs `call` on the owner's thread while it still lives.
    template <class Call>
    void post(Call call) {
        const std::lock_guard lock(mutex_);
        if (owner_) QMetaObject::invokeMethod(owner_, std::move(call), Qt::QueuedConnection);
    }

    // On the owner's thread; nothing posted afterwards reaches it.
    void close() {
        const std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* owner_;
};

} // namespace tessary::ui
