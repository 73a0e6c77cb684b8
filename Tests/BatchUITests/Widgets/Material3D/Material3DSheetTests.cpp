/*
 * Builds the sheet over generated map files and checks its labels, size, buttons and first
 * rendered picture. SetUp writes the maps into a temporary directory, and a sheet gets a request
 * made from them along with fakes for the file viewer and the clock, so a button's effect can be
 * read from the viewer's recorded requests. Widgets are reached by object name, which makes those
 * names part of what is tested.
 */
#include "BatchUI/Material3D/Widgets/Material3DSheet.h"
#include "BatchUI/Material3D/Widgets/Material3DView.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Material3D/GeneratedMaterial.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::ui;
using tessary::testing::TemporaryDirectory;

namespace {

class Material3DSheetTest : public ::testing::Test {
protected:
    void SetUp() override { maps = tessary::testing::writeGeneratedMaterial(folder.path(), 32, "Slate"); }

    std::unique_ptr<Material3DSheet> sheet(const QString& name) {
        return std::make_unique<Material3DSheet>(Material3DRequest(name, maps), viewer, clock);
    }

    // The tests' sheets are locals, so they are destroyed before these members and do not outlast
    // the viewer and clock they were given.
    TemporaryDirectory folder;
    MaterialScene::Maps maps;
    FileViewerFake viewer;
    ClockFake clock;
};

// A label that is not found yields a marker text, so the comparison fails with a readable value
// instead of dereferencing null.
QString labelText(const QWidget& sheet, const char* name) {
    const auto* label = sheet.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

} // namespace

TEST_F(Material3DSheetTest, TitleRowNamesTheMaterialAsPlainText) {
    struct Case {
        QString name;
        QString subtitle;
    };
    // An empty name keeps the separator, so that subtitle begins with two spaces. The name with
    // tags and an ampersand has to come through character for character.
    for (const Case& c : {Case{QStringLiteral("Slate"), QStringLiteral("Slate  \u00b7  drag to turn, scroll to zoom")},
                          Case{QString(), QStringLiteral("  \u00b7  drag to turn, scroll to zoom")},
                          Case{QStringLiteral("<b>Wet</b> & dry"), QStringLiteral("<b>Wet</b> & dry  \u00b7  drag to turn, scroll to zoom")}}) {
        const auto s = sheet(c.name);
        EXPECT_EQ(labelText(*s, "material3DTitle"), QStringLiteral("3D Preview"));
        EXPECT_EQ(labelText(*s, "material3DSubtitle"), c.subtitle);
        // A QLabel left on its default format guesses from the content and would turn the tags in
        // the third name into bold text.
        for (const char* name : {"material3DTitle", "material3DSubtitle"})
            EXPECT_EQ(s->findChild<QLabel*>(QString::fromLatin1(name))->textFormat(), Qt::PlainText) << name;
    }
}

TEST_F(Material3DSheetTest, IsAWindowModalSheetWithTheViewOfTheRequestsMaps) {
    const auto s = sheet(QStringLiteral("Slate"));
    EXPECT_EQ(s->objectName(), QStringLiteral("material3DSheet"));
    EXPECT_EQ(s->windowModality(), Qt::WindowModal);
    EXPECT_EQ(s->minimumSize(), QSize(820, 620));
    EXPECT_EQ(s->sizeHint(), QSize(980, 720));
    auto* view = s->findChild<Material3DView*>(QStringLiteral("material3DView"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->maps(), maps);
    auto* showMaps = s->findChild<QPushButton*>(QStringLiteral("showMapsButton"));
    auto* done = s->findChild<QPushButton*>(QStringLiteral("doneButton"));
    ASSERT_TRUE(showMaps && done);
    EXPECT_EQ(showMaps->text(), QStringLiteral("Show Maps in File Manager"));
    EXPECT_EQ(done->text(), QStringLiteral("Done"));
    // Return presses a dialog's default button, which the closing test below relies on.
    EXPECT_TRUE(done->isDefault());
    // The view takes the rest of the sheet.
    s->resize(820, 620);
    s->show();
    QApplication::processEvents();
    // At a height of 620 the rest of the sheet has to take less than 100 pixels. The full width of
    // 820 means no margin at the sides.
    EXPECT_GT(view->height(), 620 - 100);
    EXPECT_EQ(view->width(), 820);
}

TEST_F(Material3DSheetTest, ShowMapsSelectsOnlyTheBaseColourFile) {
    const auto s = sheet(QStringLiteral("Slate"));
    // The other maps have to exist, or a request holding a single path would prove nothing.
    ASSERT_TRUE(maps.normal && maps.roughness && maps.ambientOcclusion);
    QTest::mouseClick(s->findChild<QPushButton*>(QStringLiteral("showMapsButton")), Qt::LeftButton);
    ASSERT_EQ(viewer.requests.size(), 1u);
    // The path is stored in the file system's encoding and is decoded to the QString form the
    // viewer receives.
    EXPECT_EQ(viewer.requests[0], QStringList{QFile::decodeName(maps.baseColor.c_str())});
    EXPECT_FALSE(s->result() == QDialog::Accepted);
}

TEST_F(Material3DSheetTest, DoneAndReturnCloseTheSheet) {
    // Either way of closing gets a fresh sheet and spy, so the count of 1 belongs to that way
    // alone.
    for (const bool byKey : {false, true}) {
        const auto s = sheet(QStringLiteral("Slate"));
        QSignalSpy accepted(s.get(), &QDialog::accepted);
        // open shows the sheet and returns, so the test can go on to press the key or the button;
        // exec would wait here in its own event loop.
        s->open();
        QApplication::processEvents();
        if (byKey)
            QTest::keyClick(s.get(), Qt::Key_Return);
        else
            QTest::mouseClick(s->findChild<QPushButton*>(QStringLiteral("doneButton")), Qt::LeftButton);
        EXPECT_EQ(accepted.count(), 1) << (byKey ? "Return" : "Done");
        EXPECT_FALSE(s->isVisible());
        EXPECT_TRUE(viewer.requests.empty());
    }
}

TEST_F(Material3DSheetTest, MaterialWithOnlyABaseColourShows) {
    const MaterialScene::Maps baseOnly{maps.baseColor, std::nullopt, std::nullopt, std::nullopt};
    Material3DSheet s(Material3DRequest(QStringLiteral("Slate"), baseOnly), viewer, clock);
    s.resize(820, 620);
    s.show();
    auto* view = s.findChild<Material3DView*>(QStringLiteral("material3DView"));
    // The frame arrives later through the event loop, so the test keeps events running until it is
    // there, for at most 60 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->frame().isNull(); }, 60000));
    // The ball is lit, not black: the frame's middle is brighter than the background's corner.
    const QImage frame = view->frame();
    EXPECT_GT(qGray(frame.pixel(frame.width() / 2, frame.height() / 2)), qGray(frame.pixel(2, 2)));
}
