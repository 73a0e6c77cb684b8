// A real mount: the test runs itself again in a mount namespace of its own
// (root there, or mapped to root), mounts a card there and watches the
// process's real mount table. Nothing outside that namespace sees the mount.
#include "BatchUI/AppServices/CameraCardRecord.h"
#include "BatchUI/AppServices/CameraCardWatcher.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "BatchUITests/Support/QtPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace tessary;
using namespace tessary::ui;

namespace {

// Set only in the child's environment. It tells the second run that it is inside the namespace,
// and so keeps it from starting a third.
constexpr const char* insideVariable = "TESSARY_TEST_INSIDE_MOUNT_NAMESPACE";

// A failed ASSERT leaves only this helper, not the test that called it; the failure is still
// counted.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Inside the namespace: a card, filled on a staging tmpfs, then put in place
// by a bind mount while the watcher runs.
// Unmounts (detached) when the test ends, however it ends, so the folder can go.
struct Unmount {
    QString point;
    // MNT_DETACH takes the mount out of the tree at once, even if something still has a file open
    // on it.
    ~Unmount() { ::umount2(QFile::encodeName(point).constData(), MNT_DETACH); }
};

void watchARealCard() {
    QTemporaryDir dir;
    const QString staging = dir.filePath("staging");
    const QString card = dir.filePath("media/EOS_DIGITAL");
    ASSERT_TRUE(QDir().mkpath(staging) && QDir().mkpath(card));
    if (::mount("card", QFile::encodeName(staging).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Locals go in reverse order: the card's mount, this one, the watcher's data in between, and
    // last `dir`. The guards must stay below `dir`, so that its folder is removed only when
    // nothing is mounted in it.
    const Unmount stagingMount{staging};
    writeFile(staging + "/DCIM/100CANON/IMG_0001.JPG", "first");
    writeFile(staging + "/DCIM/100CANON/IMG_0002.CR2", "second");
    writeFile(staging + "/DCIM/100CANON/IMG_0003.JPG", "third");
    const QString record = dir.filePath("data/imported-card-photos.json");
    // The key is taken through the staging path, yet it fits the same photo on the card: it holds
    // name, size and time, but no folder.
    ASSERT_TRUE(CameraCardRecord::write(record, {CameraCardWatcher::key(staging + "/DCIM/100CANON/IMG_0002.CR2")}));

    UserDefaultsFake defaults;
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    CameraCardWatcher watcher;
    QString label;
    QStringList photos;
    watcher.setOnCard([&](const QString& l, const QStringList& p) { label = l, photos = p; });
    watcher.start(defaults, record, {}); // the real table, the real 2 s
    // Listens before the mount is made, so the signal cannot be missed.
    QSignalSpy appeared(&watcher, &CameraCardWatcher::mountAppeared);

    // The bind mount shows the filled tmpfs at a second place in one step, so the photos are
    // already there when the mount table changes.
    ASSERT_EQ(::mount(QFile::encodeName(staging).constData(), QFile::encodeName(card).constData(), nullptr, MS_BIND,
                      nullptr),
              0)
        << std::strerror(errno);
    const Unmount cardMount{card};
    ASSERT_TRUE(appeared.wait(5000)) << "the mount table's change was not seen";
    EXPECT_EQ(appeared[0][0].toString(), card);
    // 1.5 s stays within the 2 s of settling, so no offer may have come yet.
    QTest::qWait(1500);
    EXPECT_TRUE(photos.isEmpty()) << "offered before it settled";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !photos.isEmpty(); }, 10'000)) << "the card was not offered";
    EXPECT_EQ(label, QStringLiteral("EOS_DIGITAL"));
    // The paths begin at the card's mount point, not at the staging folder, and the recorded
    // IMG_0002.CR2 is missing.
    EXPECT_EQ(photos, (QStringList{card + "/DCIM/100CANON/IMG_0001.JPG", card + "/DCIM/100CANON/IMG_0003.JPG"}));
}

} // namespace

TEST(CameraCardRealMount, ACardMountedWhileWatchingIsSeenSettledAndOfferedWithoutItsRecordedPhotos) {
    if (qEnvironmentVariableIsSet(insideVariable)) {
        watchARealCard();
        return;
    }
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty()) GTEST_SKIP() << "needs unshare (util-linux) to mount a card in a namespace of its own";
    // Private propagation keeps mounts made in the child from spreading back to the namespace it
    // came from.
    QStringList arguments{"--mount", "--propagation", "private"};
    // An ordinary user may not mount. Mapped to root in a user namespace, the child may do so
    // inside its own mount namespace.
    if (::geteuid() != 0) arguments << "--map-root-user";
    // The filter has to follow any renaming of this test. With no match the child would run
    // nothing, print no RUN line, and the parent would skip.
    arguments << QCoreApplication::applicationFilePath()
              << "--gtest_filter=CameraCardRealMount.ACardMountedWhileWatchingIsSeenSettledAndOfferedWithoutItsRecordedPhotos";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(insideVariable, "1");
    child.setProcessEnvironment(environment);
    // Errors of unshare itself go to stderr; merged, they end up in the skip message below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(unshare, arguments);
    ASSERT_TRUE(child.waitForFinished(60'000));
    const QString output = QString::fromUtf8(child.readAll());
    // Without a RUN line the test program never got as far as a test, so unshare could not set up
    // the namespace.
    if (!output.contains("[ RUN      ]"))
        GTEST_SKIP() << "cannot make a mount namespace here (needs root, or user namespaces): "
                     << output.trimmed().toStdString();
    // A skipped test leaves the exit code at 0, so the parent has to look for the skip in the
    // output or it would pass.
    if (output.contains("[  SKIPPED ]")) GTEST_SKIP() << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
}
