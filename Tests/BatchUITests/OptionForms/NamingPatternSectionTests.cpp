/*
 * Checks the form section that edits a file naming pattern. A ValueBinding owns the pattern; the
 * section builds its rows from it on each call to sections() and writes typed text back through
 * apply(). Rows are addressed by id, so an edit carries a row id and a QVariant, and only text for
 * the pattern row gets through. Changes travel the other way as signals: the binding reports a new
 * value and the section passes that on to its views, whichever side made the change.
 */
#include "BatchUI/OptionForms/NamingPatternSection.h"
#include "TestSupport/CaseName.h"
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <string>

using namespace tessary::ui;

namespace {

// The section shows this text as it is given after "Available: ", so each screen can offer its own
// tokens.
const QString tokens = QStringLiteral("{address}, {index:02}, {size}, {name}, {date}");

} // namespace

TEST(NamingPatternSection, ShowsOneFileNamingSectionWithTheFieldThenTheTokens) {
    ValueBinding<std::string> pattern("{address}_{index:02}");
    NamingPatternSection section(pattern, tokens);

    const QList<FormSection> sections = section.sections();
    // The size is asserted, not just expected, because indexing an empty list below would end the
    // whole test program.
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(sections[0].title, "File Naming");
    ASSERT_EQ(sections[0].rows.size(), 2);

    const FormRow& field = sections[0].rows[0];
    EXPECT_EQ(field.kind, FormRowKind::textField);
    EXPECT_EQ(field.label, "Pattern");
    EXPECT_TRUE(field.monospace);
    EXPECT_EQ(field.text, "{address}_{index:02}");

    const FormRow& note = sections[0].rows[1];
    EXPECT_EQ(note.kind, FormRowKind::note);
    EXPECT_EQ(note.label, "Available: " + tokens);
}

TEST(NamingPatternSection, AnEmptyPatternShowsAnEmptyFieldAndTheTokensStill) {
    ValueBinding<std::string> pattern("");
    NamingPatternSection section(pattern, QStringLiteral("{show}, {ep:02}, {title}, {date}"));

    const QList<FormSection> sections = section.sections();
    EXPECT_EQ(findRow(sections, NamingPatternSection::patternRowId)->text, "");
    EXPECT_EQ(findRow(sections, NamingPatternSection::tokensRowId)->label, "Available: {show}, {ep:02}, {title}, {date}");
}

// The section neither checks nor tidies a pattern: whatever is typed is stored.
struct TypedPattern {
    const char* name;
    const char* text;
};

// Each case starts from "{name}", so a refused edit would show as the old text, even in the empty
// case.
class NamingPatternEdit : public ::testing::TestWithParam<TypedPattern> {};

TEST_P(NamingPatternEdit, IsStoredExactlyAsTyped) {
    ValueBinding<std::string> pattern("{name}");
    NamingPatternSection section(pattern, tokens);

    section.apply({NamingPatternSection::patternRowId, QString::fromUtf8(GetParam().text)});

    // The binding holds UTF-8 bytes while the form works in QString, so the non-ASCII case checks
    // the conversion in both directions.
    EXPECT_EQ(pattern.value(), GetParam().text);
    EXPECT_EQ(findRow(section.sections(), NamingPatternSection::patternRowId)->text, QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(, NamingPatternEdit,
                         ::testing::Values(TypedPattern{"Tokens", "{address}-{index:02}"}, TypedPattern{"Empty", ""},
                                           TypedPattern{"UnknownTokenAndSpaces", "  spaced {unknown"},
                                           TypedPattern{"NonAscii", "Stra\u00dfe_{date}"}),
                         tessary::testing::CaseName());

TEST(NamingPatternSection, IgnoresOtherRowsAndValuesThatAreNotText) {
    ValueBinding<std::string> pattern("{name}");
    NamingPatternSection section(pattern, tokens);
    // Watches the binding itself, since writing back the same text would leave the value unchanged
    // yet still emit a signal.
    QSignalSpy changes(&pattern, &BindingSignals::changed);

    section.apply({NamingPatternSection::tokensRowId, QStringLiteral("x")});
    section.apply({QStringLiteral("somethingElse"), QStringLiteral("x")});
    // A QVariant holding 3 can be converted to the string "3", so the section has to check the
    // type and not merely whether it converts.
    section.apply({NamingPatternSection::patternRowId, QVariant(3)});
    section.apply({NamingPatternSection::patternRowId, QVariant()});

    EXPECT_EQ(pattern.value(), "{name}");
    EXPECT_EQ(changes.count(), 0);
}

TEST(NamingPatternSection, TellsItsViewsWhenAnyoneChangesThePattern) {
    ValueBinding<std::string> pattern("{name}");
    NamingPatternSection section(pattern, tokens);
    QSignalSpy changed(&section, &FormPane::changed);

    pattern.set("{date}_{name}");
    section.apply({NamingPatternSection::patternRowId, QStringLiteral("{name}")});

    // One signal comes from the direct set and one from the section's own edit; an edit reported
    // by both binding and section would make three.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(findRow(section.sections(), NamingPatternSection::patternRowId)->text, "{name}");
}
