#include "QuillonApp/Views/QuitConfirmation.h"

#include "Foundation/Support/AtomicFile.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace tessary::ui {
namespace {

// The signal handler only writes the signal's number into this pipe; the
// event loop reads it and quits.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitConfirmation::QuitConfirmation(BatchAppViewModel& model, std::function<void()> quit, QObject* parent)
    : QObject(parent), model_(model), quit_(std::move(quit)) {}

QuitConfirmation::~QuitConfirmation() {
    if (alert_) alert_->deleteLater();
}

void QuitConfirmation::endEventLoop() { QCoreApplication::exit(0); }

void QuitConfirmation::quitWithoutAsking(int status) {
    status_ = status;
    quitNow();
}

void QuitConfirmation::quitOnTerminationSignals() {
    if (signals_ || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signals_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(signals_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        int signal = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) signal = byte;
        if (signal != 0) quitWithoutAsking(128 + signal);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // A second signal of the kind finds the default action again: a program
    // that does not end when asked can still be ended.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int QuitConfirmation::exitStatus(int loopStatus) const { return status_.value_or(loopStatus); }

void QuitConfirmation::endRunAtOnce(int status, const std::function<void()>& beforeExit) {
    if (!model_.isProcessing()) return;
    // Waiting for the run's files here would keep the program alive after the
    // user chose to stop it: pending items never start, files being written
    // get a moment to land whole or go, and items cut short are rolled back.
    model_.cancelProcessing();
    stopTemporaryFiles(model_.configuration().outputDirectory, std::chrono::seconds(2));
    if (beforeExit) beforeExit();
    std::fflush(nullptr);
    std::_Exit(status);
}

void QuitConfirmation::request(QWidget* window) {
    if (!model_.isProcessing()) return quitNow();
    if (alert_) {
        alert_->raise();
        alert_->activateWindow();
        return;
    }
    QMessageBox* alert = makeAlert(window);
    alert->setAttribute(Qt::WA_DeleteOnClose); // goes when closed
    if (window) alert->setWindowModality(Qt::WindowModal);
    auto* quit = alert->findChild<QPushButton*>(QStringLiteral("quitAnywayButton"));
    connect(alert, &QMessageBox::finished, this, [this, alert, quit] {
        // Anything but "Quit Anyway" (Keep Running, Escape, the close
        // button) keeps the program and its run going.
        if (alert->clickedButton() == quit) quitNow();
    });
    alert_ = alert;
    alert->open();
}

QMessageBox* QuitConfirmation::makeAlert(QWidget* parent) {
    auto* alert = new QMessageBox(parent); // owned by the parent, or by the caller
    alert->setObjectName(QStringLiteral("quitAlert"));
    alert->setWindowTitle(QStringLiteral("Tessary"));
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(message());
    alert->setInformativeText(informativeText());
    QPushButton* keep = alert->addButton(keepRunningLabel(), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepRunningButton"));
    QPushButton* quit = alert->addButton(quitAnywayLabel(), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("quitAnywayButton"));
    alert->setDefaultButton(keep);
    alert->setEscapeButton(keep);
    // Wide enough that the explanation reads in one or two lines instead of
    // wrapping after every other word.
    if (auto* grid = qobject_cast<QGridLayout*>(alert->layout()))
        grid->addItem(new QSpacerItem(320, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), // owned by the layout
                      grid->rowCount(), 0, 1, grid->columnCount());
    return alert;
}

QMessageBox* QuitConfirmation::alert() const { return alert_; }

void QuitConfirmation::guardClosing(QWidget* window) {
    if (guarded_) guarded_->removeEventFilter(this);
    guarded_ = window;
    if (window) window->installEventFilter(this);
}

bool QuitConfirmation::eventFilter(QObject* watched, QEvent* event) {
    if (watched == guarded_ && event->type() == QEvent::Close && !quitting_ && model_.isProcessing() &&
        closingEndsProgram(guarded_)) {
        event->ignore();
        request(guarded_);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool QuitConfirmation::closingEndsProgram(const QWidget* window) {
    if (!QGuiApplication::quitOnLastWindowClosed()) return false;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = other->windowType();
        if (other != window && other->isVisible() && !other->parentWidget() && type != Qt::Popup &&
            type != Qt::ToolTip && type != Qt::Tool)
            return false;
    }
    return true;
}

void QuitConfirmation::quitNow() {
    // Written now, not after the debounce: the process may end before that.
    model_.persist();
    // The quit closes every window first; the guard must not refuse it.
    quitting_ = true;
    if (quit_) quit_();
}

} // namespace tessary::ui
