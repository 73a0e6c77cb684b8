#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace tessary::ui {

class BatchAppViewModel;

// Asks before the program quits while a batch runs. Every way to quit comes
// here: the Quit command, and closing the window when that ends the program.
class QuitConfirmation : public QObject {
    Q_OBJECT
public:
    static QString message() { return QStringLiteral("A batch is still running"); }
    static QString informativeText() {
        return QStringLiteral("Quitting now stops it. Files already finished are kept.");
    }
    static QString keepRunningLabel() { return QStringLiteral("Keep Running"); }
    static QString quitAnywayLabel() { return QStringLiteral("Quit Anyway"); }

    // `quit` ends the program; it runs after the state is saved.
    QuitConfirmation(BatchAppViewModel& model, std::function<void()> quit, QObject* parent = nullptr);
    ~QuitConfirmation() override;

    // With no batch running, saves and quits at once. Otherwise opens the
    // alert over `window` (not waiting for it): "Quit Anyway" saves and
    // quits; "Keep Running", or closing the alert, leaves the program and
    // the run going. A request while the alert is open brings it forward.
    void request(QWidget* window);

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
};

} // namespace tessary::ui
