#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tessary {

// Work handed to one thread (the program's main thread) from any other: the
// owner sleeps in run() until work arrives or stop() is called.
class RunLoop {
public:
    // Any thread; the work runs on the thread in run(), in posting order.
    void post(std::function<void()> work);
    // Runs posted work until stop(); work posted before stop() still runs.
    void run();
    // Any thread, also from posted work.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
};

} // namespace tessary
