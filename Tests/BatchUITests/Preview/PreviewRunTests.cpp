// A preview run off the GUI thread: one answer on the owner's thread, and a
// run given up never answers, leaves no thread busy and no folder behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include "BatchUI/Preview/PreviewRun.h"
#include "BatchUITests/Preview/PreviewFixtures.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::TemporaryDirectory;

// Counts and keeps what a run emits. The fixture outlives the run, which is a local of the test
// body, so the captured this stays valid in both lambdas.
class PreviewRunAnswers : public ::testing::Test {
protected:
    // Records the one answer, and on which thread it came.
    void listen(PreviewRun& run) {
        // No receiver object is given, so the lambda runs directly in the emitting thread, and the
        // thread noted is the one that emitted.
        QObject::connect(&run, &PreviewRun::finished, [this](const PreviewRunner::Result& answer) {
            ++answers;
            result = answer;
            thread = QThread::currentThread();
        });
        QObject::connect(&run, &PreviewRun::failed, [this](const QString& message) {
            ++answers;
            failure = message;
            thread = QThread::currentThread();
        });
    }

    // Kept apart from the inputs, so that an empty folder here means the run left nothing. Both
    // must stand before source and options, which are initialised from them.
    TemporaryDirectory temporary;
    TemporaryDirectory inputs;
    fs::path source = inputs.write("room.jpg", "not really a photo");
    PreviewRunner::Options options{.temporaryDirectory = temporary.path()};
    // Both signals raise this one count, so 1 means a single result or a single failure and never
    // one of each.
    int answers = 0;
    std::optional<PreviewRunner::Result> result;
    std::optional<QString> failure;
    QThread* thread = nullptr;
};

TEST_F(PreviewRunAnswers, TheResultArrivesOnceOnTheOwnersThread) {
    ScriptedPreset preset(Script{.lines = {"done"}, .writes = {"Web/room.jpg"}});
    PreviewRun run(requestFor(preset, source), options);
    // The connections come after construction, so an answer emitted inside the constructor would
    // be missed and the wait below would run out.
    listen(run);
    EXPECT_EQ(answers, 0) << "the run answers later, never inside the constructor";
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 60'000));
    ASSERT_TRUE(previewWorkFinished());
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(thread, QThread::currentThread());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->log, std::vector<std::string>{"done"});
    ASSERT_EQ(result->outputs.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(result->outputs[0]));
}

TEST_F(PreviewRunAnswers, AFailureArrivesAsTheErrorsText) {
    ScriptedPreset preset(Script{.skip = "room.jpg is merged into hall.jpg's bracket"});
    PreviewRun run(requestFor(preset, source), options);
    listen(run);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 60'000));
    // An empty optional equals no string, so this also shows that the failed signal was the one
    // that came.
    EXPECT_EQ(failure, QStringLiteral("room.jpg is merged into hall.jpg's bracket"));
    EXPECT_EQ(thread, QThread::currentThread());
    ASSERT_TRUE(previewWorkFinished());
    EXPECT_TRUE(entriesOf(temporary.path()).empty());
}

// The preset is held inside its work while the run is given up, then let go.
struct GiveUpCase {
    const char* label;
    bool deleteTheRun; // else cancel() and keep it
};
void PrintTo(const GiveUpCase& c, std::ostream* out) { *out << c.label; }

class PreviewRunGivenUp : public PreviewRunAnswers, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(PreviewRunGivenUp, NeverWaitsAnswersNothingAndLeavesNothingBehind) {
    auto gate = std::make_shared<Gate>();
    ScriptedPreset preset(Script{.lines = {"working"}, .writes = {"Web/room.jpg"}, .gate = gate});
    auto run = std::make_unique<PreviewRun>(requestFor(preset, source), options);
    listen(*run);
    // Returns once the worker is inside the preset, so it is a run in progress that is given up
    // and not one still waiting to start.
    gate->entered.wait();
    // One folder exists by now, so finding none at the end proves a removal.
    ASSERT_EQ(entriesOf(temporary.path()).size(), 1u);

    // Should giving up wait for the preset, the gate opens after 5 s and the clock shows it.
    std::atomic<bool> opened{false};
    // The watchdog and the test thread may both call this; the exchange lets only the first of
    // them count the gate down.
    const auto openOnce = [&] {
        if (!opened.exchange(true)) gate->open.count_down();
    };
    std::jthread watchdog([&](std::stop_token stop) {
        // Fifty naps of 100 ms make the 5 s, and a stop request is noticed after one nap, so the
        // join below is short.
        for (int i = 0; i < 50 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!stop.stop_requested()) openOnce();
    });
    const auto before = std::chrono::steady_clock::now();
    if (GetParam().deleteTheRun) run.reset();
    else run->cancel();
    // A call that waited for the preset would last until the watchdog's 5 s, far beyond this
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // The watchdog has ended before the gate is opened, and the preset is let go only after the
    // time was taken.
    watchdog.request_stop();
    watchdog.join();
    openOnce();

    ASSERT_TRUE(previewWorkFinished()) << "a worker is still running";
    EXPECT_EQ(previewWorkers().activeThreadCount(), 0);
    QCoreApplication::processEvents();
    // Gives an answer still queued for this thread the chance to arrive, so that a count of 0
    // means none was sent.
    QTest::qWait(50);
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(entriesOf(temporary.path()).empty()) << "the worker removed its folder";
}

INSTANTIATE_TEST_SUITE_P(Ways, PreviewRunGivenUp,
                         ::testing::Values(GiveUpCase{"ItsOwnerGoes", true}, GiveUpCase{"Cancelled", false}),
                         [](const auto& test) { return std::string(test.param.label); });

} // namespace
} // namespace tessary::ui::testing
