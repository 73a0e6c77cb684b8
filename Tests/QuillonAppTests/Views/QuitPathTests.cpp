// The program's real way out while a batch runs: the quit the program makes,
// the event loop returning, and the run ending with the process. Each case runs in a process of its own (a death test run
// again from the start), as the ending cannot be undone within one.
#include "Foundation/Support/AtomicFile.h"
#include "QuillonApp/Views/QuitConfirmation.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/StandInPreset.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

using namespace tessary;
using namespace tessary::ui;
using namespace tessary::ui::testing;
namespace fs = std::filesystem;

namespace {

std::atomic<int> holding{0};

// Publishes "<stem>_a.txt", then (for "hold_*" items) stays in progress
// until the process ends, then publishes "<stem>_b.txt".
class TwoFilePreset final : public tessary::testing::StandInPreset<TwoFilePreset> {
public:
    TwoFilePreset()
        : StandInPreset({.id = "com.test.two-files",
                         .displayName = "Two files",
                         .verticalName = "Testing",
                         .supportedExtensions = {"jpg"}}) {}

    std::vector<fs::path> process(const BatchItem& item, const ProcessingContext& context) override {
        const fs::path folder = context.configuration.outputDirectory;
        const std::string stem = item.sourcePath.stem().string();
        writeFileAtomically(folder / (stem + "_a.txt"), std::string_view("a"));
        if (stem.starts_with("hold_")) {
            ++holding;
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        writeFileAtomically(folder / (stem + "_b.txt"), std::string_view("b"));
        return {folder / (stem + "_a.txt"), folder / (stem + "_b.txt")};
    }
};

// How the quit is asked for, once the run holds an item half-written.
struct QuitCase {
    const char* name;
    std::function<void(QuitConfirmation&, QWidget& window)> ask;
    int status;
};

void PrintTo(const QuitCase& given, std::ostream* out) { *out << given.name; }

void quitAnyway(QuitConfirmation& confirmation) {
    QMessageBox* alert = confirmation.alert();
    if (!alert) return;
    QTest::mouseClick(alert->findChild<QPushButton*>(QStringLiteral("quitAnywayButton")), Qt::LeftButton);
}

// In the test's own process: a run of three items on one worker, the first
// done, the second half-written and held, the third pending; then the quit
// as the program makes it. Never returns.
[[noreturn]] void runAndQuit(const fs::path& folder, const QuitCase& how) {
    ViewModelHarness platform;
    // No debounced save within the test: what is stored, the quit wrote.
    std::unique_ptr<BatchAppViewModel> model = platform.launch(std::chrono::hours(1));
    model->setRunPresetSource([] { return std::make_unique<TwoFilePreset>(); });
    BatchConfiguration configuration = model->configuration();
    configuration.outputDirectory = folder / "out";
    configuration.maxConcurrentTasks = 1;
    model->setConfiguration(configuration);
    model->setQueueItems({item("done.jpg"), item("hold_x.jpg"), item("later.jpg")});

    QWidget window;
    window.resize(600, 400);
    window.show();
    QuitConfirmation confirmation(*model, &QuitConfirmation::endEventLoop);
    confirmation.guardClosing(&window);
    confirmation.quitOnTerminationSignals();

    model->startProcessing();
    if (!ViewModelHarness::waitFor([] { return holding.load() == 1; }, std::chrono::seconds(20))) std::_Exit(97);
    const int savesBefore = platform.saves();

    QTimer::singleShot(0, &window, [&] { how.ask(confirmation, window); });
    // A quit that never comes ends the process all the same, with a status of its own.
    QTimer::singleShot(std::chrono::seconds(10), [] { std::_Exit(99); });
    const int loopStatus = QApplication::exec();
    confirmation.endRunAtOnce(confirmation.exitStatus(loopStatus), [&] {
        std::ofstream(folder / "beforeExit") << (platform.saves() > savesBefore ? "saved" : "not saved");
    });
    std::_Exit(98); // no run was going any more
}

std::set<std::string> namesUnder(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

// A sheet that takes its closing as Cancel and stays, as quick setup does.
class StubbornSheet final : public QDialog {
public:
    explicit StubbornSheet(QWidget* parent) : QDialog(parent) {}

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

class QuitWhileARunGoes : public ::testing::TestWithParam<QuitCase> {};

} // namespace

TEST_P(QuitWhileARunGoes, EndsTheProgramLeavingOnlyWholeItems) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start: it takes the parent's folder.
    constexpr const char* variable = "TESSARY_QUIT_PATH_FOLDER";
    std::optional<tessary::testing::TemporaryDirectory> made;
    const char* inherited = std::getenv(variable);
    if (!inherited) made.emplace();
    const fs::path folder = inherited ? fs::path(inherited) : made->path();
    const tessary::testing::ScopedEnvironment environment(variable, folder.c_str());

    EXPECT_EXIT(runAndQuit(folder, GetParam()), ::testing::ExitedWithCode(GetParam().status), "");

    // The finished item keeps both files; the one cut short leaves none, the
    // pending one never started; no temporary file is left.
    EXPECT_EQ(namesUnder(folder / "out"), (std::set<std::string>{"done_a.txt", "done_b.txt"}));
    std::ifstream marker(folder / "beforeExit");
    std::string saved;
    std::getline(marker, saved);
    EXPECT_EQ(saved, "saved") << "the state is written when the quit is chosen";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, QuitWhileARunGoes,
    ::testing::Values(
        QuitCase{"QuitCommandThenQuitAnyway",
                 [](QuitConfirmation& confirmation, QWidget& window) {
                     confirmation.request(&window);
                     quitAnyway(confirmation);
                 },
                 0},
        QuitCase{"ClosingTheWindowThenQuitAnyway",
                 [](QuitConfirmation& confirmation, QWidget& window) {
                     window.close();
                     quitAnyway(confirmation);
                 },
                 0},
        QuitCase{"WhileASheetRefusesToClose",
                 [](QuitConfirmation& confirmation, QWidget& window) {
                     auto* sheet = new StubbornSheet(&window); // owned by the window
                     sheet->open();
                     confirmation.request(&window);
                     quitAnyway(confirmation);
                 },
                 0},
        QuitCase{"TerminationSignal", [](QuitConfirmation&, QWidget&) { ::raise(SIGTERM); }, 128 + SIGTERM},
        QuitCase{"Hangup", [](QuitConfirmation&, QWidget&) { ::raise(SIGHUP); }, 128 + SIGHUP}),
    tessary::testing::CaseName());
