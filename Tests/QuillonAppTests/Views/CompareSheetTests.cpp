/*
 * Checks the before/after sheet from opening to closing, with real image files written to the
 * harness's temporary folder. A test puts a pair of paths into the view model, builds the sheet on
 * that model and shows it; the decoding then runs on the fixture's own thread pool while the sheet
 * is in its loading state. From there the sheet goes to the comparison or to a failure text, and
 * tests that need the result must wait for that change while events are processed. Closing the
 * sheet clears the pair in the model, unless another pair has replaced it, and an answer arriving
 * after that must change nothing.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>

#include <filesystem>
#include <fstream>
#include <functional>

#include "BatchUI/Comparison/Widgets/ComparisonDiffView.h"
#include "Foundation/Metadata/ImageMetadata.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "QuillonApp/Views/CompareSheet.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"

using namespace tessary;
using tessary::ui::BatchAppViewModel;
using tessary::ui::CompareSheet;
using tessary::ui::testing::ViewModelHarness;
namespace fs = std::filesystem;

namespace {

// Writes a horizontal gradient as JPEG for a ".jpg" path and as PNG for other extensions. The
// orientation reaches the file only for JPEG, since PNG is encoded without metadata.
void writePhoto(const fs::path& file, int width, int height, int orientation = 1) {
    Image image(width, height, 3);
    auto samples = image.samples<std::uint8_t>();
    // Treats the samples as packed triples: i / 3 is the pixel and its remainder by the width is
    // the column. At width 300, column 150 gives 150 * 255 / 300 = 127, and the last column gives
    // 254, so the value always fits a byte.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i / 3 % static_cast<std::size_t>(width)) * 255 / static_cast<std::size_t>(width));
    ImageMetadata metadata;
    metadata.orientation = orientation;
    metadata.tiff.emplace();
    // The orientation is set both in the general field and as the TIFF tag, so the two agree in
    // the metadata handed to the encoder.
    metadata.tiff->set("Orientation", MetadataValue::integer(orientation));
    const bool jpeg = file.extension() == ".jpg";
    image_files::encode(image, file, {jpeg ? "jpeg" : "png", SampleDepth::uint8, jpeg ? std::optional<double>(0.9) : std::nullopt, jpeg ? &metadata : nullptr});
}

class CompareSheetTest : public ::testing::Test {
protected:
    // The harness is declared before the model, so it is already built when launch() runs here.
    CompareSheetTest() : model(harness.launch()) {}

    // The pair has to be in the model before the sheet is constructed, because the sheet receives
    // the model and not the paths. A fresh random id makes the pair distinct from others, even
    // with equal paths.
    std::unique_ptr<CompareSheet> sheetFor(const fs::path& original, const fs::path& processed) {
        model->setComparePair(BatchAppViewModel::ComparePair{UUID::random(), original, processed});
        return std::make_unique<CompareSheet>(*model, harness.fileViewer, nullptr, &pool);
    }

    // Returns false if the sheet is still loading after 20 seconds, so callers assert on it before
    // looking at the result.
    bool settle(CompareSheet& sheet) {
        return ViewModelHarness::waitFor([&] { return sheet.state() != CompareSheet::State::loading; }, std::chrono::seconds(20));
    }

    // Looks a widget up by object name and type, and gives null when there is none. One test
    // relies on that null to show that the comparison view was not built.
    template <class T> static T* child(QWidget& sheet, const char* name) { return sheet.findChild<T*>(QString::fromLatin1(name)); }

    ViewModelHarness harness;
    std::unique_ptr<BatchAppViewModel> model;
    // Passed to the sheets so that a test can wait for exactly their decoding. It is destroyed
    // before the model and the harness, and QThreadPool's destructor waits for running work.
    QThreadPool pool;
    fs::path folder = harness.root.path();
};

struct StateCase {
    const char* name;
    // Creates the two files, or leaves one out or writes it as text, to bring about the expected
    // state.
    std::function<void(const fs::path& original, const fs::path& processed)> write;
    CompareSheet::State state;
    QSize before, after; // when compared
};

// The turned source shows both steps at work: orientation 6 is a quarter turn, so 3000 x 2000
// becomes 2000 x 3000, and limiting the long edge to 2400 scales by 0.8 to 1600 x 2400. The
// smaller images keep their size and are not enlarged.
const StateCase stateCases[] = {
    {"bothImages", [](auto& o, auto& p) { writePhoto(o, 300, 200); writePhoto(p, 240, 180); }, CompareSheet::State::compared, {300, 200}, {240, 180}},
    {"largeTurnedSourceIsLimited", [](auto& o, auto& p) { writePhoto(o, 3000, 2000, 6); writePhoto(p, 600, 400); },
     CompareSheet::State::compared, {1600, 2400}, {600, 400}},
    {"outputDeleted", [](auto& o, auto&) { writePhoto(o, 300, 200); }, CompareSheet::State::failed, {}, {}},
    {"sourceIsNoImage", [](auto& o, auto& p) { std::ofstream(o) << "text"; writePhoto(p, 300, 200); }, CompareSheet::State::failed, {}, {}},
};

class CompareSheetState : public CompareSheetTest, public ::testing::WithParamInterface<StateCase> {};

} // namespace

TEST_P(CompareSheetState, OpensWithTheSpinnerThenMovesOnceToTheComparisonOrTheFailureText) {
    const StateCase& c = GetParam();
    const fs::path original = folder / "holiday.jpg", processed = folder / "holiday_01.png";
    c.write(original, processed);
    auto sheet = sheetFor(original, processed);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(child<QLabel>(*sheet, "compareTitle")->text(), QStringLiteral("Before / After"));
    // The tooltip is checked because the label's own text may be shortened to fit, while the
    // tooltip carries both names in full.
    EXPECT_EQ(child<QLabel>(*sheet, "compareNames")->toolTip(), QStringLiteral("holiday.jpg  \u2192  holiday_01.png"));
    EXPECT_EQ(child<QLabel>(*sheet, "compareNames")->textFormat(), Qt::PlainText);
    EXPECT_EQ(child<QPushButton>(*sheet, "showInFileManager")->text(), QStringLiteral("Show in File Manager"));
    EXPECT_TRUE(child<QPushButton>(*sheet, "done")->isDefault());
    // The spy is attached before show(), so the count below takes in all state changes from
    // opening onwards.
    QSignalSpy changed(sheet.get(), &CompareSheet::stateChanged);
    sheet->show();
    EXPECT_EQ(sheet->state(), CompareSheet::State::loading);
    EXPECT_TRUE(child<QWidget>(*sheet, "compareSpinner")->isVisible());
    ASSERT_TRUE(settle(*sheet));
    // Events run a little longer after the sheet has settled, to give a second, unwanted change
    // time to appear before the count is checked.
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(sheet->state(), c.state);
    auto* content = child<QStackedWidget>(*sheet, "compareContent");
    if (c.state == CompareSheet::State::compared) {
        EXPECT_EQ(sheet->before().size(), c.before);
        EXPECT_EQ(sheet->after().size(), c.after);
        EXPECT_EQ(content->currentWidget(), child<ui::ComparisonDiffView>(*sheet, "comparisonView"));
    } else {
        // One unreadable file is enough to leave both images null. With the output deleted, the
        // source decodes well, yet before() stays empty too.
        EXPECT_TRUE(sheet->before().isNull());
        EXPECT_TRUE(sheet->after().isNull());
        auto* failure = child<QLabel>(*sheet, "compareFailure");
        EXPECT_EQ(content->currentWidget(), failure);
        EXPECT_EQ(failure->text(), QStringLiteral("These images couldn't be loaded for comparison."));
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, CompareSheetState, ::testing::ValuesIn(stateCases), tessary::testing::CaseName());

// Neither file is written, so loading must fail. The button depends only on the output path, which
// is passed on unchanged, and using it does not close the sheet.
TEST_F(CompareSheetTest, ShowInFileManagerSelectsTheOutputEvenWhenLoadingFailed) {
    const fs::path original = folder / "a.jpg", processed = folder / "a_out.jpg";
    auto sheet = sheetFor(original, processed);
    sheet->show();
    ASSERT_TRUE(settle(*sheet));
    EXPECT_EQ(sheet->state(), CompareSheet::State::failed);
    QTest::mouseClick(child<QPushButton>(*sheet, "showInFileManager"), Qt::LeftButton);
    ASSERT_EQ(harness.fileViewer.requests.size(), 1u);
    EXPECT_EQ(harness.fileViewer.requests[0], QStringList{QString::fromStdString(processed.string())});
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(CompareSheetTest, ReturnClosesThroughDoneAndClearsThePair) {
    const fs::path original = folder / "a.png", processed = folder / "b.png";
    writePhoto(original, 40, 30);
    writePhoto(processed, 40, 30);
    auto sheet = sheetFor(original, processed);
    QSignalSpy cleared(model.get(), &BatchAppViewModel::comparePairChanged);
    sheet->show();
    // Pressed without waiting for the decoding, so Return has to work through the default button
    // while the sheet is still loading.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_FALSE(model->comparePair());
    EXPECT_EQ(cleared.count(), 1);
}

// A sheet may clear only the pair it was opened for. Here the model's pair is replaced while the
// sheet is open, and rejecting the sheet must leave the newer one.
TEST_F(CompareSheetTest, ClosingLeavesAPairSetForAnotherItemMeanwhile) {
    auto sheet = sheetFor(folder / "a.png", folder / "b.png");
    sheet->show();
    model->setComparePair(BatchAppViewModel::ComparePair{UUID::random(), folder / "c.png", folder / "d.png"});
    sheet->reject();
    ASSERT_TRUE(model->comparePair());
    EXPECT_EQ(model->comparePair()->original, folder / "c.png");
}

// The decoding still runs to its end; its answer finds the sheet closed
// (or gone) and is dropped.
TEST_F(CompareSheetTest, LateDecodeForAClosedSheetIsDropped) {
    const fs::path original = folder / "a.jpg", processed = folder / "b.jpg";
    writePhoto(original, 1200, 800);
    writePhoto(processed, 1200, 800);
    auto sheet = sheetFor(original, processed);
    QSignalSpy changed(sheet.get(), &CompareSheet::stateChanged);
    sheet->show();
    sheet->reject();
    // Waiting for the pool makes sure the decoding has finished; running events afterwards gives
    // its answer the chance to be delivered. Without both steps the checks could pass before
    // anything had arrived.
    pool.waitForDone();
    ViewModelHarness::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(sheet->state(), CompareSheet::State::loading);
    // The comparison view is created only when a decoded pair is accepted, so its absence confirms
    // that the answer was dropped.
    EXPECT_FALSE(child<ui::ComparisonDiffView>(*sheet, "comparisonView"));

    auto gone = sheetFor(original, processed);
    gone->show();
    // Here the sheet is destroyed outright, not just closed. There is nothing left to inspect, so
    // this half passes by not crashing when the answer comes in.
    gone.reset();
    pool.waitForDone();
    ViewModelHarness::spin(std::chrono::milliseconds(50)); // nothing touches the deleted sheet
}

TEST_F(CompareSheetTest, LongNamesKeepOneLineCutInTheMiddle) {
    const std::string longName(120, 'n');
    auto sheet = sheetFor(folder / (longName + "_source.jpg"), folder / (longName + "_final.png"));
    sheet->show();
    auto* names = child<QLabel>(*sheet, "compareNames");
    EXPECT_FALSE(names->wordWrap());
    // 0x2026 is the ellipsis character. Finding it together with the intact "_final.png" ending
    // shows that the text was cut before its end.
    EXPECT_TRUE(names->text().contains(QChar(0x2026))) << names->text().toStdString();
    EXPECT_TRUE(names->text().endsWith(QStringLiteral("_final.png")));
    // Measured with the label's own font against its laid-out width, which is why the sheet is
    // shown first.
    EXPECT_LE(names->fontMetrics().horizontalAdvance(names->text()), names->width());
    EXPECT_GE(sheet->width(), 900);
    EXPECT_GE(sheet->height(), 640);
}
