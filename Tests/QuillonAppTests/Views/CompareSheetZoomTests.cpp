// The before/after sheet passes the zoom keys to its pair wherever the focus
// is, and its other keys keep working on a zoomed pair.
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include "BatchUI/Comparison/Widgets/ComparisonDiffView.h"
#include "QuillonApp/Views/CompareSheet.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui {
namespace {

using testing::ViewModelHarness;
namespace fs = std::filesystem;

// Opens a sheet on two plain images and waits until they are compared, so the tests start with a
// pair that can be zoomed. A failed assertion in SetUp keeps the test body from running with null
// pointers.
class CompareSheetZoom : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.png", "b.png"}) {
            QImage image(320, 240, QImage::Format_RGB32);
            image.fill(QColor(90, 140, 60));
            ASSERT_TRUE(image.save(QString::fromStdString((folder / name).string())));
        }
        model->setComparePair(BatchAppViewModel::ComparePair{UUID::random(), folder / "a.png", folder / "b.png"});
        sheet = std::make_unique<CompareSheet>(*model, harness.fileViewer, nullptr, &pool);
        sheet->show();
        ASSERT_TRUE(ViewModelHarness::waitFor([&] { return sheet->state() != CompareSheet::State::loading; },
                                              std::chrono::seconds(20)));
        ASSERT_EQ(sheet->state(), CompareSheet::State::compared);
        // Looked up after the compared state is reached, because the view does not exist while the
        // sheet is loading.
        view = sheet->findChild<ComparisonDiffView*>(QStringLiteral("comparisonView"));
        ASSERT_TRUE(view);
        done = sheet->findChild<QPushButton*>(QStringLiteral("done"));
    }

    ViewModelHarness harness;
    std::unique_ptr<BatchAppViewModel> model = harness.launch();
    QThreadPool pool;
    fs::path folder = harness.root.path();
    // Declared after the model, the harness and the pool it was built with, so it is destroyed
    // before them.
    std::unique_ptr<CompareSheet> sheet;
    ComparisonDiffView* view = nullptr;
    QPushButton* done = nullptr;
};

// The keys go to the Done button, not to the pair, so the sheet has to forward them. One step
// multiplies the zoom by 1.25, with or without Control, and two steps give 1.5625. Equal counts as
// plus, and 0 returns to 1.0.
TEST_F(CompareSheetZoom, ZoomKeysReachThePairFromTheButtons) {
    QTest::keyClick(done, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.25);
    QTest::keyClick(done, Qt::Key_Equal);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.25 * 1.25);
    QTest::keyClick(done, Qt::Key_0);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.0);
    EXPECT_TRUE(sheet->isVisible()) << "zoom keys do not close the sheet";
}

TEST_F(CompareSheetZoom, ThePairHasTheFocusOnceShownAndEscapeStillCloses) {
    EXPECT_TRUE(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Plus);
    EXPECT_GT(view->zoom(), 1.0);
    // Sent while the pair is zoomed in and has the focus: Escape must still reach the sheet and
    // not be used up by the view.
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(model->comparePair());
}

} // namespace
} // namespace tessary::ui
