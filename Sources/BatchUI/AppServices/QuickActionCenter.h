#pragma once
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tessary::ui {

class Clock;
class Notifier;

// Where requests from outside the window land: quick actions from the file
// manager and files opened with the program. They can arrive before the view
// model exists (a quick action that launched the program), so they wait here
// until the handlers are installed, then are handed on in arrival order.
// GUI thread only; no lock.
class QuickActionCenter {
public:
    using RunHandler = std::function<void(const QStringList& files, const QString& variant)>;
    using OpenHandler = std::function<void(const QStringList& files)>;

    // The process-wide instance, made on first use with the system clock;
    // its launch time starts then.
    static QuickActionCenter& shared();

    // Tests and the shared instance: `clock` must outlive the centre.
    explicit QuickActionCenter(const Clock& clock);
    ~QuickActionCenter();
    QuickActionCenter(const QuickActionCenter&) = delete;
    QuickActionCenter& operator=(const QuickActionCenter&) = delete;

    // Replaces both handlers, then delivers every waiting run, then every
    // waiting open, each in arrival order, and empties both queues.
    void setHandlers(RunHandler run, OpenHandler open);

    // A quick-action run: applies the hide rule, then hands it to the run
    // handler, or queues it when there is none.
    void run(QStringList files, QString variant);
    // Files opened with the program: to the open handler, or queued.
    void open(QStringList files);

    // Restarts the launch clock; the program calls it when its start-up ends.
    void markLaunched();
    // True once a quick action arrived within 4 s of launch while no window
    // of the program was active; never reset.
    bool startedByQuickAction() const { return startedByQuickAction_; }

    // What the hide rule needs of the windows, given by the widget side:
    // whether one of the program's windows is active, and how to hide them
    // all. Without them no window counts as active and hiding does nothing.
    void setWindowHooks(std::function<bool()> hasActiveWindow, std::function<void()> hideWindows);

    // Where notify() posts. Without a notifier (a test, a program that is not
    // installed) notify() does nothing.
    void setNotifier(Notifier* notifier);
    // Posts a desktop notification at once; the body is plain text.
    void notify(const QString& title, const QString& body);

    // Waiting requests, oldest first: for tests and diagnostics.
    const std::vector<std::pair<QStringList, QString>>& waitingRuns() const { return waitingRuns_; }
    const std::vector<QStringList>& waitingOpens() const { return waitingOpens_; }

private:
    void applyHideRule();

    const Clock& clock_;
    RunHandler runHandler_;
    OpenHandler openHandler_;
    std::vector<std::pair<QStringList, QString>> waitingRuns_;
    std::vector<QStringList> waitingOpens_;
    std::chrono::milliseconds launchedAt_;
    bool startedByQuickAction_ = false;
    std::function<bool()> hasActiveWindow_;
    std::function<void()> hideWindows_;
    Notifier* notifier_ = nullptr;
};

} // namespace tessary::ui
