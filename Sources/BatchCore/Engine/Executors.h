#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary {

// What both executors below are made of: queued work, the threads that run
// it, and the stop that finishes the work and joins them. Not copyable.
//
// Work that throws ends only itself: the thread goes on with the next, so an
// exception (std::bad_alloc where memory runs out) never ends the process
// from a thread's top. Work that must be told of its failure catches its own.
class WorkThreads {
public:
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;

    // Finishes the queued work, then joins every thread. Never from one of
    // the threads itself.
    void stop();

protected:
    WorkThreads() = default;
    // The owner's destructor calls stop(): its loop uses the owner's members.
    ~WorkThreads() = default;

    std::mutex mutex_;
    std::condition_variable wake_;
    // A list, so work made ready ahead of time (PreparedWork) joins it
    // without allocating.
    std::list<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// Work for a SerialThread made ready ahead of time: posting it allocates
// nothing, so what must be told however scarce memory has become (the end of
// a run) is prepared while memory is there. Pieces run in the order added.
class PreparedWork {
public:
    PreparedWork() = default;
    // Throws std::bad_alloc, and then holds what it held before.
    void add(std::function<void()> work) { pieces_.push_back(std::move(work)); }
    bool empty() const noexcept { return pieces_.empty(); }

private:
    friend class SerialThread;
    std::list<std::function<void()>> pieces_;
};

// Runs posted work one task at a time, in posting order, on a thread of its
// own, started by the first post (or by start()). Posting never runs work and never waits for
// it, so a caller may post while holding locks that the work takes. Work
// posted after stop() is dropped.
class SerialThread : public WorkThreads {
public:
    SerialThread() = default;
    ~SerialThread() { stop(); }

    // False when the thread has stopped and the work was dropped. Throws
    // (std::bad_alloc, std::system_error) when the work cannot be queued or
    // the thread started, and then drops it.
    bool post(std::function<void()> work);
    // Never allocates and never throws once the thread runs (start()): false,
    // and the work dropped, when it has stopped or could not be started.
    bool post(PreparedWork&& work) noexcept;
    // Starts the thread now, so that later posts of prepared work cannot fail
    // for want of it. Throws std::system_error or std::bad_alloc.
    void start();
    // True on this object's thread.
    bool isCurrent() const;

private:
    void loop();
};

// Threads for item work, created while demand exceeds the threads there are
// and kept until stop(); idle ones sleep on the condition variable. Callers
// bound how much they submit (the queue's window), which bounds the pool.
// Work that a worker submits from inside its work may wait for that work to
// return: the worker then takes it itself. Work submitted after stop() is
// dropped.
class WorkerPool : public WorkThreads {
public:
    WorkerPool() = default;
    ~WorkerPool() { stop(); }

    // Where no thread can be started, the pool's threads take the work in
    // turn; with no thread at all, throws (std::system_error, or
    // std::bad_alloc) and drops the work.
    void submit(std::function<void()> work);

private:
    void loop();

    std::size_t running_ = 0;
    std::size_t sleeping_ = 0;
    std::size_t handoffs_ = 0; // pieces that submitting workers take themselves
};

} // namespace tessary
