/*
 * Checks how files are shown in the desktop's file manager over D-Bus, and what happens when that
 * does not work. Each test starts a private bus, optionally exports a FakeFileManager on it, and
 * gives the viewer a shell command as its folder opener. The viewer asks the service first; if no
 * reply comes within its time limit, it runs the opener once for each containing folder. The
 * fake's recorded calls and the opener's log file then show which of the two ways was taken.
 * Answers arrive through the event loop, so the tests wait for them.
 */
#include "BatchUI/Platform/Linux/LinuxFileViewer.h"
#include "BatchUITests/Support/PrivateSessionBus.h"
#include "BatchUITests/Support/QtPrinters.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

using namespace tessary::ui;
using tessary::ui::testing::PrivateSessionBus;

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

// A file manager on the test's bus; one that never answers when `silent`.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FakeFileManager(bool silent) : silent_(silent) {}
    QList<QStringList> calls;
    QStringList startupIds;

public Q_SLOTS:
    // Qt exports this slot under its own name and argument types, so a change to either would stop
    // the viewer's call from reaching it.
    void ShowItems(const QStringList& uris, const QString& startupId) {
        calls.append(uris);
        startupIds.append(startupId);
        // Without this Qt would reply as soon as the slot returns, and the viewer would take the
        // request as done.
        if (silent_) setDelayedReply(true); // and never reply
    }

private:
    bool silent_;
};

struct Result {
    FileViewer::Outcome outcome;
    QString reason;
};

// Runs the event loop until the callback fires or ten seconds pass; an empty result means no
// answer came. The viewers here have limits of 300 or 5000 ms, so a working fallback answers well
// within the wait.
std::optional<Result> showAndWait(LinuxFileViewer& viewer, const QStringList& paths) {
    std::optional<Result> result;
    viewer.showItems(paths, [&](FileViewer::Outcome outcome, const QString& reason) { result = {outcome, reason}; });
    // The caller checks that an answer came.
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 10000);
    return result;
}

// An opener that writes each folder it is given as a line of `log`.
QStringList recordingOpener(const QString& log) {
    // With sh -c, the first word after the script becomes $0 and the next $1. The log path
    // therefore fills $0, and the folder the viewer adds at the end becomes $1. Appending keeps
    // the lines of earlier runs.
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$1\" >> \"$0\""), log};
}

QStringList linesOf(const QString& file) {
    QFile f(file);
    // A log that does not exist yet reads as no lines, which is how a test sees that the opener
    // has not run.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

class FileViewerOnPrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus_.available()) GTEST_SKIP() << "dbus-daemon cannot be started";
    }
    void serve(FakeFileManager& manager) {
        // Service and client use separate named connections, so calls really cross the bus. Qt
        // keeps a named connection open after this local handle is gone, and the service stays
        // registered.
        QDBusConnection service = bus_.connect(QStringLiteral("file-manager"));
        ASSERT_TRUE(service.registerService(kService));
        ASSERT_TRUE(service.registerObject(kPath, &manager, QDBusConnection::ExportAllSlots));
    }
    QString openedLog() const { return dir_.path() + "/opened.txt"; }

    PrivateSessionBus bus_;
    QTemporaryDir dir_;
};

} // namespace

TEST_F(FileViewerOnPrivateBus, TheFileManagerGetsPercentEncodedFileURIs) {
    FakeFileManager manager(false);
    serve(manager);
    LinuxFileViewer viewer(bus_.connect("client"), recordingOpener(openedLog()), 5000);

    // The paths cover a space (%20), UTF-8 bytes (é becomes %C3%A9), a literal percent sign (%25),
    // and # and ?, which unencoded would start a fragment or a query. The trailing slash of the
    // folder is dropped.
    const auto result = showAndWait(viewer, {QString::fromUtf8("/photos/a b.jpg"), QString::fromUtf8("/photos/é.png"),
                                             "/photos/100%.tif", "/photos/#1?.wav", "/photos/out/"});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, FileViewer::Outcome::shown);
    // All five items go in a single call, so the file manager can select them together.
    ASSERT_EQ(manager.calls.size(), 1);
    EXPECT_EQ(manager.calls.front(),
              (QStringList{"file:///photos/a%20b.jpg", "file:///photos/%C3%A9.png", "file:///photos/100%25.tif",
                           "file:///photos/%231%3F.wav", "file:///photos/out"}));
    EXPECT_EQ(manager.startupIds, QStringList{QString()});
    EXPECT_TRUE(linesOf(openedLog()).isEmpty()); // no fallback as well
}

// With nothing to answer, the folders holding the items are opened instead,
// each once.
enum class Silence { noService, serviceNeverAnswers, noBus };

class FileViewerFallback : public FileViewerOnPrivateBus, public ::testing::WithParamInterface<Silence> {};

TEST_P(FileViewerFallback, OpensTheContainingFolders) {
    FakeFileManager silent(true);
    QDBusConnection client = bus_.connect("client");
    if (GetParam() == Silence::serviceNeverAnswers) serve(silent);
    // Connecting to a socket that does not exist gives a disconnected connection, so the viewer
    // has to fall back without any service to ask.
    if (GetParam() == Silence::noBus) client = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "no-bus");
    LinuxFileViewer viewer(client, recordingOpener(openedLog()), 300);

    // Three items lie in two folders: /photos holds two of them but must be opened once. The
    // second folder has a space in its name, which has to reach the opener as one argument.
    const auto result = showAndWait(viewer, {"/photos/a.jpg", "/photos/b.jpg", QString::fromUtf8("/other place/ü.wav")});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, FileViewer::Outcome::openedFolder);
    // The openers are separate processes and may still be writing after the viewer has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return linesOf(openedLog()).size() >= 2; }, 10000));
    QStringList opened = linesOf(openedLog());
    // The processes may finish in either order, so the lines are sorted before they are compared.
    opened.sort();
    EXPECT_EQ(opened, (QStringList{QString::fromUtf8("/other place"), "/photos"}));
    // The service did receive the request, which shows that the fallback came from the missing
    // reply and not from a failed call.
    if (GetParam() == Silence::serviceNeverAnswers) {
        EXPECT_EQ(silent.calls.size(), 1);
    }
    // Connection names are global to the process, so this one is released for the next test; the
    // call does nothing in the cases that did not open it.
    QDBusConnection::disconnectFromBus("no-bus");
}

INSTANTIATE_TEST_SUITE_P(NothingAnswers, FileViewerFallback,
                         ::testing::Values(Silence::noService, Silence::serviceNeverAnswers, Silence::noBus),
                         [](const auto& testCase) {
                             switch (testCase.param) {
                             case Silence::noService: return "NoService";
                             case Silence::serviceNeverAnswers: return "ServiceNeverAnswers";
                             case Silence::noBus: return "NoBus";
                             }
                             return "";
                         });

// No service is registered and the opener does not exist, so both ways fail. The reason has to
// name the program that could not be started.
TEST_F(FileViewerOnPrivateBus, AMissingOpenerIsAFailureWithItsReason) {
    LinuxFileViewer viewer(bus_.connect("client"), {dir_.path() + "/no-such-opener"}, 300);
    const auto result = showAndWait(viewer, {"/photos/a.jpg"});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, FileViewer::Outcome::failed);
    EXPECT_TRUE(result->reason.contains("no-such-opener")) << result->reason.toStdString();
}

#include "FileViewerTests.moc"
