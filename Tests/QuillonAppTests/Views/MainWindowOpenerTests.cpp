// Finding the main window again, and the action the window gives the view
// model to bring it up.
#include "QuillonAppTests/Views/MainWindowHarness.h"
#include "TestSupport/CaseName.h"

#include <QDialog>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tessary::ui;
using namespace tessary::ui::testing;

namespace {

// Follows one window through its life: made but not shown, shown, minimised and closed. Only the
// middle two count, so a minimised window can be brought back while a closed one has to be
// replaced.
TEST(MainWindowExisting, FindsTheShownOrMinimisedWindowButNotAClosedOne) {
    MainWindowHarness harness;
    EXPECT_EQ(MainWindow::existing(), nullptr);
    const auto window = harness.makeWindow();
    EXPECT_EQ(MainWindow::existing(), nullptr); // never shown
    MainWindowHarness::settle(*window);
    EXPECT_EQ(MainWindow::existing(), window.get());

    window->showMinimized();
    MainWindowHarness::spin(std::chrono::milliseconds(10));
    EXPECT_EQ(MainWindow::existing(), window.get());

    window->close();
    EXPECT_EQ(MainWindow::existing(), nullptr);
}

// The dialog has the right title but the wrong kind, and the other window has a title that merely
// starts with the right word. Neither may be found; a plain widget with the exact title is.
TEST(MainWindowExisting, AWindowTitledTessaryCountsAndADialogDoesNot) {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Tessary"));
    dialog.show();
    QWidget other;
    other.setObjectName(QStringLiteral("settings"));
    other.setWindowTitle(QStringLiteral("Tessary Settings"));
    other.show();
    EXPECT_EQ(MainWindow::existing(), nullptr);

    QWidget titled;
    titled.setWindowTitle(QStringLiteral("Tessary"));
    titled.show();
    EXPECT_EQ(MainWindow::existing(), &titled);
}

TEST(MainWindowOpener, IsSetEachTimeTheWindowComesOnScreen) {
    MainWindowHarness harness;
    const auto window = harness.makeWindow();
    // The spy is attached before the first show, so the first signal cannot be missed.
    QSignalSpy shown(window.get(), &MainWindow::contentShown);
    EXPECT_FALSE(harness.viewModel->openMainWindow);

    MainWindowHarness::settle(*window);
    EXPECT_TRUE(harness.viewModel->openMainWindow);
    // The content counts as shown once the first frame is painted.
    if (shown.count() == 0) shown.wait(3000);
    EXPECT_EQ(shown.count(), 1);

    // The action is cleared by hand, so finding it set again proves that the second show put it
    // there.
    harness.viewModel->openMainWindow = nullptr;
    window->close();
    window->show();
    EXPECT_TRUE(harness.viewModel->openMainWindow);
    // There is no wait here: the second signal must have come by the time show() returns.
    EXPECT_EQ(shown.count(), 2);
}

TEST(MainWindowOpener, RestoresAMinimisedWindow) {
    MainWindowHarness harness;
    const auto window = harness.makeWindow();
    // Counts calls to the factory, which must stay at 0 because the minimised window is reused.
    int made = 0;
    window->setWindowFactory([&made] { ++made; });
    MainWindowHarness::settle(*window);
    window->showMinimized();
    MainWindowHarness::spin(std::chrono::milliseconds(10));
    ASSERT_TRUE(window->isMinimized());

    harness.viewModel->openMainWindow();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(made, 0);
}

// The two orders in which a factory can be given: before the window first shows, and so before the
// view model gets its action, or afterwards.
struct FactoryCase {
    const char* name;
    bool setAfterShowing;
};

class MainWindowOpenerFactory : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(MainWindowOpenerFactory, MakesANewWindowWhenNoneIsOpen) {
    MainWindowHarness harness;
    // Declared outside the block so that the new window outlives the first, and after the harness
    // so that it is destroyed before the view model it uses.
    std::unique_ptr<MainWindow> second;
    {
        const auto first = harness.makeWindow();
        // Captures `second` and `harness` by reference; both outlive the first window, as the
        // factory is called after that window has gone.
        const auto factory = [&] {
            second = harness.makeWindow();
            second->show();
        };
        if (!GetParam().setAfterShowing) first->setWindowFactory(factory);
        MainWindowHarness::settle(*first);
        if (GetParam().setAfterShowing) first->setWindowFactory(factory);
        first->close();
    }
    // By now the first window is both closed and destroyed, so the action left in the view model
    // must work without it and still reach the factory, even one set after the action was.
    harness.viewModel->openMainWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(MainWindow::existing(), second.get());
}

INSTANTIATE_TEST_SUITE_P(, MainWindowOpenerFactory,
                         ::testing::Values(FactoryCase{"FactorySetBeforeShowing", false},
                                           FactoryCase{"FactorySetWhileShown", true}),
                         tessary::testing::CaseName());

} // namespace
