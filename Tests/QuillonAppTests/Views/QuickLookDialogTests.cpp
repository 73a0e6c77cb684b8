/*
 * Runs the quick look dialog on real files in a temporary folder and checks how it sorts them into
 * text, image or facts, how keys page and close it, and how it follows a view model's request. The
 * fixture creates the files and opens the dialog with a fake viewer, which records what would be
 * opened. Content arrives only after the dialog is shown, so tests wait for the kind to leave
 * loading before they look at child widgets. Those widgets are found by object name, which ties
 * the tests to the names the dialog sets.
 */
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/Views/QuickLookDialog.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui {
namespace {

using testing::ViewModelHarness;

class QuickLookTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const std::filesystem::path file = folder.path() / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is used. Binary mode keeps line endings and size exactly as
        // given.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    std::filesystem::path picture(const std::string& name, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        // A new QImage has uninitialised pixels, so it is filled before saving. The format comes
        // from the extension in the name.
        image.fill(QColor(200, 40, 40));
        const std::filesystem::path file = folder.path() / name;
        image.save(QString::fromStdString(file.string()));
        return file;
    }
    // Opens a preview and waits until its file is on screen.
    std::unique_ptr<QuickLookDialog> open(std::vector<std::filesystem::path> files, std::size_t current = 0) {
        auto dialog = std::make_unique<QuickLookDialog>(std::move(files), current, viewer);
        dialog->show();
        waitForContent(*dialog);
        return dialog;
    }
    static void waitForContent(const QuickLookDialog& dialog) {
        // Any kind but loading ends the wait, including the facts shown for a missing file, so
        // callers still check which kind they got.
        ViewModelHarness::waitFor([&] { return dialog.shownKind() != QuickLookDialog::Kind::loading; });
    }

    tessary::testing::TemporaryDirectory folder;
    FileViewerFake viewer;
};

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct KindCase {
    const char* name;
    const char* file;
    QuickLookDialog::Kind kind;
};

class QuickLookKinds : public QuickLookTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(QuickLookKinds, TextKindsReadAsTextOthersAsFacts) {
    // Each case gets the same subtitle bytes, so only the file name can change the outcome. For
    // broken.jpg these bytes are no picture, hence facts instead of image.
    const std::filesystem::path file = write(GetParam().file, "1\n00:00:01,000 --> 00:00:02,000\n<b>Hello</b>\n");
    const auto dialog = open({file});
    EXPECT_EQ(dialog->shownKind(), GetParam().kind);
    if (GetParam().kind == QuickLookDialog::Kind::text) {
        const auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("quickLookText"));
        EXPECT_TRUE(text->isReadOnly());
        // Shown as written, never as markup.
        EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("<b>Hello</b>")));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, QuickLookKinds,
                         ::testing::Values(KindCase{"Subtitles", "episode.srt", QuickLookDialog::Kind::text},
                                           KindCase{"WebSubtitles", "episode.VTT", QuickLookDialog::Kind::text},
                                           KindCase{"Json", "report.json", QuickLookDialog::Kind::text},
                                           KindCase{"Markdown", "notes.md", QuickLookDialog::Kind::text},
                                           KindCase{"PlainText", "transcript.txt", QuickLookDialog::Kind::text},
                                           KindCase{"Sound", "episode.mp3", QuickLookDialog::Kind::facts},
                                           KindCase{"BrokenPicture", "broken.jpg", QuickLookDialog::Kind::facts}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(QuickLookTest, APictureIsShownUprightAtItsSizeWhenItFits) {
    const auto dialog = open({picture("house.png", QSize(64, 48))});
    ASSERT_EQ(dialog->shownKind(), QuickLookDialog::Kind::image);
    const QPixmap shown = dialog->findChild<QLabel*>(QStringLiteral("quickLookPicture"))->pixmap();
    // A pixmap's size counts device pixels. At a ratio of 2 a 128 by 96 pixmap covers 64 by 48 on
    // screen, so the ratio is divided out first.
    EXPECT_EQ((QSizeF(shown.size()) / shown.devicePixelRatio()).toSize(), QSize(64, 48));
}

TEST_F(QuickLookTest, APictureLargerThanTheScreenIsReduced) {
    // Calling read directly with a limit keeps the result independent of the real screen. Width is
    // the tighter side: 100 / 400 is a quarter, so 200 becomes 50 and the proportions hold.
    const QuickLookDialog::Content content =
        QuickLookDialog::read(picture("large.png", QSize(400, 200)), QSize(100, 100));
    ASSERT_EQ(content.kind, QuickLookDialog::Kind::image);
    EXPECT_EQ(content.image.size(), QSize(100, 50));
}

TEST_F(QuickLookTest, OtherFilesShowTheirFactsAndOpen) {
    // The name holds a tag and an entity, which rich text would swallow or convert. QLabel::text()
    // returns the raw string in either format, so the text format is checked separately below.
    const std::filesystem::path file = write("<b>episode&amp;.mp3", std::string(2048, 'x'));
    const auto dialog = open({file});
    ASSERT_EQ(dialog->shownKind(), QuickLookDialog::Kind::facts);
    const auto* name = dialog->findChild<QLabel*>(QStringLiteral("quickLookName"));
    EXPECT_EQ(name->text(), QStringLiteral("<b>episode&amp;.mp3"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("quickLookFacts"))->text().startsWith(QStringLiteral("Kind: MP3 file\nSize: ")));
    auto* openButton = dialog->findChild<QPushButton*>(QStringLiteral("quickLookOpen"));
    QTest::mouseClick(openButton, Qt::LeftButton);
    EXPECT_EQ(viewer.opened, std::vector<QString>{QString::fromStdString(file.string())});
}

TEST_F(QuickLookTest, AMissingFileCannotBeOpened) {
    const auto dialog = open({folder.path() / "gone.wav"});
    ASSERT_EQ(dialog->shownKind(), QuickLookDialog::Kind::facts);
    EXPECT_FALSE(dialog->findChild<QPushButton*>(QStringLiteral("quickLookOpen"))->isEnabled());
}

TEST_F(QuickLookTest, ArrowsPageAndStopAtTheEnds) {
    const std::vector<std::filesystem::path> files{write("a.txt", "a"), write("b.txt", "b"), write("c.mp3", "c")};
    const auto dialog = open(files, 1);
    // Paging can start another load, so each press waits for content before the next check.
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(dialog.get(), key);
        waitForContent(*dialog);
    };
    // Starting at index 1, Right goes to 2 and Down stays there; Left and Up then reach 0, where
    // another Up changes nothing. There is no wrapping round at either end.
    press(Qt::Key_Right);
    EXPECT_EQ(dialog->currentFile(), files[2]);
    EXPECT_EQ(dialog->shownKind(), QuickLookDialog::Kind::facts);
    press(Qt::Key_Down);
    EXPECT_EQ(dialog->currentIndex(), 2u);
    press(Qt::Key_Left);
    press(Qt::Key_Up);
    EXPECT_EQ(dialog->currentIndex(), 0u);
    press(Qt::Key_Up);
    EXPECT_EQ(dialog->currentIndex(), 0u);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("quickLookPosition"))->text(), QStringLiteral("1 of 3"));
    // The arrows page even while the text view has the focus.
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("quickLookText"))->setFocus();
    QTest::keyClick(dialog->findChild<QPlainTextEdit*>(QStringLiteral("quickLookText")), Qt::Key_Right);
    EXPECT_EQ(dialog->currentIndex(), 1u);
}

class QuickLookClosingKeys : public QuickLookTest, public ::testing::WithParamInterface<Qt::Key> {};

TEST_P(QuickLookClosingKeys, CloseThePreviewWhereverTheFocusIs) {
    const auto dialog = open({write("a.mp3", "a")});
    auto* openButton = dialog->findChild<QPushButton*>(QStringLiteral("quickLookOpen"));
    openButton->setFocus();
    // Space normally clicks a focused button. The empty list of opened files shows that the key
    // closed the preview instead.
    QTest::keyClick(openButton, GetParam());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(viewer.opened.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, QuickLookClosingKeys, ::testing::Values(Qt::Key_Space, Qt::Key_Escape),
                         [](const auto& testInfo) {
                             // Every key but Space is named Escape here, so a third key in the
                             // list needs its own name to avoid a duplicate.
                             return std::string(testInfo.param == Qt::Key_Space ? "Space" : "Escape");
                         });

TEST_F(QuickLookTest, FollowsTheViewModelsRequestAndClearsItOnClose) {
    ViewModelHarness platform;
    auto model = platform.launch();
    QWidget window;
    // The window is declared after the model, so it and any dialog under it are destroyed first.
    // The dialog is looked up as the window's child because the test never holds it.
    QuickLookDialog::follow(*model, viewer, &window);
    BatchItem first(write("a.txt", "a"));
    BatchItem second(write("b.txt", "b"));
    model->setQueueItems({first, second});
    model->quickLook({first.id, second.id});
    auto* dialog = window.findChild<QuickLookDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    waitForContent(*dialog);
    EXPECT_EQ(dialog->currentFile(), first.sourcePath);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(model->quickLookURL(), std::nullopt);
    // Deferred deletes normally wait for the event loop. Delivering them here removes the closed
    // dialog, so the lookup after the second request can only find a new one.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChild<QuickLookDialog*>(), nullptr);

    model->quickLook({second.id});
    dialog = window.findChild<QuickLookDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->currentFile(), second.sourcePath);
}

} // namespace
} // namespace tessary::ui
