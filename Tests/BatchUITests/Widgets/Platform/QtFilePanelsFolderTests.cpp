// The folder panel as Qt's own dialog.
#include "BatchUITests/Widgets/Platform/FileDialogDriver.h"
#include "BatchUI/Platform/Widgets/QtFilePanels.h"
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessary::ui;
using tessary::ui::testing::whenDialogShows;

namespace {

TEST(QtFolderPanel, StartsInTheFolderWithThePromptAndReturnsTheFolderChosen) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Exports")));
    QtFilePanels panels;
    bool sawDialog = false;
    // Queued first, since chooseFolder blocks until the dialog closes. sawDialog later proves that
    // these checks ran at all.
    whenDialogShows([&](QFileDialog& dialog) {
        sawDialog = true;
        // Unlike the panels that add files and folders, this one is held to Qt's own dialog.
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
        EXPECT_FALSE(dialog.testOption(QFileDialog::ReadOnly)); // new folders may be made
        // The prompt is the label of the accept button here, not the window title.
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), QStringLiteral("Select Output Folder"));
        // The starting folder is checked before anything is typed, so it can only come from the
        // argument to chooseFolder.
        EXPECT_EQ(QDir::cleanPath(dialog.directory().absolutePath()), QDir::cleanPath(folder.path()));
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        QTest::keyClicks(name, QStringLiteral("Exports"));
        // Return takes the path a person's key press would, so the dialog itself decides whether
        // "Exports" may be accepted.
        QTest::keyClick(name, Qt::Key_Return);
    });
    const std::optional<QString> chosen = panels.chooseFolder(QStringLiteral("Select Output Folder"), folder.path());

    EXPECT_TRUE(sawDialog);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(QDir::cleanPath(*chosen), QDir::cleanPath(folder.filePath(QStringLiteral("Exports"))));
}

TEST(QtFolderPanel, CancellingChoosesNothing) {
    QTemporaryDir folder;
    QtFilePanels panels;
    whenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(panels.chooseFolder(QStringLiteral("Select Output Folder"), folder.path()), std::nullopt);
}

TEST(QtFolderPanel, AFileIsNotChosen) {
    QTemporaryDir folder;
    {
        // The inner block closes the file before the dialog looks at the folder.
        QFile file(folder.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QtFilePanels panels;
    bool stayedOpen = false;
    whenDialogShows([&](QFileDialog& dialog) {
        dialog.setDirectory(folder.path());
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        QTest::keyClicks(name, QStringLiteral("notes.txt"));
        QTest::keyClick(name, Qt::Key_Return);
        // Visibility must be read between Return and reject(). Afterwards the dialog is closed
        // either way, and a refused file would look the same as a cancelled panel.
        stayedOpen = dialog.isVisible();
        dialog.reject();
    });
    // This call runs the dialog and so sets stayedOpen; the check of stayedOpen has to come after
    // it.
    EXPECT_EQ(panels.chooseFolder(QStringLiteral("Select Output Folder"), folder.path()), std::nullopt);
    EXPECT_TRUE(stayedOpen);
}

} // namespace
