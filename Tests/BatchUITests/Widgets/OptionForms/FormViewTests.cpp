/*
 * Exercises a FormView in both directions: a change in the bound Sample has to show in the
 * widgets, and a user action on a widget has to reach the pane as a FormEdit. The pane turns the
 * binding into sections of rows, and the form makes a control for a row and names it by the row's
 * id, which is how the tests find it. RecordingFilePanels answers in place of an open panel and
 * notes what was asked. Tests that need another start state or pane build their own objects, pane
 * and panels before the form.
 */
#include "BatchUI/OptionForms/Widgets/FileNameLabel.h"
#include "BatchUI/OptionForms/Widgets/FormView.h"
#include "BatchUI/OptionForms/NamingPatternSection.h"
#include "SampleFormPane.h"
#include "TestSupport/CaseName.h"
#include <QDir>
#include <QImage>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

using namespace tessary::ui;
using namespace tessary::ui::testing;

// Qt can be built inside a namespace of its own, and GoogleTest finds PrintTo by
// argument-dependent lookup in the namespace of the printed type, so these overloads have to sit
// there.
QT_BEGIN_NAMESPACE
// Failures name texts, not their bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// The type is printed too, because an int 4 and a double 4 read the same and yet are different
// edits.
inline void PrintTo(const QVariant& value, std::ostream* out) {
    *out << value.typeName() << ' ' << value.toString().toStdString();
}
QT_END_NAMESPACE

namespace {

class FormViewTest : public ::testing::Test {
protected:
    // The order of these members is a rule: the pane is built on the binding, and the form on the
    // pane and the panels. Destruction runs backwards, so the form goes first.
    ValueBinding<Sample> sample;
    SamplePane pane{sample};
    RecordingFilePanels panels;
    FormView form{{&pane}, panels};

    template <class Widget = QWidget>
    Widget* find(const QString& name) {
        // ASSERT cannot be used in a function that returns a value, so a missing widget is
        // reported here and null goes back to the caller.
        auto* widget = form.findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    // Shown as a person would see it: the form on screen and its box open.
    bool shown(const QString& name) {
        QWidget* widget = form.findChild<QWidget*>(name);
        // isVisibleTo tells whether the widget would show if the form did, so a hidden section box
        // hides its rows as well. A control that has not been made counts as not shown.
        return widget && widget->isVisibleTo(&form);
    }
    void showAt(int width) {
        // The width comes first, since the height of wrapped notes depends on it. The second
        // resize takes the larger of the height for that width and the size hint, which also
        // covers a heightForWidth of -1, Qt's answer for a layout without one.
        form.resize(width, 100);
        form.show();
        form.resize(width, std::max(form.heightForWidth(width), form.sizeHint().height()));
        QApplication::processEvents();
    }
};

// What the user sees of a text that Qt's buttons and titles read with mnemonics.
QString asShown(QString text) { return text.replace(QLatin1String("&&"), QLatin1String("&")); }

// The plain text a tool tip shows.
QString toolTipShown(const QString& toolTip) {
    // Reads the tip as rich text. Literal tags come back as characters if the form escaped them;
    // unescaped ones would vanish here.
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

struct KindCase {
    const char* id;
    const char* widgetClass;
};

void PrintTo(const KindCase& kind, std::ostream* out) { *out << kind.id; }

class FormViewKinds : public FormViewTest, public ::testing::WithParamInterface<KindCase> {};

} // namespace

TEST_P(FormViewKinds, RendersTheRowAsItsControlNamedByTheRowId) {
    QWidget* control = find(QString::fromLatin1(GetParam().id));
    ASSERT_NE(control, nullptr);
    // inherits also accepts a subclass, so the form is free to use its own version of a Qt
    // control.
    EXPECT_TRUE(control->inherits(GetParam().widgetClass)) << control->metaObject()->className();
}

// The row ids double as test names, in which GoogleTest allows letters, digits and underscores; an
// id with a dot, such as glow.value, cannot be listed here.
INSTANTIATE_TEST_SUITE_P(, FormViewKinds,
                         ::testing::Values(KindCase{"title", "QLineEdit"}, KindCase{"start", "QLineEdit"},
                                           KindCase{"chapters", "QPlainTextEdit"}, KindCase{"extras", "QCheckBox"},
                                           KindCase{"shape", "QComboBox"}, KindCase{"glow", "QSlider"},
                                           KindCase{"episode", "QSpinBox"}, KindCase{"glowNote", "QLabel"},
                                           KindCase{"layout", "QLabel"}, KindCase{"logo", "QWidget"}),
                         [](const ::testing::TestParamInfo<KindCase>& kind) { return std::string(kind.param.id); });

TEST_F(FormViewTest, ShowsEverySectionAsATitledBoxInOrder) {
    QStringList order;
    // findChildren goes by the order of the child lists, not by the place on screen.
    for (QGroupBox* box : form.findChildren<QGroupBox*>()) order << box->objectName();
    EXPECT_EQ(order, (QStringList{"basics", "numbers", "files"}));
    // Qt reads a single ampersand in a title as a shortcut mark, so a doubled one is folded back
    // before the comparison.
    EXPECT_EQ(asShown(find<QGroupBox>("basics")->title()), "Sky & Twilight");
    EXPECT_EQ(asShown(find<QGroupBox>("files")->title()), "Watermark");
}

TEST_F(FormViewTest, ControlsShowTheRowsValues) {
    // The form is never shown in this test, so the values have to be in the controls from
    // construction on.
    EXPECT_EQ(find<QLineEdit>("title")->text(), "Morning Show");
    EXPECT_EQ(find<QLabel>("title.label")->text(), "Show Title");
    EXPECT_TRUE(find<QCheckBox>("extras")->isChecked());
    EXPECT_EQ(asShown(find<QCheckBox>("extras")->text()), "Merge & Recover");
    EXPECT_EQ(find<QLabel>("shape.label")->text(), "Shape & Size");
    EXPECT_EQ(find<QLabel>("shape.label")->buddy(), nullptr) << "a buddy would read & as a shortcut";
    EXPECT_EQ(find("shape")->accessibleName(), "Shape & Size");
    EXPECT_EQ(find<QComboBox>("shape")->count(), 3);
    EXPECT_EQ(find<QComboBox>("shape")->currentText(), "Square 1:1 (Instagram, X)");
    // The slider counts 1000 whole steps for the range 0 to 1, so a glow of 0.5 sits at 500 and
    // reads 50%.
    EXPECT_EQ(find<QSlider>("glow")->value(), 500);
    EXPECT_EQ(find<QSlider>("glow")->maximum(), 1000);
    EXPECT_EQ(find<QLabel>("glow.value")->text(), "50%");
    EXPECT_EQ(find<QLabel>("glow.label")->text(), "Window Glow");
    // -30..-10 by 0.5 is 40 steps; -19 is the 22nd.
    EXPECT_EQ(find<QSlider>("gain")->maximum(), 40);
    EXPECT_EQ(find<QSlider>("gain")->value(), 22);
    EXPECT_EQ(find<QLabel>("gain.value")->text(), "-19.0 LUFS");
    EXPECT_EQ(find<QSpinBox>("episode")->value(), 3);
    EXPECT_EQ(find<QSpinBox>("episode")->maximum(), 9999);
    EXPECT_EQ(find<QLabel>("episode.label")->text(), "Starting Episode #: 3");
    EXPECT_EQ(find<QLineEdit>("start")->text(), "01:15");
    EXPECT_EQ(find<QLineEdit>("start")->placeholderText(), "m:ss");
    EXPECT_EQ(find<QLineEdit>("start")->width(), 80);
    EXPECT_EQ(find<QPlainTextEdit>("chapters")->toPlainText(), "0:00 Intro");
    EXPECT_EQ(find<QLabel>("glowNote")->text(), "Used for the {address} part of file names.");
    EXPECT_EQ(find<QLabel>("layout")->text(), "R: AO · G: Roughness · B: Metallic");
    EXPECT_EQ(toolTipShown(find("extras")->toolTip()), "Blends the shots of one scene.");
}

namespace {

// What the user sees: the system's fixed font, every glyph one advance wide.
// QFontInfo::fixedPitch() is not asked: fontconfig lists some monospaced
// families (Noto Sans Mono) without spacing=mono, and Qt then says no.
bool drawnFixedPitch(const QWidget* widget) {
    // A proportional font draws i narrower than W, so equal advances for i, W and 0 mean a fixed
    // pitch.
    const QFontMetricsF metrics(widget->font());
    const qreal narrow = metrics.horizontalAdvance(QStringLiteral("i"));
    return narrow == metrics.horizontalAdvance(QStringLiteral("W")) && narrow == metrics.horizontalAdvance(QStringLiteral("0"));
}

bool usesSystemFixedFont(const QWidget* widget) {
    // QFontInfo gives the family that was really matched, which can differ from the one requested,
    // so both sides are resolved before they are compared.
    return QFontInfo(widget->font()).family() == QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
}

} // namespace

TEST_F(FormViewTest, FixedPitchWhereTheRowAsksAndForTheReadouts) {
    for (const char* name : {"start", "chapters", "glow.value", "layout"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(usesSystemFixedFont(find(name)));
        EXPECT_TRUE(drawnFixedPitch(find(name)));
    }
    // Two rows that do not ask for a fixed pitch, so a form that set the fixed font everywhere
    // would fail.
    for (const char* name : {"title", "glowNote"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(usesSystemFixedFont(find(name)));
        EXPECT_FALSE(drawnFixedPitch(find(name)));
    }
    EXPECT_EQ(find("glowNote")->font().pointSizeF(), 10);
    EXPECT_EQ(find("start")->font().pointSizeF(), 11);
}

// Each user action reaches the pane as one edit carrying the documented type.
struct EditCase {
    const char* name;
    QString rowId;
    // Does the user's part on the row's control. It gets a plain QWidget, so a case that needs
    // more casts it to the type its row is known to have.
    std::function<void(QWidget&)> act;
    QVariant expected;
};

void PrintTo(const EditCase& edit, std::ostream* out) { *out << edit.name; }

class FormViewEdits : public FormViewTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(FormViewEdits, ReachThePaneWithTheRightValueType) {
    // Laid out first, because the toggle's case aims its click by the control's height.
    showAt(350);
    QWidget* control = find(GetParam().rowId);
    ASSERT_NE(control, nullptr);
    GetParam().act(*control);

    ASSERT_FALSE(pane.edits.isEmpty());
    // Typing can send several edits, and the last one holds the finished text.
    const FormEdit& last = pane.edits.last();
    EXPECT_EQ(last.rowId, GetParam().rowId);
    // QVariant treats an int 4 and a double 4.0 as equal, so the type has to be checked on its
    // own.
    EXPECT_EQ(last.value.metaType(), GetParam().expected.metaType()) << last.value.typeName();
    EXPECT_EQ(last.value, GetParam().expected);
}

// One step of the gain slider is 0.5, so Right takes -19 to -18.5, and Down on the picker moves
// from the square shape to tall. The stepper's edit is expected as the double 4.0, although a
// QSpinBox counts in ints.
INSTANTIATE_TEST_SUITE_P(
    , FormViewEdits,
    ::testing::Values(
        EditCase{"TextField", "title", [](QWidget& w) {
                     // The cursor starts at the beginning of the field, so without End the
                     // exclamation mark would land in front of the title.
                     QTest::keyClick(&w, Qt::Key_End);
                     QTest::keyClicks(&w, "!");
                 }, QString("Morning Show!")},
        EditCase{"ShortField", "start", [](QWidget& w) {
                     // Takes the 5 off 01:15. The pane gets the half-typed text as it stands, with
                     // no attempt to complete it.
                     QTest::keyClick(&w, Qt::Key_End);
                     QTest::keyClick(&w, Qt::Key_Backspace);
                 }, QString("01:1")},
        EditCase{"TextEditor", "chapters",
                 [](QWidget& w) {
                     // With Control held, End goes to the end of the whole text and not just of
                     // the line.
                     QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
                     QTest::keyClick(&w, Qt::Key_Return);
                     QTest::keyClicks(&w, "5:30 Talk");
                 },
                 QString("0:00 Intro\n5:30 Talk")},
        EditCase{"Toggle", "extras", [](QWidget& w) { QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(8, w.height() / 2)); },
                 QVariant(false)},
        EditCase{"Picker", "shape", [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Down); }, QVariant(QString("tall"))},
        EditCase{"FineSlider", "glow", [](QWidget& w) { static_cast<QSlider&>(w).triggerAction(QSlider::SliderToMaximum); },
                 QVariant(1.0)},
        EditCase{"SteppedSlider", "gain", [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Right); }, QVariant(-18.5)},
        EditCase{"Stepper", "episode", [](QWidget& w) { static_cast<QSpinBox&>(w).stepUp(); }, QVariant(4.0)}),
    tessary::testing::CaseName());

TEST_F(FormViewTest, AChangedBindingRefreshesTheSameControlsWithoutEchoingEdits) {
    // Kept to show later that the control was updated and not replaced.
    QWidget* title = find("title");
    sample.edit([](Sample& s) {
        s.title = "Evening Show";
        s.extras = true;
        s.shape = "wide";
        s.glow = 0.25;
        s.gain = -14;
        s.episode = 12;
        s.start = "02:05";
        s.chapters = "0:00 Hello";
        s.note = "Another note.";
        s.help = "Other help.";
    });

    EXPECT_EQ(find("title"), title);
    EXPECT_EQ(find<QLineEdit>("title")->text(), "Evening Show");
    EXPECT_EQ(find<QComboBox>("shape")->currentIndex(), 2);
    // A glow of 0.25 is step 250 of 1000, and a gain of -14 is (-14 + 30) / 0.5 = 32 steps from
    // the left end.
    EXPECT_EQ(find<QSlider>("glow")->value(), 250);
    EXPECT_EQ(find<QLabel>("glow.value")->text(), "25%");
    EXPECT_EQ(find<QSlider>("gain")->value(), 32);
    EXPECT_EQ(find<QSpinBox>("episode")->value(), 12);
    EXPECT_EQ(find<QLabel>("episode.label")->text(), "Starting Episode #: 12");
    EXPECT_EQ(find<QLineEdit>("start")->text(), "02:05");
    EXPECT_EQ(find<QPlainTextEdit>("chapters")->toPlainText(), "0:00 Hello");
    EXPECT_EQ(find<QLabel>("glowNote")->text(), "Another note.");
    EXPECT_EQ(toolTipShown(find("extras")->toolTip()), "Other help.");
    // Setting a control's value can fire its change signal, so the form has to tell its own
    // refresh from a user's action or the edit would come straight back.
    EXPECT_TRUE(pane.edits.isEmpty()) << "a refresh must not write back";
}

TEST_F(FormViewTest, EnabledFollowsTheRow) {
    // Control and label are separate widgets, and both have to follow the row.
    sample.edit([](Sample& s) { s.locked = true; });
    EXPECT_FALSE(find("episode")->isEnabled());
    EXPECT_FALSE(find("episode.label")->isEnabled());
    EXPECT_EQ(find<QSpinBox>("episode")->value(), 3) << "a disabled control still shows its value";

    sample.edit([](Sample& s) { s.locked = false; });
    EXPECT_TRUE(find("episode")->isEnabled());
}

TEST_F(FormViewTest, HiddenRowsAndSectionsComeBackWithTheirPresentValues) {
    showAt(350);
    // Remembered to show that hiding a row keeps its widget instead of making a new one when the
    // row returns.
    QWidget* glow = find("glow");
    QWidget* gain = find("gain");
    ASSERT_TRUE(shown("glow"));

    // Near the left edge the click hits the check mark. extras starts out true, so this turns it
    // off, and with it go the glow row, its note and the whole numbers section.
    QTest::mouseClick(find("extras"), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_FALSE(sample.value().extras);
    EXPECT_FALSE(shown("glow"));
    EXPECT_FALSE(shown("glow.label"));
    EXPECT_FALSE(shown("glowNote"));
    EXPECT_FALSE(shown("numbers"));
    EXPECT_TRUE(shown("shape"));
    EXPECT_TRUE(shown("files"));

    // Values change while their rows are away.
    sample.edit([](Sample& s) {
        s.glow = 0.75;
        s.gain = -25;
    });
    QTest::mouseClick(find("extras"), Qt::LeftButton, {}, QPoint(8, 8));

    EXPECT_TRUE(shown("glow"));
    EXPECT_TRUE(shown("glow.label"));
    EXPECT_TRUE(shown("glowNote"));
    EXPECT_TRUE(shown("numbers"));
    EXPECT_EQ(find("glow"), glow);
    EXPECT_EQ(find("gain"), gain);
    // The steps follow the values set while the rows were hidden: 0.75 of 1000 is 750, and (-25 +
    // 30) / 0.5 is 10.
    EXPECT_EQ(find<QSlider>("glow")->value(), 750);
    EXPECT_EQ(find<QSlider>("gain")->value(), 10);
    // Back in their places: the glow row under the picker, its note under it.
    EXPECT_LT(find("shape")->mapTo(&form, QPoint()).y(), glow->mapTo(&form, QPoint()).y());
    // Positions are mapped to the form, so they compare correctly whatever the widgets' parents
    // are.
    EXPECT_LT(glow->mapTo(&form, QPoint()).y(), find("glowNote")->mapTo(&form, QPoint()).y());
}

TEST_F(FormViewTest, AFieldOutOfFocusShowsTheBeginningOfItsText) {
    sample.edit([](Sample& s) { s.title = "A title far too long to fit the narrow field of a 350 px form"; });
    // QLineEdit's setText leaves the cursor at the end and the field scrolled to the tail of a
    // long text; position 0 brings the beginning into view.
    EXPECT_EQ(find<QLineEdit>("title")->cursorPosition(), 0);
}

TEST(FormViewTabOrder, FollowsTheRowsAlsoForARowMadeLater) {
    ValueBinding<Sample> sample;
    // Set before the form is built, so the glow row is absent at first.
    sample.edit([](Sample& s) { s.extras = false; });
    SamplePane pane(sample);
    RecordingFilePanels panels;
    FormView form({&pane}, panels);
    form.show();
    sample.edit([](Sample& s) { s.extras = true; }); // the glow row is made now, after the others

    QStringList order;
    QWidget* widget = form.findChild<QWidget*>("title");
    // The focus chain also runs through widgets that Tab skips, so those without TabFocus are left
    // out. The chain is a ring, and the limit of 100 steps ends the walk if fewer than four fields
    // turn up.
    for (int step = 0; step < 100 && widget && order.size() < 4; ++step, widget = widget->nextInFocusChain())
        if (widget->focusPolicy() & Qt::TabFocus) order << widget->objectName();
    EXPECT_EQ(order.mid(0, 4), (QStringList{"title", "extras", "shape", "glow"}));
}

TEST_F(FormViewTest, TypingKeepsFocusAndCursorThroughTheRoundTrip) {
    showAt(350);
    form.activateWindow();
    // A widget gets the keyboard focus in an active window, so the hasFocus checks below depend on
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto* title = find<QLineEdit>("title");
    title->setFocus();
    title->clear();
    // QLineEdit sends textEdited for user edits but not for clear(), so the binding is emptied as
    // well and both sides start out equal.
    sample.edit([](Sample& s) { s.title.clear(); });

    QTest::keyClicks(title, "Show");
    // Home and Right put the cursor behind the S, so ab lands there: Sabhow, with the cursor at 3.
    // Each key goes to the binding and comes back as a refresh; writing the text into the field
    // again at that point would move the cursor between a and b.
    QTest::keyClick(title, Qt::Key_Home);
    QTest::keyClick(title, Qt::Key_Right);
    QTest::keyClicks(title, "ab");

    EXPECT_EQ(sample.value().title, "Sabhow");
    EXPECT_EQ(find("title"), title);
    EXPECT_EQ(title->text(), "Sabhow");
    EXPECT_EQ(title->cursorPosition(), 3);
    EXPECT_TRUE(title->hasFocus());

    auto* chapters = find<QPlainTextEdit>("chapters");
    chapters->setFocus();
    // Control and Home go to the very start of the text, so X lands before 0:00 and the cursor
    // ends at 1.
    QTest::keyClick(chapters, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(chapters, "X");
    EXPECT_EQ(sample.value().chapters, "X0:00 Intro");
    EXPECT_EQ(chapters->textCursor().position(), 1);
    EXPECT_TRUE(chapters->hasFocus());
}

TEST_F(FormViewTest, ATypedTextThePaneStoresInItsOwnFormShowsOnceTypingEnds) {
    // A pane that keeps its own form of what was typed, as a clock field does.
    sample.edit([](Sample& s) { s.start = "01:15"; });
    QObject::connect(&pane, &FormPane::changed, &form, [this] {
        // Rewrites the value as soon as 2:5 is stored, so binding and field differ while the field
        // has the focus. This does not loop: the change it causes finds 02:05 and does nothing.
        if (sample.value().start == "2:5") sample.edit([](Sample& s) { s.start = "02:05"; });
    });
    showAt(350);
    auto* start = find<QLineEdit>("start");
    start->setFocus();
    // With all text selected the first key replaces 01:15 instead of adding to it.
    start->selectAll();
    QTest::keyClicks(start, "2:5");
    EXPECT_EQ(start->text(), "2:5") << "no rewriting under the fingers";

    // Return ends the typing, and from then on the field may take over the stored text.
    QTest::keyClick(start, Qt::Key_Return);
    EXPECT_EQ(start->text(), "02:05");
}

TEST_F(FormViewTest, PickerFollowsChangedChoicesAndShowsNoneWhenNothingMatches) {
    // No choice has this value. An index of -1 is QComboBox's way of showing no selection, so the
    // box does not claim a shape the sample does not have.
    sample.edit([](Sample& s) { s.shape = "round"; });
    EXPECT_EQ(find<QComboBox>("shape")->currentIndex(), -1);
    sample.edit([](Sample& s) { s.shape = "tall"; });
    EXPECT_EQ(find<QComboBox>("shape")->currentText(), "Vertical 9:16 (Reels, TikTok, Shorts)");
}

class FormViewFileRow : public FormViewTest {
protected:
    QTemporaryDir folder;
    // Creates an empty logo.png in the temporary folder and returns its path; the QFile closes
    // when it goes out of scope.
    QString existing() {
        const QString path = folder.filePath("logo.png");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
};

TEST_F(FormViewFileRow, WithoutAFileOffersChooseOnly) {
    showAt(350);
    EXPECT_TRUE(shown("logo.choose"));
    EXPECT_EQ(find<QPushButton>("logo.choose")->text(), QString::fromUtf8("Choose\u2026"));
    EXPECT_FALSE(shown("logo.fileName"));
    EXPECT_FALSE(shown("logo.remove"));
    EXPECT_EQ(find<QLabel>("logo.label")->text(), "Logo");
}

TEST_F(FormViewFileRow, ChoosingAFileAsksForTheRowsKindsAndAppliesThePath) {
    showAt(350);
    const QString path = existing();
    // The answer has to be in place before the click, which makes the form ask the panel for a
    // file.
    panels.answer = path;
    QTest::mouseClick(find("logo.choose"), Qt::LeftButton);
    QApplication::processEvents();

    ASSERT_EQ(panels.asked.size(), 1);
    EXPECT_EQ(panels.asked[0], (QStringList{"png", "jpeg"}));
    ASSERT_EQ(pane.edits.size(), 1);
    EXPECT_EQ(pane.edits[0].value, QVariant(path));
    EXPECT_EQ(pane.edits[0].value.typeId(), QMetaType::QString);
    EXPECT_TRUE(shown("logo.fileName"));
    EXPECT_TRUE(shown("logo.remove"));
    EXPECT_FALSE(shown("logo.choose"));
    EXPECT_EQ(find<FileNameLabel>("logo.fileName")->shownText(), "logo.png");
}

TEST_F(FormViewFileRow, CancellingTheOpenPanelChangesNothing) {
    // Setting and clearing the logo first means that the row has already been switched to a file
    // name and back before Choose is clicked.
    sample.edit([this](Sample& s) { s.logo = existing(); });
    // An answer without a value is how the fake reports a cancelled panel.
    panels.answer.reset();
    sample.edit([](Sample& s) { s.logo.reset(); });
    QTest::mouseClick(find("logo.choose"), Qt::LeftButton);
    EXPECT_EQ(panels.asked.size(), 1);
    // The two changes above went through the binding and not through a control, so an entry here
    // could come from the cancelled panel alone.
    EXPECT_TRUE(pane.edits.isEmpty());
    EXPECT_EQ(sample.value().logo, std::nullopt);
}

TEST_F(FormViewFileRow, RemoveAppliesNoneAndChooseComesBack) {
    showAt(350);
    sample.edit([this](Sample& s) { s.logo = existing(); });
    auto* remove = find<QToolButton>("logo.remove");
    EXPECT_EQ(remove->toolTip(), "Remove");
    EXPECT_FALSE(remove->icon().isNull());
    EXPECT_TRUE(remove->autoRaise());

    QTest::mouseClick(remove, Qt::LeftButton);

    ASSERT_EQ(pane.edits.size(), 1);
    // Removal is sent as an invalid QVariant, which keeps "no file" apart from a path of whatever
    // content.
    EXPECT_FALSE(pane.edits[0].value.isValid());
    EXPECT_TRUE(shown("logo.choose"));
    EXPECT_FALSE(shown("logo.fileName"));
}

TEST_F(FormViewFileRow, AMissingFileIsRedAndAPresentOneIsNot) {
    const QString path = existing();
    sample.edit([&](Sample& s) { s.logo = path; });
    auto* name = find<FileNameLabel>("logo.fileName");
    EXPECT_NE(name->textColor(), FileNameLabel::missingFileColor());

    // Deleted after it was chosen: red from the next paint on.
    QFile::remove(path);
    // The binding has not changed since the last check, so the label has to look at the file
    // system again when asked for its colour; a colour remembered from when the path was set would
    // be out of date.
    EXPECT_EQ(name->textColor(), FileNameLabel::missingFileColor());

    sample.edit([&](Sample& s) { s.logo = folder.filePath("gone.png"); });
    EXPECT_EQ(name->textColor(), FileNameLabel::missingFileColor());
}

TEST_F(FormViewFileRow, ALongNameStaysOnOneLineCutInTheMiddle) {
    const QString longName = "Harbour_View_Apartments_Final_Logo_With_Transparent_Background_2048px_version_7.png";
    sample.edit([&](Sample& s) { s.logo = folder.filePath(longName); });
    showAt(350);
    auto* name = find<FileNameLabel>("logo.fileName");
    const QString text = name->shownText();

    // A label that asked for the width of its full text would keep the form from shrinking to 350
    // pixels. The next check does the same for a label that runs past the right edge.
    EXPECT_LE(form.minimumSizeHint().width(), 350);
    EXPECT_LE(name->mapTo(&form, QPoint(name->width(), 0)).x(), 350);
    EXPECT_LT(text.size(), longName.size());
    // U+2026 is the ellipsis. With the beginning and the extension both still there, the cut has
    // to be in the middle.
    EXPECT_TRUE(text.contains(QChar(0x2026)));
    EXPECT_TRUE(text.startsWith("Harbour")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(".png")) << text.toStdString();
    // One line of text and at most 2 pixels more, so a wrapped name would fail.
    EXPECT_LE(name->height(), name->fontMetrics().height() + 2);
}

TEST_F(FormViewTest, OutsideTextIsShownLiterally) {
    sample.edit([](Sample& s) {
        s.logo = "/nowhere/<b>x<br>y.png"; // a file name holds no slash
        s.note = "<i>not italic</i> & <br>no break";
        s.help = "<b>not bold</b>";
    });
    showAt(350);
    // What follows the last slash is shown, tags included.
    EXPECT_EQ(find<FileNameLabel>("logo.fileName")->shownText(), "<b>x<br>y.png");
    auto* note = find<QLabel>("glowNote");
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    EXPECT_EQ(note->text(), "<i>not italic</i> & <br>no break");
    EXPECT_EQ(toolTipShown(find("extras")->toolTip()), "<b>not bold</b>");
    // Goes through all labels, so one added later and left on QLabel's default format, which
    // guesses rich text from the content, fails here too.
    for (QLabel* label : form.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST_F(FormViewTest, ALongNoteWrapsAtTheInspectorWidthAndIsNeverCut) {
    sample.edit([](Sample& s) {
        s.note = "Every texture gets a seamless copy (_Seamless.png) at its original size. Drop a whole material folder: "
                 "colour, normal and roughness maps are joined along the same line so they stay aligned.";
    });
    showAt(350);
    auto* note = find<QLabel>("glowNote");
    const int line = note->fontMetrics().lineSpacing();

    EXPECT_LE(form.minimumSizeHint().width(), 350);
    EXPECT_LE(note->mapTo(&form, QPoint(note->width(), 0)).x(), 350);
    // The text needs at least three lines at this width, so a label that did not wrap would be too
    // low.
    EXPECT_GE(note->height(), 3 * line);
    // heightForWidth is what the wrapped text needs at the width it was given; a lower label would
    // lose its last lines.
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
}

TEST(FormViewLifetime, ClosingTheFormWhileAFieldHasFocusIsQuiet) {
    ValueBinding<Sample> sample;
    SamplePane pane(sample);
    RecordingFilePanels panels;
    {
        // The form is destroyed at the end of this block with the title still focused. Taking the
        // focus away can make a field report that editing has finished, so the binding, pane and
        // panels are declared outside and are still alive then.
        FormView form({&pane}, panels);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        auto* title = form.findChild<QLineEdit*>("title");
        ASSERT_NE(title, nullptr);
        title->setFocus();
        QTest::keyClick(title, Qt::Key_End);
        QTest::keyClicks(title, "x");
        ASSERT_TRUE(title->hasFocus());
    }
    // The x was stored when it was typed, and tearing down the form must neither lose nor change
    // it.
    EXPECT_EQ(sample.value().title, "Morning Showx");
}

// A form as a person sees it in the 350 px inspector, written where people
// can open it: a pane with every kind of row, then the File Naming section.
TEST(FormViewPicture, RendersASampleFormAtTheInspectorWidth) {
    QTemporaryDir folder;
    const QString logo = folder.filePath("Harbour_View_Apartments_Logo_Transparent_2048px.png");
    // Opening for writing creates the file; without it the picture would show the name in the
    // colour for a missing file.
    QFile(logo).open(QIODevice::WriteOnly);
    ValueBinding<Sample> sample;
    sample.edit([&](Sample& s) {
        s.logo = logo;
        s.note = "Works best on a clear front view of the building. Use Preview to check a photo before running the batch.";
    });
    SamplePane pane(sample);
    ValueBinding<std::string> pattern("{address}_{index:02}");
    NamingPatternSection naming(pattern, "{address}, {index:02}, {size}, {name}, {date}");
    RecordingFilePanels panels;
    FormView form({&pane, &naming}, panels);
    form.setFixedWidth(350);
    form.show();
    // The height is taken from the fixed width, so wrapped notes get the room they need and the
    // picture holds the whole form.
    form.setFixedHeight(form.heightForWidth(350));
    QApplication::processEvents();

    const QString path = QDir::temp().filePath("tessary-form-sample.png");
    ASSERT_TRUE(form.grab().save(path));
    // grab works in device pixels, so this holds when the form kept its width and the device pixel
    // ratio is 1.
    EXPECT_EQ(QImage(path).width(), 350);

    // The same form with no logo, so the Choose… button shows, and its name gone.
    sample.edit([](Sample& s) { s.logo.reset(); });
    // Without a logo the file row has other controls, so the height is worked out again before the
    // second picture.
    form.setFixedHeight(form.heightForWidth(350));
    QApplication::processEvents();
    const QString withoutLogo = QDir::temp().filePath("tessary-form-sample-no-logo.png");
    ASSERT_TRUE(form.grab().save(withoutLogo));
    EXPECT_EQ(QImage(withoutLogo).width(), 350);
}

namespace {

// A pane whose sections a test sets outright, as a mode switch does.
class ScriptedPane : public FormPane {
public:
    // sections() hands this list out as it stands. It can be set directly before the form exists;
    // afterwards use show, since the form learns of a change from the signal.
    QList<FormSection> now;
    QList<FormSection> sections() const override { return now; }
    // Edits are dropped, as these tests look at what the form makes of its rows.
    void apply(const FormEdit&) override {}
    void show(QList<FormSection> sections) {
        now = std::move(sections);
        // Sent after the list is replaced, so that a listener asking for sections() gets the new
        // ones.
        Q_EMIT changed();
    }
};

// Both modes build the row with the same id, maxSize, by which the form can recognise it in
// another section.
FormRow sizePicker(int selected) {
    FormRow size = makeRow("maxSize", FormRowKind::picker, "Max Size");
    size.choices = {{"No limit", 0}, {"2048", 2048}};
    size.selected = selected;
    return size;
}

} // namespace

TEST(FormViewModes, ARowMovingToAnotherSectionIsTheSameControlThere) {
    ScriptedPane pane;
    pane.now = {{"sprites", "Sprite Sheet Packing", {makeRow("trim", FormRowKind::toggle, "Trim"), sizePicker(1)}}};
    RecordingFilePanels panels;
    FormView form({&pane}, panels);
    form.show();
    auto* size = form.findChild<QComboBox*>("maxSize");
    ASSERT_NE(size, nullptr);

    // Swaps the whole list in one go: sprites and trim are gone, and maxSize turns up under sizing
    // with another selection.
    pane.show({{"sizing", "GPU Sizing", {makeRow("square", FormRowKind::toggle, "Force Square"), sizePicker(0)}}});

    EXPECT_EQ(form.findChild<QComboBox*>("maxSize"), size);
    // Being the same widget is not enough. It has to be moved into the new box, or it would vanish
    // along with the old one.
    EXPECT_EQ(size->parentWidget(), form.findChild<QGroupBox*>("sizing"));
    EXPECT_TRUE(size->isVisibleTo(&form));
    EXPECT_EQ(size->currentText(), "No limit");
    // The old box and its toggle are hidden, not deleted: both are still found by name here and
    // dereferenced.
    EXPECT_FALSE(form.findChild<QGroupBox*>("sprites")->isVisibleTo(&form));
    EXPECT_FALSE(form.findChild<QWidget*>("trim")->isVisibleTo(&form));
}

TEST(FormViewModes, ARowThatChangesKindGetsTheControlOfItsNewKind) {
    ScriptedPane pane;
    pane.now = {{"main", "Main", {makeRow("value", FormRowKind::toggle, "On")}}};
    RecordingFilePanels panels;
    FormView form({&pane}, panels);
    form.show();

    FormRow field = makeRow("value", FormRowKind::textField, "Name");
    field.text = "x";
    pane.show({{"main", "Main", {field}}});
    // A widget given to deleteLater can still be found until its deferred delete is handled.
    // Sending those events by hand leaves just the new control under this name for the count
    // below.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const QList<QWidget*> named = form.findChildren<QWidget*>("value");
    ASSERT_EQ(named.size(), 1);
    // The cast gives null for a control of the old kind, so the next line proves that a text field
    // has taken the toggle's place.
    auto* edit = qobject_cast<QLineEdit*>(named.first());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "x");
    EXPECT_TRUE(edit->isVisibleTo(&form));
}
