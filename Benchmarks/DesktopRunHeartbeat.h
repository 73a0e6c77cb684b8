#pragma once
// The desktop's view model timed by a heartbeat: a 10 ms timer on the GUI
// thread, and the longest gap between two of its beats while some work goes
// on (how long the GUI thread was kept from its events).

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::bench {

// Calls `begin`, then runs the event loop until `done` holds (looked at
// every millisecond) and returns the longest gap in ms between heartbeats
// meanwhile (10 ms when the GUI thread was never held up).
inline double longestHeartbeatGapWhile(const std::function<void()>& begin, const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(10);
    Clock::time_point last = Clock::now();
    double longestGapMs = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    heartbeat.start();
    watch.start();
    last = Clock::now();
    begin();
    if (!done()) loop.exec();
    heartbeat.stop();
    // The stretch since the last beat counts too: a stall at the very end
    // is a stall.
    longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(Clock::now() - last).count());
    return longestGapMs;
}

// Starts the run and returns, once it has ended, the longest gap in ms
// between heartbeats.
inline double longestHeartbeatGapDuringRun(ui::BatchAppViewModel& model) {
    return longestHeartbeatGapWhile([&] { model.startProcessing(); }, [&] { return !model.isProcessing(); });
}

} // namespace tessary::bench
