#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QSocketNotifier;
class QWidget;

namespace tessary::ui {

class BatchAppViewModel;

// Asks before the program quits while a batch runs. Every way to quit comes
// here: the Quit command, closing the window when that ends the program, and
// the session ending (a termination signal).
class QuitConfirmation : public QObject {
    Q_OBJECT
public:
    static QString message() { return QStringLiteral("A batch is still running"); }
    static QString informativeText() {
        return QStringLiteral("Quitting now stops it. Files already finished are kept.");
    }
    static QString keepRunningLabel() { return QStringLiteral("Keep Running"); }
    static QString quitAnywayLabel() { return QStringLiteral("Quit Anyway"); }

    // `quit` ends the program's event loop (endEventLoop); it runs after the
    // state is saved, and the guarded window then lets itself be closed.
    QuitConfirmation(BatchAppViewModel& model, std::function<void()> quit, QObject* parent = nullptr);

    // The program's quit: its event loop ends whatever its windows say. Not
    // QApplication::quit(), which asks every window to close first and gives
    // up when one refuses (a sheet that takes its closing as a Cancel).
    static void endEventLoop();
    ~QuitConfirmation() override;

    // With no batch running, saves and quits at once. Otherwise opens the
    // alert over `window` (not waiting for it): "Quit Anyway" saves and
    // quits; "Keep Running", or closing the alert, leaves the program and
    // the run going. A request while the alert is open brings it forward.
    void request(QWidget* window);

    // Saves and quits without asking, as "Quit Anyway" does; the program then
    // ends with `status` (exitStatus).
    void quitWithoutAsking(int status);

    // SIGTERM (a logout), SIGINT and SIGHUP quit without asking, ending the
    // program with 128 + the signal's number. A second signal of the same kind
    // ends the process at once. Once per process.
    void quitOnTerminationSignals();

    // What the program ends with: the status of a quit on a signal, else
    // what the event loop returned.
    int exitStatus(int loopStatus) const;

    // After the event loop: a run still going stops with the process, as the
    // user chose. No further item starts; files being written get a moment to
    // land whole or go; every item still in progress is rolled back, so it
    // leaves nothing behind (items are all or nothing); then `beforeExit`
    // runs and the process ends with `status`. Returns only when no run goes on.
    void endRunAtOnce(int status, const std::function<void()>& beforeExit);

    // Closing `window` while a batch runs goes through request() when that
    // closing would end the program (it is the last window and the program
    // quits when its last window closes); the window then stays open.
    void guardClosing(QWidget* window);

    // The alert as it shows, not yet opened: "Keep Running" (the default,
    // also Escape) and "Quit Anyway". Owned by `parent` or, without one, the caller.
    static QMessageBox* makeAlert(QWidget* parent);

    // The open alert, if any.
    QMessageBox* alert() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void quitNow();
    static bool closingEndsProgram(const QWidget* window);

    BatchAppViewModel& model_;
    std::function<void()> quit_;
    QPointer<QMessageBox> alert_;
    QPointer<QWidget> guarded_;
    // A quit was chosen: the guarded window closes when the quit asks it to.
    bool quitting_ = false;
    std::optional<int> status_;
    std::unique_ptr<QSocketNotifier> signals_;
};

} // namespace tessary::ui
