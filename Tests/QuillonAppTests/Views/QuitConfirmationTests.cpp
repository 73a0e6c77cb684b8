/*
 * Tests that a quit saves the state and goes ahead at once when no batch runs, and asks through an
 * alert first when one does. The fixture builds a view model on a harness, and the quit callback,
 * instead of ending anything, counts the call and copies what was stored at that moment. Tests
 * hold a run open through a shared tally, then request the quit directly or close a guarded
 * window, and check the alert, the count and the stored copy. A window must be passed to
 * guardClosing before its closing can ask.
 */
#include "QuillonApp/Views/QuitConfirmation.h"
#include "QuillonAppTests/ViewModels/RunsHarness.h"
#include "TestSupport/CaseName.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace tessary;
using namespace tessary::ui;
using namespace tessary::ui::testing;

namespace {

// A view model whose debounced save never comes within a test, so what is
// stored at the quit is what the quit itself wrote.
class QuitHarness : public ::testing::Test {
protected:
    // The initializers run in the order the members are declared, so the model exists before the
    // confirmation takes it. The callback reads the store while the quit is under way, which lets
    // a test tell a save made before the quit from one made after it.
    QuitHarness()
        : model(platform.launch(std::chrono::hours(1))), tally(std::make_shared<Tally>()), confirmation(*model, [this] {
              ++quits;
              storedAtQuit = platform.stored();
          }) {
        model->setRunPresetSource([tally = tally] { return std::make_unique<TallyPreset>(tally); });
        BatchConfiguration configuration = model->configuration();
        configuration.outputDirectory = platform.root / "out";
        model->setConfiguration(configuration);
        window.resize(600, 400);
        window.show();
    }
    // Releases the tally before waiting for the run to end, while the members are still alive. The
    // wait gives up after 20 seconds.
    ~QuitHarness() override {
        tally->release();
        ViewModelHarness::waitFor([&] { return !model->isProcessing(); }, std::chrono::seconds(20));
    }

    // Returns once one item is held, so a test acts on a run that is surely in progress. A failed
    // ASSERT here leaves this helper but not the test that called it.
    void startRun() {
        model->setQueueItems(items({"hold_a.jpg", "b.jpg"}));
        model->startProcessing();
        ASSERT_TRUE(ViewModelHarness::waitFor([&] { return tally->held() == 1; }));
    }

    // Depends on request returning while the alert is still open, so the alert can be fetched
    // right after it. The reference is good until the alert is answered and goes away.
    QMessageBox& openAlert() {
        confirmation.request(&window);
        QMessageBox* alert = confirmation.alert();
        EXPECT_NE(alert, nullptr);
        ViewModelHarness::spin(std::chrono::milliseconds(20));
        return *alert;
    }

    // The confirmation stands last because its callback writes to the two members above it, and it
    // is the first to be destroyed, before the window and the model.
    ViewModelHarness platform;
    std::unique_ptr<BatchAppViewModel> model;
    std::shared_ptr<Tally> tally;
    QWidget window;
    int quits = 0;
    std::optional<PersistedState> storedAtQuit;
    QuitConfirmation confirmation;
};

} // namespace

TEST_F(QuitHarness, WithNoBatchRunningQuitsAtOnceAfterSavingWithoutAnAlert) {
    // Counted from a baseline, since launching and configuring may already have saved. Exactly one
    // more save must come from the request.
    const int savesBefore = platform.saves();
    confirmation.request(&window);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(confirmation.alert(), nullptr);
    EXPECT_EQ(platform.saves(), savesBefore + 1);
    EXPECT_TRUE(storedAtQuit.has_value());
}

TEST_F(QuitHarness, WhileABatchRunsTheAlertAsksWithItsTextsAndKeepRunningAsDefault) {
    startRun();
    QMessageBox& alert = openAlert();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(alert.isVisible());
    EXPECT_EQ(alert.text(), "A batch is still running");
    EXPECT_EQ(alert.informativeText(), "Quitting now stops it. Files already finished are kept.");
    EXPECT_EQ(alert.textFormat(), Qt::PlainText);
    EXPECT_EQ(alert.windowModality(), Qt::WindowModal);
    auto* keep = alert.findChild<QPushButton*>("keepRunningButton");
    auto* quit = alert.findChild<QPushButton*>("quitAnywayButton");
    // Both lookups go by object name and give null when the name is not found, so this has to stop
    // the test before the pointers are used.
    ASSERT_TRUE(keep && quit);
    EXPECT_EQ(keep->text(), "Keep Running");
    EXPECT_EQ(quit->text(), "Quit Anyway");
    EXPECT_EQ(alert.buttons().size(), 2);
    EXPECT_EQ(alert.defaultButton(), keep);
    EXPECT_EQ(alert.escapeButton(), keep);
}

// Keep Running, Escape and the return key (the default button) all leave
// the program and its run going.
namespace {

// One way of answering the alert that must count as Keep Running.
struct KeepCase {
    const char* name;
    std::function<void(QMessageBox&)> answer;
};

class QuitKeepsRunning : public QuitHarness, public ::testing::WithParamInterface<KeepCase> {};

} // namespace

TEST_P(QuitKeepsRunning, TheProgramAndTheRunGoOn) {
    startRun();
    QMessageBox& alert = openAlert();
    GetParam().answer(alert);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return confirmation.alert() == nullptr; }));
    // The alert is gone by now; the extra 30 ms give a late quit time to show up before the count
    // is checked.
    ViewModelHarness::spin(std::chrono::milliseconds(30));
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(model->isProcessing());
    EXPECT_EQ(tally->held(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QuitKeepsRunning,
    ::testing::Values(KeepCase{"KeepRunningClicked",
                               [](QMessageBox& alert) {
                                   QTest::mouseClick(alert.findChild<QPushButton*>("keepRunningButton"),
                                                     Qt::LeftButton);
                               }},
                      KeepCase{"Escape", [](QMessageBox& alert) { QTest::keyClick(&alert, Qt::Key_Escape); }},
                      KeepCase{"ReturnTakesTheDefault",
                               [](QMessageBox& alert) { QTest::keyClick(&alert, Qt::Key_Return); }},
                      KeepCase{"ClosedOtherwise", [](QMessageBox& alert) { alert.close(); }}),
    tessary::testing::CaseName());

TEST_F(QuitHarness, QuitAnywayQuitsAfterSavingTheStateOfThatMoment) {
    startRun();
    // A change the debounced save has not written yet.
    BatchConfiguration configuration = model->configuration();
    configuration.maxConcurrentTasks = 3;
    model->setConfiguration(configuration);
    // Proves that 3 is not stored yet, so finding it later means the quit wrote it. An empty store
    // counts as a state without the value.
    ASSERT_NE(platform.stored().value_or(PersistedState{}).maxConcurrentTasks, std::optional<qint64>(3));

    QMessageBox& alert = openAlert();
    QTest::mouseClick(alert.findChild<QPushButton*>("quitAnywayButton"), Qt::LeftButton);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return quits == 1; }));
    ASSERT_TRUE(storedAtQuit.has_value());
    EXPECT_EQ(storedAtQuit->maxConcurrentTasks, std::optional<qint64>(3));
    // The run is not cancelled first: it ends with the process.
    EXPECT_TRUE(model->isProcessing());
}

TEST_F(QuitHarness, ASecondRequestWhileTheAlertIsOpenOpensNoSecondAlert) {
    startRun();
    QMessageBox& alert = openAlert();
    confirmation.request(&window);
    EXPECT_EQ(confirmation.alert(), &alert);
    // The alert is a child of the window, so a second one would raise this number to 2.
    EXPECT_EQ(window.findChildren<QMessageBox*>().size(), 1);
    EXPECT_EQ(quits, 0);
}

// --- Closing the window ------------------------------------------------------------

TEST_F(QuitHarness, ClosingTheLastWindowWhileABatchRunsAsksAndTheWindowStays) {
    confirmation.guardClosing(&window);
    startRun();
    EXPECT_FALSE(window.close());
    ASSERT_NE(confirmation.alert(), nullptr);
    EXPECT_TRUE(window.isVisible());
    QTest::mouseClick(confirmation.alert()->findChild<QPushButton*>("keepRunningButton"), Qt::LeftButton);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return confirmation.alert() == nullptr; }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(quits, 0);

    // Keeping the run going is not remembered: the next closing is refused and asks again.
    EXPECT_FALSE(window.close());
    QTest::mouseClick(confirmation.alert()->findChild<QPushButton*>("quitAnywayButton"), Qt::LeftButton);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return quits == 1; }));
}

TEST_F(QuitHarness, ClosingWithNoBatchRunningJustCloses) {
    confirmation.guardClosing(&window);
    EXPECT_TRUE(window.close());
    EXPECT_EQ(confirmation.alert(), nullptr);
    EXPECT_EQ(quits, 0) << "the program ends the usual way, when its last window closes";
}

TEST_F(QuitHarness, ClosingOneOfTwoWindowsDoesNotAsk) {
    confirmation.guardClosing(&window);
    QWidget other;
    // With this window showing, the guarded one is not the last, so its closing goes through even
    // during a run.
    other.show();
    startRun();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(confirmation.alert(), nullptr);
}

TEST_F(QuitHarness, ClosingDoesNotAskWhenTheProgramOutlivesItsWindows) {
    confirmation.guardClosing(&window);
    startRun();
    // This flag belongs to the whole application, so it is put back right after the closing and
    // before the checks, and later tests find it as it was.
    QApplication::setQuitOnLastWindowClosed(false);
    const bool closed = window.close();
    QApplication::setQuitOnLastWindowClosed(true);
    EXPECT_TRUE(closed);
    EXPECT_EQ(confirmation.alert(), nullptr);
}
