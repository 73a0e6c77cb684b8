// Playing the passage before and after, and what closing the sheet stops and removes.
#include "BatchUITests/Widgets/Preview/PreviewSheetHarness.h"

#include <chrono>

namespace tessary::ui::testing {
namespace {

using Result = PreviewRunner::Result;

// Both buttons are looked up once in SetUp, so every test starts on the audio page with an excerpt
// to compare and one finished output, and no sound asked for yet.
class PreviewSheetPlayback : public PreviewSheetHarness {
protected:
    void SetUp() override {
        open(requestFor(files / "Episode.mp3"));
        // The result is handed straight to the sheet, so these tests depend on no real run. The
        // excerpt becomes the Original side and the single output the Processed side.
        sheet->showResult(Result{.before = excerpt, .outputs = {master}, .isAudio = true});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test clicks the
        // buttons while they are still null.
        ASSERT_EQ(shownPage(), "audioPage");
        original = child<QPushButton>("playOriginal");
        processed = child<QPushButton>("playProcessed");
    }

    fs::path excerpt = plainFile("preview/Episode.wav");
    fs::path master = plainFile("out/Episode_master.wav");
    QPushButton* original = nullptr;
    QPushButton* processed = nullptr;
};

TEST_F(PreviewSheetPlayback, OneButtonAtATimeShowsStopWhileItsFilePlays) {
    QTest::mouseClick(original, Qt::LeftButton);
    EXPECT_EQ(fakePlayer->asked, std::vector<fs::path>{excerpt});
    EXPECT_EQ(original->text(), "Original") << "no Stop before sound comes";
    fakePlayer->answerStarted();
    EXPECT_EQ(original->text(), "Stop");
    EXPECT_EQ(sheet->playing(), excerpt);

    // Earlier steps may have stopped the player too, so only an increase over this count shows
    // that switching files stops the first sound.
    const int stopsBefore = fakePlayer->stops;
    QTest::mouseClick(processed, Qt::LeftButton);
    EXPECT_GT(fakePlayer->stops, stopsBefore);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(fakePlayer->asked, (std::vector<fs::path>{excerpt, master}));
    EXPECT_EQ(original->text(), "Original");
    fakePlayer->answerStarted();
    EXPECT_EQ(processed->text(), "Stop");
    EXPECT_EQ(original->text(), "Original");

    // A second click on the playing button means stop. The list of requested files therefore stays
    // at two entries instead of growing to three.
    QTest::mouseClick(processed, Qt::LeftButton);
    EXPECT_EQ(processed->text(), "Processed");
    EXPECT_FALSE(sheet->playing());
    EXPECT_EQ(fakePlayer->asked.size(), 2u);
}

TEST_F(PreviewSheetPlayback, WithoutSoundTheButtonStaysAndTheSheetSaysWhy) {
    QTest::mouseClick(original, Qt::LeftButton);
    fakePlayer->answerFailed(QStringLiteral("No sound: this computer has no audio output device."));
    EXPECT_EQ(original->text(), "Original");
    EXPECT_FALSE(sheet->playing());
    const auto* problem = child<QLabel>("audioProblem");
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), "No sound: this computer has no audio output device.");
    // The reason comes from outside the sheet, so it must show as written and never be read as
    // markup.
    EXPECT_EQ(problem->textFormat(), Qt::PlainText);

    // The next try clears the reason until it fails again.
    QTest::mouseClick(processed, Qt::LeftButton);
    EXPECT_FALSE(problem->isVisible());
}

TEST_F(PreviewSheetPlayback, ReturnStopsTheSoundAndClosesTheSheet) {
    QTest::mouseClick(original, Qt::LeftButton);
    fakePlayer->answerStarted();
    const int stopsBefore = fakePlayer->stops;
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_GT(fakePlayer->stops, stopsBefore);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

// --- The work folder -------------------------------------------------------------

class PreviewSheetFolder : public PreviewSheetHarness {};

TEST_F(PreviewSheetFolder, TheWorkFolderGoesWhenTheSheetClosesAfterPlaybackStops) {
    const fs::path source = files.write("notes.txt", "source");
    preset = ScriptedPreset(Script{.lines = {"wrote it"}, .writes = {"Web/notes.wav"}});
    openRunning(requestFor(source));
    ASSERT_TRUE(waitForPage("summaryPage"));
    // Exactly one entry is required, so that front() on the next line can only be this run's
    // folder.
    ASSERT_EQ(entriesOf(temporary.path()).size(), 1u);
    const fs::path folder = temporary / entriesOf(temporary.path()).front();
    EXPECT_TRUE(fs::is_regular_file(folder / "out/Web/notes.wav"));
    // The folder's name is known only after the run, so the fake is told here which folder to look
    // for when it is stopped.
    fakePlayer->folderToWatch = folder;

    sheet->accept();
    EXPECT_TRUE(fakePlayer->folderExistedAtLastStop) << "playback stops first";
    // The removal is checked only after the background work has ended; before that the folder may
    // still be there.
    ASSERT_TRUE(previewWorkFinished());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_regular_file(source));
}

TEST_F(PreviewSheetFolder, ClosingWhileTheRunWorksReturnsAtOnceAndLeavesNothingRunning) {
    // Test and script share ownership of the gate, so it stays valid for a run that outlives the
    // sheet.
    auto gate = std::make_shared<Gate>();
    preset = ScriptedPreset(Script{.writes = {"room.jpg"}, .gate = gate});
    openRunning(requestFor(files.write("room.jpg", "x")));
    // Waits until the run has reached the gate. From here it is held, so the sheet is certain to
    // close in the middle of a run.
    gate->entered.wait();
    EXPECT_EQ(shownPage(), "progressPage");

    const auto before = std::chrono::steady_clock::now();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // The gate is still shut here, so a destructor that waited for the run would hang. The
    // one-second limit covers both the closing and the destruction.
    sheet.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));

    gate->open.count_down();
    ASSERT_TRUE(previewWorkFinished()) << "the run is still going";
    EXPECT_EQ(previewWorkers().activeThreadCount(), 0);
    EXPECT_TRUE(entriesOf(temporary.path()).empty()) << "the run removed its folder";
}

} // namespace
} // namespace tessary::ui::testing
