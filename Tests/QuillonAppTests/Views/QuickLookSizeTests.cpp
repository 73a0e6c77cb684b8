// Quick View with a picture larger than the screen: the dialog fits the
// screen's free room, may be made smaller, and the picture zooms.
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "QuillonApp/Views/QuickLookDialog.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui {
namespace {

using testing::ViewModelHarness;

class QuickLookSize : public ::testing::Test {
protected:
    void SetUp() override {
        // Twice the free room each way, for example 1600 by 1200 where 800 by 600 is free, so the
        // picture is too large whatever screen the tests run on.
        QImage image(room() * 2, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        file = folder.path() / "large.png";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // dialog without checking it again.
        ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
        dialog = std::make_unique<QuickLookDialog>(std::vector<std::filesystem::path>{file}, 0, viewer);
        dialog->show();
        ViewModelHarness::waitFor([&] { return dialog->shownKind() != QuickLookDialog::Kind::loading; });
        ASSERT_EQ(dialog->shownKind(), QuickLookDialog::Kind::image);
    }
    static QSize room() { return QGuiApplication::primaryScreen()->availableGeometry().size(); }

    tessary::testing::TemporaryDirectory folder;
    FileViewerFake viewer;
    std::filesystem::path file;
    // Declared last and so destroyed first, while the viewer and the folder still exist.
    std::unique_ptr<QuickLookDialog> dialog;
};

TEST_F(QuickLookSize, TheDialogFitsTheScreensFreeRoom) {
    EXPECT_LE(dialog->frameGeometry().width(), room().width());
    EXPECT_LE(dialog->frameGeometry().height(), room().height());
    // The size checks alone would pass for a dialog partly off screen; this one covers its
    // position too, window frame included.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(dialog->frameGeometry()));
}

TEST_F(QuickLookSize, TheDialogCanBeMadeSmallAndThePictureFitsIt) {
    // The minimum size must not grow with the picture, or the resize below could stop short of 400
    // by 300.
    EXPECT_LE(dialog->minimumSizeHint().width(), 400);
    EXPECT_LE(dialog->minimumSizeHint().height(), 300);
    dialog->resize(400, 300);
    ViewModelHarness::spin(std::chrono::milliseconds(10));
    EXPECT_EQ(dialog->size(), QSize(400, 300));
    const auto* picture = dialog->findChild<QLabel*>(QStringLiteral("quickLookPicture"));
    EXPECT_LE(picture->width(), 400);
    EXPECT_LE(picture->height(), 300);
}

TEST_F(QuickLookSize, KeysZoomInAndOutAndBackToFit) {
    // Zoom is relative to the fit, so a picture reduced to the dialog still starts at 1.0.
    EXPECT_DOUBLE_EQ(dialog->zoom(), 1.0);
    QTest::keyClick(dialog.get(), Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_GT(dialog->zoom(), 1.0);
    QTest::keyClick(dialog.get(), Qt::Key_Equal);
    const double twice = dialog->zoom();
    // Two steps in must pass 1.25 together; the exact step is left open.
    EXPECT_GT(twice, 1.25);
    QTest::keyClick(dialog.get(), Qt::Key_Minus);
    EXPECT_LT(dialog->zoom(), twice);
    QTest::keyClick(dialog.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(dialog->zoom(), 1.0);
    // Never smaller than the fit: the whole picture is already in view.
    QTest::keyClick(dialog.get(), Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(dialog->zoom(), 1.0);
    EXPECT_TRUE(dialog->isVisible()) << "zoom keys do not close the preview";
}

} // namespace
} // namespace tessary::ui
