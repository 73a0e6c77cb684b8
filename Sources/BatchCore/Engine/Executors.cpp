#include "BatchCore/Engine/Executors.h"

#include <exception>

namespace tessary {

namespace {

// The serial thread whose loop the current thread runs, if any.
thread_local const SerialThread* currentSerialThread = nullptr;
// The pool whose loop the current thread runs, and whether the work it runs
// has handed a piece of work on to it (see WorkerPool::submit).
thread_local const WorkerPool* currentWorkerPool = nullptr;
thread_local bool handedOn = false;

// Work that throws is dropped (see WorkThreads): nothing may leave a thread's
// top function, where the runtime would end the process.
void runAlone(std::function<void()>& work) noexcept {
    try {
        work();
    } catch (...) {
    }
}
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
    PreparedWork prepared;
    prepared.add(std::move(work));
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (threads_.empty()) threads_.emplace_back([this] { loop(); });
    }
    return post(std::move(prepared));
}

bool SerialThread::post(PreparedWork&& work) noexcept {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || threads_.empty()) return false;
        wake = queue_.empty();
        queue_.splice(queue_.end(), work.pieces_);
    }
    if (wake) wake_.notify_one();
    return true;
}

void SerialThread::start() {
    std::lock_guard lock(mutex_);
    if (!stopping_ && threads_.empty()) threads_.emplace_back([this] { loop(); });
}

bool SerialThread::isCurrent() const { return currentSerialThread == this; }

void SerialThread::loop() {
    currentSerialThread = this;
    std::list<std::function<void()>> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;
        // Everything posted so far, taken at once: one lock per burst of work.
        batch.swap(queue_);
        lock.unlock();
        for (auto& work : batch) {
            runAlone(work);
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
        // A worker submitting from inside its work (the queue submits the
        // next item as the last step of the one before) takes one piece
        // itself when that work returns: starting or waking a thread for it
        // would leave that thread nothing.
        if (currentWorkerPool == this && !handedOn) {
            handedOn = true;
            ++handoffs_;
            return;
        }
        // Grow only while the demand (running work plus waiting work no
        // running worker has taken on) exceeds the threads there are, so the
        // pool stays at the callers' window size.
        if (threads_.size() < running_ + queue_.size() - handoffs_) {
            try {
                threads_.emplace_back([this] { loop(); });
                return; // the new thread picks the work up
            } catch (const std::exception&) {
                // No thread (no memory for its stack, a process limit): the
                // threads there are take the work in turn. With none, the
                // work cannot run and the caller hears why.
                if (threads_.empty()) {
                    queue_.pop_back();
                    throw;
                }
            }
        }
        // Work beyond the pieces handing-on workers will take wakes a sleeper.
        wake = sleeping_ > 0 && queue_.size() > handoffs_;
    }
    if (wake) wake_.notify_one();
}

void WorkerPool::loop() {
    currentWorkerPool = this;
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
        runAlone(work);
        work = nullptr;
        lock.lock();
        --running_;
        if (handedOn) {
            handedOn = false;
            --handoffs_;
        }
    }
}

} // namespace tessary
