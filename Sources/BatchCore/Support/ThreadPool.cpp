#include "BatchCore/Support/ThreadPool.h"

#include "BatchCore/Support/System.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace tessary {

namespace {

// The pools whose budget already counts the current thread: a helper's, and
// a caller's while its loop runs. A loop nested in one of their pieces adds
// no thread to that budget.
thread_local std::vector<const ThreadPool*> countedIn;

bool isCounted(const ThreadPool* pool) { return std::find(countedIn.begin(), countedIn.end(), pool) != countedIn.end(); }

} // namespace

struct ThreadPool::Loop {
    Loop(PieceBody body_, int pieces_, int seats_) : body(body_), pieces(pieces_), seats(seats_) {}

    const PieceBody body;
    const int pieces;
    int seats;      // helpers that may still join; under the pool's mutex
    int inside = 0; // helpers running pieces now; under the pool's mutex
    std::atomic<int> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;

    bool exhausted() const { return next.load() >= pieces; }

    // A helper passes the pool's count of threads running pieces and its
    // budget, and leaves between pieces while callers overfill the budget.
    void run(const std::atomic<int>* running = nullptr, int budget = 0) {
        try {
            for (int piece = next.fetch_add(1); piece < pieces; piece = next.fetch_add(1)) {
                body(piece);
                if (running && running->load(std::memory_order_relaxed) > budget) return;
            }
        } catch (...) {
            std::lock_guard lock(failureLock);
            if (!failure) failure = std::current_exception();
            next.store(pieces);
        }
    }
};

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(activeProcessorCount() - 1);
    return pool;
}

ThreadPool::ThreadPool(int helpers) : budget_(std::max(helpers, 0) + 1) {
    helpers_.reserve(static_cast<std::size_t>(budget_ - 1));
    for (int i = 1; i < budget_; ++i) helpers_.emplace_back([this] { helperLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    helpers_.clear();
}

void ThreadPool::forEachPiece(int pieces, int threads, PieceBody body) {
    if (pieces <= 0) return;
    const int seats = std::min({threads, pieces, budget_}) - 1;
    if (seats <= 0) {
        for (int piece = 0; piece < pieces; ++piece) body(piece);
        return;
    }
    Loop loop(body, pieces, seats);
    const bool counted = isCounted(this);
    {
        std::lock_guard lock(mutex_);
        if (!counted) ++running_;
        open_.push_back(&loop);
    }
    for (int i = 0; i < seats; ++i) work_.notify_one();

    if (!counted) countedIn.push_back(this);
    loop.run();
    if (!counted) countedIn.pop_back();

    {
        std::unique_lock lock(mutex_);
        if (const auto it = std::find(open_.begin(), open_.end(), &loop); it != open_.end()) open_.erase(it);
        left_.wait(lock, [&] { return loop.inside == 0; });
        if (!counted) --running_;
    }
    // This caller's place in the budget may let a helper into another loop.
    if (!counted) work_.notify_one();
    if (loop.failure) std::rethrow_exception(loop.failure);
}

void ThreadPool::helperLoop() {
    countedIn.push_back(this);
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || (!open_.empty() && running_ < budget_); });
        if (stopping_) return;
        Loop& loop = *open_.front();
        const bool done = loop.exhausted();
        if (done || --loop.seats == 0) open_.pop_front();
        if (done) continue;
        ++loop.inside;
        ++running_;
        lock.unlock();
        loop.run(&running_, budget_);
        lock.lock();
        --running_;
        if (--loop.inside == 0) left_.notify_all();
    }
}

} // namespace tessary
