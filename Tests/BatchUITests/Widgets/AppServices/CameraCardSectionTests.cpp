/*
 * Tests the camera card section through its real widgets: a test prepares the stored switch and
 * the login item, calls make() to build and show the form, clicks check boxes and then looks at
 * both the widgets and what was stored. The rows are found by their ids as object names. The login
 * item writes into a temporary folder, so the user's own login items stay untouched.
 */
#include "BatchUI/AppServices/CameraCardWatcher.h"
#include "BatchUI/AppServices/LoginItem.h"
#include "BatchUI/AppServices/Widgets/CameraCardSection.h"
#include "BatchUI/OptionForms/Widgets/FormView.h"
#include "BatchUITests/Fakes/RecordingFilePanels.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace tessary::ui;

namespace {

// The section in a form at the inspector's width, over a login item in a
// folder of the test's own.
class CameraCardSectionTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the folder and the log exist
    // before the login item that uses them, and the form goes before the section it was given.
    QTemporaryDir home;
    UserDefaultsFake defaults;
    SystemLogFake log;
    LoginItem login{home.filePath("autostart"), "/usr/bin/tessary-estavue", "Estavue Pro", log};
    tessary::ui::testing::RecordingFilePanels panels;
    std::unique_ptr<CameraCardSection> section;
    std::unique_ptr<FormView> form;

    // Separate from the fixture's construction, so a test can first set the stored switch,
    // register the login item or block its folder.
    void make() {
        section = std::make_unique<CameraCardSection>(defaults, login);
        form = std::make_unique<FormView>(QList<FormPane*>{section.get()}, panels);
        form->resize(350, 100);
        form->show();
        // The height depends on the width because text wraps, so the form gets its width first and
        // then the larger of the two heights it asks for.
        form->resize(350, std::max(form->heightForWidth(350), form->sizeHint().height()));
        QApplication::processEvents();
    }
    template <class Widget = QWidget>
    Widget* find(const char* name) {
        // Null when no child has both this name and this type.
        return form->findChild<Widget*>(QLatin1String(name));
    }
    bool shown(const char* name) {
        QWidget* widget = find(name);
        // isVisibleTo() asks whether the row would show along with the form, so the result doesn't
        // hang on the window system. A missing row counts as not shown.
        return widget && widget->isVisibleTo(form.get());
    }
    void click(const char* name) {
        auto* box = find<QCheckBox>(name);
        // ASSERT_NE leaves only this helper, which is why it returns void; the test goes on after
        // the failure.
        ASSERT_NE(box, nullptr) << name;
        // Clicks near the left edge, on the indicator: a check box ignores clicks beyond its
        // indicator and label, and the middle of a wide one may lie there.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QApplication::processEvents();
    }
};

} // namespace

// With nothing stored the card switch starts off, and the two rows that depend on it stay hidden.
TEST_F(CameraCardSectionTest, OffAtFirstWithOnlyTheCardSwitch) {
    make();
    auto* box = find<QGroupBox>(CameraCardSection::sectionId);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), QStringLiteral("Camera Card"));
    auto* card = find<QCheckBox>(CameraCardSection::enabledRowId);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->text(), QStringLiteral("Process Photos When a Card Goes In"));
    EXPECT_FALSE(card->isChecked());
    EXPECT_TRUE(card->toolTip().contains("its new photos are processed with these settings into a dated folder"));
    EXPECT_FALSE(shown(CameraCardSection::loginRowId));
    EXPECT_FALSE(shown(CameraCardSection::noteRowId));
}

// One click has to do both: write the setting and show the dependent rows without the form being
// rebuilt.
TEST_F(CameraCardSectionTest, TheCardSwitchIsStoredAndShowsTheLoginSwitchAndTheNote) {
    make();
    click(CameraCardSection::enabledRowId);
    EXPECT_EQ(defaults.boolValue(CameraCardWatcher::enabledKey), true);
    ASSERT_TRUE(shown(CameraCardSection::loginRowId));
    EXPECT_EQ(find<QCheckBox>(CameraCardSection::loginRowId)->text(), QStringLiteral("Open Estavue Pro at Login"));
    EXPECT_FALSE(find<QCheckBox>(CameraCardSection::loginRowId)->isChecked());
    ASSERT_TRUE(shown(CameraCardSection::noteRowId));
    auto* note = find<QLabel>(CameraCardSection::noteRowId);
    EXPECT_TRUE(note->text().startsWith("The app has to be running to notice a card;"));
    EXPECT_TRUE(note->text().endsWith("Nothing on the card is changed."));
    // The whole note at the inspector's width: it wraps and is never cut.
    EXPECT_TRUE(note->wordWrap());
    // Compares the height the label got with the height its text needs at its actual width; a
    // smaller one would cut the last lines.
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
}

// Both states are set before make(), so the section has to read them while it is built and not
// wait for a change.
TEST_F(CameraCardSectionTest, StartsFromTheStoredSwitchAndTheLoginItemAsTheyAre) {
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    login.set(true);
    make();
    EXPECT_TRUE(find<QCheckBox>(CameraCardSection::enabledRowId)->isChecked());
    EXPECT_TRUE(find<QCheckBox>(CameraCardSection::loginRowId)->isChecked());
    EXPECT_TRUE(section->atLogin());
}

// Checks the login item itself after each click, not just the box, so a switch that only looked
// right would fail.
TEST_F(CameraCardSectionTest, TheLoginSwitchRegistersAndUnregisters) {
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    make();
    click(CameraCardSection::loginRowId);
    EXPECT_TRUE(login.isEnabled());
    EXPECT_TRUE(find<QCheckBox>(CameraCardSection::loginRowId)->isChecked());
    click(CameraCardSection::loginRowId);
    EXPECT_FALSE(login.isEnabled());
    EXPECT_FALSE(find<QCheckBox>(CameraCardSection::loginRowId)->isChecked());
    // The log is for refused registrations; successful ones leave no line.
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(CameraCardSectionTest, ARefusedRegistrationSpringsBack) {
    // A plain file occupies the path of the login item's folder, so the folder can't be created
    // and registering has to fail.
    QFile blocker(home.filePath("autostart")); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    make();
    click(CameraCardSection::loginRowId);
    // The box shows the real state after the attempt, not the one the click asked for.
    EXPECT_FALSE(find<QCheckBox>(CameraCardSection::loginRowId)->isChecked());
    EXPECT_FALSE(section->atLogin());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].text.startsWith("Login item: "));
}

// The login item is a setting of its own: hiding its row must not unregister it.
TEST_F(CameraCardSectionTest, TurningTheCardSwitchOffHidesTheLoginSwitchButLeavesTheLoginItem) {
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    login.set(true);
    make();
    click(CameraCardSection::enabledRowId);
    // Compared with false, not merely absent: switching off is stored as a value.
    EXPECT_EQ(defaults.boolValue(CameraCardWatcher::enabledKey), false);
    EXPECT_FALSE(shown(CameraCardSection::loginRowId));
    EXPECT_FALSE(shown(CameraCardSection::noteRowId));
    EXPECT_TRUE(login.isEnabled());
}

// The first edit has a known row but text instead of a bool, the second an unknown row with a
// proper bool.
TEST_F(CameraCardSectionTest, EditsItDoesNotKnowChangeNothing) {
    make();
    section->apply({CameraCardSection::enabledRowId, QStringLiteral("yes")});
    section->apply({QStringLiteral("other"), true});
    // The key must not be written at all; a stored false would mean the text had been converted.
    EXPECT_FALSE(defaults.boolValue(CameraCardWatcher::enabledKey).has_value());
}
