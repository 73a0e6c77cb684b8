// The sidebar's texts and list, the output folder and the worker count.
#include "QuillonAppTests/Views/MainWindowHarness.h"
#include "BatchUITests/Support/QtPrinters.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace tessary::ui;
using namespace tessary::ui::testing;
using tessary::BatchConfiguration;

namespace {

// What a tool tip reads on screen.
QString shownToolTip(const QWidget& widget) {
    // Qt guesses whether a tool tip is rich text, so the same guess is made here. Tagged or
    // escaped text then comes back as the characters a user reads, and a test need not know which
    // form the widget stored.
    QTextDocument document;
    if (Qt::mightBeRichText(widget.toolTip()))
        document.setHtml(widget.toolTip());
    else
        document.setPlainText(widget.toolTip());
    return document.toPlainText();
}

// A missing label gives a marker with its name, such as "<no coresActive>", so the comparison
// fails with a readable message instead of a null pointer crash.
QString labelText(QWidget& root, const char* name) {
    auto* label = root.findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

class MainWindowSidebar : public ::testing::Test {
protected:
    // The configuration is set before the window exists, so the first texts and the slider
    // position come from it: folder "Exports" and 3 workers.
    void SetUp() override {
        BatchConfiguration configuration = harness.viewModel->configuration();
        // The last path component, "Exports", is what the folder label is expected to show, while
        // the tool tip holds the whole path.
        exports = harness.root.path() / "Listings" / "Exports";
        configuration.outputDirectory = exports;
        configuration.maxConcurrentTasks = 3;
        harness.viewModel->setConfiguration(configuration);
        window = harness.makeWindow();
        MainWindowHarness::settle(*window);
        list = window->findChild<QListWidget*>("presetList");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use list
        // without a null check.
        ASSERT_NE(list, nullptr);
    }

    // The texts of each row of the verticals list.
    QStringList rowTexts(const char* name) const {
        // Each row's widget has labels with the same object names, so the search starts at the
        // row's own widget; from the window it would find just one of them.
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << labelText(*list->itemWidget(list->item(row)), name);
        return texts;
    }
    // Which rows draw their symbol in white (the selected one).
    std::vector<bool> whiteIcons() const {
        // One flag per row, in row order. The pixels themselves are read, so this checks the drawn
        // symbol and not a property that claims a colour.
        std::vector<bool> white;
        for (int row = 0; row < list->count(); ++row) {
            const QPixmap icon = list->itemWidget(list->item(row))->findChild<QLabel*>("presetIcon")->pixmap();
            const QImage image = icon.toImage();
            // QColor compares alpha as well, so only a fully opaque, pure white pixel counts and a
            // blended edge does not. One such pixel is enough to stop both loops; an empty image
            // leaves the flag false.
            bool anyWhite = false;
            for (int y = 0; y < image.height() && !anyWhite; ++y)
                for (int x = 0; x < image.width() && !anyWhite; ++x)
                    anyWhite = image.pixelColor(x, y).alpha() > 200 && image.pixelColor(x, y) == QColor(Qt::white);
            white.push_back(anyWhite);
        }
        return white;
    }

    // Members are destroyed in reverse order, so the window goes before the harness whose view
    // model it was made with. The list pointer does not own anything; the list belongs to the
    // window.
    MainWindowHarness harness;
    std::filesystem::path exports;
    std::unique_ptr<MainWindow> window;
    QListWidget* list = nullptr;
};

TEST_F(MainWindowSidebar, ShowsTheVerticalsTheFolderAndTheCores) {
    EXPECT_EQ(labelText(*window, "sidebarHeading"), QStringLiteral("Vertical Presets"));
    // The order matters as much as the names, since row numbers are used as preset indexes in the
    // tests below.
    EXPECT_EQ(rowTexts("presetName"), (QStringList{"Estavue Pro", "Gridforge Express", "Castwell"}));
    EXPECT_EQ(rowTexts("presetKind"), (QStringList{"Real Estate & Architecture", "Indie Game Dev & 3D Art",
                                                   "Podcasting & Video Editing"}));
    EXPECT_EQ(labelText(*window, "destinationLabel"), QStringLiteral("Destination Folder"));
    auto* folder = window->findChild<QLabel*>("outputFolderName");
    EXPECT_EQ(folder->text(), QStringLiteral("Exports"));
    EXPECT_EQ(shownToolTip(*folder), QString::fromStdString(exports.string()));
    // Plain text format keeps a folder name with angle brackets from being read as markup.
    EXPECT_EQ(folder->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->findChild<QPushButton*>("changeOutputFolder")->text(), QStringLiteral("Change..."));
    EXPECT_EQ(window->findChild<QToolButton*>("revealOutputFolder")->text(), QStringLiteral("Show in File Manager"));
    EXPECT_EQ(labelText(*window, "coresActive"), QStringLiteral("8 Cores Active"));
}

TEST_F(MainWindowSidebar, ShowsTheWorkerCountAndWritesTheSliderIntoTheConfiguration) {
    auto* slider = window->findChild<QSlider*>("workerSlider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(labelText(*window, "workerTitle"), QStringLiteral("Hardware Concurrency Limit"));
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 16); // twice the 8 processors
    // The value set in SetUp, which shows that the slider starts from the configuration and not
    // from its minimum.
    EXPECT_EQ(slider->value(), 3);
    EXPECT_EQ(labelText(*window, "workerCount"), QStringLiteral("3 Workers"));

    slider->setValue(12);
    // There is no wait here: moving the slider must reach the configuration and the count label
    // before setValue returns.
    EXPECT_EQ(harness.viewModel->configuration().maxConcurrentTasks, 12);
    EXPECT_EQ(labelText(*window, "workerCount"), QStringLiteral("12 Workers"));
    // The slider must change its own field and leave the rest of the configuration as it was.
    EXPECT_EQ(harness.viewModel->configuration().outputDirectory, exports);
}

TEST_F(MainWindowSidebar, ALongFolderNameIsCutInTheMiddle) {
    BatchConfiguration configuration = harness.viewModel->configuration();
    // The window already exists here, so this also checks that the label follows a later change.
    // Only the last component is shown, and it is too long for the row.
    configuration.outputDirectory = "/srv/exports/Harbour Lights Season Three Master Deliverables Final Final";
    harness.viewModel->setConfiguration(configuration);
    auto* folder = window->findChild<QLabel*>("outputFolderName");
    // Where the cut falls depends on the font, so only the two ends and the ellipsis character
    // (U+2026) are checked.
    EXPECT_TRUE(folder->text().startsWith(QStringLiteral("Harb"))) << folder->text().toStdString();
    EXPECT_TRUE(folder->text().endsWith(QStringLiteral("Final"))) << folder->text().toStdString();
    EXPECT_TRUE(folder->text().contains(QChar(0x2026)));
    EXPECT_EQ(shownToolTip(*folder), QString::fromStdString(configuration.outputDirectory.string()));
}

TEST_F(MainWindowSidebar, AFolderNameThatLooksLikeMarkupIsShownAsWritten) {
    BatchConfiguration configuration = harness.viewModel->configuration();
    // The last component is "<i>Final". Read as markup it would show an italic "Final", and an
    // unescaped tool tip would read back from shownToolTip as "/srv/Final".
    configuration.outputDirectory = "/srv/<i>Final";
    harness.viewModel->setConfiguration(configuration);
    auto* folder = window->findChild<QLabel*>("outputFolderName");
    EXPECT_EQ(folder->text(), QStringLiteral("<i>Final"));
    EXPECT_EQ(shownToolTip(*folder), QStringLiteral("/srv/<i>Final"));
}

TEST_F(MainWindowSidebar, ChangeAsksForAFolderAndReplacesOnlyTheOutputFolder) {
    const std::filesystem::path delivered = harness.root.path() / "Delivered";
    // The answer is set before the click, because the panel is asked while the click is being
    // handled.
    harness.panels.folderAnswer = QString::fromStdString(delivered.string());
    QTest::mouseClick(window->findChild<QPushButton*>("changeOutputFolder"), Qt::LeftButton);

    ASSERT_EQ(harness.panels.folderRequests.size(), 1);
    EXPECT_EQ(harness.panels.folderRequests[0].prompt, QStringLiteral("Select Output Folder"));
    // The panel opens at the folder in use, not at the newly chosen one.
    EXPECT_EQ(harness.panels.folderRequests[0].startFolder, QString::fromStdString(exports.string()));
    EXPECT_EQ(harness.viewModel->configuration().outputDirectory, delivered);
    // A worker count of 3 proves that the new folder was written into the current configuration
    // and not into a fresh one.
    EXPECT_EQ(harness.viewModel->configuration().maxConcurrentTasks, 3);
    EXPECT_EQ(window->findChild<QLabel*>("outputFolderName")->text(), QStringLiteral("Delivered"));
}

TEST_F(MainWindowSidebar, CancellingTheFolderPanelChangesNothing) {
    MainWindowHarness::spin(std::chrono::milliseconds(80)); // the save of the set-up's change
    // The count is taken after the earlier save has had time to land; taken sooner, that save
    // could be mistaken for one caused by the cancelled panel.
    const int saves = harness.saves();
    // No folderAnswer is set in this test, which stands for a cancelled panel.
    QTest::mouseClick(window->findChild<QPushButton*>("changeOutputFolder"), Qt::LeftButton);
    EXPECT_EQ(harness.panels.folderRequests.size(), 1);
    EXPECT_EQ(harness.viewModel->configuration().outputDirectory, exports);
    // Saves come with a delay, so an unwanted one needs time to appear before the counts are
    // compared.
    MainWindowHarness::spin(std::chrono::milliseconds(60));
    EXPECT_EQ(harness.saves(), saves);
}

TEST_F(MainWindowSidebar, ShowInFileManagerRevealsTheOutputFolder) {
    QTest::mouseClick(window->findChild<QToolButton*>("revealOutputFolder"), Qt::LeftButton);
    ASSERT_EQ(harness.fileViewer.requests.size(), 1u);
    // One request holding one path: the folder itself is revealed.
    EXPECT_EQ(harness.fileViewer.requests[0], QStringList{QString::fromStdString(exports.string())});
}

TEST_F(MainWindowSidebar, ChoosingARowSwitchesTheVerticalAndHighlightsIt) {
    EXPECT_EQ(whiteIcons(), (std::vector<bool>{true, false, false}));
    // visualItemRect gives viewport coordinates, so the click must go to the viewport and not to
    // the list widget around it.
    const QRect second = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());

    EXPECT_EQ(harness.viewModel->selectedPresetIndex(), 1);
    EXPECT_EQ(list->selectedItems(), QList<QListWidgetItem*>{list->item(1)});
    EXPECT_EQ(whiteIcons(), (std::vector<bool>{false, true, false}));
    // The chosen row's kind in white at 80 %, the others' in the secondary colour.
    const auto kindColour = [&](int row) {
        return list->itemWidget(list->item(row))->findChild<QLabel*>("presetKind")->palette().color(QPalette::WindowText);
    };
    QColor faded(Qt::white);
    faded.setAlphaF(0.8);
    EXPECT_EQ(kindColour(1), faded);
    EXPECT_EQ(kindColour(0), list->palette().color(QPalette::PlaceholderText));
    EXPECT_EQ(kindColour(2), kindColour(0));
    EXPECT_EQ(labelText(*window, "presetTitle"), QStringLiteral("Gridforge Express"));
    // findChild also finds hidden widgets, so the null result on the next line means that the old
    // inspector has left the window, not that it is merely hidden.
    EXPECT_NE(window->findChild<QWidget*>("gridforgeInspector"), nullptr);
    EXPECT_EQ(window->findChild<QWidget*>("estavueInspector"), nullptr);
}

TEST_F(MainWindowSidebar, AnIndexOutOfRangeSelectsNoRowAndShowsThePhotoInspector) {
    // Index 2 comes first so that there is a selected row and another inspector to replace. Going
    // from 0 straight to 7 would pass the inspector checks even if nothing had changed. The valid
    // rows are 0 to 2.
    harness.viewModel->setSelectedPresetIndex(2);
    harness.viewModel->setSelectedPresetIndex(7);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(whiteIcons(), (std::vector<bool>{false, false, false}));
    EXPECT_NE(window->findChild<QWidget*>("estavueInspector"), nullptr);
    EXPECT_EQ(window->findChild<QWidget*>("castwellInspector"), nullptr);
}

TEST_F(MainWindowSidebar, TheWorkspaceHeaderShowsTheCurrentPreset) {
    const auto preset = harness.viewModel->currentPreset();
    EXPECT_EQ(labelText(*window, "presetTitle"), QString::fromStdString(preset->displayName()));
    auto* description = window->findChild<QLabel*>("presetDescription");
    // At most two lines, the second cut with an ellipsis when more would follow.
    EXPECT_LE(description->text().count(QLatin1Char('\n')), 1);
    // The line break added for display is turned back into a space, so that the shown text can be
    // compared with the preset's single-line description.
    const QString shown = QString(description->text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString full = QString::fromStdString(preset->description());
    // Without a final ellipsis nothing may be missing. With one, only the beginning can be
    // compared, which the check after this block does for up to 40 characters.
    if (!shown.endsWith(QChar(0x2026))) {
        EXPECT_EQ(shown, full);
    }
    EXPECT_TRUE(full.startsWith(shown.left(40)));
}

} // namespace
