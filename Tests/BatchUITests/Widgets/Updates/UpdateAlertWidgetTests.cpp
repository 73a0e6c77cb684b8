/*
 * Checks the update alert at three levels: the message box built from an alert, the presenter that
 * shows it and acts on the answer, and the menu command that starts a check. The checker is
 * pointed at a loopback port with no listener, so a check ends in the failure alert without an
 * outside server. Addresses to open go to a list instead of a browser, and shownAlert() finds the
 * box on screen by its object name.
 */
#include <gtest/gtest.h>

#include "BatchUI/Updates/UpdateChecker.h"
#include "BatchUI/Updates/Widgets/AppSupportCommands.h"
#include "BatchUI/Updates/Widgets/UpdateAlertBox.h"
#include "BatchUITests/Fakes/AppIdentityFake.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace tessary;
using namespace tessary::ui;

namespace {

// The texts contain markup on purpose, to show that it isn't interpreted. The link in the notes
// differs from the download address, so opening the wrong one would be noticed.
UpdateAlert updateAlert() {
    UpdateAlert alert;
    alert.kind = UpdateAlert::Kind::updateAvailable;
    alert.message = QStringLiteral("Tessary <i>2.0</i> is available");
    alert.informativeText = QStringLiteral("<b>Bold</b> notes with <a href=\"https://elsewhere.example/\">a link</a>\n\nYou have 1.9.");
    alert.buttons = {QStringLiteral("Download"), QStringLiteral("Later")};
    alert.downloadURL = QStringLiteral("https://quillon.app/downloads/Tessary-2.0.tar.gz");
    return alert;
}

// A box that has been closed but not yet deleted is still a top-level widget, so visibility is
// checked too. Returns null when no alert is showing.
QMessageBox* shownAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("updateAlert") && widget->isVisible()) return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

// A loopback port nothing listens on: a fetch from it fails at once.
int closedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which makes bind pick a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Reads back the port that bind picked, which has to happen before the socket is closed.
    // listen() is never called, so a connection to the port is refused.
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

class UpdateAlertWidgetTest : public ::testing::Test {
protected:
    // Closing a box hides it, so the next search finds another one or ends the loop. This runs
    // before the members are destroyed, while the presenter can still react to the closing.
    ~UpdateAlertWidgetTest() override {
        while (QMessageBox* box = shownAlert()) box->close();
        QApplication::processEvents();
    }

    AppIdentityFake identity;
    ClockFake clock;
    UserDefaultsFake defaults;
    // Declared after the three fakes it is built from, and before the presenter that uses it, so
    // that each is created after what it needs and destroyed before it.
    UpdateChecker checker{ProductEdition::suite, identity, clock, defaults,
                          UpdateFeedSource{QStringLiteral("https://127.0.0.1:%1/downloads/").arg(closedPort()), QString()}};
    std::vector<QUrl> opened;
    UpdateAlertPresenter presenter{checker, nullptr, [this](const QUrl& url) { opened.push_back(url); }};
};

TEST_F(UpdateAlertWidgetTest, TheFeedsWordsAreShownAsPlainText) {
    const auto box = makeUpdateAlertBox(updateAlert());
    // These are the object names QMessageBox gives its own two labels.
    const auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(message && informative);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text(), updateAlert().message);
    EXPECT_EQ(informative->text(), updateAlert().informativeText);
    EXPECT_FALSE(informative->openExternalLinks());
}

TEST_F(UpdateAlertWidgetTest, DownloadOpensTheRecordsAddress) {
    presenter.present(updateAlert());
    QMessageBox* box = shownAlert();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    auto* download = box->findChild<QPushButton*>(QStringLiteral("downloadButton"));
    ASSERT_TRUE(download);
    EXPECT_EQ(box->defaultButton(), download);
    QTest::mouseClick(download, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    // This is the alert's downloadURL, not the link inside the notes.
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://quillon.app/downloads/Tessary-2.0.tar.gz")));
    QApplication::processEvents();
    EXPECT_FALSE(shownAlert());
}

TEST_F(UpdateAlertWidgetTest, LaterAndEscapeOpenNothing) {
    presenter.present(updateAlert());
    ASSERT_TRUE(shownAlert());
    QTest::mouseClick(shownAlert()->findChild<QPushButton*>(QStringLiteral("laterButton")), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(shownAlert());
    // A second alert from the same presenter also shows that it can be used again after the first
    // was answered.
    presenter.present(updateAlert());
    ASSERT_TRUE(shownAlert());
    // QMessageBox reacts to Escape only if it knows which button stands for it, so this also
    // checks that the box has such a button.
    QTest::keyClick(shownAlert(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(shownAlert());
    EXPECT_TRUE(opened.empty());
}

TEST_F(UpdateAlertWidgetTest, TheOtherAnswersHaveOneButton) {
    for (const UpdateAlert& alert : {checker.upToDateAlert(), checker.failureAlert()}) {
        SCOPED_TRACE(alert.message.toStdString());
        const auto box = makeUpdateAlertBox(alert);
        const QList<QAbstractButton*> buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->objectName(), QStringLiteral("okButton"));
        EXPECT_EQ(box->defaultButton(), buttons[0]);
        EXPECT_EQ(box->text(), alert.message);
        EXPECT_EQ(box->informativeText(), alert.informativeText);
    }
}

TEST_F(UpdateAlertWidgetTest, CheckForUpdatesRunsACheckThatAnswers) {
    AppSupportCommands commands(checker);
    QAction* action = commands.checkForUpdates();
    EXPECT_EQ(action->objectName(), QStringLiteral("checkForUpdatesAction"));
    EXPECT_EQ(action->text(), QStringLiteral("Check for Updates…"));
    EXPECT_TRUE(action->shortcut().isEmpty());
    // wait() counts only signals that arrive while it waits, so the check has to finish through
    // the event loop and not inside trigger().
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    action->trigger();
    // The refused connection should end the check quickly; the 30 seconds are only an upper limit
    // for a slow machine.
    ASSERT_TRUE(finished.wait(30'000));
    QMessageBox* box = shownAlert();
    ASSERT_TRUE(box) << "the menu check showed no alert";
    EXPECT_EQ(box->text(), QStringLiteral("Couldn't check for updates"));
}

TEST_F(UpdateAlertWidgetTest, TheCommandGoesRightAfterAbout) {
    AppSupportCommands commands(checker);
    QMenu help;
    QAction* manual = help.addAction(QStringLiteral("Tessary Help"));
    QAction* about = help.addAction(QStringLiteral("About Tessary"));
    // Marks the entry the command has to follow. The second menu below has no such entry.
    about->setMenuRole(QAction::AboutRole);
    QAction* shortcuts = help.addAction(QStringLiteral("Keyboard Shortcuts"));
    commands.addTo(help);
    EXPECT_EQ(help.actions(), (QList<QAction*>{manual, about, commands.checkForUpdates(), shortcuts}));

    QMenu plain;
    QAction* only = plain.addAction(QStringLiteral("Tessary Help"));
    // Without an About entry the command goes to the end. It is the same action as in the first
    // menu, as a QAction may belong to several.
    commands.addTo(plain);
    EXPECT_EQ(plain.actions(), (QList<QAction*>{only, commands.checkForUpdates()}));
}

} // namespace
