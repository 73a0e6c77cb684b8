/*
 * Moves files to the trash inside a made-up home, so the real user's trash is not touched. The
 * fixture points HOME and XDG_DATA_HOME into a temporary folder and makes an empty folder the
 * working one. Tests create files beside it, call moveToTrash and look at the result, the trash
 * and, where a file existed, the working folder, which must stay empty.
 */
#include "BatchUI/Platform/Linux/LinuxTrash.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessary::ui;

namespace {
class TrashInFakeHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(dir_.path() + "/home"));
        env_.set("HOME", (dir_.path() + "/home").toStdString());
        // A data folder that does not exist yet, as in a fresh account.
        env_.set("XDG_DATA_HOME", (dir_.path() + "/data").toStdString());
        // Nothing may land in the working folder, whatever happens.
        ASSERT_TRUE(QDir().mkpath(dir_.path() + "/work"));
        oldWorkingFolder_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path() + "/work"));
    }
    void TearDown() override {
        // SetUp may stop at a failed assertion before the old folder is stored; then there is
        // nothing to go back to. Otherwise this leaves the temporary folder before dir_ is
        // destroyed.
        if (!oldWorkingFolder_.isEmpty()) QDir::setCurrent(oldWorkingFolder_);
    }
    QStringList workingFolderEntries() const {
        // Hidden entries count too, so a stray dot file would be noticed.
        return QDir(dir_.path() + "/work").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QString makeFile(const QString& name, const QByteArray& content) {
        QFile f(dir_.path() + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        // The content reaches the disk when f is closed by its destructor on return.
        return f.fileName();
    }
    QTemporaryDir dir_;
    QString oldWorkingFolder_;
    tessary::testing::ScopedEnvironment env_;
    LinuxTrash trash_;
};
} // namespace

TEST_F(TrashInFakeHome, AFileGoesToTheHomeTrashWithItsContentEvenBeforeTheDataFolderExists) {
    const QString file = makeFile(QString::fromUtf8("source photo é.jpg"), "pixels");
    const auto result = trash_.moveToTrash(file);
    ASSERT_TRUE(result.trashed) << result.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
    // The trash lies under XDG_DATA_HOME, not HOME, as the freedesktop.org layout has it: content
    // in files, origin in info.
    EXPECT_TRUE(result.pathInTrash.startsWith(dir_.path() + "/data/Trash/files/")) << result.pathInTrash.toStdString();
    QFile trashed(result.pathInTrash);
    ASSERT_TRUE(trashed.open(QIODevice::ReadOnly));
    EXPECT_EQ(trashed.readAll(), "pixels");
    // The trash can put it back: it knows where it came from.
    EXPECT_FALSE(QDir(dir_.path() + "/data/Trash/info").entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(workingFolderEntries().isEmpty()) << workingFolderEntries().join(", ").toStdString();
}

TEST_F(TrashInFakeHome, WhenNoTrashCanBeMadeTheFileStaysAndTheReasonIsGiven) {
    // A file where the data folder should be: no trash can be made in it.
    makeFile("data", "not a folder");
    const QString file = makeFile("keep.jpg", "pixels");
    const auto result = trash_.moveToTrash(file);
    EXPECT_FALSE(result.trashed);
    EXPECT_FALSE(result.error.isEmpty());
    // A failed move must not lose the file, so it has to be where it was.
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(workingFolderEntries().isEmpty()) << workingFolderEntries().join(", ").toStdString();
}

TEST_F(TrashInFakeHome, AMissingFileIsNotTrashedAndSaysWhy) {
    const auto result = trash_.moveToTrash(dir_.path() + "/never-there.wav");
    EXPECT_FALSE(result.trashed);
    EXPECT_FALSE(result.error.isEmpty());
    // With nothing moved, there is no place in the trash to report.
    EXPECT_TRUE(result.pathInTrash.isEmpty());
}
