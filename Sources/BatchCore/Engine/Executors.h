#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary {

// Runs posted work one task at a time, in posting order, on a thread of its
// own, started by the first post. Posting never runs work and never waits for
// it, so a caller may post while holding locks that the work takes. Work
// posted after stop() is dropped.
class SerialThread {
public:
    SerialThread() = default;
    ~SerialThread();
    SerialThread(const SerialThread&) = delete;
    SerialThread& operator=(const SerialThread&) = delete;

    // False when the thread has stopped and the work was dropped.
    bool post(std::function<void()> work);
    // True on this object's thread.
    bool isCurrent() const;
    // Runs the work posted so far, then joins the thread. Never from the
    // thread itself.
    void stop();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
    bool stopping_ = false;
};

// Threads for item work, created while demand exceeds the threads there are
// and kept until stop(); idle ones sleep on a condition variable. Callers bound how much they submit (the queue's
// window), which bounds the pool.
class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> work);
    // Finishes the queued work, then joins every thread.
    void stop();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t running_ = 0;
    std::size_t sleeping_ = 0;
    bool stopping_ = false;
};

} // namespace tessary
