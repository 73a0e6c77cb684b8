#include "BatchCore/Engine/Executors.h"

namespace tessary {

namespace {

// The serial thread whose loop the current thread runs, if any.
thread_local const SerialThread* currentSerialThread = nullptr;
} // namespace

void WorkThreads::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
}

bool SerialThread::post(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (threads_.empty()) threads_.emplace_back([this] { loop(); });
        wake = queue_.empty();
        queue_.push_back(std::move(work));
    }
    if (wake) wake_.notify_one();
    return true;
}

bool SerialThread::isCurrent() const { return currentSerialThread == this; }

void SerialThread::loop() {
    currentSerialThread = this;
    std::deque<std::function<void()>> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;
        // Everything posted so far, taken at once: one lock per burst of work.
        batch.swap(queue_);
        lock.unlock();
        for (auto& work : batch) {
            work();
            work = nullptr;
        }
        batch.clear();
        lock.lock();
    }
}

void WorkerPool::submit(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(work));
        // Grow only while the demand (running plus waiting work) exceeds the
        // threads there are, so the pool stays at the callers' window size.
        if (threads_.size() < running_ + queue_.size()) {
            threads_.emplace_back([this] { loop(); });
            return; // the new thread picks the work up
        }
        wake = sleeping_ > 0;
    }
    if (wake) wake_.notify_one();
}

void WorkerPool::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Idle threads sleep: the pool lives as long as the program, which
        // may wait days between batches.
        while (queue_.empty() && !stopping_) {
            ++sleeping_;
            wake_.wait(lock);
            --sleeping_;
        }
        if (queue_.empty()) return;
        auto work = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
        --running_;
    }
}

} // namespace tessary
