/*
 * Runs delayed calls on single-shot QTimers kept in a map by handle. schedule() adds a timer, and
 * its timeout or cancel() takes it out again, so a call runs at most once.
 */
#include "BatchUI/Standalone/StandaloneTimers.h"

#include <QTimer>

namespace tessary::ui {

QtStandaloneTimers::QtStandaloneTimers(QObject* parent) : QObject(parent) {}

QtStandaloneTimers::~QtStandaloneTimers() = default;

StandaloneTimers::Handle QtStandaloneTimers::schedule(std::chrono::milliseconds delay, std::function<void()> call) {
    const Handle handle = ++next_;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setInterval(delay);
    connect(timer.get(), &QTimer::timeout, this, [this, handle, call = std::move(call)] {
        // The timer goes before the call runs: the call may schedule again.
        const auto found = timers_.find(handle);
        if (found == timers_.end()) return;
        std::unique_ptr<QTimer> done = std::move(found->second);
        timers_.erase(found);
        // Deleted later, because this runs inside the timer's own timeout signal and it must
        // outlive that.
        done.release()->deleteLater();
        call();
    });
    timer->start();
    timers_.emplace(handle, std::move(timer));
    return handle;
}

void QtStandaloneTimers::cancel(Handle handle) { timers_.erase(handle); }

} // namespace tessary::ui
