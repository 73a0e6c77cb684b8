// The quick-setup sheet driven as a user would: its buttons, Escape and the
// window's close button, over a fake settings store.
#include "BatchUI/QuickSetup/Widgets/QuickSetupSheet.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <algorithm>

using namespace tessary;
using namespace tessary::ui;
using Settings = PresetSettingsCodec::Settings;

namespace {

// One call of the finish callback, with a note of whether the done flag was already stored when
// the call came.
struct Finished {
    Vertical vertical;
    Settings values;
    bool flagStoredFirst;
};

// A sheet with recording callbacks; `onFinish`/`onSkip` hooks run after the
// recording, as a caller's own handling would.
struct SheetUnderTest {
    explicit SheetUnderTest(std::vector<Vertical> verticals)
        : sheet(std::move(verticals), defaults,
                [this](Vertical vertical, const Settings& values) {
                    // The flag has to be read inside the callback. Read after the click, it would
                    // be true in either order and prove nothing about which came first.
                    finished.push_back({vertical, values, defaults.boolValue("quickSetup.done") == true});
                    // The hook is looked up at the time of the call, so a test can set it after
                    // the sheet has been built.
                    if (afterFinish) afterFinish();
                },
                [this] {
                    skipFlagStoredFirst = defaults.boolValue("quickSetup.done") == true;
                    ++skips;
                    if (afterSkip) afterSkip();
                }) {
        sheet.show();
    }

    template <class T = QWidget>
    T* find(const char* name) const {
        return sheet.findChild<T*>(QString::fromLatin1(name));
    }
    QString title() const { return find<QLabel>("title")->text(); }
    // The big buttons of the page on show, top to bottom.
    QStringList buttons() const {
        QList<QAbstractButton*> found;
        for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>())
            if (!qobject_cast<QPushButton*>(button) && button->isVisibleTo(&sheet)) found.append(button);
        // findChildren() follows the object tree, not the screen, so the buttons are sorted by
        // their vertical position before their names are compared.
        std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        QStringList names;
        for (QAbstractButton* button : found) names.append(button->objectName());
        return names;
    }
    bool backShown() const { return find<QPushButton>("back")->isVisibleTo(&sheet); }
    void click(const char* name) const {
        auto* button = find<QAbstractButton>(name);
        // ASSERT ends only this helper, not the calling test, which goes on to its own checks
        // after a missing button.
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    UserDefaultsFake defaults;
    std::vector<Finished> finished;
    int skips = 0;
    bool skipFlagStoredFirst = false;
    std::function<void()> afterFinish;
    std::function<void()> afterSkip;
    // Declared last on purpose: members are built in order, so the store and the recording fields
    // exist before the sheet uses them, and the sheet is destroyed before they are.
    QuickSetupSheet sheet;
};

} // namespace

TEST(QuickSetupSheet, OneVerticalOpensOnItsQuestionAndHandsOverTheChoice) {
    SheetUnderTest t({Vertical::gridforge});
    // With a single vertical there is nothing to pick, so it counts as picked from the start and
    // no list page comes first. That is also why Back is hidden.
    EXPECT_EQ(t.sheet.picked(), std::optional<Vertical>(Vertical::gridforge));
    EXPECT_EQ(t.title(), QStringLiteral("Which engine do you build in?"));
    EXPECT_EQ(t.find<QLabel>("subtitle")->text(),
              QStringLiteral("One answer sets everything up. You can change any option later."));
    // Answers are numbered from 0 in the order shown, so "choice.1" below is the second of the
    // four.
    EXPECT_EQ(t.buttons(), (QStringList{"choice.0", "choice.1", "choice.2", "choice.3"}));
    EXPECT_FALSE(t.backShown());

    t.click("choice.1");
    ASSERT_EQ(t.finished.size(), 1u);
    EXPECT_EQ(t.finished[0].vertical, Vertical::gridforge);
    // The map is compared whole, so a missing or additional key fails as well as a wrong value.
    EXPECT_EQ(t.finished[0].values, (Settings{{"mode", "channel"}, {"profile", "urp"}, {"normal", "gl"}}));
    EXPECT_TRUE(t.finished[0].flagStoredFirst);
    EXPECT_EQ(t.skips, 0);
}

TEST(QuickSetupSheet, SeveralVerticalsAreListedInOrderAndBackReturnsToThem) {
    SheetUnderTest t({Vertical::castwell, Vertical::estavue, Vertical::gridforge});
    EXPECT_FALSE(t.sheet.picked().has_value());
    EXPECT_EQ(t.title(), QStringLiteral("What do you do?"));
    EXPECT_EQ(t.find<QLabel>("subtitle")->text(), QStringLiteral("Pick one and Tessary sets itself up for it."));
    // The button's name need not match the enumerator: gridforge is reached through
    // "vertical.texture". The order is that of the list given to the sheet.
    EXPECT_EQ(t.buttons(), (QStringList{"vertical.castwell", "vertical.estavue", "vertical.texture"}));
    EXPECT_FALSE(t.backShown());

    t.click("vertical.castwell");
    EXPECT_EQ(t.title(), QStringLiteral("Where do you publish?"));
    EXPECT_EQ(t.buttons(), (QStringList{"choice.0", "choice.1", "choice.2"}));
    EXPECT_TRUE(t.backShown());

    t.click("back");
    // Back has to clear the pick as well as change the page, or the sheet would still report
    // castwell while showing the list.
    EXPECT_FALSE(t.sheet.picked().has_value());
    EXPECT_EQ(t.title(), QStringLiteral("What do you do?"));
    EXPECT_FALSE(t.backShown());

    t.click("vertical.estavue");
    EXPECT_EQ(t.title(), QStringLiteral("Where do your photos go?"));
    t.click("choice.2");
    ASSERT_EQ(t.finished.size(), 1u);
    EXPECT_EQ(t.finished[0].vertical, Vertical::estavue);
    EXPECT_EQ(t.finished[0].values.at("portal"), "airbnb");
    // Picking, going back and picking again writes nothing to the store. The chosen values leave
    // the sheet through the callback alone.
    EXPECT_TRUE(t.defaults.changes.size() == 1u) << "only the flag is stored";
}

TEST(QuickSetupSheet, WithNoVerticalsOnlySkipLeadsOut) {
    // An empty list is accepted and still shows the list page, only without big buttons.
    SheetUnderTest t({});
    EXPECT_EQ(t.title(), QStringLiteral("What do you do?"));
    EXPECT_TRUE(t.buttons().isEmpty());
    EXPECT_FALSE(t.backShown());
    t.click("skip");
    EXPECT_EQ(t.skips, 1);
    EXPECT_TRUE(t.skipFlagStoredFirst);
}

TEST(QuickSetupSheet, ButtonsShowTheChoicesTextsAsPlainText) {
    SheetUnderTest t({Vertical::castwell});
    auto* button = t.find<QAbstractButton>("choice.1");
    ASSERT_NE(button, nullptr);
    auto* label = button->findChild<QLabel*>("label");
    auto* detail = button->findChild<QLabel*>("detail");
    // Both pointers are checked here because the lines below use them unconditionally.
    ASSERT_TRUE(label && detail);
    EXPECT_EQ(label->text(), QStringLiteral("Spotify or YouTube first"));
    EXPECT_EQ(detail->text(), QStringLiteral("-14 LUFS, so it isn't turned down"));
    // Goes through all labels of the sheet, not just those of this button. Labels without text are
    // passed over, as they have nothing that could be read as markup.
    for (QLabel* text : t.sheet.findChildren<QLabel*>()) {
        if (text->text().isEmpty()) continue;
        EXPECT_EQ(text->textFormat(), Qt::PlainText) << text->objectName().toStdString();
    }
}

// Every way out that is not a choice: the flag is stored, then onSkip runs,
// and the sheet stays where it was until its caller closes it.
struct SkipCase {
    const char* name;
    std::function<void(SheetUnderTest&)> act;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SkipCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SkipCase& c, std::ostream* out) { *out << c.name; }

class QuickSetupSheetSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(QuickSetupSheetSkip, StoresTheFlagThenSkipsAndStaysOpen) {
    SheetUnderTest t({Vertical::estavue, Vertical::castwell});
    // A question page is opened first, so the check of picked() at the end can tell staying on the
    // page from falling back to the list.
    t.click("vertical.castwell");
    // A failed ASSERT inside an action only leaves that action; the count of skips below then
    // fails too.
    GetParam().act(t);
    EXPECT_EQ(t.skips, 1);
    EXPECT_TRUE(t.skipFlagStoredFirst);
    EXPECT_TRUE(t.finished.empty());
    EXPECT_TRUE(t.sheet.isVisible());
    EXPECT_EQ(t.sheet.picked(), std::optional<Vertical>(Vertical::castwell));
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, QuickSetupSheetSkip,
    ::testing::Values(SkipCase{"SkipButton", [](SheetUnderTest& under) { under.click("skip"); }},
                      SkipCase{"Escape",
                               [](SheetUnderTest& under) { QTest::keyClick(&under.sheet, Qt::Key_Escape); }},
                      SkipCase{"EscapeOnAnAnswer",
                               [](SheetUnderTest& under) {
                                   auto* answer = under.find<QAbstractButton>("choice.1");
                                   ASSERT_NE(answer, nullptr);
                                   // The key goes to the answer button, not to the sheet, so this
                                   // case covers Escape having to travel up from a focused child.
                                   answer->setFocus();
                                   QTest::keyClick(answer, Qt::Key_Escape);
                               }},
                      SkipCase{"WindowCloseButton",
                               [](SheetUnderTest& under) {
                                   // A widget has a window handle only once its native window
                                   // exists, which showing the sheet in the constructor brings
                                   // about.
                                   ASSERT_NE(under.sheet.windowHandle(), nullptr);
                                   // Closes the native window instead of calling the widget's own
                                   // close(), which is the path a title bar button takes.
                                   under.sheet.windowHandle()->close();
                               }}),
    tessary::testing::CaseName());

TEST(QuickSetupSheet, CallbacksThatDoNothingLeaveItOpenOnTheSamePage) {
    SheetUnderTest t({Vertical::estavue, Vertical::gridforge});
    t.click("vertical.texture");
    t.click("choice.0");
    // The sheet is still open after the first answer, so a second one is accepted and reported as
    // well. That makes finished[1] the result of this click.
    t.click("choice.3");
    ASSERT_EQ(t.finished.size(), 2u);
    EXPECT_EQ(t.finished[1].values.at("profile"), "gltf");
    EXPECT_TRUE(t.sheet.isVisible());
    EXPECT_EQ(t.sheet.picked(), std::optional<Vertical>(Vertical::gridforge));
    EXPECT_EQ(t.title(), QStringLiteral("Which engine do you build in?"));
}

// The caller closes the sheet from its handlers; closing is not a second skip.
TEST(QuickSetupSheet, TheCallerClosesItFromEitherHandlerWithoutASkip) {
    SheetUnderTest finishing({Vertical::castwell});
    // The sheet is closed from within its own callback, while it is still handling the click. This
    // close must not be taken for the user leaving, so skips stays 0.
    finishing.afterFinish = [&] { finishing.sheet.close(); };
    finishing.click("choice.0");
    EXPECT_FALSE(finishing.sheet.isVisible());
    EXPECT_EQ(finishing.finished.size(), 1u);
    EXPECT_EQ(finishing.skips, 0);

    SheetUnderTest skipping({Vertical::castwell});
    // If this close counted as a skip, the hook would run again from inside itself and skips would
    // pass 1.
    skipping.afterSkip = [&] { skipping.sheet.close(); };
    QTest::keyClick(&skipping.sheet, Qt::Key_Escape);
    EXPECT_FALSE(skipping.sheet.isVisible());
    EXPECT_EQ(skipping.skips, 1);
}

// 440 wide, as tall as the page needs: no text is cut off on any page.
TEST(QuickSetupSheet, EveryPageFitsItsTextsAtTheSheetsWidth) {
    SheetUnderTest t({Vertical::estavue, Vertical::gridforge, Vertical::castwell});
    const auto check = [&](const char* page) {
        // Layout changes are carried out by posted events. Without this pass the labels would
        // still have the sizes they had before the page changed.
        QApplication::processEvents();
        EXPECT_EQ(t.sheet.width(), 440) << page;
        for (QLabel* label : t.sheet.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&t.sheet) || label->text().isEmpty()) continue;
            // A wrapped label needs more height the narrower it is, so its need is worked out for
            // the width it really has. Other labels have one fixed hint.
            const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                          : label->sizeHint().height();
            EXPECT_GE(label->height(), needed) << page << ": " << label->text().toStdString();
            // A label's position is relative to its parent, so it is mapped to the sheet's
            // coordinates before the two rectangles are compared.
            const QRect inSheet(label->mapTo(&t.sheet, QPoint(0, 0)), label->size());
            EXPECT_TRUE(t.sheet.rect().contains(inSheet)) << page << ": " << label->text().toStdString();
        }
    };
    check("first page");
    for (const char* vertical : {"vertical.estavue", "vertical.texture", "vertical.castwell"}) {
        t.click(vertical);
        check(vertical);
        // The vertical buttons are on the first page only, so each round has to return there
        // before the next click.
        t.click("back");
    }
}
