#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary {

// Runs posted work one task at a time, in posting order, without a thread of
// its own (a strand): the thread that posts into an idle executor runs the
// queue until it is empty, and work posted meanwhile joins that queue. So
// handing work between threads costs no sleep or wake-up. Work posted after
// stop() is dropped, and perform() then returns without running it.
class SerialExecutor {
public:
    SerialExecutor() = default;
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // False when the executor has stopped and the work was dropped. Work
    // posted from inside a task runs after that task, never nested in it.
    bool post(std::function<void()> work);
    // Runs `work` on the executor and waits for it; runs it inline when
    // called from inside one of the executor's tasks.
    void perform(const std::function<void()>& work);
    // True on a thread that is running this executor's tasks.
    bool isCurrent() const;
    // Drops later work and waits until the queue has been run.
    void stop();

private:
    void drain();

    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool draining_ = false;
    bool stopping_ = false;
};

// Threads for item work, created while demand exceeds the threads there are
// and kept until stop(). Callers bound how much they submit (the queue's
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
    std::atomic<std::size_t> queued_{0};
    std::size_t running_ = 0;
    std::size_t sleeping_ = 0;
    std::size_t spinning_ = 0;
    bool stopping_ = false;
};

} // namespace tessary
