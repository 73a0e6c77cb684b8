// What the sheet shows for each kind of outcome, and its header.
#include "BatchUITests/Widgets/Preview/PreviewSheetHarness.h"

#include <QComboBox>
#include <QPlainTextEdit>

namespace tessary::ui::testing {
namespace {

using Result = PreviewRunner::Result;

class PreviewSheetContent : public PreviewSheetHarness {};

TEST_F(PreviewSheetContent, WhileTheRunWorksTheSheetSaysSoUnderTheFileName) {
    // open() starts no run, so the sheet stays on its progress page until a test hands in an
    // outcome.
    open(requestFor(files / "shoot/Front Door.jpg"));
    EXPECT_EQ(shownPage(), "progressPage");
    // The accessible name carries the whole line, while the visible text may be shortened to fit.
    // Tests of the wording therefore read the accessible name.
    EXPECT_EQ(child<QLabel>("fileLine")->accessibleName(), "Front Door.jpg");
    EXPECT_EQ(child<QLabel>("title")->text(), "Preview");
    EXPECT_FALSE(child("outputPicker")->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_GE(sheet->minimumWidth(), 900);
    EXPECT_GE(sheet->minimumHeight(), 620);
}

TEST_F(PreviewSheetContent, AFailedRunShowsItsReasonAndTheHeaderKeepsTheFileName) {
    // The name and the reason both hold markup on purpose: a label left to guess its format could
    // render them as rich text and lose the tags.
    open(requestFor(files / "<b>room.jpg"));
    sheet->showRunFailure(QStringLiteral("<b>room</b>.jpg is merged into hall.jpg's bracket"));
    EXPECT_EQ(shownPage(), "failurePage");
    const auto* failure = child<QLabel>("failureText");
    EXPECT_EQ(failure->text(), "Preview couldn't be made: <b>room</b>.jpg is merged into hall.jpg's bracket");
    EXPECT_EQ(failure->textFormat(), Qt::PlainText);
    EXPECT_EQ(child<QLabel>("fileLine")->accessibleName(), "<b>room.jpg");
    EXPECT_EQ(child<QLabel>("fileLine")->textFormat(), Qt::PlainText);
}

TEST_F(PreviewSheetContent, TheNoteFollowsTheFileNameAfterAMiddleDot) {
    const fs::path lead = photo("shoot/a.jpg");
    open(requestFor(files / "shoot/c.jpg"));
    // The result's picture is a.jpg, the lead of the bracket, while the request was for c.jpg. The
    // header must go on naming the file that was asked for.
    sheet->showResult(Result{.before = lead, .outputs = {photo("out/Print/a.jpg")}, .note = "Merged from 5 exposures."});
    EXPECT_EQ(child<QLabel>("fileLine")->accessibleName(), QStringLiteral("c.jpg  \u00B7  Merged from 5 exposures."));
}

TEST_F(PreviewSheetContent, ALongFileNameIsCutInTheMiddleOnOneLine) {
    const std::string name = "1042 Maple Lane, Springfield - Living Room Looking Towards The Garden Doors At Dusk (Bracket "
                             "Of Five, Second Try With The Lamps On, Then Third Try With The Curtains Drawn Back).jpg";
    open(requestFor(files / name));
    sheet->showResult(Result{.before = files / name, .note = "Merged from 5 exposures."});
    // Lets the layout settle first, as the widths measured below mean nothing before the sheet has
    // its real size.
    QApplication::processEvents();
    const auto* line = child<QLabel>("fileLine");
    EXPECT_EQ(line->accessibleName(), QString::fromStdString(name) + QStringLiteral("  \u00B7  Merged from 5 exposures."));
    // A precondition of the test: if the full line fitted, nothing would be cut and the checks
    // below would prove nothing.
    ASSERT_GT(line->fontMetrics().horizontalAdvance(line->accessibleName()), line->width())
        << "the name must be too long for the line in this machine's font";
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("1042 Maple Lane"))) << line->text().toStdString();
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("exposures."))) << line->text().toStdString();
    // U+2026 is the ellipsis. With the start and the end both kept, it can only stand for text
    // taken from the middle, so the note stays readable.
    EXPECT_TRUE(line->text().contains(QChar(0x2026))) << line->text().toStdString();
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
    // The line must also end to the left of the Done button and not run beneath it.
    EXPECT_LE(line->geometry().right(), child("doneButton")->geometry().left());
}

// --- Summaries -------------------------------------------------------------------

struct SummaryCase {
    const char* label;
    std::vector<std::string> outputs; // plain files
    bool isAudio;
    const char* text;
};
// GoogleTest finds this by the type's namespace and prints the label for a failing case, where it
// would otherwise dump the struct's bytes.
void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.label; }

// The harness is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PreviewSheetSummary : public PreviewSheetHarness, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(PreviewSheetSummary, CountsEveryOutputWithTheLogBelow) {
    const SummaryCase& c = GetParam();
    std::vector<fs::path> outputs;
    // Each name becomes a real file below "out", but none is an image, so there is nothing to
    // compare and the sheet falls back to its summary.
    for (const std::string& name : c.outputs) outputs.push_back(plainFile("out/" + name));
    open(requestFor(files / "source.wav"));
    sheet->showResult(Result{.before = files / "source.wav", .outputs = outputs, .isAudio = c.isAudio,
                             .log = {"first line", "<i>second</i> line"}});
    ASSERT_EQ(shownPage(), "summaryPage");
    EXPECT_EQ(child<QLabel>("summaryText")->text(), c.text);
    // The log is looked for inside the current page, so a log that belongs to another page cannot
    // satisfy the test.
    const auto* log = sheet->findChild<QStackedWidget*>(QStringLiteral("content"))->currentWidget()->findChild<QPlainTextEdit*>("log");
    ASSERT_TRUE(log);
    // Log lines are joined with a line break, and markup in them stays as typed.
    EXPECT_EQ(log->toPlainText(), "first line\n<i>second</i> line");
    EXPECT_TRUE(log->isReadOnly());
}

// No outputs give a sentence of their own, one gives the singular and more give the plural. The
// podcast case is marked as audio but has only text and JSON outputs, so it is counted like the
// others and gets no play buttons. Labels become test names, which may not contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Outputs, PreviewSheetSummary,
    ::testing::Values(SummaryCase{"NothingWritten", {}, false, "This file needs no changes with the current settings."},
                      SummaryCase{"OneFile", {"notes.txt"}, false, "Made 1 file."},
                      SummaryCase{"ThreeFiles", {"a.txt", "b.csv", "c.json"}, false, "Made 3 files."},
                      SummaryCase{"APodcastWithoutAudioOutputs", {"episode.txt", "chapters.json"}, true, "Made 2 files."}),
    [](const auto& test) { return std::string(test.param.label); });

// --- Images ------------------------------------------------------------------------

TEST_F(PreviewSheetContent, OneImageOutputIsComparedWithoutAPicker) {
    const fs::path source = photo("room.jpg", 300, 200);
    open(requestFor(source));
    sheet->showResult(Result{.before = source, .outputs = {photo("out/Print_Package/room.jpg", 150, 100)}, .log = {"done"}});
    // The page is waited for because images are decoded on workers. With one image there is
    // nothing to pick, so the picker stays hidden.
    ASSERT_TRUE(waitForPage("comparisonPage"));
    EXPECT_FALSE(child("outputPicker")->isVisible());
    EXPECT_TRUE(child<QPlainTextEdit>("log")->isVisible());
}

TEST_F(PreviewSheetContent, ThePickerOffersEveryImageOutputByFolderAndStartsAtTheTwilightVersion) {
    const fs::path source = photo("room.jpg", 300, 200);
    open(requestFor(source));
    // Five outputs give four entries, since room.txt is no image. Twilight is fourth in this list
    // but has index 2 in the picker.
    const std::vector<fs::path> outputs{photo("out/Print_Package/room.jpg"), plainFile("out/room.txt"),
                                        photo("out/Web_MLS/room.jpg"), photo("out/Twilight/room.jpg"),
                                        photo("out/other/Web_MLS/room.png")};
    sheet->showResult(Result{.before = source, .outputs = outputs});
    ASSERT_TRUE(waitForPage("comparisonPage"));
    auto* picker = child<QComboBox>("outputPicker");
    EXPECT_TRUE(picker->isVisible());
    QStringList entries;
    for (int i = 0; i < picker->count(); ++i) entries << picker->itemText(i);
    // An entry is the name of the folder directly above the file, with underscores as spaces. That
    // is why "out/Web_MLS" and "out/other/Web_MLS" both read "Web MLS"; entries are not unique and
    // must be told apart by index.
    EXPECT_EQ(entries, (QStringList{"Print Package", "Web MLS", "Twilight", "Web MLS"}));
    EXPECT_EQ(picker->currentIndex(), 2);
    EXPECT_LE(picker->maximumWidth(), 220);

    // A choice decodes that output, and the comparison is made anew.
    const QWidget* first = child("comparisonPage");
    picker->setCurrentIndex(0);
    // Setting the index from code does not emit activated, which Qt keeps for a person's choice,
    // so the test emits it itself.
    Q_EMIT picker->activated(0);
    // A new comparison page is recognised by its address. The null check covers a moment when
    // there is no such page, and the wait is at most 60,000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return child("comparisonPage") && child("comparisonPage") != first; }, 60'000));
    EXPECT_EQ(picker->currentIndex(), 0);
}

TEST_F(PreviewSheetContent, AnOutputThatCannotBeDecodedSaysSoInsteadOfTheComparison) {
    const fs::path source = photo("room.jpg");
    open(requestFor(source));
    // The suffix makes this count as an image output, while its content cannot be decoded. The
    // failure thus shows only after loading was tried.
    sheet->showResult(Result{.before = source, .outputs = {files.write("out/Web/room.jpg", "truncated")}});
    ASSERT_TRUE(waitForPage("failurePage"));
    EXPECT_EQ(child<QLabel>("failureText")->text(), "The result couldn't be loaded for comparison.");
}

// --- Materials and audio -------------------------------------------------------------

TEST_F(PreviewSheetContent, AMaterialIsShownIn3DEvenWithImageOutputs) {
    const fs::path source = photo("rock.png", 200, 200);
    open(requestFor(source));
    const std::vector<fs::path> maps{photo("out/rock_Material/rock_BaseColor.png"), photo("out/rock_Material/rock_NormalGL.png"),
                                     photo("out/rock_Material/rock_Roughness.png")};
    sheet->showResult(Result{.before = source, .outputs = maps});
    // Checked without waiting: the 3D view must come up at once and not depend on the images being
    // decoded.
    EXPECT_EQ(shownPage(), "materialPage");
    EXPECT_TRUE(child("material3DView"));
    // The images are still decoded, and stay behind the 3D view.
    QTest::qWait(200);
    ASSERT_TRUE(previewWorkFinished());
    // Delivers whatever the workers have queued for the sheet. Only then does the check below show
    // that finished images do not push the 3D view aside.
    QApplication::processEvents();
    EXPECT_EQ(shownPage(), "materialPage");
}

TEST_F(PreviewSheetContent, AMaterialWhoseImagesCannotBeDecodedGivesWayToTheFailure) {
    const fs::path source = photo("rock.png", 200, 200);
    open(requestFor(source));
    // The path still looks like a material's map, but the content is no image. The failure page
    // must then replace the 3D view, which an ordinary finished decode leaves in place.
    sheet->showResult(Result{.before = source, .outputs = {files.write("out/rock_Material/rock_BaseColor.png", "broken")}});
    ASSERT_TRUE(waitForPage("failurePage"));
    EXPECT_EQ(child<QLabel>("failureText")->text(), "The result couldn't be loaded for comparison.");
}

TEST_F(PreviewSheetContent, APodcastWithAMasterOffersTheTwoPlayButtons) {
    const fs::path excerpt = plainFile("preview/Episode.wav");
    open(requestFor(files / "Episode.mp3"));
    // The files hold plain text, which is enough here: the fake player never reads them, and the
    // page is expected without any wait for decoding.
    sheet->showResult(Result{.before = excerpt, .outputs = {plainFile("out/Episode.mp3"), plainFile("out/Episode_master.wav")},
                             .isAudio = true, .log = {"Loudness: -16.0 LUFS"}, .note = "First 45 seconds, without intro music."});
    ASSERT_EQ(shownPage(), "audioPage");
    // Of the two audio outputs the MP3 is the one to be played, not the master. The original side
    // is an excerpt, so the result's "before" differs from the requested file.
    EXPECT_EQ(sheet->audioOutput(), files / "out/Episode.mp3");
    EXPECT_EQ(child<QPushButton>("playOriginal")->text(), "Original");
    EXPECT_EQ(child<QPushButton>("playProcessed")->text(), "Processed");
    EXPECT_EQ(child<QPushButton>("playOriginal")->width(), 130);
    EXPECT_FALSE(child("audioProblem")->isVisible());
}

} // namespace
} // namespace tessary::ui::testing
