/*
 * Passes run and open requests to their handlers, or keeps them in two queues until setHandlers()
 * supplies those handlers. A run first goes through the hide rule, which may hide the windows if
 * the program has only just launched; an open does not. The rule measures from launchedAt_, set at
 * construction and again by markLaunched(). Notifications take a separate path straight to the
 * notifier, if one is set.
 */
#include "BatchUI/AppServices/QuickActionCenter.h"

#include "BatchUI/Platform/Clock.h"
#include "BatchUI/Platform/Notifier.h"

namespace tessary::ui {

namespace {

// The shared centre's clock: only the monotonic half is used, so a wall
// clock set during launch cannot move the hide rule's window.
class SteadyClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    std::chrono::milliseconds monotonic() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

// A quick action this soon after launch most likely launched the program.
constexpr std::chrono::milliseconds hideWindow{4000};

} // namespace

QuickActionCenter& QuickActionCenter::shared() {
    // Declared before the centre, so it is built first and destroyed last; the centre holds a
    // reference to it.
    static const SteadyClock clock;
    static QuickActionCenter center(clock);
    return center;
}

QuickActionCenter::QuickActionCenter(const Clock& clock) : clock_(clock), launchedAt_(clock.monotonic()) {}

QuickActionCenter::~QuickActionCenter() = default;

void QuickActionCenter::setHandlers(RunHandler run, OpenHandler open) {
    // Installed before the replay, so a request that a handler makes during it is delivered
    // directly instead of being queued.
    runHandler_ = std::move(run);
    openHandler_ = std::move(open);
    // Taken out first: a handler may post new requests while the queues replay.
    auto runs = std::exchange(waitingRuns_, {});
    auto opens = std::exchange(waitingOpens_, {});
    for (auto& [files, variant] : runs) {
        // A null handler puts its requests back in the queue in the same order, so clearing the
        // handlers loses nothing. The hide rule is not applied here, as run() did that on arrival.
        if (runHandler_) runHandler_(files, variant);
        else waitingRuns_.emplace_back(std::move(files), std::move(variant));
    }
    for (auto& files : opens) {
        if (openHandler_) openHandler_(files);
        else waitingOpens_.push_back(std::move(files));
    }
}

void QuickActionCenter::run(QStringList files, QString variant) {
    // Comes before the handler check so that the time of arrival counts, even for a run that has
    // to wait in the queue.
    applyHideRule();
    if (runHandler_) runHandler_(files, variant);
    else waitingRuns_.emplace_back(std::move(files), std::move(variant));
}

void QuickActionCenter::open(QStringList files) {
    if (openHandler_) openHandler_(files);
    else waitingOpens_.push_back(std::move(files));
}

void QuickActionCenter::markLaunched() { launchedAt_ = clock_.monotonic(); }

void QuickActionCenter::setWindowHooks(std::function<bool()> hasActiveWindow, std::function<void()> hideWindows) {
    hasActiveWindow_ = std::move(hasActiveWindow);
    hideWindows_ = std::move(hideWindows);
}

void QuickActionCenter::setNotifier(Notifier* notifier) { notifier_ = notifier; }

void QuickActionCenter::notify(const QString& title, const QString& body) {
    if (!notifier_) return;
    Notifier::Notification notification;
    notification.summary = title;
    notification.body = body;
    notifier_->notify(notification);
}

void QuickActionCenter::applyHideRule() {
    // The window is half open: a run 3999 ms after launch can still hide the windows, one at 4000
    // ms cannot.
    if (clock_.monotonic() - launchedAt_ >= hideWindow) return;
    if (hasActiveWindow_ && hasActiveWindow_()) return;
    // Set before the hook is tried, so the flag is right even when no hide hook is installed.
    startedByQuickAction_ = true;
    if (hideWindows_) hideWindows_();
}

} // namespace tessary::ui
