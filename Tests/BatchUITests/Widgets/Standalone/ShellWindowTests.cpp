/*
 * Checks the StandaloneWindow itself: its sizes, the settings column, the sheets it opens for the
 * model's requests, and what happens once it comes on screen. The model is the meeting point:
 * setting a request there opens a sheet, and dismissing the sheet clears the request again. Launch
 * behaviour hangs on show(), so those tests set up the arguments first, show the window and then
 * wait on the event loop.
 */
#include "BatchUITests/Widgets/Standalone/ShellFixture.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>

#include "BatchUI/AppServices/LoginItem.h"
#include "BatchUI/AppServices/Widgets/CameraCardSection.h"
#include "BatchUI/QuickSetup/Widgets/QuickSetupSheet.h"
#include "BatchUI/Standalone/Widgets/StandaloneWorkspaceView.h"
#include "BatchUITests/Fakes/SystemLogFake.h"

namespace tessary::ui {
namespace {

using namespace testing;

// --- Layout -----------------------------------------------------------------------------

TEST(ShellWindowLayout, OpensAtItsDefaultSizeAndKeepsBothColumnsAtTheMinimum) {
    ShellFixture shell;
    auto window = shell.makeWindow();
    EXPECT_EQ(window->windowTitle(), shell.branding.title);
    QWidget* root = window->centralWidget();
    // The limits sit on the central widget, so the sizes here are those of the content without the
    // window's frame.
    EXPECT_EQ(root->minimumSize(), QSize(860, 600));
    window->show();
    EXPECT_EQ(root->size(), QSize(1040, 720));

    window->resize(860, 600);
    QApplication::processEvents();
    EXPECT_EQ(root->width(), 860);
    EXPECT_EQ(child(*window, "settingsColumn")->width(), 340);
    // The settings column keeps its 340 and the workspace gets at least 460. That makes 800 of the
    // 860 available, which leaves up to 60 for whatever lies around and between them.
    EXPECT_GE(child(*window, "workspace")->width(), 460);
    // Narrower is refused: the content keeps its minimum.
    window->resize(500, 300);
    QApplication::processEvents();
    EXPECT_GE(root->width(), 860);
    EXPECT_GE(root->height(), 600);
}

struct ColumnCase {
    Vertical vertical;
    // Whether this vertical shows the camera card box.
    bool cameraCard;
};

class ShellSettingsColumn : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ShellSettingsColumn, HoldsTheOptionsTheCameraCardForPhotosOnlyAndFileNaming) {
    ShellFixture shell(GetParam().vertical);
    // The log and the login item are declared before the window, so they are still there when the
    // window and its camera card section are destroyed.
    SystemLogFake log;
    // The autostart folder lies under the fixture's root, so the test does not write to the user's
    // own.
    LoginItem login(QString::fromStdString((shell.h.root / "autostart").string()), QStringLiteral("/usr/bin/shell-app"),
                    shell.branding.title, log);
    StandaloneWindowParts parts = shell.parts();
    int cameraCardsMade = 0;
    // The factory is handed over for all verticals, and the counter shows whether the window
    // called it. That is stricter than looking for the box, since it also notices a section that
    // was made but not shown.
    parts.cameraCardSection = [&](QObject* parent) -> FormPane* {
        ++cameraCardsMade;
        return new CameraCardSection(shell.h.defaults, login, parent);
    };
    // Built by hand instead of with makeWindow, so that the replaced camera card factory can be
    // passed in.
    StandaloneWindow window(*shell.model, shell.branding, &ShellFixture::optionsPane, shell.windowServices(), parts);
    window.show();

    auto* column = child<QScrollArea>(window, "settingsColumn");
    ASSERT_NE(column, nullptr);
    QWidget* options = child(*column, "optionsPane");
    auto* naming = child<QGroupBox>(*column, "fileNaming");
    ASSERT_NE(options, nullptr);
    ASSERT_NE(naming, nullptr);
    // Null is the expected result for verticals without the card, so this one is not asserted.
    auto* cards = child<QGroupBox>(*column, "cameraCard");
    EXPECT_EQ(cameraCardsMade, GetParam().cameraCard ? 1 : 0);
    EXPECT_EQ(cards != nullptr && cards->isVisible(), GetParam().cameraCard);
    // In this order, top to bottom.
    EXPECT_LT(options->mapTo(column->widget(), QPoint()).y(), naming->mapTo(column->widget(), QPoint()).y());
    if (cards) {
        // Positions are mapped into the scrolled content, so boxes with different parents compare
        // in one coordinate system, wherever the column is scrolled to.
        EXPECT_LT(options->mapTo(column->widget(), QPoint()).y(), cards->mapTo(column->widget(), QPoint()).y());
        EXPECT_LT(cards->mapTo(column->widget(), QPoint()).y(), naming->mapTo(column->widget(), QPoint()).y());
    }
}

// Estavue alone has the card; in the other two the file naming box still has to come below the
// options.
INSTANTIATE_TEST_SUITE_P(Verticals, ShellSettingsColumn,
                         ::testing::Values(ColumnCase{Vertical::estavue, true}, ColumnCase{Vertical::gridforge, false},
                                           ColumnCase{Vertical::castwell, false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.vertical.rawValue()); });

TEST(ShellSettingsColumn, TheNamingFieldAndTheModelEditOnePattern) {
    ShellFixture shell;
    auto window = shell.makeWindow();
    window->show();
    auto* field = child<QLineEdit>(*window, "namingPattern");
    ASSERT_NE(field, nullptr);
    field->clear();
    // An unfinished token on purpose: the model takes the text as typed and does not wait for the
    // closing brace.
    QTest::keyClicks(field, QStringLiteral("{n"));
    EXPECT_EQ(shell.model->namingPattern(), "{n");
    QTest::keyClick(field, Qt::Key_A);
    // Every keystroke goes to the model at once.
    EXPECT_EQ(shell.model->namingPattern(), "{na");
    // The other direction: a pattern set in the model replaces what was typed.
    shell.model->setNamingPattern("{index}");
    EXPECT_EQ(field->text(), QStringLiteral("{index}"));
    // The branding's tokens are listed under the field.
    auto* tokens = child<QLabel>(*window, "namingTokens");
    ASSERT_NE(tokens, nullptr);
    EXPECT_TRUE(tokens->text().contains(shell.branding.tokens)) << tokens->text().toStdString();
}

// --- Sheets -----------------------------------------------------------------------------

TEST(ShellWindowSheets, APreviewRequestOpensTheSheetAndDismissingItClearsTheRequest) {
    ShellFixture shell;
    auto window = shell.makeWindow();
    window->show();
    shell.model->setPreviewRequest(PreviewRequest(shell.model->preset().clone(), shell.file("a.txt"), "{name}"));
    // The sheet is there as soon as the request is set, without waiting for events.
    ASSERT_NE(window->previewSheet(), nullptr);
    EXPECT_TRUE(window->previewSheet()->isVisible());
    // Window modal blocks the window it belongs to, not the whole application.
    EXPECT_EQ(window->previewSheet()->windowModality(), Qt::WindowModal);
    window->previewSheet()->reject();
    EXPECT_FALSE(shell.model->previewRequest().has_value());

    // Cleared from elsewhere, the sheet closes.
    shell.model->setPreviewRequest(PreviewRequest(shell.model->preset().clone(), shell.file("b.txt"), "{name}"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->previewSheet() != nullptr; }));
    // A QPointer turns null when the dialog is deleted, so the wait below can accept a deleted
    // sheet as well as a hidden one without touching a dangling pointer.
    QPointer<QDialog> sheet = window->previewSheet();
    shell.model->setPreviewRequest(std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }));
    // One sheet for each of the two requests; clearing a request makes none.
    EXPECT_EQ(shell.sheets.previews, 2);
}

TEST(ShellWindowSheets, ANewRequestReplacesTheOpenSheetAndKeepsItsOwnField) {
    ShellFixture shell;
    auto window = shell.makeWindow();
    window->show();
    shell.model->setMaterial3D(Material3DRequest(QStringLiteral("wood"), {}));
    QPointer<QDialog> first = window->material3DSheet();
    ASSERT_NE(first, nullptr);
    // Dismissing a sheet clears its request, as accept() does at the end of this test. A replaced
    // sheet that did the same on its way out would wipe out "stone".
    shell.model->setMaterial3D(Material3DRequest(QStringLiteral("stone"), {}));
    // The first sheet went without clearing the second request.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first || !first->isVisible(); }));
    ASSERT_TRUE(shell.model->material3D().has_value());
    EXPECT_EQ(shell.model->material3D()->name, QStringLiteral("stone"));
    ASSERT_NE(window->material3DSheet(), nullptr);
    window->material3DSheet()->accept();
    EXPECT_FALSE(shell.model->material3D().has_value());
    EXPECT_EQ(shell.sheets.materials, 2);
}

TEST(ShellWindowSheets, StarterMaterialsGetsTheBrandingTitleAndDismissalClearsTheFlag) {
    ShellFixture shell(Vertical::gridforge);
    auto window = shell.makeWindow();
    window->show();
    shell.model->setShowStarterMaterials(true);
    ASSERT_NE(window->starterMaterialsSheet(), nullptr);
    // Exactly one entry: the sheet was made once, with the branding's title as its app name.
    EXPECT_EQ(shell.sheets.starterAppNames, std::vector<QString>{shell.branding.title});
    window->starterMaterialsSheet()->reject();
    EXPECT_FALSE(shell.model->showStarterMaterials());
}

TEST(ShellWindowSheets, QuickSetupOffersOnlyTheOwnVerticalAndSkipChangesNothing) {
    ShellFixture shell(Vertical::castwell);
    auto window = shell.makeWindow();
    window->show();
    // Connected before the sheet opens, so a preset change made while it opens would be counted
    // too.
    QSignalSpy presetChanges(shell.model.get(), &StandaloneViewModel::presetChanged);
    shell.model->setShowQuickSetup(true);
    // The window hands out its sheet under a base type; the cast proves which sheet it is and
    // gives access to picked().
    auto* sheet = qobject_cast<QuickSetupSheet*>(window->quickSetupSheet());
    ASSERT_NE(sheet, nullptr);
    // One vertical offered: its question, not the choice of verticals.
    EXPECT_EQ(sheet->picked(), std::optional<Vertical>(Vertical::castwell));
    QPushButton* skip = nullptr;
    // The button is found by its visible text, so this lookup has to change whenever that text
    // does.
    for (QPushButton* button : sheet->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Skip")) skip = button;
    ASSERT_NE(skip, nullptr);
    // The click may delete the sheet, so only this guarded pointer is used afterwards.
    QPointer<QDialog> open = sheet;
    QTest::mouseClick(skip, Qt::LeftButton);
    EXPECT_FALSE(shell.model->showQuickSetup());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !open || !open->isVisible(); }));
    EXPECT_EQ(presetChanges.count(), 0);
}

// --- Coming on screen ----------------------------------------------------------------------

TEST(ShellWindowLaunch, AFirstLaunchOpensQuickSetupAfterTheWindowShows) {
    ShellFixture shell;
    auto window = shell.makeWindow();
    window->show();
    EXPECT_FALSE(shell.model->showQuickSetup());
    // Half of the 0.6 s delay, so Quick Setup must still be closed; the wait that follows allows
    // two more seconds for it to open.
    QTest::qWait(300);
    EXPECT_FALSE(shell.model->showQuickSetup()) << "0.6 s after the window came on screen, not before";
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell.model->showQuickSetup(); }, 2000));
    EXPECT_NE(window->quickSetupSheet(), nullptr);
}

TEST(ShellWindowLaunch, DemonstrationArgumentsApplyWhenTheWindowShowsAndKeepQuickSetupClosed) {
    // A separate fixture creates the file, because its path is needed for the arguments before the
    // second fixture can be built. It is declared first and so outlives the window that reads the
    // file.
    ShellFixture probe;
    const fs::path file = probe.file("demo.txt");
    ShellFixture shell(Vertical::estavue, {QStringLiteral("--demo-files"), QString::fromStdString(file.string())});
    auto window = shell.makeWindow();
    // Making the window does not apply the arguments yet; showing it does.
    EXPECT_TRUE(shell.model->queueItems().empty());
    window->show();
    ASSERT_TRUE(intakeDone(*shell.model));
    ASSERT_EQ(shell.model->queueItems().size(), 1u);
    EXPECT_EQ(shell.model->queueItems()[0].sourcePath, file);
    EXPECT_TRUE(shell.model->isDemoMode());
    // Longer than the 0.6 s after which a first launch opens Quick Setup, so a sheet that was only
    // late would be caught.
    QTest::qWait(900);
    EXPECT_FALSE(shell.model->showQuickSetup());
}

TEST(ShellWindowLaunch, ASnapshotLaunchWritesThePictureAndEnds) {
    ShellFixture shell;
    const fs::path picture = shell.h.root / "shot.png";
    // Added before the window is made and shown, so that the launch finds them.
    shell.h.arguments.all << QStringLiteral("--snapshot") << QString::fromStdString(picture.string())
                          << QStringLiteral("--snapshot-delay") << QStringLiteral("0.5");
    auto window = shell.makeWindow();
    window->show();
    // The fixture records the exit status instead of ending the process, so a value here means
    // that the app asked to end. Ten seconds is only an upper limit; the picture itself is asked
    // for after 0.5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.exitStatus.has_value(); }, 10000));
    EXPECT_EQ(*shell.exitStatus, 0);
    EXPECT_TRUE(fs::exists(picture));
    EXPECT_FALSE(shell.model->showQuickSetup());
}

} // namespace
} // namespace tessary::ui
