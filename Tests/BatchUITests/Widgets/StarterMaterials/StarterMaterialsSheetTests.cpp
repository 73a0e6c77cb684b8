/*
 * Runs the starter materials sheet with its real model on photos and finished materials written to
 * a temporary folder. The sheet() overloads build a sheet around a set of services, and
 * showAndSettle() shows it and runs the event loop until the model has finished. Tests that look
 * at work in progress close the gate before showing the sheet, which holds the install until they
 * open it again. The thumbnail cache is shared by all sheets in the process, so the tests that
 * count exactly measure growth from a starting value.
 */
#include "BatchUI/Material3D/Widgets/Material3DSheet.h"
#include "BatchUI/StarterMaterials/StarterMaterialsModel.h"
#include "BatchUI/StarterMaterials/Widgets/StarterMaterialsSheet.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Fakes/LaunchArgumentsFake.h"
#include "BatchUITests/StarterMaterials/StarterFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::ui;
using tessary::testing::processUntil;
using tessary::testing::StarterGate;
using tessary::testing::starterServices;
using tessary::testing::TemporaryDirectory;
using tessary::testing::writeStarterPhoto;
namespace fs = std::filesystem;

namespace {

// Starts with a space because the number of materials is put directly in front, as in "3" +
// kSubtitleEnd.
const QString kSubtitleEnd =
    QStringLiteral(" tileable PBR materials, free to use in your own projects. Click one to see it in 3D.");

// Tests keep their sheets in local variables, so a sheet is destroyed before the folder, viewer
// and arguments it was built with.
class StarterMaterialsSheetTest : public ::testing::Test {
protected:
    fs::path source() const { return folder / "photos"; }
    fs::path destination() const { return folder / "Documents" / "Tessary Starter Materials"; }

    void writePhotos(const std::vector<std::string>& files) {
        for (const std::string& file : files) writeStarterPhoto(source() / file);
    }

    // The other overloads end up here. Taking the services by value lets a test replace one of
    // their functions first and then move them in.
    std::unique_ptr<StarterMaterialsSheet> sheet(StarterMaterialsModel::Services services) {
        auto made = std::make_unique<StarterMaterialsSheet>(
            std::make_unique<StarterMaterialsModel>(QStringLiteral("Tessary"), std::move(services)), viewer, arguments);
        // This is the sheet's minimum size, which keeps some of a long list of tiles out of view.
        made->resize(760, 700);
        return made;
    }
    // Passing nullopt means there is no photo folder at all. Materials already finished at the
    // destination can still be listed.
    std::unique_ptr<StarterMaterialsSheet> sheet(std::optional<fs::path> photos) {
        return sheet(starterServices(std::move(photos), destination(), gate));
    }
    std::unique_ptr<StarterMaterialsSheet> sheet() { return sheet(source()); }

    // Shows the sheet and waits until its model has listed and finished.
    static void showAndSettle(StarterMaterialsSheet& s) {
        // The spy has to exist before show(), or a change sent while showing would be missed and
        // the wait below could run out.
        QSignalSpy changed(&s.model(), &StarterMaterialsModel::changed);
        s.show();
        // working() is also false before the model has started, so on its own it would end the
        // wait too early. A change must have been seen as well.
        ASSERT_TRUE(processUntil([&] { return !changed.isEmpty() && !s.model().working(); }));
    }

    TemporaryDirectory folder;
    // Shared ownership lets an install function keep the gate alive for as long as it may wait on
    // it.
    std::shared_ptr<StarterGate> gate = std::make_shared<StarterGate>();
    FileViewerFake viewer;
    LaunchArgumentsFake arguments;
};

// Gives null when no descendant has both this name and this type.
template <class Widget>
Widget* child(const QWidget& parent, const char* name) {
    return parent.findChild<Widget*>(QString::fromLatin1(name));
}

QString text(const QWidget& parent, const char* name) {
    const auto* label = child<QLabel>(parent, name);
    // A missing label gives a text that no test expects, so the comparison fails readably instead
    // of crashing on null.
    return label ? label->text() : QStringLiteral("<missing>");
}

// findChildren follows the object tree, not the screen, so the tiles are sorted into reading
// order: by y, then by x. A tile at x 200, y 0 comes before one at x 0, y 150. Positions count
// from the parent, so this relies on the tiles sharing one parent and being laid out already.
std::vector<QAbstractButton*> tiles(const QWidget& sheet) {
    const auto found = sheet.findChildren<QAbstractButton*>(QStringLiteral("starterTile"));
    std::vector<QAbstractButton*> ordered(found.begin(), found.end());
    std::sort(ordered.begin(), ordered.end(), [](const QAbstractButton* a, const QAbstractButton* b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    return ordered;
}

QStringList tileNames(const QWidget& sheet) {
    QStringList names;
    for (const QAbstractButton* tile : tiles(sheet)) names.append(tile->accessibleName());
    return names;
}

} // namespace

TEST_F(StarterMaterialsSheetTest, IsAWindowModalSheetWithItsHeaderAndFooter) {
    const auto s = sheet();
    EXPECT_EQ(s->objectName(), QStringLiteral("starterMaterialsSheet"));
    EXPECT_EQ(s->windowModality(), Qt::WindowModal);
    EXPECT_EQ(s->minimumSize(), QSize(760, 700));
    EXPECT_EQ(s->sizeHint(), QSize(820, 720));
    EXPECT_EQ(text(*s, "starterTitle"), QStringLiteral("Starter Materials"));
    auto* done = child<QPushButton>(*s, "doneButton");
    auto* show = child<QPushButton>(*s, "showInFileManagerButton");
    ASSERT_TRUE(done && show);
    EXPECT_EQ(done->text(), QStringLiteral("Done"));
    EXPECT_TRUE(done->isDefault());
    EXPECT_EQ(show->text(), QStringLiteral("Show in File Manager"));
    EXPECT_EQ(text(*s, "starterFooter"),
              QStringLiteral("Made on this computer with Didov uz Izoveder from CC0 photos made for Tessary from procedural noise. "
                             "Saved in Documents \u203a Tessary Starter Materials."));
    // The status and error lines can contain photo file names. As plain text, a name that looks
    // like markup is shown letter by letter.
    for (const char* name : {"starterTitle", "starterSubtitle", "starterStatus", "starterError", "starterFooter"})
        EXPECT_EQ(child<QLabel>(*s, name)->textFormat(), Qt::PlainText) << name;
}

TEST_F(StarterMaterialsSheetTest, WithoutPhotosOrMaterialsItShowsTheMessageAndNoTiles) {
    // With no photo folder and an empty destination there is nothing to list and nothing to make.
    const auto s = sheet(std::nullopt);
    showAndSettle(*s);
    EXPECT_EQ(text(*s, "starterSubtitle"), QStringLiteral("0") + kSubtitleEnd);
    EXPECT_TRUE(child<QLabel>(*s, "starterError")->isVisible());
    EXPECT_EQ(text(*s, "starterError"), StarterMaterialsModel::missingPhotosMessage());
    EXPECT_FALSE(child<QWidget>(*s, "starterProgressRow")->isVisible());
    EXPECT_TRUE(tiles(*s).empty());
    EXPECT_FALSE(child<QPushButton>(*s, "showInFileManagerButton")->isEnabled());
}

TEST_F(StarterMaterialsSheetTest, TilesTurnFromSpinnersIntoThumbnailsAsTheSetIsMade) {
    writePhotos({"Gravel.png", "Red_Brick.png", "Slate.png"});
    // Closed before the sheet is shown; otherwise the install could finish before the checks on
    // the unfinished state.
    gate->close();
    const auto s = sheet();
    s->show();
    ASSERT_TRUE(processUntil([&] { return s->model().working(); }));

    EXPECT_EQ(text(*s, "starterSubtitle"), QStringLiteral("3") + kSubtitleEnd);
    EXPECT_TRUE(child<QWidget>(*s, "starterProgressRow")->isVisible());
    EXPECT_FALSE(child<QLabel>(*s, "starterError")->isVisible());
    // The held install has reported no photo yet, so the status has no name or count to show.
    EXPECT_EQ(text(*s, "starterStatus"), QStringLiteral("Getting ready…"));
    EXPECT_EQ(text(*s, "starterFirstTime"), QStringLiteral("First time only"));
    EXPECT_EQ(child<QProgressBar>(*s, "starterProgressBar")->maximum(), 3);
    // Names come from the files: the extension goes and an underscore becomes a space, so
    // Red_Brick.png is shown as "Red Brick".
    EXPECT_EQ(tileNames(*s), (QStringList{QStringLiteral("Gravel"), QStringLiteral("Red Brick"), QStringLiteral("Slate")}));
    for (const QAbstractButton* tile : tiles(*s)) {
        EXPECT_FALSE(tile->isEnabled());
        EXPECT_EQ(tile->toolTip(), QStringLiteral("Being made…"));
    }
    EXPECT_FALSE(child<QPushButton>(*s, "showInFileManagerButton")->isEnabled());

    gate->open();
    ASSERT_TRUE(processUntil([&] { return !s->model().working(); }));
    EXPECT_FALSE(child<QWidget>(*s, "starterProgressRow")->isVisible());
    EXPECT_FALSE(child<QLabel>(*s, "starterError")->isVisible());
    // The tiles are looked up again rather than kept from before the event loop ran, so it doesn't
    // matter if the sheet has replaced them.
    for (const QAbstractButton* tile : tiles(*s)) {
        EXPECT_TRUE(tile->isEnabled());
        EXPECT_EQ(tile->toolTip(), QStringLiteral("View ") + tile->accessibleName() + QStringLiteral(" in 3D"));
    }
    // Each tile's colour map, decoded off the GUI thread.
    ASSERT_TRUE(processUntil([&] { return StarterMaterialsSheet::cachedThumbnailCount() >= 3; }));
    auto* show = child<QPushButton>(*s, "showInFileManagerButton");
    ASSERT_TRUE(show->isEnabled());
    QTest::mouseClick(show, Qt::LeftButton);
    ASSERT_EQ(viewer.requests.size(), 1U);
    // A single request with a single path: the folder holding all the materials, not one entry for
    // each. decodeName turns the path's bytes into a QString the way Qt does for file names.
    EXPECT_EQ(viewer.requests[0], QStringList{QFile::decodeName(destination().c_str())});
}

TEST_F(StarterMaterialsSheetTest, TheStatusNamesThePhotoBeingMadeCountedFromOne) {
    writePhotos({"Gravel.png", "Slate.png"});
    auto services = starterServices(source(), destination(), gate);
    gate->close();
    // Replaces the install with one that reports a single step and then waits, so the sheet stays
    // at that step while it is checked. The lambda holds its own reference to the gate.
    services.install = [gate = gate](const fs::path&, const fs::path&, int, const StarterMaterials::Progress& progress) {
        // The index counts from zero. Index 1 of 2 must read "2 of 2" in the status, while the bar
        // stands at 1, the number of photos already done.
        progress(1, 2, "Slate");
        gate->wait();
        return StarterMaterials::Installation{};
    };
    const auto s = sheet(std::move(services));
    s->show();
    ASSERT_TRUE(processUntil([&] { return s->model().current() == QStringLiteral("Slate"); }));
    EXPECT_EQ(text(*s, "starterStatus"), QStringLiteral("Making Slate…  2 of 2"));
    EXPECT_EQ(child<QProgressBar>(*s, "starterProgressBar")->value(), 1);
    // Lets the waiting install return before the sheet is destroyed at the end of the test.
    gate->open();
    ASSERT_TRUE(processUntil([&] { return !s->model().working(); }));
}

TEST_F(StarterMaterialsSheetTest, AFailedInstallSwapsTheProgressRowForItsMessage) {
    writePhotos({"Gravel.png", "Slate.png"});
    // Has a picture's name but not its contents, so the photo is listed as a tile and then fails
    // when its material is made.
    folder.write("photos/Broken.png", "not a picture");
    const auto s = sheet();
    std::vector<std::pair<bool, bool>> rows; // progress row, error line
    // Qt calls slots in the order they were connected, so this one sees the rows after any slot
    // connected while the sheet was being built.
    QObject::connect(&s->model(), &StarterMaterialsModel::changed, s.get(), [&] {
        // isHidden() reads the widget's own flag. isVisible() would also be false whenever the
        // sheet itself isn't on screen, and would hide an overlap of the two rows.
        rows.emplace_back(!child<QWidget>(*s, "starterProgressRow")->isHidden(), !child<QLabel>(*s, "starterError")->isHidden());
    });
    showAndSettle(*s);
    // Both rows may be off at once, but they must not both be on at any change.
    for (const auto& [progress, error] : rows) EXPECT_FALSE(progress && error);
    EXPECT_TRUE(child<QLabel>(*s, "starterError")->isVisible());
    // Only the start is compared, because the rest is the reason given for the photo that failed.
    EXPECT_TRUE(text(*s, "starterError").startsWith(QStringLiteral("Some materials could not be made: Broken.png: ")));
    // The broken photo's tile stays a disabled spinner; the others can be opened.
    std::vector<bool> enabled;
    for (const QAbstractButton* tile : tiles(*s)) enabled.push_back(tile->isEnabled());
    EXPECT_EQ(tileNames(*s), (QStringList{QStringLiteral("Broken"), QStringLiteral("Gravel"), QStringLiteral("Slate")}));
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, true}));
}

TEST_F(StarterMaterialsSheetTest, ClickingATileOpensItIn3DAndDoneComesBack) {
    writePhotos({"Gravel.png", "Slate.png"});
    const auto s = sheet();
    showAndSettle(*s);
    // Tiles are in reading order, so index 1 is Slate, the second of the two names.
    QTest::mouseClick(tiles(*s)[1], Qt::LeftButton);
    Material3DSheet* viewing = s->materialSheet();
    ASSERT_NE(viewing, nullptr);
    EXPECT_TRUE(viewing->isVisible());
    EXPECT_EQ(viewing->request().name, QStringLiteral("Slate"));
    EXPECT_EQ(viewing->request().maps, s->model().material(QStringLiteral("Slate"))->maps);

    // Watches the outer sheet: closing the 3D view must not count as closing the sheet beneath it.
    QSignalSpy closed(s.get(), &StarterMaterialsSheet::closed);
    // Looked up inside the 3D view, because the outer sheet has a button with the same object
    // name.
    QTest::mouseClick(viewing->findChild<QPushButton*>(QStringLiteral("doneButton")), Qt::LeftButton);
    // The 3D view goes away while the event loop runs, so the pointer taken above must not be used
    // after this.
    ASSERT_TRUE(processUntil([&] { return s->materialSheet() == nullptr; }));
    EXPECT_TRUE(s->isVisible());
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_EQ(tileNames(*s), (QStringList{QStringLiteral("Gravel"), QStringLiteral("Slate")}));
}

TEST_F(StarterMaterialsSheetTest, ClosingItSaysSo) {
    const auto s = sheet(std::nullopt);
    showAndSettle(*s);
    QSignalSpy closed(s.get(), &StarterMaterialsSheet::closed);
    QTest::mouseClick(child<QPushButton>(*s, "doneButton"), Qt::LeftButton);
    EXPECT_EQ(closed.size(), 1);
    EXPECT_FALSE(s->isVisible());
    s->show();
    // The same sheet is shown again, and Escape has to send the signal just as the button does,
    // which brings the count to 2.
    QTest::keyClick(s.get(), Qt::Key_Escape);
    EXPECT_EQ(closed.size(), 2);
}

TEST_F(StarterMaterialsSheetTest, TheDemonstrationArgumentOpensTheFirstMaterialOnceMade) {
    writePhotos({"Gravel.png", "Slate.png"});
    // Set before the sheet is built, so the argument is there whenever the sheet looks for it.
    arguments.all.append(QStringLiteral("--demo-starter-3d"));
    const auto s = sheet();
    s->show();
    ASSERT_TRUE(processUntil([&] { return s->materialSheet() != nullptr; }));
    // The 3D view may open only after the install has ended, since it needs the finished maps.
    EXPECT_FALSE(s->model().working());
    EXPECT_EQ(s->materialSheet()->request().name, QStringLiteral("Gravel"));
}

TEST_F(StarterMaterialsSheetTest, WithoutTheDemonstrationArgumentNothingOpensByItself) {
    writePhotos({"Gravel.png"});
    const auto s = sheet();
    showAndSettle(*s);
    // Keeps the event loop running for a while, so that an opening started by a timer would have
    // time to happen and be caught.
    QTest::qWait(1200);
    EXPECT_EQ(s->materialSheet(), nullptr);
}

// Finished materials M0, M1, … with small colour maps of their own; the other
// maps are never read by the sheet.
void writeFinishedMaterials(const TemporaryDirectory& folder, const fs::path& destination, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string name = "M" + std::to_string(i);
        // The memory starts with undefined contents, so each row is filled below. Material i gets
        // the grey value i * 8: for 30 materials the last is 29 * 8 = 232, and the value would
        // wrap round to 0 at i = 32.
        Image colour = Image::uninitialized(8, 8, 3);
        for (int y = 0; y < 8; ++y)
            for (auto& value : colour.row<std::uint8_t>(y)) value = static_cast<std::uint8_t>(i * 8);
        PackedTexture::writePNG(colour, destination / name / (name + "_BaseColor.png"));
        for (const char* map : {"_NormalGL.png", "_Roughness.png"}) folder.write(destination / name / (name + map), "x");
    }
}

TEST_F(StarterMaterialsSheetTest, OnlyTilesInViewDecodeTheirThumbnails) {
    constexpr int kCount = 30;
    writeFinishedMaterials(folder, destination(), kCount);
    // Thumbnails from earlier tests may still be counted, so only the growth from here on is
    // compared.
    const int before = StarterMaterialsSheet::cachedThumbnailCount();
    const auto s = sheet(std::nullopt);
    showAndSettle(*s);
    ASSERT_EQ(tiles(*s).size(), static_cast<std::size_t>(kCount));

    auto* scroll = child<QScrollArea>(*s, "starterScroll");
    ASSERT_NE(scroll, nullptr);
    int inView = 0;
    // Each tile's rectangle is moved into the viewport's coordinates, and a tile counts as in view
    // even if only part of it shows.
    for (const QAbstractButton* tile : tiles(*s))
        if (QRect(tile->mapTo(scroll->viewport(), QPoint(0, 0)), tile->size()).intersects(scroll->viewport()->rect())) ++inView;
    // The test proves something only if some tiles are in view and others are not.
    ASSERT_GT(inView, 0);
    ASSERT_LT(inView, kCount);
    EXPECT_TRUE(processUntil([&] { return StarterMaterialsSheet::cachedThumbnailCount() - before == inView; }));
    // The wait above ends as soon as the count matches. This extra time would reveal tiles out of
    // view being decoded a little later.
    QTest::qWait(200);
    EXPECT_EQ(StarterMaterialsSheet::cachedThumbnailCount() - before, inView);

    // One jump to the end must bring in the rest, so the first and last views together have to
    // cover all the tiles. A much larger kCount would leave some in the middle unseen.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_TRUE(processUntil([&] { return StarterMaterialsSheet::cachedThumbnailCount() - before == kCount; }));
}

TEST_F(StarterMaterialsSheetTest, ManyTilesInViewAtOnceDecodeWithoutPilingUp) {
    constexpr int kCount = 30;
    writeFinishedMaterials(folder, destination(), kCount);
    // Both thumbnail tests write M0 to M29, and both expect 30 new entries. The cache must
    // therefore tell materials apart by more than their names when the tests share a process.
    const int before = StarterMaterialsSheet::cachedThumbnailCount();
    const auto s = sheet(std::nullopt);
    // Replaces the smaller size set by sheet() before the first layout, so that all the thumbnails
    // are wanted together.
    s->resize(1500, 1400); // every tile in view
    showAndSettle(*s);
    EXPECT_TRUE(processUntil([&] { return StarterMaterialsSheet::cachedThumbnailCount() - before == kCount; }));
}
