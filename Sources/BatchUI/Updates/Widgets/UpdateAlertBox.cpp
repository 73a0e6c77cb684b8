/*
 * Builds a message box from an alert's data and shows one for each alert the checker signals. The
 * builder sets texts, icon and buttons but shows nothing; the presenter then adds modality,
 * deletion on close and the download click. Showing does not block, so a click arrives later
 * through the event loop.
 */
#include "BatchUI/Updates/Widgets/UpdateAlertBox.h"

#include "BatchUI/Updates/UpdateChecker.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>

namespace tessary::ui {

std::unique_ptr<QMessageBox> makeUpdateAlertBox(const UpdateAlert& alert, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setObjectName(QStringLiteral("updateAlert"));
    const bool troubled = alert.kind == UpdateAlert::Kind::checkFailed || alert.kind == UpdateAlert::Kind::untrustedDownload;
    box->setIcon(troubled ? QMessageBox::Warning : QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    box->setInformativeText(alert.informativeText);
    // QMessageBox reads its informative text as rich text when it looks like
    // markup, whatever the box's own format.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setOpenExternalLinks(false);
        // A word-wrapped label alone picks a narrow column; release notes
        // read better in lines of a usual length.
        informative->setMinimumWidth(320);
    }
    // With a single button, index 0 is also the last, so that button answers both Enter and
    // Escape.
    for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
        const bool first = i == 0;
        QPushButton* button = box->addButton(alert.buttons[i], first ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        button->setObjectName(alert.buttons[i].toLower() + QStringLiteral("Button"));
        if (first) box->setDefaultButton(button);
        if (i == alert.buttons.size() - 1) box->setEscapeButton(button);
    }
    return box;
}

UpdateAlertPresenter::UpdateAlertPresenter(UpdateChecker& checker, QWidget* window, URLOpener openURL, QObject* parent)
    : QObject(parent), window_(window), openURL_(std::move(openURL)) {
    // Calling an empty std::function throws, so the fallback is set before any alert can arrive.
    if (!openURL_) openURL_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    connect(&checker, &UpdateChecker::alertRequested, this, &UpdateAlertPresenter::present);
}

void UpdateAlertPresenter::present(const UpdateAlert& alert) {
    // If the window has been destroyed, window_ reads null and the box simply has no parent.
    std::unique_ptr<QMessageBox> owned = makeUpdateAlertBox(alert, window_);
    QMessageBox* box = owned.get();
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (alert.kind == UpdateAlert::Kind::updateAvailable) {
        const QUrl download(alert.downloadURL);
        // The address is captured by value because the alert is only a reference and may be gone
        // when the click comes. Passing this as context ends the connection if the presenter is
        // destroyed before the box.
        connect(box, &QMessageBox::buttonClicked, this, [this, box, download](QAbstractButton* button) {
            // The default button is the first one the builder added; the others only close the
            // box.
            if (button == box->defaultButton()) openURL_(download);
        });
    }
    box->show();
    owned.release(); // deletes itself on closing
}

} // namespace tessary::ui
