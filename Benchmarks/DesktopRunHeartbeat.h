#pragma once
// A run of the desktop's view model timed by a heartbeat: a 10 ms timer on
// the GUI thread, and the longest gap between two of its beats while the run
// goes on (how long the GUI thread was kept from its events).

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::bench {

// Starts the run and returns, once it has ended, the longest gap in ms
// between heartbeats (10 ms when the GUI thread was never held up).
inline double longestHeartbeatGapDuringRun(ui::BatchAppViewModel& model) {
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
    QObject::connect(&model, &ui::BatchAppViewModel::processingChanged, &loop, [&] {
        if (!model.isProcessing()) loop.quit();
    });
    heartbeat.start();
    last = Clock::now();
    model.startProcessing();
    loop.exec();
    heartbeat.stop();
    return longestGapMs;
}

} // namespace tessary::bench
