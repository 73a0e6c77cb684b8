// The save panel and the files-and-folders panel as Qt's own dialogs.
#include "BatchUITests/Widgets/Platform/FileDialogDriver.h"
#include "BatchUI/Platform/Widgets/QtFilePanels.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace tessary::ui;
using tessary::ui::testing::whenDialogShows;

namespace {

TEST(QtSavePanel, ProposesTheNameInTheFolderAndReturnsTheConfirmedPath) {
    QTemporaryDir folder;
    QtFilePanels panels;
    bool sawDialog = false;
    whenDialogShows([&](QFileDialog& dialog) {
        sawDialog = true;
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        // The suffix "json" becomes the one filter offered, with the suffix in capitals as its
        // label: "JSON (*.json)".
        EXPECT_EQ(dialog.nameFilters(), QStringList{"JSON (*.json)"});
        EXPECT_EQ(QDir::cleanPath(dialog.directory().absolutePath()), QDir::cleanPath(folder.path()));
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        // The proposed name has to be in the field before any key is sent, spaces included.
        EXPECT_EQ(name->text(), QStringLiteral("Batch Report 2026-03-14 0926 Estavue Pro.json"));
        // Return confirms the proposal unchanged. The temporary folder is new and empty, so no
        // question about overwriting gets in the way.
        QTest::keyClick(name, Qt::Key_Return);
    });
    const std::optional<QString> chosen =
        panels.chooseSaveFile(QStringLiteral("json"), QStringLiteral("Batch Report 2026-03-14 0926 Estavue Pro.json"),
                              folder.path());
    EXPECT_TRUE(sawDialog);
    ASSERT_TRUE(chosen);
    // The panel only returns a path. The test expects the folder and the proposed name joined, and
    // does not look for a file there.
    EXPECT_EQ(QDir::cleanPath(*chosen), QDir::cleanPath(folder.filePath("Batch Report 2026-03-14 0926 Estavue Pro.json")));
}

TEST(QtSavePanel, CancellingSavesNothing) {
    QtFilePanels panels;
    whenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(panels.chooseSaveFile(QStringLiteral("csv"), QStringLiteral("r.csv"), QString()), std::nullopt);
}

TEST(QtAddFilesPanel, ShowsTheMessageAndReturnsEveryFileChosen) {
    QTemporaryDir folder;
    // The unnamed QFile is destroyed at the end of the statement, which closes it and leaves an
    // empty file for the dialog to find.
    QFile(folder.filePath("a.jpg")).open(QIODevice::WriteOnly);
    QFile(folder.filePath("b.jpg")).open(QIODevice::WriteOnly);
    QtFilePanels panels;
    whenDialogShows([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Choose files or folders for Estavue Pro"));
        // Qt's dialog has no mode that picks files and folders together, so the panel built on it
        // takes existing files, one or several.
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        dialog.setDirectory(folder.path());
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        // Several names go into the field quoted and separated by spaces; without the quotes they
        // would be read as one name.
        name->setText(QStringLiteral("\"a.jpg\" \"b.jpg\""));
        // Called through QDialog because accept() is protected in QFileDialog; the override still
        // runs.
        static_cast<QDialog&>(dialog).accept();
    });
    const std::optional<QStringList> chosen = panels.chooseFilesAndFolders(QStringLiteral("Choose files or folders for Estavue Pro"));
    ASSERT_TRUE(chosen);
    QStringList cleaned;
    // Only the file names are compared, so the way the temporary folder's path is spelled plays no
    // part.
    for (const QString& path : *chosen) cleaned << QFileInfo(path).fileName();
    cleaned.sort();
    EXPECT_EQ(cleaned, (QStringList{"a.jpg", "b.jpg"}));
}

} // namespace
