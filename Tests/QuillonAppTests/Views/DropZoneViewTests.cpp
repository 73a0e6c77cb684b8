// The drop zone as a person meets it: which form shows, its texts, the
// highlight while files hover, drops of local files (built with Qt's drag
// events, which no display server synthesises), and its file dialog.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "QuillonApp/Views/DropZoneView.h"
#include "BatchUI/Platform/Widgets/ElidingLabel.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::CaseName;
namespace fs = std::filesystem;

// Creates missing parent folders first, since opening the stream would otherwise fail silently.
// The temporary stream is closed at the end of the statement, so the file is complete when this
// returns.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Shows a real drop zone on a launched view model and drives it with hand-built drag events. Those
// are sent straight to the widget and handled before the helper returns, so its direct effects can
// be checked at once; the handover of dropped files comes later and needs the event loop.
class DropZoneViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        viewModel = harness.launch();
        view = std::make_unique<DropZoneView>(*viewModel);
        // 438 is also the narrowest width that the size hint checks allow for.
        view->resize(438, 240);
        view->show();
    }
    // Destroys the view while the view model it refers to is still alive.
    void TearDown() override { view.reset(); }

    template <class T>
    T* child(const char* name) const {
        T* found = view->findChild<T*>(QString::fromUtf8(name));
        // A missing child is reported by name and returned as null. An ASSERT cannot be used here,
        // because it needs a function returning void.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // isVisible() is true only when the parents are shown as well, so these checks depend on the
    // show() in SetUp.
    bool showsFull() const { return child<QWidget>("fullDropZone")->isVisible(); }
    bool showsCompact() const { return child<QWidget>("compactDropZone")->isVisible(); }
    // Counts only chips that can be seen, so a hidden chip does not affect the comparison with the
    // expected list.
    QStringList chips() const {
        QStringList texts;
        for (const QLabel* chip : view->findChildren<QLabel*>(QStringLiteral("supportChip")))
            if (chip->isVisible()) texts << chip->text();
        return texts;
    }
    QString file(const char* name) const { return QString::fromStdString((harness.root.path() / name).string()); }

    // Hovers a drag carrying `urls` (and, when given, plain text) over the zone.
    bool dragEnter(const QList<QUrl>& urls, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction,
                   const QString& text = QString()) {
        // Kept in a member because Qt's drag events hold just a pointer to the data, and a
        // following drop() has to carry the same data as the hover.
        mime = std::make_unique<QMimeData>();
        // Empty arguments are not set at all, so the data does not claim to have URLs or text when
        // a case gives none.
        if (!urls.isEmpty()) mime->setUrls(urls);
        if (!text.isEmpty()) mime->setText(text);
        QDragEnterEvent enter(QPoint(20, 20), actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &enter);
        lastAction = enter.dropAction();
        return enter.isAccepted();
    }
    // Must follow a dragEnter(), which supplies the data. It sends the event even if the hover was
    // refused, which lets a test check the drop handler's own decision.
    bool drop(Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
        QDropEvent event(QPointF(20, 20), actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &event);
        lastAction = event.dropAction();
        return event.isAccepted();
    }
    void dragLeave() {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(view.get(), &leave);
    }
    std::vector<fs::path> queued() const {
        std::vector<fs::path> sources;
        for (const BatchItem& item : viewModel->queueItems()) sources.push_back(item.sourcePath);
        return sources;
    }

    ViewModelHarness harness;
    std::unique_ptr<BatchAppViewModel> viewModel;
    std::unique_ptr<DropZoneView> view;
    std::unique_ptr<QMimeData> mime;
    // The action the zone chose in the latest enter or drop event, which tells a drag source
    // whether its files are to be copied, linked or moved.
    Qt::DropAction lastAction = Qt::IgnoreAction;
};

// No events are run between the changes, so the view has to swap its two forms directly when the
// queue changes, in both directions.
TEST_F(DropZoneViewTest, FullZoneWhileTheQueueIsEmptyCompactStripOtherwise) {
    EXPECT_TRUE(showsFull());
    EXPECT_FALSE(showsCompact());
    viewModel->setQueueItems({item("a.jpg")});
    EXPECT_FALSE(showsFull());
    EXPECT_TRUE(showsCompact());
    viewModel->setQueueItems({});
    EXPECT_TRUE(showsFull());
    EXPECT_FALSE(showsCompact());
}

struct VerticalCase {
    const char* name;
    std::int64_t index;
    const char* subtitleName;
    QStringList chips;
    // The count of extensions without a chip. Estavue has eleven extensions and five chips, so the
    // label reads "+ 6 more"; Gridforge has seven, giving 2, and Castwell nine, giving 4.
    const char* more;
    // The vertical's name followed by all its extensions: first those with chips, in chip order,
    // then the rest alphabetically.
    const char* extensionLine;
    bool starter;
};

class DropZoneViewForVertical : public DropZoneViewTest, public ::testing::WithParamInterface<VerticalCase> {};

// The title must be plain text, whereas the subtitle relies on markup to make the vertical's name
// bold.
TEST_P(DropZoneViewForVertical, FullZoneTextsChipsAndStarterButton) {
    const VerticalCase& c = GetParam();
    viewModel->setSelectedPresetIndex(c.index);
    EXPECT_EQ(child<QLabel>("dropZoneTitle")->text(), QStringLiteral("Drag & Drop Folders or Files Here"));
    EXPECT_EQ(child<QLabel>("dropZoneTitle")->textFormat(), Qt::PlainText);
    EXPECT_EQ(child<QLabel>("dropZoneSubtitle")->text(),
              QStringLiteral("Drop directly onto the window to ingest assets into <b>%1</b>")
                  .arg(QString::fromUtf8(c.subtitleName)));
    EXPECT_EQ(child<QLabel>("supportsLabel")->text(), QStringLiteral("Supports:"));
    EXPECT_EQ(chips(), c.chips);
    auto* more = child<QLabel>("moreFormatsLabel");
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(more->text(), QString::fromUtf8(c.more));
    EXPECT_EQ(child<QPushButton>("browseFilesButton")->text(), QStringLiteral("Browse Files..."));
    auto* starter = child<QPushButton>("starterMaterialsButton");
    EXPECT_EQ(starter->isVisible(), c.starter);
    EXPECT_EQ(starter->text(), QStringLiteral("Starter Materials\u2026"));
    EXPECT_LE(view->minimumSizeHint().width(), 438) << "fits the workspace at its narrowest";
}

TEST_P(DropZoneViewForVertical, CompactStripListsEveryExtensionAndNoStarterButton) {
    const VerticalCase& c = GetParam();
    viewModel->setSelectedPresetIndex(c.index);
    // The queue is filled after the switch. In the other order, switching to Gridforge would drop
    // the waiting .wav file, and the full zone would show instead of the strip.
    viewModel->setQueueItems({item("a.wav")});
    EXPECT_EQ(child<QLabel>("compactTitle")->text(), QStringLiteral("Drop more files or folders here"));
    // Compared with the whole line: text() has to return the full list even if the label paints it
    // shortened in a narrow view.
    EXPECT_EQ(child<ElidingLabel>("compactExtensions")->text(), QString::fromUtf8(c.extensionLine));
    EXPECT_EQ(child<QAbstractButton>("compactBrowseButton")->text(), QStringLiteral("Browse\u2026"));
    // Holds for Gridforge too, whose full zone does offer the button.
    EXPECT_FALSE(child<QPushButton>("starterMaterialsButton")->isVisible());
    EXPECT_LE(view->minimumSizeHint().width(), 438) << "fits the workspace at its narrowest";
}

INSTANTIATE_TEST_SUITE_P(
    DropZoneView, DropZoneViewForVertical,
    ::testing::Values(VerticalCase{"Estavue", 0, "Estavue Pro", {"JPG", "PNG", "TIFF", "HEIC", "DNG"}, "+ 6 more",
                                   "Estavue Pro \u00B7 JPG PNG TIFF HEIC DNG ARW CR2 CR3 JPEG NEF TIF", false},
                      VerticalCase{"Gridforge", 1, "Gridforge Express", {"PNG", "TGA", "EXR", "JPG", "TIFF"}, "+ 2 more",
                                   "Gridforge Express \u00B7 PNG TGA EXR JPG TIFF JPEG TIF", true},
                      VerticalCase{"Castwell", 2, "Castwell", {"WAV", "MP3", "M4A", "FLAC", "AIFF"}, "+ 4 more",
                                   "Castwell \u00B7 WAV MP3 M4A FLAC AIFF AIF CAF MOV MP4", false}),
    CaseName());

// The palette is changed after the view was built, so colours copied once at construction would
// fail here. The colour is read through each widget's foreground role, whichever role that is.
TEST_F(DropZoneViewTest, SecondaryTextsFollowAPaletteChange) {
    QPalette dark = view->palette();
    dark.setColor(QPalette::PlaceholderText, QColor(0x12, 0x34, 0x56));
    view->setPalette(dark);
    for (const char* name : {"dropZoneSubtitle", "supportsLabel", "compactExtensions"}) {
        const QWidget* text = child<QWidget>(name);
        EXPECT_EQ(text->palette().color(text->foregroundRole()), QColor(0x12, 0x34, 0x56)) << name;
    }
}

TEST_F(DropZoneViewTest, StarterButtonOpensTheStarterMaterials) {
    // Index 1 is the vertical whose starter button is visible in the table above.
    viewModel->setSelectedPresetIndex(1);
    QTest::mouseClick(child<QPushButton>("starterMaterialsButton"), Qt::LeftButton);
    EXPECT_TRUE(viewModel->showStarterMaterials());
}

struct DragCase {
    const char* name;
    QStringList urls;
    // An empty string means that the drag carries no text.
    const char* text;
    // What the drag source permits; the zone has to choose from these or refuse.
    Qt::DropActions actions;
    bool accepted;
    // Compared only when the drag is accepted, so the value in a refused case is not checked.
    Qt::DropAction action;
};

class DropZoneViewDrag : public DropZoneViewTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DropZoneViewDrag, OnlyLocalFilesHighlightTheZone) {
    const DragCase& c = GetParam();
    QList<QUrl> urls;
    for (const QString& url : c.urls) urls << QUrl(url);
    EXPECT_EQ(dragEnter(urls, c.actions, QString::fromUtf8(c.text)), c.accepted);
    // The highlight must follow the decision in both directions: a refused drag may not light up
    // the zone.
    EXPECT_EQ(viewModel->isDropTargeted(), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(lastAction, c.action);
    }
}

// Copy is chosen when the source offers both copy and move, and link is taken when it is the sole
// offer. Move alone is refused, since the source could then delete its files after the drop. A
// file URL that names a host is refused too, so the scheme alone does not decide. In a mixed drag
// one local file is enough. The decision rests on the URLs, as the cases create no files.
INSTANTIATE_TEST_SUITE_P(
    DropZoneView, DropZoneViewDrag,
    ::testing::Values(
        DragCase{"LocalFiles", {"file:///tmp/a.jpg", "file:///tmp/b.jpg"}, "", Qt::CopyAction | Qt::MoveAction, true,
                 Qt::CopyAction},
        DragCase{"LocalFolder", {"file:///tmp/"}, "", Qt::CopyAction, true, Qt::CopyAction},
        DragCase{"LinkOnly", {"file:///tmp/a.jpg"}, "", Qt::LinkAction, true, Qt::LinkAction},
        DragCase{"MoveOnlyWouldLoseTheSource", {"file:///tmp/a.jpg"}, "", Qt::MoveAction, false, Qt::IgnoreAction},
        DragCase{"RemoteUrl", {"https://example.com/a.jpg"}, "", Qt::CopyAction, false, Qt::IgnoreAction},
        DragCase{"OtherMachinesFile", {"file://server/share/a.jpg"}, "", Qt::CopyAction, false, Qt::IgnoreAction},
        DragCase{"PlainText", {}, "some words", Qt::CopyAction, false, Qt::IgnoreAction},
        DragCase{"RemoteAndLocal", {"https://example.com/a.jpg", "file:///tmp/b.jpg"}, "", Qt::CopyAction, true,
                 Qt::CopyAction}),
    CaseName());

TEST_F(DropZoneViewTest, HoveringChangesTheCompactStripAndLeavingRestoresIt) {
    viewModel->setQueueItems({item("a.jpg")});
    // The widgets are looked up once and read again after each step, so the strip has to update
    // them in place and not replace them.
    auto* title = child<QLabel>("compactTitle");
    auto* symbol = child<QWidget>("compactSymbol");
    EXPECT_EQ(symbol->property("symbolName").toString(), QStringLiteral("plus.circle"));

    ASSERT_TRUE(dragEnter({QUrl::fromLocalFile(file("b.jpg"))}));
    EXPECT_EQ(title->text(), QStringLiteral("Release to add to the queue"));
    EXPECT_EQ(symbol->property("symbolName").toString(), QStringLiteral("arrow.down.circle.fill"));

    dragLeave();
    // Leaving has to clear the highlight in the view model as well as restore the text and symbol.
    EXPECT_FALSE(viewModel->isDropTargeted());
    EXPECT_EQ(title->text(), QStringLiteral("Drop more files or folders here"));
    EXPECT_EQ(symbol->property("symbolName").toString(), QStringLiteral("plus.circle"));
}

// The drop mixes a file, a remote URL and a folder. The remote URL is skipped and the folder is
// searched, where two.png is taken and notes.txt is left out, so two files arrive.
TEST_F(DropZoneViewTest, DroppedFilesAndFoldersReachTheQueueAfterTheDrop) {
    touch(harness.root.path() / "one.jpg");
    touch(harness.root.path() / "Shoot" / "two.png");
    touch(harness.root.path() / "Shoot" / "notes.txt");
    ASSERT_TRUE(dragEnter({QUrl::fromLocalFile(file("one.jpg")), QUrl(QStringLiteral("https://example.com/x.jpg")),
                           QUrl::fromLocalFile(file("Shoot"))}));
    ASSERT_TRUE(drop());
    EXPECT_EQ(lastAction, Qt::CopyAction);
    EXPECT_FALSE(viewModel->isDropTargeted());
    // Checked before events run again: the drop only schedules the handover, so the drag source
    // gets its answer without waiting for the folder to be read.
    EXPECT_TRUE(viewModel->queueItems().empty()) << "handed over after the drop event returns";

    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return viewModel->queueItems().size() == 2; }));
    // The order of the drop is kept, with the folder's content in the folder's place.
    EXPECT_EQ(queued(), (std::vector<fs::path>{harness.root.path() / "one.jpg", harness.root.path() / "Shoot" / "two.png"}));
    EXPECT_TRUE(showsCompact());
    EXPECT_EQ(viewModel->consoleLogs().last(), QStringLiteral("Ingested 2 files for preset [Estavue Pro]."));
}

TEST_F(DropZoneViewTest, DropWithoutLocalFilesHandsNothingOver) {
    dragEnter({QUrl(QStringLiteral("https://example.com/a.jpg"))});
    // The hover is refused, but its data is still in the fixture, so the drop is sent anyway and
    // must be refused by itself.
    EXPECT_FALSE(drop());
    // A handover would come after the event returns, so events have to run before the log can show
    // that there was none.
    ViewModelHarness::spin(std::chrono::milliseconds(30));
    EXPECT_EQ(viewModel->consoleLogs(), QStringList{ready()});
}

struct DialogCase {
    const char* name;
    bool queued;
    // Names the button of the form that is visible in that case: the full zone for an empty queue,
    // the strip otherwise.
    const char* button;
};

class DropZoneViewDialog : public DropZoneViewTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DropZoneViewDialog, ChosenFilesAndFoldersAreQueuedCancelChangesNothing) {
    touch(harness.root.path() / "Shoot" / "two.jpg");
    touch(harness.root.path() / "one.jpg");
    if (GetParam().queued) viewModel->setQueueItems({item("queued.jpg")});
    auto* button = child<QAbstractButton>(GetParam().button);

    // No answer has been given to the panels yet, so this first click stands for a cancelled
    // dialog. The panel must have been opened once, and the log must not grow.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(harness.panels.filesAndFoldersMessages.size(), 1);
    // The view model's Add Files panel (the recording panels answer it with their files and folders one).
    EXPECT_EQ(harness.panels.filesAndFoldersMessages.first(), QStringLiteral("Choose files for Estavue Pro"));
    EXPECT_EQ(viewModel->consoleLogs(), QStringList{ready()}) << "a cancelled dialog has no effect";

    harness.panels.filesAndFoldersAnswer = QStringList{file("Shoot"), file("one.jpg")};
    QTest::mouseClick(button, Qt::LeftButton);
    // Waits for the intake to end and not for a number of files, so a file too many would show up
    // in the comparison below.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !viewModel->isIntakePending(); }));
    std::vector<fs::path> expected;
    // Files already queued stay in front of the new ones. The path is the one item() gives to a
    // bare name.
    if (GetParam().queued) expected.push_back("/queue/queued.jpg");
    // In the order the view model queues them.
    expected.push_back(harness.root.path() / "one.jpg");
    // The folder was chosen first, yet its file comes after one.jpg, so the expected order differs
    // from the order of the answer.
    expected.push_back(harness.root.path() / "Shoot" / "two.jpg");
    EXPECT_EQ(queued(), expected);
}

INSTANTIATE_TEST_SUITE_P(DropZoneView, DropZoneViewDialog,
                         ::testing::Values(DialogCase{"FullZone", false, "browseFilesButton"},
                                           DialogCase{"CompactStrip", true, "compactBrowseButton"}),
                         CaseName());

} // namespace
} // namespace tessary::ui::testing
