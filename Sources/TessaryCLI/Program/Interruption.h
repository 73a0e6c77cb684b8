#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tessary {

// Turns SIGINT and SIGTERM into an orderly stop while it exists: the first
// signal calls `onSignal` on a thread of its own (never inside the signal
// handler), a second one calls `beforeStopping` on that thread and ends the
// process at once with 128 + the signal.
// Only one may exist at a time; the default actions return when it goes.
class Interruption {
public:
    explicit Interruption(std::function<void(int signal)> onSignal, std::function<void()> beforeStopping = {});
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    // The first signal received, 0 when none.
    int signal() const { return signal_.load(); }
    // 128 + the signal (130 for SIGINT, 143 for SIGTERM), 0 when none.
    int exitStatus() const;

private:
    void wait();

    std::function<void(int)> onSignal_;
    std::function<void()> beforeStopping_;
    std::atomic<int> signal_{0};
    std::thread thread_;
};

} // namespace tessary
