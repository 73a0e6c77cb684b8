// A real second launch: another process started as the file manager starts a
// quick action hands it to this one, the running program, whose centre holds
// it until the handlers are installed.
#include "BatchUI/AppServices/QuickActionCenter.h"
#include "BatchUI/AppServices/QuickActionLaunch.h"
#include "BatchUI/Platform/Linux/SingleInstance.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Support/QtPrinters.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessary::ui;

namespace {

// The running program: listens, and passes what arrives to its centre the
// way a launch of its own would.
struct RunningProgram {
    QTemporaryDir folder;
    QString socket = folder.filePath("tessary-desktop.socket");
    SystemLogFake log;
    SingleInstance instance{socket, log};
    ClockFake clock;
    QuickActionCenter center{clock};

    RunningProgram() {
        QObject::connect(&instance, &SingleInstance::received, [this](const InstanceRequest& handed) {
            LaunchRequest request;
            request.kind = handed.kind == InstanceRequest::Kind::quickAction ? LaunchRequest::Kind::quickAction
                                                                              : LaunchRequest::Kind::open;
            request.variant = handed.variant;
            request.files = handed.paths;
            QuickActionLaunch::deliver(request, center);
        });
    }
};

// Starts the second launch with `arguments` after its program path, from
// `workingFolder`, and waits (serving meanwhile) for its exit code.
int launch(const QString& socket, const QStringList& arguments, const QString& workingFolder) {
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TESSARY_TEST_INSTANCE_SOCKET", socket);
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(workingFolder);
    second.start(QStringLiteral(TESSARY_SECOND_LAUNCH), arguments);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20'000));
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

} // namespace

TEST(QuickActionSecondLaunch, HandsItsQuickActionToTheRunningProgram) {
    RunningProgram running;
    ASSERT_EQ(running.instance.listen(), SingleInstance::Listening::started);
    QTemporaryDir work;
    EXPECT_EQ(launch(running.socket, {"--quick-action", "mls", "--", "/photos/a b.jpg", "c.JPG"}, work.path()), 0);
    // Before the handlers, the request waits in the running program's centre.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !running.center.waitingRuns().empty(); }, 5000));
    QStringList delivered;
    QString variant;
    running.center.setHandlers([&](const QStringList& files, const QString& v) { delivered = files, variant = v; },
                               [](const QStringList&) {});
    EXPECT_EQ(variant, QStringLiteral("mls"));
    EXPECT_EQ(delivered, (QStringList{"/photos/a b.jpg", work.filePath("c.JPG")}));
}

TEST(QuickActionSecondLaunch, FilesOpenedWithTheProgramArriveAsAnOpen) {
    RunningProgram running;
    ASSERT_EQ(running.instance.listen(), SingleInstance::Listening::started);
    QStringList opened{"not yet"};
    running.center.setHandlers([](const QStringList&, const QString&) {}, [&](const QStringList& f) { opened = f; });
    EXPECT_EQ(launch(running.socket, {"--", "/photos/a.jpg"}, "/"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened == QStringList{"/photos/a.jpg"}; }, 5000));
}

TEST(QuickActionSecondLaunch, AQuickActionWithoutFilesIsRefusedBeforeItIsHandedOver) {
    RunningProgram running;
    ASSERT_EQ(running.instance.listen(), SingleInstance::Listening::started);
    EXPECT_EQ(launch(running.socket, {"--quick-action", "mls", "--"}, "/"), 5);
    QTest::qWait(100);
    EXPECT_TRUE(running.center.waitingRuns().empty());
}

TEST(QuickActionSecondLaunch, WithNoProgramRunningTheLaunchServesItself) {
    QTemporaryDir folder;
    EXPECT_EQ(launch(folder.filePath("nobody-listens.socket"), {"--quick-action", "mls", "--", "/photos/a.jpg"}, "/"), 4);
}
