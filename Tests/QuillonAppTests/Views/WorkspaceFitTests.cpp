// What the main window shows is whole and readable at the sizes people use:
// the drop zone at the minimum window size, the inspector's fields at the
// default size, the console's long lines, a Run Batch with nothing to run and
// a status badge on a selected row.
#include "QuillonAppTests/Views/MainWindowHarness.h"
#include "QuillonApp/Views/LogConsoleView.h"
#include "QuillonApp/Views/QueueItemDelegate.h"
#include "TestSupport/CaseName.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>

using namespace tessary;
using namespace tessary::ui;
using namespace tessary::ui::testing;

namespace {

using tessary::testing::CaseName;

struct WindowCase {
    const char* name;
    std::int64_t vertical;
    QSize size; // (0, 0): the window at its minimum
};

// Opens the main window on the case's vertical and size and lets it settle, so the tests below
// start from a finished layout.
class WorkspaceFit : public ::testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override {
        harness.viewModel->setSelectedPresetIndex(GetParam().vertical);
        window = harness.makeWindow();
        // A case given {} holds QSize(), which is -1x-1 and counts as empty, as 0x0 would. The
        // window is then asked for 300x300, and QWidget::resize raises a size below the minimum to
        // that minimum.
        window->resize(GetParam().size.isEmpty() ? QSize(300, 300) : GetParam().size);
        MainWindowHarness::settle(*window);
    }

    MainWindowHarness harness;
    std::unique_ptr<MainWindow> window;
};

// A label shows all its text: as tall as its lines need at its width, and,
// on one line, as wide as the text.
void expectWhole(const QLabel& label) {
    // A wrapping label needs more height as it gets narrower, so its height is checked for its
    // present width. A single line has no such exchange and is checked for height and width
    // separately.
    if (label.wordWrap()) {
        EXPECT_GE(label.height(), label.heightForWidth(label.width())) << label.objectName().toStdString();
    } else {
        EXPECT_GE(label.height(), label.fontMetrics().height()) << label.objectName().toStdString();
        EXPECT_GE(label.width(), label.fontMetrics().horizontalAdvance(label.text())) << label.objectName().toStdString();
    }
}

TEST_P(WorkspaceFit, TheEmptyDropZoneShowsEachPartWholeAndApart) {
    QWidget* zone = MainWindowHarness::find(*window, "fullDropZone");
    ASSERT_TRUE(zone && zone->isVisible());
    QList<QWidget*> parts;
    for (const char* name : {"dropZoneSymbol", "dropZoneTitle", "dropZoneSubtitle", "supportsLabel", "browseFilesButton"})
        parts << MainWindowHarness::find(*zone, name);
    for (QWidget* part : parts) {
        // Asserted because the pair loop further down dereferences the parts without checking; a
        // failure here leaves the test first.
        ASSERT_NE(part, nullptr);
        // geometry() is in the parent's coordinates and rect() in the zone's own, so this
        // comparison relies on the parts being direct children of the zone.
        EXPECT_TRUE(zone->rect().contains(part->geometry())) << part->objectName().toStdString();
        if (auto* label = qobject_cast<QLabel*>(part)) expectWhole(*label);
    }
    // The second index starts after the first, so each pair is compared once and no part with
    // itself: five parts make ten pairs. Parts that touch without sharing a pixel do not
    // intersect.
    for (qsizetype first = 0; first < parts.size(); ++first)
        for (qsizetype second = first + 1; second < parts.size(); ++second)
            EXPECT_FALSE(parts[first]->geometry().intersects(parts[second]->geometry()))
                << parts[first]->objectName().toStdString() << " over " << parts[second]->objectName().toStdString();
    expectWhole(*MainWindowHarness::find<QLabel>(*window, "queueEmptyText"));
}

TEST_P(WorkspaceFit, TheInspectorsFieldsShowTheirWholeText) {
    QWidget* inspector = MainWindowHarness::find(*window, "inspectorContent");
    ASSERT_NE(inspector, nullptr);
    // Counts the fields really measured. Without it the test would pass when the lookup finds
    // nothing or everything is hidden.
    int checked = 0;
    for (const QLineEdit* edit : inspector->findChildren<QLineEdit*>()) {
        // An empty field has nothing to cut off. The line edit inside a spin box is also skipped,
        // recognised by its parent.
        if (!edit->isVisible() || edit->text().isEmpty() || qobject_cast<QAbstractSpinBox*>(edit->parentWidget())) continue;
        // The frame and the edit's own margins take a few pixels of each side.
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), edit->width() - 6)
            << edit->objectName().toStdString() << ": " << edit->text().toStdString();
        ++checked;
    }
    for (QComboBox* menu : inspector->findChildren<QComboBox*>()) {
        if (!menu->isVisible()) continue;
        // The style draws the current text in part of the box, beside the arrow, so the box's full
        // width would allow too much. The style itself is asked for the text's rectangle.
        QStyleOptionComboBox option;
        // initFrom fills in the general state, such as the rectangle and font metrics, but nothing
        // specific to combo boxes, so editable is set by hand. QComboBox's own initStyleOption is
        // protected.
        option.initFrom(menu);
        option.editable = false;
        const QRect field = menu->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, menu);
        EXPECT_LE(menu->fontMetrics().horizontalAdvance(menu->currentText()), field.width())
            << menu->objectName().toStdString() << ": " << menu->currentText().toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WorkspaceFit,
    ::testing::Values(WindowCase{"EstavueAtMinimum", 0, {}}, WindowCase{"GridforgeAtMinimum", 1, {}},
                      WindowCase{"CastwellAtMinimum", 2, {}}, WindowCase{"EstavueAtDefault", 0, {1340, 860}},
                      WindowCase{"GridforgeAtDefault", 1, {1340, 860}}, WindowCase{"CastwellAtDefault", 2, {1340, 860}}),
    CaseName());

TEST(WorkspaceFitCastwell, TheEpisodeNumberIsInTheStepperAloneAndItsLabelOnOneLine) {
    MainWindowHarness harness;
    harness.viewModel->setSelectedPresetIndex(2);
    const auto window = harness.makeWindow();
    window->resize(1340, 860);
    MainWindowHarness::settle(*window);
    auto* label = MainWindowHarness::find<QLabel>(*window, "episodeNumber.label");
    ASSERT_NE(label, nullptr);
    // Looks for the digit 1 alone, so it depends on the harness starting with an episode number
    // that contains a 1.
    EXPECT_FALSE(label->text().contains(QLatin1Char('1'))) << label->text().toStdString();
    // Less than two line spacings means one line, with some slack for padding: at a spacing of 16,
    // a label 20 high passes and one 32 high fails.
    EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing());
}

TEST(WorkspaceFitConsole, ALongLineWrapsInsteadOfRunningOffToTheSide) {
    MainWindowHarness harness;
    const auto window = harness.makeWindow();
    window->resize(1072, 680);
    MainWindowHarness::settle(*window);
    harness.viewModel->log(QStringLiteral("Processed /home/ana/Shoot/hallway-with-a-rather-long-name-for-the-listing-"
                                          "and-then-some-more-words-so-it-cannot-fit-on-one-line.jpg (1.8 MB)"));
    // Gives the view time to take in the new row and lay it out before its rectangle is read.
    MainWindowHarness::spin(std::chrono::milliseconds(30));
    auto* lines = MainWindowHarness::find<QListView>(*window, "logLines");
    ASSERT_NE(lines, nullptr);
    // A maximum of 0 leaves the scroll bar no range, so no row is wider than the view.
    EXPECT_EQ(lines->horizontalScrollBar()->maximum(), 0);
    // The message was logged last, so it is taken from the last row; anything logged after it
    // would shift the check to another line.
    const QModelIndex last = lines->model()->index(lines->model()->rowCount() - 1, 0);
    const QRect row = lines->visualRect(last);
    EXPECT_LE(row.right(), lines->viewport()->width());
    // Two font heights show that the text wrapped. Together with the width checks this rules out a
    // line that fits only by being cut short.
    EXPECT_GE(row.height(), 2 * lines->fontMetrics().height());
}

TEST(WorkspaceFitConsole, TheDrawerIsTallerWhereTheWindowHasRoom) {
    MainWindowHarness harness;
    const auto window = harness.makeWindow();
    window->resize(1340, 860);
    MainWindowHarness::settle(*window);
    auto* console = MainWindowHarness::find(*window, "logConsole");
    ASSERT_NE(console, nullptr);
    // drawerHeight is the figure to beat: at 1340x860 the console must be strictly taller than
    // that constant.
    EXPECT_GT(console->height(), LogConsoleView::drawerHeight);
}

TEST(WorkspaceFitQueue, RunBatchWithNothingToRunLooksDisabled) {
    MainWindowHarness harness;
    const auto window = harness.makeWindow();
    MainWindowHarness::settle(*window);
    auto* run = MainWindowHarness::find<QToolButton>(*window, "runBatchButton");
    ASSERT_NE(run, nullptr);
    // A new harness has an empty queue, so the button starts out disabled without further setup.
    EXPECT_FALSE(run->isEnabled());
    // Taken from the Active group while the button is disabled, then used again below as the fill
    // expected once it is enabled.
    const QColor accent = run->palette().color(QPalette::Active, QPalette::Highlight);
    // A style paints a disabled button from the Disabled group, so an accent fill or white text
    // there would make it look ready to press even though isEnabled() is false.
    EXPECT_NE(run->palette().color(QPalette::Disabled, QPalette::Button), accent);
    EXPECT_NE(run->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(Qt::white));
    // Enabled again, it is the filled accent button.
    harness.viewModel->setQueueItems({item("a.jpg")});
    // The button follows the queue through the event loop, so events run before its new state is
    // read.
    MainWindowHarness::spin(std::chrono::milliseconds(10));
    EXPECT_TRUE(run->isEnabled());
    EXPECT_EQ(run->palette().color(QPalette::Active, QPalette::Button), accent);
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Alpha is ignored, so
// translucent colours must be blended with over() first.
double luminance(const QColor& color) {
    const auto channel = [](double value) {
        // Turns an sRGB channel into linear light: straight division near black, a power curve
        // above. A channel of 0.5 gives about 0.214, which is why averaging raw channels would
        // misjudge contrast.
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, with green counting most and blue least, as the eye sees them.
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// Blends top onto below by top's alpha and returns an opaque colour: half-transparent white over
// black gives 0.5 in each channel. The alpha of below is not considered, so it has to be opaque.
QColor over(const QColor& top, const QColor& below) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)), float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

// The WCAG contrast ratio, the same in either argument order. The 0.05 keeps black from dividing
// by zero and bounds the result: white on black is 1.05 / 0.05 = 21, and equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct BadgeCase {
    const char* name;
    bool dark;
    bool selected;
};

class BadgeContrast : public ::testing::TestWithParam<BadgeCase> {};

TEST_P(BadgeContrast, EveryStatusReadsOverASelectedRow) {
    // The roles set here are fixed by the test, so the row colours do not depend on the desktop's
    // theme.
    QPalette palette;
    if (GetParam().dark) {
        palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Highlight, QColor(0x2a, 0x6f, 0xc9));
    } else {
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        palette.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    }
    // The colour behind the badge. A selected row is painted with the highlight, which is where a
    // badge's own tint can lose its contrast.
    const QColor row = GetParam().selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base);
    for (const ProcessingStatus status : {ProcessingStatus::pending, ProcessingStatus::processing, ProcessingStatus::completed,
                                          ProcessingStatus::failed, ProcessingStatus::skipped, ProcessingStatus::cancelled}) {
        const QueueBadgeColors colors = queueBadgeColors(status, palette, GetParam().selected);
        // The fill may be translucent, so it is blended with the row first and the text then with
        // that result. The ratio is thus between the colours that end up on screen.
        const QColor capsule = over(colors.fill, row);
        // Bold small text: at least the 3:1 of large text, as the desktop's own badges.
        EXPECT_GE(contrast(over(colors.text, capsule), capsule), 3.0) << rawValue(status);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BadgeContrast,
                         ::testing::Values(BadgeCase{"LightSelected", false, true}, BadgeCase{"DarkSelected", true, true}),
                         CaseName());

} // namespace
