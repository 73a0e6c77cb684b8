#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <sys/types.h>
#include <unistd.h>

namespace tessary::testing {

// Kernel thread ids of the threads that ran pieces, and the most that ran at
// once. Kernel ids, unlike std::thread::id, are not handed to the next thread
// as soon as one ends, so they tell new threads from reused ones.
class ThreadRecord {
public:
    void enter() {
        const int now = ++inside_;
        int seen = most_.load();
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {}
        std::lock_guard lock(mutex_);
        ids_.insert(gettid());
    }
    void leave() { --inside_; }
    std::size_t threads() {
        std::lock_guard lock(mutex_);
        return ids_.size();
    }
    int mostAtOnce() const { return most_.load(); }

private:
    std::atomic<int> inside_{0};
    std::atomic<int> most_{0};
    std::mutex mutex_;
    std::set<pid_t> ids_;
};

} // namespace tessary::testing
