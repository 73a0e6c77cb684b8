#pragma once

// The process's threads for compute work: one pool, sized once, shared by
// every parallel loop of both engines.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary {

// A borrowed, non-owning reference to a callable taking a piece index; the
// callable must outlive the call it is passed to.
class PieceBody {
public:
    template <class Body>
    PieceBody(const Body& body) // NOLINT(google-explicit-constructor): passed like a callable
        : object_(&body), call_([](const void* object, int piece) { (*static_cast<const Body*>(object))(piece); }) {}
    void operator()(int piece) const { call_(object_, piece); }

private:
    const void* object_;
    void (*call_)(const void*, int);
};

// Helper threads started once and kept for the pool's life; idle ones sleep
// on a condition variable. A loop always runs on its caller, and idle helpers
// join it while the pool's budget allows: threads running loop pieces
// (callers and helpers together) stay within helpers + 1, and when more
// callers than that run loops at once, helpers leave after their current
// piece. A caller never waits for room: a loop called from inside a piece of
// another loop runs on its caller when every helper is taken, so nested loops
// cannot deadlock.
class ThreadPool {
public:
    class Group;
    class Reservation;

    // The process-wide pool, made on first use and never released:
    // activeProcessorCount() − 1 helpers, so a caller and the helpers make
    // one thread per processor.
    static ThreadPool& shared();

    explicit ThreadPool(int helpers);
    ~ThreadPool(); // waits for the helpers' current work, then joins them
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Most threads one loop runs on: the helpers and the caller.
    int threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // Runs body(piece) once for every piece in 0 … pieces − 1 on the calling
    // thread and on up to `threads` − 1 helpers, and returns when all are
    // done. The first exception a piece throws stops the hand-out of further
    // pieces and is rethrown here once the helpers have left the loop.
    void forEachPiece(int pieces, int threads, PieceBody body);

private:
    struct Work;
    struct Loop;
    struct Tasks;

    Work* admitting() const; // under mutex_
    void helperLoop();

    std::mutex mutex_;
    std::condition_variable work_; // helpers wait here for work with room
    std::condition_variable left_; // callers wait here for helpers to leave
    std::vector<Work*> open_;      // work helpers may join, oldest first
    int budget_ = 1;               // threads that may run pieces and tasks at once
    std::atomic<int> running_{0};  // threads running them now; changed under the mutex
    bool stopping_ = false;
    std::vector<std::jthread> helpers_; // last: started once everything above exists
};

// Tasks handed to the pool one at a time, as a producer finds them, run by
// up to `helpers` of the pool's helpers at once. The caller runs tasks itself
// when `backlog` of them wait, and in wait(), so a group never waits for a
// helper and memory stays bounded. The group must outlive nothing its tasks
// use: the destructor drops the tasks not started and waits for the others.
class ThreadPool::Group {
public:
    Group(ThreadPool& pool, int helpers, int backlog);
    ~Group();
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    // Queues the task. Throws the first exception a task of the group threw;
    // the tasks waiting then are dropped.
    void run(std::function<void()> task);
    // Runs the waiting tasks on the caller, waits for the helpers' ones and
    // throws the first exception a task threw.
    void wait();

private:
    ThreadPool& pool_;
    const std::size_t backlog_;
    std::unique_ptr<Tasks> tasks_;
};

// Places in a pool's budget held for threads the pool does not run, such as
// a library's own team: the caller's place and up to `wanted` − 1 more, as
// many as are free when it is made. While it is held, the pool's helpers
// leave that room to those threads.
class ThreadPool::Reservation {
public:
    Reservation(ThreadPool& pool, int wanted);
    ~Reservation();
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // Threads the holder may run at once, itself included: at least 1.
    int threads() const { return extra_ + 1; }

private:
    ThreadPool& pool_;
    int held_ = 0;  // places taken from the budget
    int extra_ = 0; // places beyond the caller's
};

} // namespace tessary
