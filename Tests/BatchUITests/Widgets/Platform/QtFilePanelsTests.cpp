/*
 * Checks how kinds of file turn into name patterns, and what the panels for one and for several
 * files return when a dialog is accepted, cancelled or given a name it must refuse. The dialog
 * tests queue their answer with whenDialogShows first and then call the panel, which blocks until
 * the dialog has closed. Locals captured by reference carry what the answer saw back to the test.
 * Files are made in a temporary folder of each test's own, and typed names count relative to it
 * once the dialog shows that folder.
 */
#include "BatchUITests/Widgets/Platform/FileDialogDriver.h"
#include "BatchUI/Platform/Widgets/QtFilePanels.h"
#include "TestSupport/CaseName.h"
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

// Types `text` into the dialog's file name field with `folder` shown; the
// field, or null when the dialog has none.
QLineEdit* typeName(QFileDialog& dialog, const QString& folder, const QString& text) {
    // The folder must be shown before the name is typed, as a bare name is looked up in the
    // dialog's current folder.
    dialog.setDirectory(folder);
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    // Keys are sent one by one, as a person types. A missing field is handed back as null for the
    // caller to assert on, because ASSERT cannot be used in a function that returns a value.
    if (name) QTest::keyClicks(name, text);
    return name;
}

// Makes an empty file. A failure here is recorded but ends only this helper, not the test that
// called it.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

struct KindsCase {
    const char* name;
    QStringList kinds;
    QString patterns;
};

class FilePanelPatterns : public ::testing::TestWithParam<KindsCase> {};

} // namespace

TEST_P(FilePanelPatterns, OffersOnlyTheSuffixesOfTheKinds) {
    EXPECT_EQ(QtFilePanels::namePatterns(GetParam().kinds), GetParam().patterns);
}

// Patterns follow the order of the kinds, and each stands once. In MusicKinds, *.m4a and *.aac are
// not repeated although mpeg4Audio alone yields both, while its *.mp4 comes at the end. An unknown
// kind such as "folder" is passed over, and no kinds give an empty string.
INSTANTIATE_TEST_SUITE_P(
    , FilePanelPatterns,
    ::testing::Values(
        KindsCase{"Images", {"png", "jpeg"}, "*.png *.jpg *.jpeg"},
        KindsCase{"MusicKinds", {"audio", "mpeg4Audio", "mp3", "wav", "aiff"},
                  "*.aac *.aif *.aifc *.aiff *.caf *.flac *.m4a *.mp3 *.oga *.ogg *.opus *.wav *.mp4"},
        KindsCase{"Mpeg4Audio", {"mpeg4Audio"}, "*.m4a *.mp4 *.aac"},
        KindsCase{"Aiff", {"aiff"}, "*.aif *.aiff"},
        KindsCase{"Json", {"json"}, "*.json"},
        KindsCase{"UnknownKindAddsNothing", {"png", "folder"}, "*.png"},
        KindsCase{"None", {}, ""}),
    tessary::testing::CaseName());

TEST(QtFilePanels, ReturnsTheOneFileChosenInQtsOwnDialog) {
    QTemporaryDir folder;
    touch(folder.filePath("logo.png"));
    touch(folder.filePath("notes.txt"));
    QtFilePanels panels;
    bool sawDialog = false;

    whenDialogShows([&](QFileDialog& dialog) {
        sawDialog = true;
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        // All the patterns share one filter, so PNG and JPEG files are listed together without a
        // switch between filters.
        EXPECT_EQ(dialog.nameFilters(), QStringList{"*.png *.jpg *.jpeg"});
        auto* name = typeName(dialog, folder.path(), "logo.png");
        ASSERT_NE(name, nullptr);
        QTest::keyClick(name, Qt::Key_Return);
    });
    const std::optional<QString> chosen = panels.chooseFile({"png", "jpeg"});

    EXPECT_TRUE(sawDialog);
    // An ASSERT, as the next line reads the value and must not run without one.
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(QDir::cleanPath(*chosen), QDir::cleanPath(folder.filePath("logo.png")));
}

TEST(QtFilePanels, ReturnsEveryFileChosenForSeveralFiles) {
    QTemporaryDir folder;
    touch(folder.filePath("Weekend.json"));
    touch(folder.filePath("Mobile.json"));
    touch(folder.filePath("notes.txt"));
    QtFilePanels panels;
    bool sawDialog = false;

    whenDialogShows([&](QFileDialog& dialog) {
        sawDialog = true;
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        // Only *.json is offered, though the folder also holds notes.txt.
        EXPECT_EQ(dialog.nameFilters(), QStringList{"*.json"});
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Choose preset files"));
        dialog.setDirectory(folder.path());
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        // Several names are typed quoted; set at once, so the completer does not step in.
        name->setText("\"Weekend.json\" \"Mobile.json\"");
        QTest::keyClick(name, Qt::Key_Return);
    });
    const std::optional<QStringList> chosen = panels.chooseFiles({"json"}, QStringLiteral("Choose preset files"));

    EXPECT_TRUE(sawDialog);
    ASSERT_TRUE(chosen.has_value());
    QStringList names;
    for (const QString& path : *chosen) names << QFileInfo(path).fileName();
    // Sorted, so the test does not depend on the order in which the dialog returns the files.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Mobile.json", "Weekend.json"}));
}

// Cancelling is told apart from an empty choice: the result is nullopt, not an empty list.
TEST(QtFilePanels, CancellingSeveralFilesChoosesNothing) {
    QtFilePanels panels;
    whenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(panels.chooseFiles({"json"}, QString()), std::nullopt);
}

TEST(QtFilePanels, CancellingChoosesNothing) {
    QtFilePanels panels;
    whenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(panels.chooseFile({"png"}), std::nullopt);
}

TEST(QtFilePanels, AFolderIsOpenedNotChosen) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir("Music"));
    QtFilePanels panels;
    bool stayedOpen = false;

    whenDialogShows([&](QFileDialog& dialog) {
        auto* name = typeName(dialog, folder.path(), "Music");
        ASSERT_NE(name, nullptr);
        // On the name of a folder, Return makes the dialog go into that folder and stay open,
        // where a file's name would end it.
        QTest::keyClick(name, Qt::Key_Return);
        // Read before reject(), which would hide the dialog and make a folder that was wrongly
        // accepted look the same.
        stayedOpen = dialog.isVisible();
        dialog.reject();
    });
    const std::optional<QString> chosen = panels.chooseFile({"audio"});

    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(chosen, std::nullopt);
}

TEST(QtFilePanels, AFileThatDoesNotExistIsNotChosen) {
    QTemporaryDir folder;
    QtFilePanels panels;
    bool stayedOpen = false;

    whenDialogShows([&](QFileDialog& dialog) {
        auto* name = typeName(dialog, folder.path(), "missing.png");
        ASSERT_NE(name, nullptr);
        // The dialog warns in a box of its own; answer it so the test goes on.
        QTimer::singleShot(0, [&dialog] {
            // This must be queued before Return is sent: the warning runs its own event loop, so
            // keyClick does not come back until the box is closed. The comparison with the dialog
            // keeps the timer from closing the file dialog itself if no box came up.
            if (QWidget* box = QApplication::activeModalWidget(); box && box != &dialog) box->close();
        });
        QTest::keyClick(name, Qt::Key_Return);
        // Reached once the warning is gone. The dialog is left open here on purpose, and the
        // driver rejects it, which is what makes the panel return nullopt.
        stayedOpen = dialog.isVisible();
    });

    EXPECT_EQ(panels.chooseFile({"png"}), std::nullopt);
    EXPECT_TRUE(stayedOpen);
}
