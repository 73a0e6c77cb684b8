// The panels that add files and folders to a queue: the desktop's own dialog
// where there is one (offscreen there is none, and Qt's dialog stands in),
// the vertical's files offered first, and folders through a panel of their own.
#include "BatchUITests/Widgets/Platform/FileDialogDriver.h"
#include "BatchUI/Platform/Widgets/QtFilePanels.h"
#include "TestSupport/CaseName.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessary::ui;
using tessary::ui::testing::whenDialogShows;

namespace {

struct FilterCase {
    const char* name;
    FilePanels::FileTypeFilter filter;
    QStringList nameFilters;
};

class AddFilesNameFilters : public ::testing::TestWithParam<FilterCase> {};

// The label is followed by a pattern for each extension, lower case then upper case, and the
// filter for every file comes last. The lists are compared whole, so order and spacing count too.
TEST_P(AddFilesNameFilters, OfferTheVerticalsFilesInBothCasesThenEveryFile) {
    EXPECT_EQ(QtFilePanels::addFilesNameFilters(GetParam().filter), GetParam().nameFilters);
}

// In the last case the filter is given "", "exr" and "EXR". The empty one is dropped, "exr" yields
// *.exr and *.EXR, and "EXR" adds nothing new. With no extensions at all the label goes as well,
// since a filter without patterns would match nothing, and "All files (*)" stands alone.
INSTANTIATE_TEST_SUITE_P(
    , AddFilesNameFilters,
    ::testing::Values(
        FilterCase{"Photos",
                   {QStringLiteral("Estavue Pro files"), {"jpg", "png"}},
                   {QStringLiteral("Estavue Pro files (*.jpg *.JPG *.png *.PNG)"), QStringLiteral("All files (*)")}},
        FilterCase{"NoExtensionsOnlyEveryFile", {QStringLiteral("Castwell files"), {}}, {QStringLiteral("All files (*)")}},
        FilterCase{"EmptyAndRepeatedLeftOut",
                   {QStringLiteral("Gridforge Express files"), {"", "exr", "EXR"}},
                   {QStringLiteral("Gridforge Express files (*.exr *.EXR)"), QStringLiteral("All files (*)")}}),
    tessary::testing::CaseName());

// ASSERT_TRUE needs a function that returns void, and it leaves only this helper: the calling test
// carries on after a failure. The file is left empty and is closed when the QFile goes out of
// scope.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(QtAddFilesPanel, IsNotHeldToQtsOwnDialogAndOffersTheVerticalsFilesFirst) {
    QTemporaryDir folder;
    touch(folder.filePath("a.jpg"));
    touch(folder.filePath("b.png"));
    QtFilePanels panels;
    bool sawDialog = false;
    // The answer must be queued before the panel is asked, because chooseFilesToAdd returns only
    // once its modal dialog has closed. The timer fires inside the dialog's event loop, while the
    // captured locals are still alive.
    whenDialogShows([&](QFileDialog& dialog) {
        sawDialog = true;
        // With this option unset the desktop's dialog may be used. Offscreen Qt builds its own
        // widgets all the same, which is why the name field can be found below.
        EXPECT_FALSE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Choose files for Estavue Pro"));
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog.selectedNameFilter(), QStringLiteral("Estavue Pro files (*.jpg *.JPG *.png *.PNG)"));
        dialog.setDirectory(folder.path());
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        // A failed ASSERT leaves only this lambda. The driver then rejects the dialog, so the test
        // goes on to fail at the chosen value and does not hang.
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("\"a.jpg\" \"b.png\""));
        // accept() is protected in QFileDialog but public in QDialog. The call through the base is
        // virtual, so the file dialog's own handling of the typed names still runs.
        static_cast<QDialog&>(dialog).accept();
    });
    const std::optional<QStringList> chosen = panels.chooseFilesToAdd(
        QStringLiteral("Choose files for Estavue Pro"), {QStringLiteral("Estavue Pro files"), {"jpg", "png"}});
    EXPECT_TRUE(sawDialog);
    ASSERT_TRUE(chosen);
    QStringList names;
    for (const QString& path : *chosen) names << QFileInfo(path).fileName();
    // The order of the chosen files is not part of what is promised, so both sides are compared
    // sorted.
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.jpg", "b.png"}));
}

TEST(QtAddFolderPanel, ChoosesAFolderNotAFile) {
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("Shoot"));
    QtFilePanels panels;
    bool sawDialog = false;
    whenDialogShows([&](QFileDialog& dialog) {
        sawDialog = true;
        EXPECT_FALSE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Choose a folder for Estavue Pro"));
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        dialog.setDirectory(folder.path());
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("Shoot"));
        // Accepting with a relative name relies on setDirectory above: "Shoot" is looked up in the
        // temporary folder.
        static_cast<QDialog&>(dialog).accept();
    });
    const std::optional<QStringList> chosen = panels.chooseFoldersToAdd(QStringLiteral("Choose a folder for Estavue Pro"));
    EXPECT_TRUE(sawDialog);
    ASSERT_TRUE(chosen);
    ASSERT_EQ(chosen->size(), 1);
    // cleanPath evens out separators and a trailing slash, so only the folder itself is compared.
    EXPECT_EQ(QDir::cleanPath(chosen->first()), QDir::cleanPath(folder.filePath("Shoot")));
}

// A cancelled panel gives no value at all, which a caller can tell apart from an empty list.
TEST(QtAddFolderPanel, CancellingChoosesNothing) {
    QtFilePanels panels;
    whenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(panels.chooseFoldersToAdd(QStringLiteral("Choose a folder")), std::nullopt);
}

} // namespace
