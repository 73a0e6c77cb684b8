#include "BatchCore/Engine/Executors.h"

#include <chrono>
#include <future>

namespace tessary {

namespace {

// Busy-waits a few microseconds while `idle()` holds: cheaper than a futex
// sleep plus a cross-core wake-up when the next task is about to arrive, and
// short enough not to matter when it is not.
template <typename Predicate>
void spinWhile(Predicate idle) {
    constexpr auto kLimit = std::chrono::microseconds(50);
    const auto start = std::chrono::steady_clock::now();
    while (idle()) {
        for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() - start > kLimit) return;
    }
}

// The executors whose tasks the current thread is running, innermost last.
thread_local std::vector<const SerialExecutor*> runningExecutors;
} // namespace

SerialExecutor::~SerialExecutor() { stop(); }

bool SerialExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(work));
        if (draining_) return true; // the running drain picks it up
        draining_ = true;
    }
    drain();
    return true;
}

void SerialExecutor::drain() {
    runningExecutors.push_back(this);
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                draining_ = false;
                break;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
    runningExecutors.pop_back();
    idle_.notify_all();
}

bool SerialExecutor::isCurrent() const {
    for (const auto* executor : runningExecutors)
        if (executor == this) return true;
    return false;
}

void SerialExecutor::perform(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    const bool posted = post([&] {
        work();
        done.set_value();
    });
    if (posted) finished.wait();
}

void SerialExecutor::stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    if (isCurrent()) return;
    idle_.wait(lock, [this] { return !draining_; });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::submit(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(work));
        queued_.store(queue_.size(), std::memory_order_release);
        // Grow only while the demand (running plus waiting work) exceeds the
        // threads there are, so the pool stays at the callers' window size.
        if (threads_.size() < running_ + queue_.size()) {
            threads_.emplace_back([this] { loop(); });
            return; // the new thread picks the work up
        }
        // A spinning thread takes one piece without a wake-up; work beyond
        // what the spinners can take must wake a sleeper, or it would wait
        // behind them.
        wake = sleeping_ > 0 && queue_.size() > spinning_;
    }
    if (wake) wake_.notify_one();
}

void WorkerPool::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

void WorkerPool::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            // The item that replaces the one just finished is usually
            // submitted moments later.
            ++spinning_;
            lock.unlock();
            spinWhile([this] { return queued_.load(std::memory_order_acquire) == 0; });
            lock.lock();
            --spinning_;
        }
        while (queue_.empty() && !stopping_) {
            ++sleeping_;
            wake_.wait(lock);
            --sleeping_;
        }
        if (queue_.empty()) return;
        auto work = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        ++running_;
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
        --running_;
    }
}

} // namespace tessary
