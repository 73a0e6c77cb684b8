/*
 * Drives the form the way a view would and checks what reaches the preset and what comes back as
 * rows. An edit goes in through apply() as a row id and a value, is written to the preset through
 * a binding, and raises changed(); sections() then gives rows that follow the preset and facts
 * about what the computer can do. The tests build a Pane holding those parts, put it in a state
 * with a setup function, and look rows up by id. Tables of named cases cover fields, ignored
 * edits, visible rows, wording and pickers.
 */
#include "BatchUI/OptionForms/CastwellOptionsForm.h"
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Registry/Vertical.h"
#include "BatchUITests/Fakes/FakeCastwellPaneFacts.h"
#include "BatchUITests/OptionForms/FormUnderTest.h"
#include "TestSupport/CaseName.h"

#include <QLocale>
#include <clocale>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <locale>
#include <set>
#include <vector>

// Readable failures; internal, so no other test file's printer clashes.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tessary {
// Sits in the type's own namespace so that gtest finds it by argument lookup; the start in seconds
// is printed for the at kind.
static void PrintTo(const ClipChoice& clip, std::ostream* out) {
    switch (clip.kind()) {
    case ClipChoice::Kind::automatic: *out << "auto"; return;
    case ClipChoice::Kind::start: *out << "start"; return;
    case ClipChoice::Kind::at: *out << "at(" << clip.seconds() << ")"; return;
    }
}
} // namespace tessary

using namespace tessary;
using namespace tessary::ui;
using tessary::ui::testing::choiceLabels;
using tessary::ui::testing::CommaLocale;
using tessary::ui::testing::FakeCastwellPaneFacts;
using tessary::ui::testing::shownRow;

namespace {

using Preset = CastwellPreset;
using Standard = CastwellPreset::LoudnessStandard;
using Setup = std::function<void(Preset&, FakeCastwellPaneFacts&)>;

// A pane over its own preset and facts.
struct Pane {
    // Must stay above form, which is built from both: members are constructed in this order and
    // destroyed in reverse, so preset and facts exist for the form's whole life.
    ValueBinding<Preset> preset;
    FakeCastwellPaneFacts facts;
    CastwellOptionsForm form{preset, facts};

    // An empty setup, written {} in the tables, leaves the default preset and facts. Otherwise
    // setup edits a copy of the preset, and the result is set in one go; facts are changed in
    // place.
    explicit Pane(const Setup& setup = {}) {
        if (!setup) return;
        Preset value = preset.value();
        setup(value, facts);
        preset.set(std::move(value));
    }

    // Looks the row up afresh and returns a copy, so call it again after an edit. It is empty when
    // the current state hides the row, which the tests use to check visibility.
    std::optional<FormRow> row(const QString& id) const { return shownRow(form, id); }

    QStringList rowIds(const QString& sectionId) const {
        QStringList ids;
        for (const FormSection& section : form.sections())
            if (section.id == sectionId)
                for (const FormRow& row : section.rows) ids.append(row.id);
        return ids;
    }
};

// Compares the stored values, not the labels, because the value is what an edit carries: the 50 Hz
// hum choice, for instance, has the value "50".
bool offersValue(const FormRow& row, const QVariant& value) {
    for (const FormChoice& choice : row.choices)
        if (choice.value == value) return true;
    return false;
}

// Table cases print as their names in failure messages.
template <class Case>
    requires requires(const Case& c) { c.name; } || requires(const Case& c) { c.rowId; }
void PrintTo(const Case& c, std::ostream* out) {
    // A case with both fields, such as Reach, prints its name; Wording and Transcription have no
    // name and print their row id.
    if constexpr (requires { c.name; })
        *out << c.name;
    else
        *out << c.rowId.toStdString();
}

// Every field the pane edits, each through a row shown in some state.

struct Reach {
    const char* name;
    // Brings the pane into a state where the row is shown: the chapter list, for example, needs
    // manual mode.
    Setup setup;
    QString rowId;
    // Sent as the edit's value. An invalid QVariant removes a chosen file, as the OutroRemoved
    // case does.
    QVariant value;
    std::function<void(const Preset&)> expect;
};

// The table is built on the first call and shared by two tests: the per-row suite and the search
// for option keys that no row writes. Pick values that differ from what the setup leaves, since a
// value already in place counts as no change in the second test.
const std::vector<Reach>& reachCases() {
    static const std::vector<Reach> cases{
        {"ShowTitle", {}, "showTitle", QString("Late Night Code"),
         [](const Preset& p) { EXPECT_EQ(p.showTitle, "Late Night Code"); }},
        {"HostName", {}, "hostName", QString("Ana Díaz"), [](const Preset& p) { EXPECT_EQ(p.hostName, "Ana Díaz"); }},
        {"EpisodeNumber", {}, "episodeNumber", 42.0, [](const Preset& p) { EXPECT_EQ(p.episodeNumber, 42); }},
        {"LoudnessStandard", {}, "loudnessStandard", QString("atsc"),
         [](const Preset& p) {
             // One edit changes two fields here: choosing ATSC also sets the target to its level
             // of -24.
             EXPECT_EQ(p.loudnessStandard(), Standard::atsc);
             EXPECT_EQ(p.targetLUFS, -24.0);
         }},
        {"TargetUnderCustom", [](Preset& p, auto&) { p.setLoudnessStandard(Standard::custom); }, "targetLUFS", -19.5,
         [](const Preset& p) { EXPECT_EQ(p.targetLUFS, -19.5); }},
        {"RumbleFilter", {}, "rumbleFilter", false, [](const Preset& p) { EXPECT_FALSE(p.cleanup.rumbleFilter); }},
        {"HumRemoval", {}, "humRemoval", QString("50"),
         [](const Preset& p) { EXPECT_EQ(p.cleanup.humRemoval, CleanupOptions::HumMode::hz50); }},
        {"Leveler", {}, "leveler", false, [](const Preset& p) { EXPECT_FALSE(p.cleanup.leveler); }},
        {"NoiseGate", {}, "noiseGate", true, [](const Preset& p) { EXPECT_TRUE(p.cleanup.noiseGate); }},
        {"TrimSilence", {}, "trimSilence", false, [](const Preset& p) { EXPECT_FALSE(p.cleanup.trimSilence); }},
        {"MaxPause", {}, "maxPauseSeconds", 1.5, [](const Preset& p) { EXPECT_EQ(p.cleanup.maxPauseSeconds, 1.5); }},
        {"RemoveFillerWords", {}, "removeFillerWords", true, [](const Preset& p) { EXPECT_TRUE(p.removeFillerWords); }},
        {"IntroChosen", {}, "introPath", QString("/music/intro.wav"),
         [](const Preset& p) { EXPECT_EQ(p.introPath, std::filesystem::path("/music/intro.wav")); }},
        {"OutroChosen", {}, "outroPath", QString("/music/outro.mp3"),
         [](const Preset& p) { EXPECT_EQ(p.outroPath, std::filesystem::path("/music/outro.mp3")); }},
        {"OutroRemoved", [](Preset& p, auto&) { p.outroPath = "/music/outro.mp3"; }, "outroPath", QVariant(),
         [](const Preset& p) { EXPECT_FALSE(p.outroPath); }},
        {"Master", {}, "generateMaster", false, [](const Preset& p) { EXPECT_FALSE(p.generateMaster); }},
        {"RSSMaster", {}, "generateRSSMaster", false, [](const Preset& p) { EXPECT_FALSE(p.generateRSSMaster); }},
        {"Transcripts", {}, "generateTranscripts", false, [](const Preset& p) { EXPECT_FALSE(p.generateTranscripts); }},
        {"WhisperReference", {}, "generateWhisperReference", true,
         [](const Preset& p) { EXPECT_TRUE(p.generateWhisperReference); }},
        {"ChapterMode", {}, "chapterMode", QString("manual"),
         [](const Preset& p) { EXPECT_EQ(p.chapterMode, Preset::ChapterMode::manual); }},
        {"ChapterListAsTyped", [](Preset& p, auto&) { p.chapterMode = Preset::ChapterMode::manual; }, "chapterList",
         QString("0:00 Intro\n 5:30  Talk;x"), [](const Preset& p) { EXPECT_EQ(p.chapterList, "0:00 Intro\n 5:30  Talk;x"); }},
        {"ShowNotes", {}, "generateShowNotes", true, [](const Preset& p) { EXPECT_TRUE(p.generateShowNotes); }},
        {"SocialClips", {}, "socialClips", 5, [](const Preset& p) { EXPECT_EQ(p.socialClips, 5); }},
        {"SocialClipSeconds", [](Preset& p, auto&) { p.socialClips = 3; }, "socialClipSeconds", 60.0,
         [](const Preset& p) { EXPECT_EQ(p.socialClipSeconds, 60.0); }},
        {"RevealClip", {}, "revealClip", true, [](const Preset& p) { EXPECT_TRUE(p.revealClip); }},
        {"Audiogram", {}, "generateAudiogram", false, [](const Preset& p) { EXPECT_FALSE(p.generateAudiogram); }},
        {"AudiogramAspect", {}, "audiogramAspect", QString("wide"),
         [](const Preset& p) { EXPECT_EQ(p.audiogramAspect, AudiogramGenerator::AspectRatio::landscape); }},
        {"AudiogramClipKind", {}, "audiogramClip", 1,
         [](const Preset& p) { EXPECT_EQ(p.audiogramClip, ClipChoice::start()); }},
        {"AudiogramStartTime", [](Preset& p, auto&) { p.audiogramClip = ClipChoice::at(75); }, "audiogramStart",
         QString("2:05"), [](const Preset& p) { EXPECT_EQ(p.audiogramClip, ClipChoice::at(125)); }},
        {"AudiogramSeconds", {}, "audiogramSeconds", 90.0, [](const Preset& p) { EXPECT_EQ(p.audiogramSeconds, 90.0); }},
        {"CaptionAudiogram", {}, "captionAudiogram", false, [](const Preset& p) { EXPECT_FALSE(p.captionAudiogram); }},
        {"ArtworkChosen", {}, "artworkPath", QString("/art/cover art.png"),
         [](const Preset& p) { EXPECT_EQ(p.artworkPath, std::filesystem::path("/art/cover art.png")); }},
        {"ArtworkRemoved", [](Preset& p, auto&) { p.artworkPath = "/art/cover.png"; }, "artworkPath", QVariant(),
         [](const Preset& p) { EXPECT_FALSE(p.artworkPath); }},
    };
    return cases;
}

class CastwellReach : public ::testing::TestWithParam<Reach> {};

TEST_P(CastwellReach, AShownRowWritesItsField) {
    const Reach& c = GetParam();
    Pane pane(c.setup);
    const std::optional<FormRow> row = pane.row(c.rowId);
    ASSERT_TRUE(row) << "no row " << c.rowId.toStdString();
    EXPECT_TRUE(row->enabled);
    // A user can pick just what the picker lists, so a value that apply() accepts but the list
    // lacks would be out of reach.
    if (row->kind == FormRowKind::picker) {
        EXPECT_TRUE(offersValue(*row, c.value)) << "the picker does not offer it";
    }

    pane.form.apply({c.rowId, c.value});

    c.expect(pane.preset.value());
    EXPECT_EQ(pane.preset.value().cleanup.roomToneSeconds, 0.3) << "room tone is never the pane's";
}

INSTANTIATE_TEST_SUITE_P(EveryField, CastwellReach, ::testing::ValuesIn(reachCases()),
                         tessary::testing::CaseName());

// The codec lists every option of the vertical: each must change through some row.
TEST(CastwellOptionsForm, EveryOptionKeyIsWrittenBySomeRow) {
    std::set<std::string> written;
    // A fresh pane for each case keeps an earlier edit from being credited to a later row.
    for (const Reach& c : reachCases()) {
        Pane pane(c.setup);
        // Encoded after the setup has run, so fields that the setup changed are not counted as
        // written by the row.
        const auto before = PresetSettingsCodec::encode(pane.preset.value());
        pane.form.apply({c.rowId, c.value});
        const auto after = PresetSettingsCodec::encode(pane.preset.value());
        // The encodings are compared key by key, so an edit is credited with whatever it changes,
        // not just with the field named after its row; the lookup relies on both encodings having
        // the same keys.
        for (const auto& [key, value] : after)
            if (before.at(key) != value) written.insert(key);
    }
    // A new option of the vertical fails here until some case in reachCases() changes it.
    for (const std::string& key : PresetSettingsCodec::optionKeys(Vertical::castwell))
        EXPECT_TRUE(written.contains(key)) << "no row writes " << key;
}

// Both ways through the binding.

TEST(CastwellOptionsForm, AnEditWritesThePresetAndTellsTheViewsOnce) {
    Pane pane;
    int changes = 0;
    QObject::connect(&pane.form, &FormPane::changed, [&] { ++changes; });

    pane.form.apply({"showTitle", QString("Night Shift")});

    EXPECT_EQ(pane.preset.value().showTitle, "Night Shift");
    EXPECT_EQ(pane.row("showTitle")->text, "Night Shift");
    // The form also announces presets set from outside, as the next test shows, so an edit that
    // was announced both directly and through the binding would count 2.
    EXPECT_EQ(changes, 1);
}

TEST(CastwellOptionsForm, APresetSetFromOutsideRefreshesTheRows) {
    Pane pane;
    int changes = 0;
    QObject::connect(&pane.form, &FormPane::changed, [&] { ++changes; });
    ASSERT_FALSE(pane.row("targetLUFS"));

    Preset other;
    other.setLoudnessStandard(Standard::custom);
    other.targetLUFS = -21;
    other.episodeNumber = 7;
    other.cleanup.humRemoval = CleanupOptions::HumMode::hz60;
    other.introPath = "/music/intro.aiff";
    // The new preset differs in several fields but is set once, so one change is expected.
    pane.preset.set(other);

    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(pane.row("targetLUFS"));
    EXPECT_EQ(pane.row("targetLUFS")->value, -21.0);
    EXPECT_EQ(pane.row("targetLUFS")->valueText, "-21.0 LUFS");
    // Positions count from 0 in the picker's list: Custom is the last of seven standards, 6, and
    // 60 Hz further down is the last of four hum modes, 3.
    EXPECT_EQ(pane.row("loudnessStandard")->selected, 6);
    EXPECT_EQ(pane.row("episodeNumber")->label, "Starting Episode #");
    EXPECT_EQ(pane.row("episodeNumber")->value, 7.0);
    EXPECT_EQ(pane.row("humRemoval")->selected, 3);
    EXPECT_EQ(pane.row("introPath")->filePath, QString("/music/intro.aiff"));
    EXPECT_FALSE(pane.row("outroPath")->filePath);
}

// The facts are asked on every evaluation: a change shows without any signal.
TEST(CastwellOptionsForm, FactsAreAskedAfreshEachTime) {
    Pane pane;
    // The fake's facts start with MP3 export and transcription available, which the wording table
    // further down relies on too.
    EXPECT_EQ(pane.row("generateRSSMaster")->label, "192kbps MP3 RSS File (ID3 tags)");
    EXPECT_TRUE(pane.row("generateTranscripts")->enabled);

    pane.facts.mp3 = false;
    pane.facts.transcription = false;

    EXPECT_EQ(pane.row("generateRSSMaster")->label, "RSS File (AAC .m4a + tags)");
    EXPECT_FALSE(pane.row("generateTranscripts")->enabled);
}

// Edits the pane cannot read change nothing and tell nobody.

struct Ignored {
    const char* name;
    Setup setup;
    QString rowId;
    QVariant value;
};

class CastwellIgnoredEdit : public ::testing::TestWithParam<Ignored> {};

TEST_P(CastwellIgnoredEdit, LeavesThePresetAlone) {
    const Ignored& c = GetParam();
    Pane pane(c.setup);
    // The encoded settings are compared rather than the row's own field, so a stray write to
    // another encoded option is caught too.
    const auto before = PresetSettingsCodec::encode(pane.preset.value());
    int changes = 0;
    // Connected after the setup has run, so the count covers the edit alone.
    QObject::connect(&pane.form, &FormPane::changed, [&] { ++changes; });

    pane.form.apply({c.rowId, c.value});

    EXPECT_EQ(PresetSettingsCodec::encode(pane.preset.value()), before);
    EXPECT_EQ(changes, 0);
}

// Shows the start time row and gives it 75 seconds, so an edit wrongly taken would replace a value
// the test can recognise.
const auto atSeventyFive = [](Preset& p, auto&) { p.audiogramClip = ClipChoice::at(75); };

// The cases go wrong in different ways. Some rows do not exist or are notes; some values have the
// wrong type, such as the text "3" for a clip count or 125.0 for a start time that takes text like
// "2:05". Others have the right type but no meaning: "50 Hz" is a label while the value is "50",
// clip kinds end at 2, and 1e12 exceeds the 2147483647 of a 32-bit int. An empty file name is
// ignored, unlike the invalid QVariant that clears a path.
INSTANTIATE_TEST_SUITE_P(
    UnknownOrWrongTyped, CastwellIgnoredEdit,
    ::testing::Values(Ignored{"UnknownRow", {}, "roomToneSeconds", 1.0},
                      Ignored{"NoteRow", {}, "loudnessNote", QString("x")},
                      Ignored{"BoolForText", {}, "showTitle", true},
                      Ignored{"TextForToggle", {}, "generateMaster", QString("false")},
                      Ignored{"UnknownStandard", {}, "loudnessStandard", QString("Apple")},
                      Ignored{"StandardByIndex", {}, "loudnessStandard", 3},
                      Ignored{"UnknownHumMode", {}, "humRemoval", QString("50 Hz")},
                      Ignored{"UnknownShape", {}, "audiogramAspect", QString("portrait")},
                      Ignored{"TextForCount", {}, "socialClips", QString("3")},
                      Ignored{"NaNEpisode", {}, "episodeNumber", std::numeric_limits<double>::quiet_NaN()},
                      Ignored{"EpisodeBeyondInt", {}, "episodeNumber", 1e12},
                      Ignored{"EmptyFileName", {}, "introPath", QString()},
                      Ignored{"UnknownClipKind", atSeventyFive, "audiogramClip", 3},
                      Ignored{"EmptyStartTime", atSeventyFive, "audiogramStart", QString()},
                      Ignored{"LettersForStartTime", atSeventyFive, "audiogramStart", QString("soon")},
                      Ignored{"FourPartStartTime", atSeventyFive, "audiogramStart", QString("1:2:3:4")},
                      Ignored{"NumberForStartTime", atSeventyFive, "audiogramStart", 125.0}),
    tessary::testing::CaseName());

// The form's frame: sections, rows in order, fixed texts.

TEST(CastwellOptionsForm, NineSectionsInOrder) {
    Pane pane;
    QStringList ids, titles;
    for (const FormSection& section : pane.form.sections()) {
        ids.append(section.id);
        titles.append(section.title);
    }
    // rowIds() finds sections by these ids, so renaming one here means changing the table of shown
    // rows too.
    EXPECT_EQ(ids, QStringList({"show", "loudness", "cleanup", "music", "exports", "chapters", "showNotes",
                                "beforeAfter", "audiogram"}));
    EXPECT_EQ(titles, QStringList({"Show", "Loudness Target", "Clean-Up", "Intro & Outro Music", "Exports", "Chapters",
                                   "Show Notes & Social Clips", "Before / After", "Social Audiogram"}));
}

TEST(CastwellOptionsForm, TokensNameThePodcastVariables) {
    EXPECT_EQ(CastwellOptionsForm::tokens, "{show}, {ep:02}, {title}, {date}");
}

struct Shown {
    const char* name;
    Setup setup;
    QString sectionId;
    // The section's complete row list in display order, so an extra row fails the case as surely
    // as a missing one.
    QStringList rowIds;
};

class CastwellRowsShown : public ::testing::TestWithParam<Shown> {};

TEST_P(CastwellRowsShown, InTheirOrder) {
    const Shown& c = GetParam();
    EXPECT_EQ(Pane(c.setup).rowIds(c.sectionId), c.rowIds);
}

const auto manualChapters = [](Preset& p, auto&) { p.chapterMode = Preset::ChapterMode::manual; };
// Setting a reason marks the language model as unavailable; the note about it needs show notes to
// be on as well.
const auto notesWithoutModel = [](Preset& p, FakeCastwellPaneFacts& f) {
    p.generateShowNotes = true;
    f.modelReason = "the model is still loading";
};

// Rows depend on the state as follows. The target appears under the Custom standard. The chapter
// files note comes with both automatic and manual chapters, the list and its own note with manual
// alone. Clip length and the clips note appear once clips are chosen. The language model note
// needs show notes on and a reason the model cannot be used. Turning the audiogram off hides its
// settings but leaves the cover art row; the start time needs both the audiogram and a clip at a
// time.
INSTANTIATE_TEST_SUITE_P(
    ByState, CastwellRowsShown,
    ::testing::Values(
        Shown{"Show", {}, "show", {"showTitle", "hostName", "episodeNumber"}},
        Shown{"LoudnessFixedStandard", {}, "loudness", {"loudnessStandard", "loudnessNote"}},
        Shown{"LoudnessCustom", [](Preset& p, auto&) { p.setLoudnessStandard(Standard::custom); }, "loudness",
              {"loudnessStandard", "targetLUFS", "loudnessNote"}},
        Shown{"CleanUp", {}, "cleanup",
              {"rumbleFilter", "humRemoval", "leveler", "noiseGate", "trimSilence", "maxPauseSeconds",
               "removeFillerWords"}},
        Shown{"Music", {}, "music", {"introPath", "outroPath", "musicNote"}},
        Shown{"Exports", {}, "exports",
              {"generateMaster", "generateRSSMaster", "generateTranscripts", "generateWhisperReference"}},
        Shown{"ChaptersOff", {}, "chapters", {"chapterMode"}},
        Shown{"ChaptersAutomatic", [](Preset& p, auto&) { p.chapterMode = Preset::ChapterMode::automatic; }, "chapters",
              {"chapterMode", "chapterFilesNote"}},
        Shown{"ChaptersManual", manualChapters, "chapters",
              {"chapterMode", "chapterList", "chapterListNote", "chapterFilesNote"}},
        Shown{"NoClipsNoNotes", {}, "showNotes", {"generateShowNotes", "socialClips"}},
        Shown{"Clips", [](Preset& p, auto&) { p.socialClips = 3; }, "showNotes",
              {"generateShowNotes", "socialClips", "socialClipSeconds", "socialClipsNote"}},
        Shown{"ClipsWithoutTranscription",
              [](Preset& p, FakeCastwellPaneFacts& f) {
                  // Losing transcription disables controls but hides none of these rows, so the
                  // expected list is the same as in the Clips case.
                  p.socialClips = 3;
                  f.transcription = false;
              },
              "showNotes", {"generateShowNotes", "socialClips", "socialClipSeconds", "socialClipsNote"}},
        Shown{"NotesWithoutModel", notesWithoutModel, "showNotes",
              {"generateShowNotes", "languageModelNote", "socialClips"}},
        Shown{"NotesWithoutModelOrTranscription",
              [](Preset& p, FakeCastwellPaneFacts& f) {
                  // Adds to the state above; the model note stays even though missing
                  // transcription disables the notes switch itself.
                  notesWithoutModel(p, f);
                  f.transcription = false;
              },
              "showNotes", {"generateShowNotes", "languageModelNote", "socialClips"}},
        Shown{"NotesWithModel", [](Preset& p, auto&) { p.generateShowNotes = true; }, "showNotes",
              {"generateShowNotes", "socialClips"}},
        Shown{"NotesOffWithoutModel", [](Preset&, FakeCastwellPaneFacts& f) { f.modelReason = "no model"; },
              "showNotes", {"generateShowNotes", "socialClips"}},
        Shown{"BeforeAfter", {}, "beforeAfter", {"revealClip"}},
        Shown{"AudiogramOff", [](Preset& p, auto&) { p.generateAudiogram = false; }, "audiogram",
              {"generateAudiogram", "artworkPath"}},
        Shown{"AudiogramLiveliest", {}, "audiogram",
              {"generateAudiogram", "audiogramAspect", "audiogramClip", "audiogramSeconds", "captionAudiogram",
               "artworkPath"}},
        Shown{"AudiogramAtATime", atSeventyFive, "audiogram",
              {"generateAudiogram", "audiogramAspect", "audiogramClip", "audiogramStart", "audiogramSeconds",
               "captionAudiogram", "artworkPath"}},
        Shown{"AudiogramOffAtATime",
              [](Preset& p, auto& f) {
                  // The clip is still at 75 seconds, yet the start time row goes with the other
                  // audiogram settings.
                  atSeventyFive(p, f);
                  p.generateAudiogram = false;
              },
              "audiogram", {"generateAudiogram", "artworkPath"}}),
    tessary::testing::CaseName());

// Texts of rows whose wording is fixed: labels and help.

struct Wording {
    // Serves as the test's name too, so a row can have one entry in the table.
    QString rowId;
    QString label;
    QString toolTip;
};

class CastwellWording : public ::testing::TestWithParam<Wording> {};

TEST_P(CastwellWording, LabelAndHelp) {
    const Wording& c = GetParam();
    const std::optional<FormRow> row =
        Pane([](Preset& p, auto&) {
            // Opens the rows that a default preset hides: Custom for the target, manual chapters
            // for the list and its notes, three clips for the length and its note, a clip at a
            // time for the start.
            p.setLoudnessStandard(Standard::custom);
            p.chapterMode = Preset::ChapterMode::manual;
            p.socialClips = 3;
            p.audiogramClip = ClipChoice::at(75);
        }).row(c.rowId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label, c.label);
    EXPECT_EQ(row->toolTip, c.toolTip);
}

// Rows whose text varies have their own tests: the loudness note and master label follow the
// standard, the model note carries a reason. The RSS label stands here in its MP3 form, which the
// fake's default facts give; {} expects no text.
INSTANTIATE_TEST_SUITE_P(
    Rows, CastwellWording,
    ::testing::Values(
        Wording{"showTitle", "Show Title", {}}, Wording{"hostName", "Host / Artist Name", {}},
        Wording{"loudnessStandard", "Deliver for", {}}, Wording{"targetLUFS", {}, {}},
        Wording{"rumbleFilter", "Rumble Filter (80 Hz)", "Removes desk thumps, traffic and mic-handling rumble."},
        Wording{"humRemoval", "Hum Removal", {}},
        Wording{"leveler", "Leveler (even out speakers)",
                "Brings quiet guests up and loud moments down before loudness normalization."},
        Wording{"noiseGate", "Noise Gate Between Phrases", "Turns background noise down by 12 dB when nobody is talking."},
        Wording{"trimSilence", "Trim Dead Air at Start and End", {}},
        Wording{"maxPauseSeconds", "Shorten Long Pauses", {}},
        Wording{"removeFillerWords", "Remove Filler Words (um, uh, repeats)",
                "Finds them in the on-device transcript and cuts them from the audio."},
        Wording{"introPath", "Intro", {}}, Wording{"outroPath", "Outro", {}},
        Wording{"musicNote", "Loudness-matched to the episode and joined with short fades.", {}},
        Wording{"generateRSSMaster", "192kbps MP3 RSS File (ID3 tags)",
                "MP3 export uses FFmpeg when it's installed (sudo apt install ffmpeg); otherwise an AAC .m4a is made."},
        Wording{"generateTranscripts", "Transcript (.srt, .vtt, .txt)", "Made on this computer; nothing is uploaded."},
        Wording{"generateWhisperReference", "16kHz Mono Whisper Reference WAV", {}},
        Wording{"chapterMode", "Chapter Markers", {}}, Wording{"chapterList", {}, {}},
        Wording{"chapterListNote",
                QString::fromUtf8("One per line, e.g.  0:00 Intro  \u00b7  5:30 Interview  \u00b7  42:10 Wrap-up"), {}},
        Wording{"chapterFilesNote",
                "Saved as a Podcasting 2.0 chapters file (.json) for your host and a timestamp list (.txt) for show "
                "notes. Also embedded in the MP3 when FFmpeg is installed.",
                {}},
        Wording{"generateShowNotes", "Show Notes (summary, titles, timestamps)",
                "Written on this computer from the transcript and saved as a Markdown file. Nothing is uploaded."},
        Wording{"socialClips", "Clips of the Best Moments", {}}, Wording{"socialClipSeconds", "Clip Length", {}},
        Wording{"socialClipsNote",
                "Vertical 9:16 videos with word-by-word captions for TikTok, Reels and Shorts, each starting and ending "
                "on a full sentence. A text file lists what is said in each one.",
                {}},
        Wording{"revealClip", "Before/After Clip",
                "A short square video that plays a passage of the raw recording, then of the finished episode. Made "
                "for showing clients or posting."},
        Wording{"generateAudiogram", "Audiogram Video (MP4)", {}}, Wording{"audiogramAspect", "Shape", {}},
        Wording{"audiogramClip", "Clip", {}}, Wording{"audiogramStart", "Start time", {}},
        Wording{"audiogramSeconds", "Length", {}},
        Wording{"captionAudiogram", "Burn In Captions", "Word-by-word highlighted captions from the on-device transcript."},
        Wording{"artworkPath", "Cover Art", {}}),
    [](const auto& testCase) { return testCase.param.rowId.toStdString(); });

TEST(CastwellOptionsForm, ControlsHaveTheirKindsAndRanges) {
    const Pane pane([](Preset& p, auto&) {
        p.setLoudnessStandard(Standard::custom);
        p.chapterMode = Preset::ChapterMode::manual;
        p.chapterList = "0:00 Intro";
        p.audiogramClip = ClipChoice::at(75);
    });
    // The dereferenced optionals must hold a row, which the setup ensures; the row is copied out,
    // so it stays valid on its own.
    const FormRow episode = *pane.row("episodeNumber");
    EXPECT_EQ(episode.kind, FormRowKind::stepper);
    EXPECT_EQ(episode.label, "Starting Episode #");
    EXPECT_EQ(std::tuple(episode.minimum, episode.maximum, episode.step), std::tuple(1.0, 9999.0, 1.0));

    const FormRow target = *pane.row("targetLUFS");
    EXPECT_EQ(target.kind, FormRowKind::slider);
    // Half steps from -30 make the -19.5 used in other tests reachable: it is 21 steps up.
    EXPECT_EQ(std::tuple(target.minimum, target.maximum, target.step), std::tuple(-30.0, -10.0, 0.5));

    const FormRow list = *pane.row("chapterList");
    EXPECT_EQ(list.kind, FormRowKind::textEditor);
    EXPECT_TRUE(list.monospace);
    EXPECT_EQ(list.text, "0:00 Intro");

    const FormRow start = *pane.row("audiogramStart");
    EXPECT_EQ(start.kind, FormRowKind::shortField);
    EXPECT_EQ(start.placeholder, "m:ss");
    EXPECT_TRUE(start.monospace);

    EXPECT_EQ(pane.row("showTitle")->kind, FormRowKind::textField);
    EXPECT_EQ(pane.row("loudnessNote")->kind, FormRowKind::note);
    EXPECT_EQ(pane.row("revealClip")->kind, FormRowKind::toggle);
}

TEST(CastwellOptionsForm, FileRowsOfferTheirTypes) {
    // Compared as a list, so the order of types counts; intro and outro must offer the same ones.
    const QStringList music{"audio", "mpeg4Audio", "mp3", "wav", "aiff"};
    const Pane pane;
    for (const char* id : {"introPath", "outroPath"}) {
        EXPECT_EQ(pane.row(id)->kind, FormRowKind::fileRow);
        EXPECT_EQ(pane.row(id)->fileTypes, music) << id;
    }
    EXPECT_EQ(pane.row("artworkPath")->fileTypes, QStringList({"png", "jpeg"}));
}

// Loudness: the note, the slider and the master switch follow the standard.

struct Loudness {
    const char* name;
    Standard standard;
    QString note;
    bool slider;
    QString master;
};

class CastwellLoudness : public ::testing::TestWithParam<Loudness> {};

TEST_P(CastwellLoudness, NoteSliderAndMasterLabel) {
    const Loudness& c = GetParam();
    const Pane pane([&](Preset& p, auto&) { p.setLoudnessStandard(c.standard); });
    EXPECT_EQ(pane.row("loudnessNote")->label, c.note);
    EXPECT_EQ(pane.row("targetLUFS").has_value(), c.slider);
    EXPECT_EQ(pane.row("generateMaster")->label, c.master);
    const FormRow picker = *pane.row("loudnessStandard");
    // Stops before a negative position could be used as an index on the next line.
    ASSERT_GE(picker.selected, 0);
    EXPECT_EQ(picker.choices[picker.selected].label, QString::fromUtf8(Standard(c.standard).displayName().data()));
}

// Shared by the standards other than ACX, whose master comes with a check report and says so in
// its label.
const QString loudnessMaster = "24-bit WAV Loudness Master";
// Spotify and YouTube share this note; the test that switches from Custom to Spotify expects it
// again.
const QString platformLevel = "Matches the platform's playback level, so it isn't turned down.";

// EBU and ATSC use the same sentence with their own ceilings, -1 and -2 dBTP. Custom is the one
// case with a slider; ACX shows none although it keeps the stored target, as a later test checks.
INSTANTIATE_TEST_SUITE_P(
    EveryStandard, CastwellLoudness,
    ::testing::Values(
        Loudness{"Apple", Standard::applePodcasts,
                 "Apple's recommended level for spoken word. Peaks stay under -1 dBTP.", false, loudnessMaster},
        Loudness{"Spotify", Standard::spotify, platformLevel, false, loudnessMaster},
        Loudness{"YouTube", Standard::youtube, platformLevel, false, loudnessMaster},
        Loudness{"EBU", Standard::ebuR128, "True peak ceiling -1 dBTP for broadcast delivery.", false, loudnessMaster},
        Loudness{"ATSC", Standard::atsc, "True peak ceiling -2 dBTP for broadcast delivery.", false, loudnessMaster},
        Loudness{"ACX", Standard::acx,
                 "RMS -23 to -18 dB, peaks under -3 dB, noise floor under -60 dB. A pass/fail report is written next "
                 "to the master.",
                 false, "24-bit WAV Master + ACX Check Report"},
        Loudness{"Custom", Standard::custom, "Try -19 LUFS for mono spoken word.", true, loudnessMaster}),
    tessary::testing::CaseName());

TEST(CastwellOptionsForm, LoudnessPickerListsEveryStandard) {
    const FormRow picker = *Pane().row("loudnessStandard");
    // The order matters to tests that check positions: Custom is expected at 6 elsewhere.
    EXPECT_EQ(choiceLabels(picker),
              QStringList({"Apple Podcasts (-16 LUFS)", "Spotify (-14 LUFS)", "YouTube (-14 LUFS)",
                           "Broadcast EBU R128 (-23 LUFS)", "Broadcast ATSC A/85 (-24 LKFS)", "Audible / ACX audiobook",
                           "Custom"}));
}

TEST(CastwellOptionsForm, CustomShowsTheTargetThenAStandardHidesItAndSetsItsLevel) {
    Pane pane([](Preset& p, auto&) {
        p.setLoudnessStandard(Standard::custom);
        p.targetLUFS = -19;
    });
    EXPECT_EQ(pane.row("targetLUFS")->valueText, "-19.0 LUFS");
    EXPECT_EQ(pane.row("loudnessNote")->label, "Try -19 LUFS for mono spoken word.");

    // Spotify has a level of its own, so one edit replaces -19 with -14, hides the slider and
    // swaps the note.
    pane.form.apply({"loudnessStandard", QString("spotify")});

    EXPECT_FALSE(pane.row("targetLUFS"));
    EXPECT_EQ(pane.preset.value().targetLUFS, -14.0);
    EXPECT_EQ(pane.row("loudnessNote")->label, platformLevel);
}

TEST(CastwellOptionsForm, AcxAndCustomKeepTheTarget) {
    Pane pane([](Preset& p, auto&) {
        p.setLoudnessStandard(Standard::custom);
        p.targetLUFS = -19;
    });
    // ACX brings no LUFS level, so the -19 stays stored while its slider is hidden, and returning
    // to Custom shows it again.
    pane.form.apply({"loudnessStandard", QString("acx")});
    EXPECT_EQ(pane.preset.value().targetLUFS, -19.0);
    pane.form.apply({"loudnessStandard", QString("custom")});
    EXPECT_EQ(pane.preset.value().targetLUFS, -19.0);
    EXPECT_EQ(pane.row("targetLUFS")->valueText, "-19.0 LUFS");
}

// Facts: RSS wording, and what transcription decides.

TEST(CastwellOptionsForm, RSSLabelFollowsFFmpegAndNothingElseDoes) {
    // Both states of the fact go through the same checks because enabled, checked and help must
    // not change; without MP3 the export falls back to AAC and stays usable.
    for (const bool mp3 : {true, false}) {
        const FormRow rss = *Pane([&](Preset&, FakeCastwellPaneFacts& f) { f.mp3 = mp3; }).row("generateRSSMaster");
        EXPECT_EQ(rss.label, mp3 ? "192kbps MP3 RSS File (ID3 tags)" : "RSS File (AAC .m4a + tags)");
        EXPECT_TRUE(rss.enabled);
        EXPECT_TRUE(rss.checked);
        EXPECT_EQ(rss.toolTip,
                  "MP3 export uses FFmpeg when it's installed (sudo apt install ffmpeg); otherwise an AAC .m4a is made.");
    }
}

struct Transcription {
    QString rowId;
    bool available;
    // Can be true without transcription: the clip length row stays enabled while the clip count is
    // disabled.
    bool enabled;
    QString toolTip;
};

class CastwellTranscription : public ::testing::TestWithParam<Transcription> {};

// Every dependent option is stored on, so a disabled control must still show it.
TEST_P(CastwellTranscription, DecidesEnabledAndHelpButNeverTheValue) {
    const Transcription& c = GetParam();
    const Pane pane([&](Preset& p, FakeCastwellPaneFacts& f) {
        f.transcription = c.available;
        p.removeFillerWords = p.generateTranscripts = p.generateShowNotes = p.captionAudiogram = true;
        p.socialClips = 3;
    });
    const FormRow row = *pane.row(c.rowId);
    EXPECT_EQ(row.enabled, c.enabled);
    EXPECT_EQ(row.toolTip, c.toolTip);
    // The table mixes switches and pickers. A switch must still read as on, while the clip pickers
    // must still have a choice selected, which is a position of 0 or more.
    if (row.kind == FormRowKind::toggle) {
        EXPECT_TRUE(row.checked);
    } else {
        EXPECT_GE(row.selected, 0);
    }
}

// Replaces the normal help of the filler word and transcript rows when transcription is missing.
const QString speechModel = "Needs the English speech model (pocketsphinx).";
const QString notesHelp = "Written on this computer from the transcript and saved as a Markdown file. Nothing is uploaded.";
const QString captionsHelp = "Word-by-word highlighted captions from the on-device transcript.";

INSTANTIATE_TEST_SUITE_P(
    AvailableOrNot, CastwellTranscription,
    ::testing::Values(
        Transcription{"removeFillerWords", true, true,
                      "Finds them in the on-device transcript and cuts them from the audio."},
        Transcription{"removeFillerWords", false, false, speechModel},
        Transcription{"generateTranscripts", true, true, "Made on this computer; nothing is uploaded."},
        Transcription{"generateTranscripts", false, false, speechModel},
        Transcription{"generateShowNotes", true, true, notesHelp},
        Transcription{"generateShowNotes", false, false, notesHelp},
        Transcription{"socialClips", true, true, {}}, Transcription{"socialClips", false, false, {}},
        Transcription{"socialClipSeconds", false, true, {}},
        Transcription{"captionAudiogram", true, true, captionsHelp},
        Transcription{"captionAudiogram", false, false, captionsHelp}),
    [](const auto& testCase) {
        // A row id can appear twice, and test names must differ, so the state is added, as in
        // socialClipsUnavailable.
        return testCase.param.rowId.toStdString() + (testCase.param.available ? "Available" : "Unavailable");
    });

TEST(CastwellOptionsForm, ModelNoteCarriesTheReasonVerbatim) {
    const Pane pane([](Preset& p, FakeCastwellPaneFacts& f) {
        p.generateShowNotes = true;
        // The reason is placed in the middle of a sentence, after "right now", and the form adds
        // the full stop; a reason is therefore worded without a capital or a stop.
        f.modelReason = "the language model address must be on this computer";
    });
    EXPECT_EQ(pane.row("languageModelNote")->label,
              "Written summaries use a local language model; right now the language model address must be on this "
              "computer. Until then you get a draft made from the transcript's own sentences.");
}

// Pickers: fixed choices, and the extra choice for a value off the list.

struct Choices {
    const char* name;
    Setup setup;
    QString rowId;
    QStringList labels;
    // Position in labels, counted from 0; an extra choice comes last, at 4 after four fixed
    // choices and at 5 after five.
    int selected;
};

class CastwellPickerChoices : public ::testing::TestWithParam<Choices> {};

TEST_P(CastwellPickerChoices, LabelsAndSelection) {
    const Choices& c = GetParam();
    const std::optional<FormRow> row = Pane(c.setup).row(c.rowId);
    ASSERT_TRUE(row);
    EXPECT_EQ(choiceLabels(*row), c.labels);
    EXPECT_EQ(row->selected, c.selected);
}

const QStringList pauses{"Off", "Longer than 1.5 s", "Longer than 2 s", "Longer than 3 s"};
const QStringList clipCounts{"None", "3 clips", "5 clips", "8 clips"};
const QStringList clipLengths{"About 20 seconds", "About 30 seconds", "About 40 seconds", "About 60 seconds",
                              "About 90 seconds"};
const QStringList audiogramLengths{"15 seconds", "30 seconds", "45 seconds", "60 seconds", "90 seconds"};

// Takes the list by value, so appending the extra label leaves the shared constants as they were.
QStringList plus(QStringList labels, const QString& extra) {
    labels.append(extra);
    return labels;
}

// Wraps an edit that needs the preset alone into the two-argument setup a Pane takes. The edit is
// copied in, but what it captures by reference must still exist when Pane's constructor runs it.
template <class Edit>
Setup with(Edit edit) {
    return [edit](Preset& p, FakeCastwellPaneFacts&) { edit(p); };
}

// A stored value that equals no fixed choice gets a choice of its own at the end. The comparison
// is exact: 2.0000001 is not 2, so it gains an entry, and one decimal makes that read "2.0 s". The
// seconds labels cut the fraction, so 45.7 reads as 45. NaN equals nothing, not even itself, and
// still gets an entry. The cases without a setup show the defaults, such as Auto-detect at
// position 1 and 45 seconds at position 2.
INSTANTIATE_TEST_SUITE_P(
    FixedAndExtra, CastwellPickerChoices,
    ::testing::Values(
        Choices{"PauseOff", {}, "maxPauseSeconds", pauses, 0},
        Choices{"PauseOnTheList", with([](Preset& p) { p.cleanup.maxPauseSeconds = 3; }), "maxPauseSeconds", pauses, 3},
        Choices{"PauseOffTheList", with([](Preset& p) { p.cleanup.maxPauseSeconds = 2.5; }), "maxPauseSeconds",
                plus(pauses, "Longer than 2.5 s"), 4},
        Choices{"PauseCloseToTheList", with([](Preset& p) { p.cleanup.maxPauseSeconds = 2.0000001; }),
                "maxPauseSeconds", plus(pauses, "Longer than 2.0 s"), 4},
        Choices{"ClipsNone", {}, "socialClips", clipCounts, 0},
        Choices{"ClipsEight", with([](Preset& p) { p.socialClips = 8; }), "socialClips", clipCounts, 3},
        Choices{"ClipsTen", with([](Preset& p) { p.socialClips = 10; }), "socialClips", plus(clipCounts, "10 clips"),
                4},
        Choices{"ClipLengthDefault", with([](Preset& p) { p.socialClips = 3; }), "socialClipSeconds", clipLengths, 2},
        Choices{"ClipLengthFifteen",
                with([](Preset& p) {
                    // The length row is hidden at 0 clips, so this case needs some.
                    p.socialClips = 3;
                    p.socialClipSeconds = 15;
                }),
                "socialClipSeconds", plus(clipLengths, "About 15 seconds"), 5},
        Choices{"ClipLengthFractionDropped",
                with([](Preset& p) {
                    p.socialClips = 3;
                    p.socialClipSeconds = 45.7;
                }),
                "socialClipSeconds", plus(clipLengths, "About 45 seconds"), 5},
        Choices{"AudiogramDefault", {}, "audiogramSeconds", audiogramLengths, 2},
        Choices{"AudiogramLong", with([](Preset& p) { p.audiogramSeconds = 120; }), "audiogramSeconds",
                plus(audiogramLengths, "120 seconds"), 5},
        Choices{"AudiogramNaN", with([](Preset& p) { p.audiogramSeconds = std::numeric_limits<double>::quiet_NaN(); }),
                "audiogramSeconds", plus(audiogramLengths, "nan seconds"), 5},
        Choices{"HumModes", {}, "humRemoval", {"Off", "Auto-detect", "50 Hz (Europe, Asia)", "60 Hz (Americas)"}, 1},
        Choices{"ChapterModes", {}, "chapterMode", {"Off", "Automatic (from pauses)", "My list"}, 0},
        Choices{"Shapes", with([](Preset& p) { p.audiogramAspect = AudiogramGenerator::AspectRatio::vertical; }),
                "audiogramAspect",
                {"Square 1:1 (Instagram, X)", "Vertical 9:16 (Reels, TikTok, Shorts)", "Wide 16:9 (YouTube)"}, 1},
        Choices{"ClipKindLiveliest", {}, "audiogramClip",
                {"Liveliest part (automatic)", "Start of episode", QString::fromUtf8("Starting at\u2026")}, 0},
        Choices{"ClipKindStart", with([](Preset& p) { p.audiogramClip = ClipChoice::start(); }), "audiogramClip",
                {"Liveliest part (automatic)", "Start of episode", QString::fromUtf8("Starting at\u2026")}, 1},
        Choices{"ClipKindAtATime", with([](Preset& p) { p.audiogramClip = ClipChoice::at(0); }), "audiogramClip",
                {"Liveliest part (automatic)", "Start of episode", QString::fromUtf8("Starting at\u2026")}, 2}),
    tessary::testing::CaseName());

TEST(CastwellOptionsForm, PickingTheExtraChoiceKeepsTheValueAndAFixedOneRemovesIt) {
    Pane pane(with([](Preset& p) { p.cleanup.maxPauseSeconds = 2.5; }));
    // A copy from before the edits, still holding the extra choice; inside this test it hides the
    // label list of the same name.
    const FormRow pauses = *pane.row("maxPauseSeconds");
    pane.form.apply({"maxPauseSeconds", pauses.choices[pauses.selected].value});
    EXPECT_EQ(pane.preset.value().cleanup.maxPauseSeconds, 2.5);

    pane.form.apply({"maxPauseSeconds", pauses.choices[0].value});

    EXPECT_EQ(pane.preset.value().cleanup.maxPauseSeconds, 0.0);
    // With 0 stored, the extra entry has no value to stand for and the list is back to its four
    // fixed choices.
    EXPECT_EQ(pane.row("maxPauseSeconds")->choices.size(), 4);
    EXPECT_EQ(pane.row("maxPauseSeconds")->selected, 0);
}

// The audiogram clip: kind and start time.

struct ClipKind {
    const char* name;
    ClipChoice before;
    // Position in the picker: 0 for the liveliest part, 1 for the start of the episode, 2 for a
    // time.
    int kind;
    ClipChoice after;
};

class CastwellClipKind : public ::testing::TestWithParam<ClipKind> {};

TEST_P(CastwellClipKind, ChoosingAKindStoresAClip) {
    const ClipKind& c = GetParam();
    Pane pane(with([&](Preset& p) { p.audiogramClip = c.before; }));
    pane.form.apply({"audiogramClip", c.kind});
    EXPECT_EQ(pane.preset.value().audiogramClip, c.after);
    // clipKind() is the reverse step, from a stored clip to the picker's position, so both
    // directions have to agree.
    EXPECT_EQ(pane.row("audiogramClip")->selected, CastwellOptionsForm::clipKind(c.after));
    EXPECT_EQ(pane.row("audiogramStart").has_value(), c.after.kind() == ClipChoice::Kind::at);
}

// Moving to a time from another kind starts at 60 seconds, since there is no earlier time to take
// over. Choosing a time again keeps 75 instead of resetting it.
INSTANTIATE_TEST_SUITE_P(
    ZeroOneTwo, CastwellClipKind,
    ::testing::Values(ClipKind{"LiveliestToATime", ClipChoice::automatic(), 2, ClipChoice::at(60)},
                      ClipKind{"StartToATime", ClipChoice::start(), 2, ClipChoice::at(60)},
                      ClipKind{"ATimeKeepsItsStart", ClipChoice::at(75), 2, ClipChoice::at(75)},
                      ClipKind{"ATimeToStart", ClipChoice::at(75), 1, ClipChoice::start()},
                      ClipKind{"ATimeToLiveliest", ClipChoice::at(75), 0, ClipChoice::automatic()},
                      ClipKind{"StartToLiveliest", ClipChoice::start(), 0, ClipChoice::automatic()}),
    tessary::testing::CaseName());

TEST(CastwellOptionsForm, AStartTimeLeftForTheStartOfTheEpisodeIsNotKept) {
    Pane pane(with([](Preset& p) { p.audiogramClip = ClipChoice::at(75); }));
    // Switching to the start drops the 75, so the switch back finds no time to restore and falls
    // to the default of 60, shown as 01:00.
    pane.form.apply({"audiogramClip", 1});
    pane.form.apply({"audiogramClip", 2});
    EXPECT_EQ(pane.preset.value().audiogramClip, ClipChoice::at(60));
    EXPECT_EQ(pane.row("audiogramStart")->text, "01:00");
}

struct StartShown {
    const char* name;
    double seconds;
    // Empty for a start that cannot be written as a clock; the row is still shown.
    QString text;
};

class CastwellStartTimeShown : public ::testing::TestWithParam<StartShown> {};

TEST_P(CastwellStartTimeShown, AsAClock) {
    const StartShown& c = GetParam();
    const Pane pane(with([&](Preset& p) { p.audiogramClip = ClipChoice::at(c.seconds); }));
    const std::optional<FormRow> start = pane.row("audiogramStart");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->text, c.text);
}

// The fraction is cut, so 59.9 gives 00:59. Hours appear when needed and without padding: 3725 is
// 3600 + 2 × 60 + 5, so 1:02:05. A negative start reads as 00:00, but minus infinity, like NaN and
// values that are too large, gives no text. The limit 0x1p53 is 2 to the power 53, beyond which a
// double can no longer hold every whole number.
INSTANTIATE_TEST_SUITE_P(
    Seconds, CastwellStartTimeShown,
    ::testing::Values(StartShown{"Zero", 0, "00:00"}, StartShown{"MinuteAndAQuarter", 75, "01:15"},
                      StartShown{"FractionDropped", 59.9, "00:59"}, StartShown{"PastAnHour", 3725, "1:02:05"},
                      StartShown{"Negative", -5, "00:00"},
                      StartShown{"NaN", std::numeric_limits<double>::quiet_NaN(), ""},
                      StartShown{"Infinity", std::numeric_limits<double>::infinity(), ""},
                      StartShown{"MinusInfinity", -std::numeric_limits<double>::infinity(), ""},
                      StartShown{"BeyondWholeSeconds", 1e300, ""}, StartShown{"JustBeyondWholeSeconds", 0x1p53, ""}),
    tessary::testing::CaseName());

struct StartTyped {
    const char* name;
    QString text;
    double stored;
};

class CastwellStartTimeTyped : public ::testing::TestWithParam<StartTyped> {};

// Unreadable texts are in the ignored-edit table: they keep the start of 75.
TEST_P(CastwellStartTimeTyped, StoresTheTimeItReads) {
    const StartTyped& c = GetParam();
    // Starting at 75 makes the typed time visible: the stored results in the table all differ from
    // it.
    Pane pane(with([](Preset& p) { p.audiogramClip = ClipChoice::at(75); }));
    pane.form.apply({"audiogramStart", c.text});
    EXPECT_EQ(pane.preset.value().audiogramClip, ClipChoice::at(c.stored));
}

// Parts are read from the right as seconds, minutes and hours: 1:02:05 is 3600 + 120 + 5 = 3725.
// Seconds alone may pass 59, as 90 does. The half second of 1:30.5 is stored, although the row
// would show 01:30.
INSTANTIATE_TEST_SUITE_P(Texts, CastwellStartTimeTyped,
                         ::testing::Values(StartTyped{"MinutesAndSeconds", "2:05", 125},
                                           StartTyped{"HoursMinutesSeconds", "1:02:05", 3725},
                                           StartTyped{"SecondsAlone", "90", 90},
                                           StartTyped{"Fraction", "1:30.5", 90.5}),
                         tessary::testing::CaseName());

// Numbers read with a full stop whatever the user's locale.
class CastwellUnderACommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, since without the comma locale it
        // would pass without proving anything.
        if (!comma.active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    }
    // A fixture member, so it is in place before SetUp and lasts for the whole test.
    const CommaLocale comma;
};

TEST_F(CastwellUnderACommaLocale, FormatsWithAFullStop) {
    Pane pane(with([](Preset& p) {
        p.setLoudnessStandard(Standard::custom);
        // This number and the pause below have a fraction, so a comma from the user's locale would
        // show in the text.
        p.targetLUFS = -19.5;
        p.cleanup.maxPauseSeconds = 2.5;
    }));
    EXPECT_EQ(pane.row("targetLUFS")->valueText, "-19.5 LUFS");
    EXPECT_EQ(pane.row("maxPauseSeconds")->choices.last().label, "Longer than 2.5 s");

    // The default clip is the liveliest part, so a time is chosen first to bring up the start time
    // row.
    pane.form.apply({"audiogramClip", 2});
    // A parser that follows the comma locale would stop at the full stop and lose the half second,
    // or reject the text.
    pane.form.apply({"audiogramStart", QString("1:30.5")});
    EXPECT_EQ(pane.preset.value().audiogramClip, ClipChoice::at(90.5));
}

} // namespace
