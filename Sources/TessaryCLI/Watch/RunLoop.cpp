/*
 * Hands work from other threads to the one in run() through a queue under a mutex.
 */
#include "TessaryCLI/Watch/RunLoop.h"

namespace tessary {

void RunLoop::post(std::function<void()> work) {
    {
        const std::lock_guard guard(mutex_);
        work_.push_back(std::move(work));
    }
    changed_.notify_one();
}

void RunLoop::stop() {
    {
        const std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
}

void RunLoop::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        // Empty here means stopping, so queued work runs first.
        if (work_.empty()) return;
        std::function<void()> next = std::move(work_.front());
        work_.pop_front();
        // Unlocked so the work itself can call post or stop without deadlock.
        lock.unlock();
        next();
        lock.lock();
    }
}

} // namespace tessary
