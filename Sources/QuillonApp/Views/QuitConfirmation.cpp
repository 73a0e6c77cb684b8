#include "QuillonApp/Views/QuitConfirmation.h"

#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

namespace tessary::ui {

QuitConfirmation::QuitConfirmation(BatchAppViewModel& model, std::function<void()> quit, QObject* parent)
    : QObject(parent), model_(model), quit_(std::move(quit)) {}

QuitConfirmation::~QuitConfirmation() {
    if (alert_) alert_->deleteLater();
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
    if (watched == guarded_ && event->type() == QEvent::Close && model_.isProcessing() &&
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
    if (quit_) quit_();
}

} // namespace tessary::ui
