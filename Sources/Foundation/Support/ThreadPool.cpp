#include "Foundation/Support/ThreadPool.h"

#include "Foundation/Support/OutputTransaction.h"
#include "Foundation/Support/System.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <system_error>

namespace tessary {

namespace {

// The pools whose budget already counts the current thread: a helper's, and
// a caller's while its loop runs. A loop nested in one of their pieces adds
// no thread to that budget. A fixed array: recording a pool is a helper
// thread's first step and comes after a loop is open to helpers, where
// running out of memory would end the process or strand the loop. Pools
// nested deeper than it holds are not recorded (the thread is counted again).
struct CountedPools {
    std::array<const ThreadPool*, 16> pools{};
    std::size_t size = 0;
};
thread_local CountedPools countedIn;

bool isCounted(const ThreadPool* pool) {
    const auto end = countedIn.pools.begin() + static_cast<std::ptrdiff_t>(countedIn.size);
    return std::find(countedIn.pools.begin(), end, pool) != end;
}

// Records `pool` for the current thread while it lives.
class CountedScope {
public:
    explicit CountedScope(const ThreadPool* pool) noexcept : recorded_(countedIn.size < countedIn.pools.size()) {
        if (recorded_) countedIn.pools[countedIn.size++] = pool;
    }
    ~CountedScope() {
        if (recorded_) --countedIn.size;
    }
    CountedScope(const CountedScope&) = delete;
    CountedScope& operator=(const CountedScope&) = delete;

private:
    bool recorded_;
};

} // namespace

// Something helpers can join: a loop's pieces or a group's tasks.
struct ThreadPool::Work {
    explicit Work(int helpers) : maxHelpers(helpers) {}
    virtual ~Work() = default;
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    const int maxHelpers;
    int inside = 0; // helpers at work in it now; under the pool's mutex

    bool admits() const { return inside < maxHelpers && hasWork(); }
    // Under the pool's mutex.
    virtual bool hasWork() const = 0;
    // Runs on a helper, without the pool's mutex, until nothing is left or
    // the pool's budget is overfilled.
    virtual void help(ThreadPool& pool) = 0;
};

struct ThreadPool::Loop final : Work {
    Loop(PieceBody body_, int pieces_, int helpers) : Work(helpers), body(body_), pieces(pieces_) {}

    const PieceBody body;
    const int pieces;
    // Files the pieces publish belong to the caller's item.
    OutputTransaction* const transaction = OutputTransaction::current();
    std::atomic<int> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;

    bool hasWork() const override { return next.load() < pieces; }
    void help(ThreadPool& pool) override {
        const OutputTransaction::Adopt adopt(transaction);
        run(&pool.running_, pool.budget_);
    }

    // A helper passes the pool's count of threads at work and its budget, and
    // leaves between pieces while callers overfill the budget.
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

struct ThreadPool::Tasks final : Work {
    using Work::Work;

    std::deque<std::function<void()>> waiting; // under the pool's mutex
    std::exception_ptr failure;                // under the pool's mutex

    bool hasWork() const override { return !waiting.empty(); }

    // The oldest waiting task, or an empty one; under the pool's mutex.
    std::function<void()> take() {
        if (waiting.empty()) return {};
        std::function<void()> task = std::move(waiting.front());
        waiting.pop_front();
        return task;
    }

    void perform(ThreadPool& pool, std::function<void()> task) {
        try {
            task();
        } catch (...) {
            // The tasks left are dropped one at a time, each destroyed outside
            // the lock; nothing here allocates (a fresh deque would), so a
            // failure for want of memory is kept rather than ending the process.
            for (bool first = true;; first = false) {
                std::function<void()> dropped;
                std::lock_guard lock(pool.mutex_);
                if (first && !failure) failure = std::current_exception();
                if (waiting.empty()) break;
                dropped = std::move(waiting.front());
                waiting.pop_front();
            }
        }
    }

    void help(ThreadPool& pool) override {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(pool.mutex_);
                if (pool.running_ > pool.budget_) return;
                task = take();
            }
            if (!task) return;
            perform(pool, std::move(task));
        }
    }
};

ThreadPool& ThreadPool::shared() {
    // Never released, like the process's other shared objects: a thread still
    // in a loop while the process exits keeps a pool to run on, and exit
    // does not wait for the helpers.
    static ThreadPool* const pool = std::make_unique<ThreadPool>(activeProcessorCount() - 1).release();
    return *pool;
}

ThreadPool::ThreadPool(int helpers) : budget_(std::max(helpers, 0) + 1) {
    helpers_.reserve(static_cast<std::size_t>(budget_ - 1));
    // Helpers are an acceleration: where the system can start no more threads
    // (no memory for their stacks, a process limit), the pool runs with those
    // it has, down to none, and callers do the work themselves.
    try {
        for (int i = 1; i < budget_; ++i) helpers_.emplace_back([this] { helperLoop(); });
    } catch (const std::system_error&) {
    }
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
        open_.push_back(&loop); // first: if it throws, nothing has changed
        if (!counted) ++running_;
    }
    for (int i = 0; i < seats; ++i) work_.notify_one();

    if (counted) {
        loop.run();
    } else {
        const CountedScope scope(this);
        loop.run();
    }

    {
        std::unique_lock lock(mutex_);
        std::erase(open_, &loop);
        left_.wait(lock, [&] { return loop.inside == 0; });
        if (!counted) --running_;
    }
    // This caller's place in the budget may let a helper into other work.
    if (!counted) work_.notify_one();
    if (loop.failure) std::rethrow_exception(loop.failure);
}

ThreadPool::Work* ThreadPool::admitting() const {
    if (running_ >= budget_) return nullptr;
    for (Work* work : open_)
        if (work->admits()) return work;
    return nullptr;
}

void ThreadPool::helperLoop() {
    const CountedScope scope(this);
    std::unique_lock lock(mutex_);
    for (;;) {
        Work* work = nullptr;
        work_.wait(lock, [&] { return stopping_ || (work = admitting()) != nullptr; });
        if (stopping_) return;
        ++work->inside;
        ++running_;
        lock.unlock();
        work->help(*this);
        lock.lock();
        --running_;
        if (--work->inside == 0) left_.notify_all();
    }
}

ThreadPool::Group::Group(ThreadPool& pool, int helpers, int backlog)
    : pool_(pool), backlog_(static_cast<std::size_t>(std::max(backlog, 0))),
      tasks_(std::make_unique<Tasks>(std::clamp(helpers, 0, pool.budget_ - 1))) {
    std::lock_guard lock(pool_.mutex_);
    pool_.open_.push_back(tasks_.get());
}

ThreadPool::Group::~Group() {
    std::unique_lock lock(pool_.mutex_);
    std::erase(pool_.open_, tasks_.get());
    // Tasks not started are dropped one at a time, each destroyed outside the
    // lock; nothing here allocates, so scarce memory cannot end the process
    // in a destructor.
    while (!tasks_->waiting.empty()) {
        std::function<void()> dropped = std::move(tasks_->waiting.front());
        tasks_->waiting.pop_front();
        lock.unlock();
        dropped = nullptr;
        lock.lock();
    }
    pool_.left_.wait(lock, [&] { return tasks_->inside == 0; });
}

void ThreadPool::Group::run(std::function<void()> task) {
    std::function<void()> oldest;
    if (OutputTransaction* transaction = OutputTransaction::current())
        task = [transaction, task = std::move(task)] {
            const OutputTransaction::Adopt adopt(transaction);
            task();
        };
    {
        std::lock_guard lock(pool_.mutex_);
        if (tasks_->failure) std::rethrow_exception(tasks_->failure);
        tasks_->waiting.push_back(std::move(task));
        if (tasks_->waiting.size() > backlog_) oldest = tasks_->take();
    }
    pool_.work_.notify_one();
    if (oldest) {
        tasks_->perform(pool_, std::move(oldest));
        std::lock_guard lock(pool_.mutex_);
        if (tasks_->failure) std::rethrow_exception(tasks_->failure);
    }
}

void ThreadPool::Group::wait() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(pool_.mutex_);
            task = tasks_->take();
        }
        if (!task) break;
        tasks_->perform(pool_, std::move(task));
    }
    std::unique_lock lock(pool_.mutex_);
    pool_.left_.wait(lock, [&] { return tasks_->inside == 0; });
    if (tasks_->failure) std::rethrow_exception(tasks_->failure);
}

ThreadPool::Reservation::Reservation(ThreadPool& pool, int wanted) : pool_(pool) {
    std::lock_guard lock(pool_.mutex_);
    // A thread the budget already counts (a helper, or a loop's caller)
    // takes no second place for itself.
    const int own = isCounted(&pool_) ? 0 : 1;
    extra_ = std::clamp(pool_.budget_ - pool_.running_ - own, 0, std::max(wanted, 1) - 1);
    held_ = own + extra_;
    pool_.running_ += held_;
}

ThreadPool::Reservation::~Reservation() {
    {
        std::lock_guard lock(pool_.mutex_);
        pool_.running_ -= held_;
    }
    pool_.work_.notify_all();
}

} // namespace tessary
