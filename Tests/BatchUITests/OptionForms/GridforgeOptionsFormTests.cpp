/*
 * Drives the Gridforge options form through its public surface and compares the results with plain
 * data. A test builds a preset from a setup function, wraps it in a Pane, then either applies an
 * edit by row id and value or reads back the rows the form shows. Edits are judged by flattening
 * the whole preset into a tuple and by counting announced changes, so side effects show up as well
 * as wrong values. Most groups are tables of named cases fed to one parameterised test, and the
 * plain tests cover sequences of edits on a single pane. The number tests run under a
 * comma-decimal locale and refuse to start without it.
 */
#include "BatchUI/OptionForms/GridforgeOptionsForm.h"
#include "BatchUITests/OptionForms/FormUnderTest.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>
#include <functional>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace tessary;
using namespace tessary::ui;
using tessary::ui::testing::CommaLocale;
using tessary::ui::testing::FormUnderTest;
using tessary::ui::testing::shownRow;

namespace {

using Mode = GridforgePreset::OperationalMode;
using EngineProfile = ChannelPacker::EngineProfile;
using NormalConvention = ChannelPacker::NormalConvention;
using DataFormat = SpriteSheetCompiler::DataFormat;
using PresetSetup = std::function<void(GridforgePreset&)>;

// Every option, so a test sees any field an edit touched by mistake.
auto options(const GridforgePreset& p) {
    // Enumerations are turned into plain ints so the tuple compares directly and a failure prints
    // numbers. The scale mode becomes two flags, one for nearest and one for a fixed target of
    // 256, so two presets that both use some third mode would look equal here. A failure
    // identifies fields only by their position, so keep this order in mind when reading one.
    return std::make_tuple(int(Mode::Value(p.operationalMode)), int(EngineProfile::Value(p.engineProfile)),
                           p.enforcePOT, p.potScaleMode == PowerOfTwoScaler::ScaleMode::nearestPowerOfTwo,
                           p.potScaleMode == PowerOfTwoScaler::ScaleMode::fixedTarget(256), p.forceSquare,
                           p.maxTextureSize, p.generateMipmaps, int(NormalConvention::Value(p.normalTarget)),
                           p.spriteTrim, p.spritePadding, p.spriteExtrude, p.spriteHalfScale,
                           int(DataFormat::Value(p.spriteFormat)), p.spriteRotate, p.normalStrength,
                           p.generateMissingNormal, p.fixSeams, p.evenLighting, p.revealClip);
}

// Both the pane under test and the expected preset are built through here from the same setup, so
// a changed default moves both sides together and the comparison still isolates the edit.
GridforgePreset presetWith(const PresetSetup& setup) {
    GridforgePreset preset;
    // Table cases write {} for the default preset, which arrives as an empty std::function.
    // Calling one of those throws, hence the check.
    if (setup) setup(preset);
    return preset;
}

// Builds a setup that selects the mode first and then runs the extra changes. With this order an
// extra setup that also assigned operationalMode would win over the mode argument, so extra setups
// should leave that field alone.
PresetSetup inMode(Mode::Value mode, PresetSetup more = {}) {
    // Both arguments are captured by value because the returned function is stored in case tables
    // and runs long after this call has ended.
    return [mode, more](GridforgePreset& p) {
        p.operationalMode = mode;
        if (more) more(p);
    };
}

// A pane over its own preset, counting the changes it announces.
struct Pane : FormUnderTest<GridforgeOptionsForm, GridforgePreset> {
    // The setup runs once, while the base class argument is being evaluated, and is not kept.
    // Lambdas passed in may therefore capture locals by reference, as several tests below do.
    explicit Pane(const PresetSetup& setup = {}) : FormUnderTest(presetWith(setup)) {}

    // A row that is not shown comes back as a default FormRow instead of stopping the test. A test
    // that must tell a missing row from a present one has to check the id, as LabelAndToolTip
    // does, or a value that a default row would not have.
    FormRow row(const QString& id) const { return shownRow(form, id).value_or(FormRow{}); }
};

// Converted because GoogleTest prints std::string as readable text, so a failed list comparison
// shows the actual words.
std::vector<std::string> strings(const QStringList& list) {
    std::vector<std::string> result;
    for (const QString& item : list) result.push_back(item.toStdString());
    return result;
}

// Flattens the sections into one list in display order, with entries such as
// "gpuSizing/enforcePOT". Keeping the section in the text matters because the same row id can sit
// in different sections: maxTextureSize appears under both gpuSizing and spriteSheetPacking.
std::vector<std::string> rowIds(const QList<FormSection>& sections) {
    QStringList ids;
    for (const FormSection& section : sections)
        for (const FormRow& row : section.rows) ids << section.id + "/" + row.id;
    return strings(ids);
}

// The call inside is fully qualified to reach the shared helper, since the bare name would find
// this function instead.
std::vector<std::string> choiceLabels(const FormRow& row) {
    return strings(tessary::ui::testing::choiceLabels(row));
}

// Failures name the case rather than dumping its bytes.
template <class Case>
    requires requires(const Case& c) { c.name; }
// GoogleTest finds this overload by argument-dependent lookup, because the case structs live in
// the same namespace. The constraint keeps it away from types without a name member and makes it a
// better match than the library's own general template. A new case struct needs only a name field
// to benefit.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// --- Every option is reachable: some row in some state writes each field ---

struct Reach {
    std::string name;
    // Leave empty to start from the default preset, which shows the channel packing rows.
    PresetSetup setup;
    QString id;
    // The type is part of the edit: pickers take an int, toggles a bool, and the slider and
    // steppers a double. The refusal table below shows that a number for a toggle or text for a
    // stepper is not accepted.
    QVariant value;
    PresetSetup written; // what the edit must do to the preset, and nothing else
};

class GridforgeFormReach : public ::testing::TestWithParam<Reach> {};

// The expected preset is the same setup with the written function applied by hand. For example,
// maxTextureSizeAsMaterialSize starts in photoToMaterial, applies 512 to the row materialSize, and
// expects only maxTextureSize to differ, now at 512.
TEST_P(GridforgeFormReach, TheRowWritesItsFieldAndNothingElse) {
    const Reach& c = GetParam();
    Pane pane(c.setup);
    GridforgePreset expected = presetWith(c.setup);
    c.written(expected);
    // If a case wrote the value a field already had, the comparison after the edit would also hold
    // for a form that ignored it. This stops such a case, for instance after a default has
    // changed.
    ASSERT_NE(options(pane.preset()), options(expected)) << "the edit must be a change";

    pane.form.apply({c.id, c.value});

    EXPECT_EQ(options(pane.preset()), options(expected));
    // One edit must be announced exactly once; a listener would otherwise miss it or react twice.
    EXPECT_EQ(pane.changes, 1);
}

// Several fields are written by more than one row, depending on the mode, and each such row has
// its own case. evenLighting, for example, is reached through tilingEvenLighting, evenLighting and
// materialEvenLighting, and the suffix in the case name says which use is meant. The setup has to
// select a state that shows the row, because edits to hidden rows are refused.
INSTANTIATE_TEST_SUITE_P(
    EveryField, GridforgeFormReach,
    ::testing::Values(
        Reach{"operationalMode", {}, "operationalMode", int(Mode::photoToMaterial),
              [](auto& p) { p.operationalMode = Mode::photoToMaterial; }},
        Reach{"engineProfileAsTarget", {}, "engineProfile", int(EngineProfile::unityHDRPMaskMap),
              [](auto& p) { p.engineProfile = EngineProfile::unityHDRPMaskMap; }},
        Reach{"engineProfileAsPackFor", inMode(Mode::photoToMaterial), "materialEngineProfile",
              int(EngineProfile::gltfORM), [](auto& p) { p.engineProfile = EngineProfile::gltfORM; }},
        Reach{"enforcePOT", inMode(Mode::powerOfTwoEnforce), "enforcePOT", false,
              [](auto& p) { p.enforcePOT = false; }},
        Reach{"forceSquare", inMode(Mode::makeSeamless), "forceSquare", true, [](auto& p) { p.forceSquare = true; }},
        Reach{"maxTextureSizeAsMaxSize", inMode(Mode::normalMapConvert), "maxTextureSize", 4096,
              [](auto& p) { p.maxTextureSize = 4096; }},
        Reach{"maxTextureSizeAsLargestSheet", inMode(Mode::spriteSheetAtlas), "maxTextureSize", 1024,
              [](auto& p) { p.maxTextureSize = 1024; }},
        Reach{"maxTextureSizeAsMaterialSize", inMode(Mode::photoToMaterial), "materialSize", 512,
              [](auto& p) { p.maxTextureSize = 512; }},
        Reach{"generateMipmaps", {}, "generateMipmaps", true, [](auto& p) { p.generateMipmaps = true; }},
        Reach{"normalTargetAsConvertTo", inMode(Mode::normalMapConvert), "convertNormalTarget",
              int(NormalConvention::directX), [](auto& p) { p.normalTarget = NormalConvention::directX; }},
        Reach{"normalTargetAsConvention", inMode(Mode::normalFromHeight), "normalTarget",
              int(NormalConvention::directX), [](auto& p) { p.normalTarget = NormalConvention::directX; }},
        Reach{"normalStrength", inMode(Mode::photoToMaterial), "normalStrength", 7.5,
              [](auto& p) { p.normalStrength = 7.5; }},
        Reach{"normalStrengthWhilePacking", [](auto& p) { p.generateMissingNormal = true; }, "normalStrength", 0.5,
              [](auto& p) { p.normalStrength = 0.5; }},
        Reach{"generateMissingNormal", {}, "generateMissingNormal", true,
              [](auto& p) { p.generateMissingNormal = true; }},
        Reach{"spriteFormat", inMode(Mode::spriteSheetAtlas), "spriteFormat", int(DataFormat::godot),
              [](auto& p) { p.spriteFormat = DataFormat::godot; }},
        Reach{"spriteTrim", inMode(Mode::spriteSheetAtlas), "spriteTrim", false, [](auto& p) { p.spriteTrim = false; }},
        Reach{"spriteRotate", inMode(Mode::spriteSheetAtlas), "spriteRotate", true,
              [](auto& p) { p.spriteRotate = true; }},
        Reach{"spritePadding", inMode(Mode::spriteSheetAtlas), "spritePadding", 16.0,
              [](auto& p) { p.spritePadding = 16; }},
        Reach{"spriteExtrude", inMode(Mode::spriteSheetAtlas), "spriteExtrude", 0.0,
              [](auto& p) { p.spriteExtrude = 0; }},
        Reach{"spriteHalfScale", inMode(Mode::spriteSheetAtlas), "spriteHalfScale", true,
              [](auto& p) { p.spriteHalfScale = true; }},
        Reach{"fixSeams", inMode(Mode::tilingCheck), "fixSeams", false, [](auto& p) { p.fixSeams = false; }},
        Reach{"evenLightingWhileCheckingTiling", inMode(Mode::tilingCheck), "tilingEvenLighting", false,
              [](auto& p) { p.evenLighting = false; }},
        Reach{"evenLightingWhileMakingSeamless", inMode(Mode::makeSeamless), "evenLighting", false,
              [](auto& p) { p.evenLighting = false; }},
        Reach{"evenLightingForMaterial", inMode(Mode::photoToMaterial), "materialEvenLighting", false,
              [](auto& p) { p.evenLighting = false; }},
        Reach{"revealClipAsBeforeAfter", inMode(Mode::makeSeamless), "revealClip", true,
              [](auto& p) { p.revealClip = true; }},
        Reach{"revealClipAsTurntable", inMode(Mode::photoToMaterial), "materialRevealClip", true,
              [](auto& p) { p.revealClip = true; }}),
    tessary::testing::CaseName());

// --- Edits and outside changes both reach the form ---

// The states that between them show every row of the pane.
std::vector<GridforgePreset> everyState() {
    std::vector<GridforgePreset> states;
    // Walks the enumeration's own list, so a mode added to allCases is covered here without an
    // edit.
    for (const Mode::Value mode : Mode::allCases) {
        states.push_back(presetWith(inMode(mode)));
        // The second state per mode is needed because two flags decide which rows exist.
        // generateMissingNormal adds the convention and strength rows while packing, and turning
        // fixSeams off removes tilingEvenLighting from the tiling check, so that row is only seen
        // in the first state.
        states.push_back(presetWith(inMode(mode, [](auto& p) {
            p.generateMissingNormal = true;
            p.fixSeams = false;
        })));
    }
    return states;
}

// An edit the row offers that differs from what it shows.
QVariant anotherValue(const FormRow& row) {
    switch (row.kind) {
    case FormRowKind::toggle: return !row.checked;
    // Picks the first choice, or the second when the first is already selected. With nothing
    // selected, index -1, it also falls to the first. A picker showing index 0 must therefore
    // offer at least two choices.
    case FormRowKind::picker: return row.choices.at(row.selected == 0 ? 1 : 0).value;
    case FormRowKind::slider:
    // The ends of the range are used because both are legal values. A padding of 2 in a range up
    // to 16 becomes 16, and a value already at 16 goes to the minimum instead.
    case FormRowKind::stepper: return row.value == row.maximum ? row.minimum : row.maximum;
    // Captions and notes have nothing to edit. They yield an invalid QVariant, which the calling
    // test takes as a sign to skip the row.
    default: return {};
    }
}

bool shownAs(const FormRow& row, const QVariant& value) {
    switch (row.kind) {
    case FormRowKind::toggle: return row.checked == value.toBool();
    // The index is checked before use, since a picker with no matching choice must count as not
    // showing the value instead of reading out of bounds.
    case FormRowKind::picker: return row.selected >= 0 && row.choices.at(row.selected).value == value;
    // Sliders and steppers end up here. Exact comparison of doubles is fine because anotherValue
    // hands out the row's own minimum or maximum, so no arithmetic or rounding comes between
    // writing and reading.
    default: return row.value == value.toDouble();
    }
}

// Takes its cases from the form itself: it walks the rows each state shows, asks for a different
// value, applies it and reads the same row again. Unlike the reach table it does not know which
// field a row should write, only that something changed and that the row now shows it.
TEST(GridforgeFormEdits, EveryControlInEveryStateShowsWhatItWrote) {
    std::set<std::string> edited;
    for (const GridforgePreset& state : everyState()) {
        for (const FormSection& section : Pane([&](auto& p) { p = state; }).form.sections()) {
            for (const FormRow& row : section.rows) {
                const QVariant value = anotherValue(row);
                // Disabled rows are left out because the form refuses edits to them, as the
                // disabledRotation case checks.
                if (!value.isValid() || !row.enabled) continue;
                // A fresh pane per edit keeps edits from piling up. Otherwise changing the mode
                // through the first row would hide the rows that the loop is about to visit.
                Pane pane([&](auto& p) { p = state; });
                pane.form.apply({row.id, value});
                // The assertions sit in three nested loops and would be hard to place without the
                // section and row in the message.
                SCOPED_TRACE(section.id.toStdString() + "/" + row.id.toStdString());
                EXPECT_NE(options(pane.preset()), options(state));
                EXPECT_TRUE(shownAs(pane.row(row.id), value));
                EXPECT_EQ(pane.changes, 1);
                edited.insert(row.id.toStdString());
            }
        }
    }
    // Guards against the loops passing because they visited too little. A row that vanished,
    // became disabled or was renamed is missing from the set, and a new editable row is an extra
    // entry, so this list has to be updated with the form. A set suits this because rows such as
    // operationalMode are edited in many states.
    EXPECT_EQ(edited, (std::set<std::string>{
                          "operationalMode", "engineProfile", "materialEngineProfile", "enforcePOT", "forceSquare",
                          "maxTextureSize", "materialSize", "generateMipmaps", "normalTarget", "convertNormalTarget",
                          "normalStrength", "generateMissingNormal", "spriteFormat", "spriteTrim", "spriteRotate",
                          "spritePadding", "spriteExtrude", "spriteHalfScale", "fixSeams", "evenLighting",
                          "tilingEvenLighting", "materialEvenLighting", "revealClip", "materialRevealClip"}));
}

// Covers the opposite direction to apply: the preset is replaced through the binding, as another
// part of the program might do, and the rows have to follow without any edit in the form.
TEST(GridforgeFormEdits, APresetSetFromOutsideShowsAtOnce) {
    Pane pane;
    GridforgePreset outside;
    outside.operationalMode = Mode::spriteSheetAtlas;
    outside.spriteFormat = DataFormat::unity;
    outside.spritePadding = 5;
    outside.maxTextureSize = 2048;

    pane.binding.set(outside);

    EXPECT_EQ(pane.changes, 1);
    // selected is an index into the choices, while the right-hand side is an enumeration value.
    // The two agree only as long as the picker lists the cases in order and the values count up
    // from zero. Reordering either one breaks this line.
    EXPECT_EQ(pane.row("operationalMode").selected, int(Mode::spriteSheetAtlas));
    EXPECT_EQ(pane.row("spriteFormat").selected, int(DataFormat::unity));
    EXPECT_EQ(pane.row("spritePadding").label.toStdString(), "Padding: 5 px");
    EXPECT_EQ(pane.row("spritePadding").value, 5);
    // Compared by label because a size picker's index says nothing about the size: 2048 is at
    // index 2 in the fixed list.
    EXPECT_EQ(choiceLabels(pane.row("maxTextureSize"))[pane.row("maxTextureSize").selected], "2048");
    // The new mode must also take away rows of the old one, not just add its own.
    EXPECT_FALSE(pane.shows("engineProfile"));
}

TEST(GridforgeFormEdits, SwitchingTheModeChangesNoOtherField) {
    // The values are chosen to tempt a form into tidying up. 3000 is in neither size list, a
    // padding of 40 lies above the stepper's maximum of 16, and rotation is on with a format that
    // disables its row. A form that clamped or reset any of these while rebuilding its rows would
    // fail. The mode is not set here, because inMode runs this after choosing it.
    const PresetSetup unusual = [](GridforgePreset& p) {
        p.engineProfile = EngineProfile::unityMetallicSmoothness;
        p.enforcePOT = false;
        p.potScaleMode = PowerOfTwoScaler::ScaleMode::fixedTarget(256);
        p.forceSquare = true;
        p.maxTextureSize = 3000;
        p.generateMipmaps = true;
        p.normalTarget = NormalConvention::directX;
        p.spriteTrim = false;
        p.spritePadding = 40;
        p.spriteExtrude = 7;
        p.spriteHalfScale = true;
        p.spriteFormat = DataFormat::godot;
        p.spriteRotate = true;
        p.normalStrength = 9.3;
        p.generateMissingNormal = true;
        p.fixSeams = false;
        p.evenLighting = false;
        p.revealClip = true;
    };
    Pane pane(unusual);
    // The same pane goes through the whole list, so a field lost at one step stays lost and is
    // caught there. The list starts away from channelPackingORM and ends on it, which makes the
    // first step a real change and covers the way back.
    for (const Mode::Value mode : {Mode::photoToMaterial, Mode::spriteSheetAtlas, Mode::tilingCheck,
                                   Mode::normalMapConvert, Mode::powerOfTwoEnforce, Mode::makeSeamless,
                                   Mode::normalFromHeight, Mode::channelPackingORM}) {
        pane.form.apply({"operationalMode", int(mode)});
        EXPECT_EQ(options(pane.preset()), options(presetWith(inMode(mode, unusual))));
    }
}

// The two modes show the clip under different ids and labels, but both rows stand for revealClip.
// A choice made in one mode must therefore still be on after switching to the other.
TEST(GridforgeFormEdits, TheClipCarriesFromBeforeAfterToTurntable) {
    Pane pane(inMode(Mode::makeSeamless));
    pane.form.apply({"revealClip", true});
    pane.form.apply({"operationalMode", int(Mode::photoToMaterial)});
    EXPECT_TRUE(pane.row("materialRevealClip").checked);
    EXPECT_EQ(pane.row("materialRevealClip").label.toStdString(), "3D Turntable Clip");
}

// --- Edits the form does not offer change nothing ---

struct Refused {
    std::string name;
    PresetSetup setup;
    QString id;
    // A value the row must not take, or a good value for a row that is hidden, disabled or
    // unknown.
    QVariant value;
};

class GridforgeFormRefuses : public ::testing::TestWithParam<Refused> {};

// Checks silence as well as the data: a refused edit that still announced a change would make
// listeners do work for nothing.
TEST_P(GridforgeFormRefuses, ThePresetStaysAsItWas) {
    const Refused& c = GetParam();
    Pane pane(c.setup);
    pane.form.apply({c.id, c.value});
    EXPECT_EQ(options(pane.preset()), options(presetWith(c.setup)));
    EXPECT_EQ(pane.changes, 0);
}

// The cases cover unknown ids and rows that only show text, values of the wrong type, values
// outside the choices or range, and rows that are disabled or hidden. Numbers sit just past a
// limit where there is one: 17 against a padding maximum of 16, 10.5 and 0.4 against a strength
// range of 0.5 to 10. NaN has its own case because it compares false with everything, so a test
// for "below minimum or above maximum" would let it through. 512 is refused here since only the
// material size list has it.
INSTANTIATE_TEST_SUITE_P(
    EditsNotOffered, GridforgeFormRefuses,
    ::testing::Values(
        Refused{"unknownId", {}, "maxSize", 1024}, Refused{"noteId", inMode(Mode::tilingCheck), "tilingNote", true},
        Refused{"captionId", {}, "layoutDescription", QString("R: AO")},
        Refused{"toggleGivenText", {}, "generateMissingNormal", QString("true")},
        Refused{"toggleGivenNumber", {}, "generateMissingNormal", 1},
        Refused{"toggleGivenNothing", {}, "generateMissingNormal", QVariant()},
        Refused{"pickerGivenAValueItLacks", inMode(Mode::spriteSheetAtlas), "spriteFormat", 5},
        Refused{"pickerGivenTheLabel", {}, "operationalMode", QString("Seamless Tiling Check")},
        Refused{"pickerGivenTheIndexAsText", {}, "engineProfile", QString("1")},
        Refused{"sizePickerGivenASizeItLacks", {}, "maxTextureSize", 3000},
        Refused{"sizePickerGivenASizeOnlyTheOtherListHas", {}, "maxTextureSize", 512},
        Refused{"stepperGivenAFraction", inMode(Mode::spriteSheetAtlas), "spritePadding", 2.5},
        Refused{"stepperAboveItsRange", inMode(Mode::spriteSheetAtlas), "spritePadding", 17.0},
        Refused{"stepperBelowItsRange", inMode(Mode::spriteSheetAtlas), "spriteExtrude", -1.0},
        Refused{"stepperGivenText", inMode(Mode::spriteSheetAtlas), "spriteExtrude", QString("3")},
        Refused{"sliderGivenNaN", inMode(Mode::normalFromHeight), "normalStrength",
                std::numeric_limits<double>::quiet_NaN()},
        Refused{"sliderAboveItsRange", inMode(Mode::normalFromHeight), "normalStrength", 10.5},
        Refused{"sliderBelowItsRange", inMode(Mode::normalFromHeight), "normalStrength", 0.4},
        Refused{"disabledRotation",
                inMode(Mode::spriteSheetAtlas, [](auto& p) { p.spriteFormat = DataFormat::godot; }), "spriteRotate",
                true},
        Refused{"lightingHiddenWhileSeamsAreNotFixed",
                inMode(Mode::tilingCheck, [](auto& p) { p.fixSeams = false; }), "tilingEvenLighting", false},
        Refused{"normalControlsHiddenWhilePacking", {}, "normalStrength", 5.0},
        Refused{"rowOfAnotherMode", {}, "spriteTrim", false}),
    tessary::testing::CaseName());

// --- What each state shows ---

struct Layout {
    std::string name;
    PresetSetup setup;
    std::vector<std::string> rows; // section/row, in order
};

class GridforgeFormLayout : public ::testing::TestWithParam<Layout> {};

// The whole list is compared, so a missing, additional or moved row fails, as does one that has
// landed in the wrong section.
TEST_P(GridforgeFormLayout, ShowsTheRowsOfItsState) {
    EXPECT_EQ(rowIds(Pane(GetParam().setup).form.sections()), GetParam().rows);
}

// Used by the modes that show the complete sizing section: channel packing, power of two and make
// seamless. The two normal map modes show only the size row of it, so their cases spell that out.
const std::vector<std::string> fullSizing = {"gpuSizing/enforcePOT", "gpuSizing/forceSquare",
                                             "gpuSizing/maxTextureSize", "gpuSizing/generateMipmaps"};

// Puts the mode picker, which comes first in every state, ahead of the given rows and appends the
// optional tail. operationThen(fullSizing) gives operation/operationalMode followed by the four
// sizing rows. The first list is taken by value so it can be extended without touching a shared
// constant.
std::vector<std::string> operationThen(std::vector<std::string> rows,
                                       const std::vector<std::string>& more = {}) {
    rows.insert(rows.begin(), "operation/operationalMode");
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// Channel packing and the tiling check appear twice because a flag changes their rows. Turning on
// generateMissingNormal inserts normalTarget and normalStrength directly after the toggle and
// before the recognised names, while turning off fixSeams drops tilingEvenLighting but keeps the
// note.
INSTANTIATE_TEST_SUITE_P(
    EveryMode, GridforgeFormLayout,
    ::testing::Values(
        Layout{"channelPackingEndsTheLayoutWithTheToggle", inMode(Mode::channelPackingORM),
               operationThen({"engineChannelLayout/engineProfile", "engineChannelLayout/layoutDescription",
                              "engineChannelLayout/layoutNote", "engineChannelLayout/generateMissingNormal",
                              "recognisedMapNames/recognisedMapNames"},
                             fullSizing)},
        Layout{"channelPackingWithNormalsAddsTheNormalControls",
               inMode(Mode::channelPackingORM, [](auto& p) { p.generateMissingNormal = true; }),
               operationThen({"engineChannelLayout/engineProfile", "engineChannelLayout/layoutDescription",
                              "engineChannelLayout/layoutNote", "engineChannelLayout/generateMissingNormal",
                              "engineChannelLayout/normalTarget", "engineChannelLayout/normalStrength",
                              "recognisedMapNames/recognisedMapNames"},
                             fullSizing)},
        Layout{"normalMapConvert", inMode(Mode::normalMapConvert),
               operationThen({"normalMapConvention/convertNormalTarget", "normalMapConvention/convertNote",
                              "gpuSizing/maxTextureSize"})},
        Layout{"normalFromHeight", inMode(Mode::normalFromHeight),
               operationThen({"normalFromHeight/normalTarget", "normalFromHeight/normalStrength",
                              "normalFromHeight/heightNote", "gpuSizing/maxTextureSize"})},
        Layout{"powerOfTwoShowsOnlySizing", inMode(Mode::powerOfTwoEnforce), operationThen(fullSizing)},
        Layout{"spriteSheet", inMode(Mode::spriteSheetAtlas),
               operationThen({"spriteSheetPacking/spriteFormat", "spriteSheetPacking/spriteTrim",
                              "spriteSheetPacking/spriteRotate", "spriteSheetPacking/spritePadding",
                              "spriteSheetPacking/spriteExtrude", "spriteSheetPacking/spriteHalfScale",
                              "spriteSheetPacking/maxTextureSize", "spriteSheetPacking/spriteNote"})},
        Layout{"tilingCheckFixingSeams", inMode(Mode::tilingCheck),
               operationThen({"seamlessTilingCheck/fixSeams", "seamlessTilingCheck/tilingEvenLighting",
                              "seamlessTilingCheck/tilingNote"})},
        Layout{"tilingCheckOnly", inMode(Mode::tilingCheck, [](auto& p) { p.fixSeams = false; }),
               operationThen({"seamlessTilingCheck/fixSeams", "seamlessTilingCheck/tilingNote"})},
        Layout{"makeSeamless", inMode(Mode::makeSeamless),
               operationThen({"makeSeamless/evenLighting", "makeSeamless/revealClip", "makeSeamless/seamlessNote"},
                             fullSizing)},
        Layout{"photoToMaterial", inMode(Mode::photoToMaterial),
               operationThen({"photoToMaterial/materialEngineProfile", "photoToMaterial/materialSize",
                              "photoToMaterial/normalTarget", "photoToMaterial/normalStrength",
                              "photoToMaterial/materialEvenLighting", "photoToMaterial/materialRevealClip",
                              "photoToMaterial/materialNote"})}),
    tessary::testing::CaseName());

TEST(GridforgeFormLayout, SectionTitlesFollowTheMode) {
    // Builds a new pane for each mode from default options, so the titles do not depend on the
    // order of the checks below. The table above compares section ids; this compares the headings
    // a user reads.
    const auto titles = [](Mode::Value mode) {
        QStringList result;
        for (const FormSection& section : Pane(inMode(mode)).form.sections()) result << section.title;
        return strings(result);
    };
    using Titles = std::vector<std::string>;
    EXPECT_EQ(titles(Mode::channelPackingORM),
              (Titles{"Operation", "Engine Channel Layout", "Recognised Map Names", "GPU Sizing"}));
    EXPECT_EQ(titles(Mode::normalMapConvert), (Titles{"Operation", "Normal Map Convention", "GPU Sizing"}));
    EXPECT_EQ(titles(Mode::normalFromHeight), (Titles{"Operation", "Normal Map from Height", "GPU Sizing"}));
    EXPECT_EQ(titles(Mode::powerOfTwoEnforce), (Titles{"Operation", "GPU Sizing"}));
    EXPECT_EQ(titles(Mode::spriteSheetAtlas), (Titles{"Operation", "Sprite Sheet Packing"}));
    EXPECT_EQ(titles(Mode::tilingCheck), (Titles{"Operation", "Seamless Tiling Check"}));
    EXPECT_EQ(titles(Mode::makeSeamless), (Titles{"Operation", "Make Seamless", "GPU Sizing"}));
    EXPECT_EQ(titles(Mode::photoToMaterial), (Titles{"Operation", "Didov uz Izoveder"}));
}

// --- Texts of every row ---

struct Text {
    std::string name;
    PresetSetup setup;
    // The row to look up. It differs from the case name where one row has several texts:
    // tilingNote has one for fixing seams and one for checking only.
    QString id;
    std::string label;
    std::string toolTip;
};

class GridforgeFormTexts : public ::testing::TestWithParam<Text> {};

TEST_P(GridforgeFormTexts, LabelAndToolTip) {
    const FormRow row = Pane(GetParam().setup).row(GetParam().id);
    // Reports a row that is not shown as such, before the label and tool tip comparisons fail for
    // the same reason.
    EXPECT_EQ(row.id, GetParam().id);
    EXPECT_EQ(row.label.toStdString(), GetParam().label);
    EXPECT_EQ(row.toolTip.toStdString(), GetParam().toolTip);
}

// While packing, the convention and strength rows exist only with this flag on, so their text
// cases need it to find anything.
const PresetSetup normalsOn = [](GridforgePreset& p) { p.generateMissingNormal = true; };

// Stepper labels contain the current value, so "Padding: 2 px" and "Extrude: 1 px" also pin the
// default options and must change along with them. Several texts hold characters outside ASCII.
// toStdString returns UTF-8, so the literals match only if the compiler also stores them as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, GridforgeFormTexts,
    ::testing::Values(
        Text{"operationalMode", {}, "operationalMode", "Operation", ""},
        Text{"engineProfile", {}, "engineProfile", "Target", ""},
        Text{"layoutDescription", {}, "layoutDescription", "R: AO · G: Roughness · B: Metallic · A: Height", ""},
        Text{"layoutNote", {}, "layoutNote",
             "Roughness and smoothness are converted automatically, so either kind of map works.", ""},
        Text{"generateMissingNormal", {}, "generateMissingNormal", "Make Normal Map When Missing",
             "If a material has a height map but no normal map, one is generated from the height map."},
        Text{"normalTarget", normalsOn, "normalTarget", "Convention", ""},
        Text{"normalStrength", normalsOn, "normalStrength", "Strength", ""},
        Text{"recognisedMapNames", {}, "recognisedMapNames",
             "_AO · _Roughness · _Smoothness · _Gloss\n_Metallic · _Height · _DetailMask\n\n"
             "Drop a whole material folder: one packed texture per material.",
             ""},
        Text{"enforcePOT", {}, "enforcePOT", "Enforce Power-of-Two Dimensions",
             "Aligns dimensions to 512, 1024, 2048 or 4096 for ASTC/BC GPU compression."},
        Text{"forceSquare", {}, "forceSquare", "Force Square Texture",
             "Stretch to a square texture (e.g. 2048x1024 becomes 2048x2048)."},
        Text{"maxTextureSize", {}, "maxTextureSize", "Max Size",
             "Downscales anything larger, keeping the aspect ratio. For sprite sheets it's the largest sheet."},
        Text{"generateMipmaps", {}, "generateMipmaps", "Generate Mipmap Chain (_mip0.._mipN)", ""},
        Text{"convertNormalTarget", inMode(Mode::normalMapConvert), "convertNormalTarget", "Convert to", ""},
        Text{"convertNote", inMode(Mode::normalMapConvert), "convertNote",
             "Flips the green channel. Files already named for the target (e.g. _NormalGL) are skipped.", ""},
        Text{"heightNote", inMode(Mode::normalFromHeight), "heightNote",
             "Drop height, displacement or bump maps (_Height, _Disp, _Bump). Edges wrap, so tiling height maps "
             "give tiling normal maps.",
             ""},
        Text{"spriteFormat", inMode(Mode::spriteSheetAtlas), "spriteFormat", "Data Format", ""},
        Text{"spriteTrim", inMode(Mode::spriteSheetAtlas), "spriteTrim", "Trim Transparent Edges",
             "Crops empty space around each frame; the data file keeps the offset so sprites stay in place."},
        Text{"spriteRotate", inMode(Mode::spriteSheetAtlas), "spriteRotate", "Rotate Frames to Pack Tighter",
             "Supported by the JSON and Cocos formats."},
        Text{"spritePadding", inMode(Mode::spriteSheetAtlas), "spritePadding", "Padding: 2 px", ""},
        Text{"spriteExtrude", inMode(Mode::spriteSheetAtlas), "spriteExtrude", "Extrude: 1 px",
             "Repeats edge pixels outward so filtering never bleeds in neighbouring frames."},
        Text{"spriteHalfScale", inMode(Mode::spriteSheetAtlas), "spriteHalfScale", "Also Export @1x Half-Size Sheet",
             ""},
        Text{"spriteNote", inMode(Mode::spriteSheetAtlas), "spriteNote",
             "Identical frames are stored once. Sets too big for one sheet continue on extra sheets (_Atlas-0, "
             "_Atlas-1…).",
             ""},
        Text{"fixSeams", inMode(Mode::tilingCheck), "fixSeams", "Make It Tile (fix seams, save a seamless copy)", ""},
        Text{"tilingEvenLighting", inMode(Mode::tilingCheck), "tilingEvenLighting", "Even Out Lighting First", ""},
        Text{"tilingNoteFixingSeams", inMode(Mode::tilingCheck), "tilingNote",
             "Textures that already tile pass untouched. Ones with a seam get a fixed copy named _Seamless.png; "
             "maps of the same material are joined along the same line.",
             ""},
        Text{"tilingNoteCheckingOnly", inMode(Mode::tilingCheck, [](auto& p) { p.fixSeams = false; }), "tilingNote",
             "Compares each texture's opposite edges. Textures that tile cleanly pass; ones with a visible seam are "
             "marked failed, with a 2x2 tiled preview saved so you can see it.",
             ""},
        Text{"evenLighting", inMode(Mode::makeSeamless), "evenLighting", "Even Out Lighting First",
             "Removes the slow brightness change across a photo. Without it, one side being brighter than the other "
             "shows up as a line when the texture repeats."},
        Text{"revealClip", inMode(Mode::makeSeamless), "revealClip", "Before/After Clip",
             "Also saves a short video of the texture tiled with its seam, wiping to the seamless one."},
        Text{"seamlessNote", inMode(Mode::makeSeamless), "seamlessNote",
             "Every texture gets a seamless copy (_Seamless.png) at its original size. Drop a whole material "
             "folder: colour, normal and roughness maps are joined along the same line so they stay aligned. Works "
             "best on irregular surfaces (stone, gravel, grass, bark, plaster); regular patterns like brick need a "
             "photo cropped to whole bricks.",
             ""},
        Text{"materialEngineProfile", inMode(Mode::photoToMaterial), "materialEngineProfile", "Pack for", ""},
        Text{"materialSize", inMode(Mode::photoToMaterial), "materialSize", "Size", ""},
        Text{"materialEvenLighting", inMode(Mode::photoToMaterial), "materialEvenLighting", "Even Out Lighting",
             "Removes the slow brightness change across the photo, which would otherwise repeat visibly when tiled."},
        Text{"materialRevealClip", inMode(Mode::photoToMaterial), "materialRevealClip", "3D Turntable Clip",
             "Also saves a five-second video of the material on a turning ball, lit, to post or to check at a "
             "glance."},
        Text{"materialNote", inMode(Mode::photoToMaterial), "materialNote",
             "Drop a straight-on photo of a surface (brick, gravel, bark, concrete). You get a folder with seamless "
             "colour, height, normal, roughness and AO maps plus the packed texture for your engine. Shoot in flat "
             "light, square to the surface, filling the frame.",
             ""}),
    tessary::testing::CaseName());

// The description is derived from the chosen target, not stored in the preset. After one edit the
// same pane must already show the new channel order, so a caption built once when the form opens
// would fail.
TEST(GridforgeFormTexts, TheLayoutDescriptionFollowsTheTarget) {
    Pane pane;
    pane.form.apply({"engineProfile", int(EngineProfile::unityHDRPMaskMap)});
    EXPECT_EQ(pane.row("layoutDescription").label.toStdString(),
              "R: Metallic · G: AO · B: Detail Mask · A: Smoothness");
    // A caption is for reading only; the captionId case above checks that an edit to it is
    // refused.
    EXPECT_EQ(pane.row("layoutDescription").kind, FormRowKind::caption);
}

TEST(GridforgeFormTexts, TokensForTheNamingSection) {
    // Read from the class without a pane, since the tokens do not depend on the options. The
    // braces are literal text here, and nothing is filled in.
    EXPECT_EQ(GridforgeOptionsForm::tokens.toStdString(), "{name}, {profile}, {pot}, {index:02}, {ext}");
}

// --- Choices of the pickers ---

TEST(GridforgeFormChoices, EnumerationPickersOfferEveryCaseInOrder) {
    using Labels = std::vector<std::string>;
    // The order matters as much as the wording, because other tests compare a picker's selected
    // index directly with an enumeration value.
    const Labels modes{"Channel Packing (ORM / MaskMap)", "Normal Map: DirectX ⇄ OpenGL", "Normal Map from Height Map",
                       "Enforce Power-of-Two (POT)",      "2D Sprite Sheet Compilation",  "Seamless Tiling Check",
                       "Make Seamless (Fix Tiling)",      "Didov uz Izoveder (PBR Set)"};
    // Shared by the packing and material modes: their rows have different ids and labels but must
    // offer the same targets.
    const Labels profiles{"Unreal Engine (ORM)", "glTF / Godot (ORM)", "Unity HDRP Mask Map",
                          "Unity URP / Built-in (Metallic)"};
    const Labels conventions{"OpenGL (Y+) · Unity, Blender, Godot", "DirectX (Y−) · Unreal, 3ds Max"};
    const Labels formats{"JSON Hash (Phaser, PixiJS)", "JSON Array (Phaser, generic)", "Cocos2d (.plist)",
                         "Godot 4 SpriteFrames (.tres)", "Unity sliced sprite (.png.meta)"};

    // Each pane lives only until the end of its statement. That is enough, because row returns the
    // FormRow by value and the labels are copied out of it.
    EXPECT_EQ(choiceLabels(Pane().row("operationalMode")), modes);
    EXPECT_EQ(choiceLabels(Pane().row("engineProfile")), profiles);
    EXPECT_EQ(choiceLabels(Pane(inMode(Mode::photoToMaterial)).row("materialEngineProfile")), profiles);
    EXPECT_EQ(choiceLabels(Pane(inMode(Mode::normalMapConvert)).row("convertNormalTarget")), conventions);
    EXPECT_EQ(choiceLabels(Pane(inMode(Mode::normalFromHeight)).row("normalTarget")), conventions);
    EXPECT_EQ(choiceLabels(Pane(inMode(Mode::spriteSheetAtlas)).row("spriteFormat")), formats);
}

struct SizeChoices {
    std::string name;
    Mode::Value mode;
    QString id;
    // The size stored in the preset before the form is read, which need not be one the picker
    // lists.
    int size;
    std::vector<std::string> labels;
    // Index into labels. For a size outside the fixed list it is the last position, where the
    // extra choice goes.
    int selected;
};

class GridforgeFormSizes : public ::testing::TestWithParam<SizeChoices> {};

// A picker must be able to show whatever size the preset holds. A listed size selects its entry,
// and an unlisted one is appended as an additional choice and selected, so opening the form never
// displays a size other than the stored one.
TEST_P(GridforgeFormSizes, OfferTheFixedListAndASizeSetElsewhere) {
    const SizeChoices& c = GetParam();
    const FormRow row = Pane(inMode(c.mode, [&](auto& p) { p.maxTextureSize = c.size; })).row(c.id);
    EXPECT_EQ(choiceLabels(row), c.labels);
    // Fatal on purpose, because the next line uses this index to read a choice.
    ASSERT_EQ(row.selected, c.selected);
    // Labels do not always spell the stored number, so the value is checked separately. "No limit"
    // and "2048 (default)" both have to carry 0.
    EXPECT_EQ(row.choices.at(row.selected).value, QVariant(c.size));
}

// The first entry stands for a stored size of 0, which here means that nothing is scaled down.
const std::vector<std::string> maxSizes{"No limit", "1024 (mobile)", "2048", "4096", "8192"};
// A stored 0 selects "2048 (default)" in this list. An explicit 2048 is a different stored value
// with no entry of its own, so it is shown as an extra choice "2048" after the four fixed ones.
const std::vector<std::string> materialSizes{"2048 (default)", "512", "1024", "4096"};

// Works on a copy, so the fixed lists stay as they are for the other cases.
std::vector<std::string> plus(std::vector<std::string> labels, const std::string& extra) {
    labels.push_back(extra);
    return labels;
}

// With five fixed entries, an extra maximum size lands at index 5; with four, an extra material
// size lands at index 4. So 3000 gives 5 in one picker and 4 in the other. A size of -1 is shown
// as "-1" and not folded into "No limit", since only 0 selects that entry.
INSTANTIATE_TEST_SUITE_P(
    BothPickers, GridforgeFormSizes,
    ::testing::Values(
        SizeChoices{"noLimit", Mode::powerOfTwoEnforce, "maxTextureSize", 0, maxSizes, 0},
        SizeChoices{"zeroIsTheMaterialDefault", Mode::photoToMaterial, "materialSize", 0, materialSizes, 0},
        SizeChoices{"listedSize", Mode::spriteSheetAtlas, "maxTextureSize", 8192, maxSizes, 4},
        SizeChoices{"listedMaterialSize", Mode::photoToMaterial, "materialSize", 4096, materialSizes, 3},
        SizeChoices{"materialSizeFromTheOtherList", Mode::photoToMaterial, "materialSize", 2048,
                    plus(materialSizes, "2048"), 4},
        SizeChoices{"maxSizeFromTheOtherList", Mode::normalMapConvert, "maxTextureSize", 512,
                    plus(maxSizes, "512"), 5},
        SizeChoices{"maxSizeFromAnOptionKey", Mode::channelPackingORM, "maxTextureSize", 3000,
                    plus(maxSizes, "3000"), 5},
        SizeChoices{"materialSizeFromAnOptionKey", Mode::photoToMaterial, "materialSize", 3000,
                    plus(materialSizes, "3000"), 4},
        SizeChoices{"negativeSize", Mode::normalFromHeight, "maxTextureSize", -1, plus(maxSizes, "-1"), 5}),
    tessary::testing::CaseName());

// The extra choice exists only while the preset holds that size. Starting from 3000 the picker has
// six entries; picking 2048 brings it back to the fixed five with index 2 selected, and 3000 is no
// longer offered.
TEST(GridforgeFormChoices, PickingAListedSizeRemovesTheExtraChoice) {
    Pane pane(inMode(Mode::makeSeamless, [](auto& p) { p.maxTextureSize = 3000; }));
    pane.form.apply({"maxTextureSize", 2048});
    EXPECT_EQ(choiceLabels(pane.row("maxTextureSize")), maxSizes);
    EXPECT_EQ(pane.row("maxTextureSize").selected, 2);
    // The other list lacks 2048, so it shows the size as its own choice.
    pane.form.apply({"operationalMode", int(Mode::photoToMaterial)});
    EXPECT_EQ(choiceLabels(pane.row("materialSize")), plus(materialSizes, "2048"));
}

// --- Rotation follows the data format ---

struct Rotation {
    std::string name;
    DataFormat::Value format;
    // Whether the rotation row accepts edits for this format. It says nothing about whether the
    // row is ticked.
    bool enabled;
};

class GridforgeFormRotation : public ::testing::TestWithParam<Rotation> {};

// The stored flag is on in each case, so the final check proves that a format without rotation
// only disables the row. The user's choice is neither cleared nor shown as off.
TEST_P(GridforgeFormRotation, EnabledOnlyForFormatsThatRotateAndKeepsItsValue) {
    const FormRow row = Pane(inMode(Mode::spriteSheetAtlas, [&](auto& p) {
                            p.spriteFormat = GetParam().format;
                            p.spriteRotate = true;
                        })).row("spriteRotate");
    EXPECT_EQ(row.enabled, GetParam().enabled);
    EXPECT_TRUE(row.checked);
}

// Lists the formats one by one, with rotation available for both JSON formats and Cocos, which
// matches the row's tool tip. A new format needs its own entry.
INSTANTIATE_TEST_SUITE_P(EveryFormat, GridforgeFormRotation,
                         ::testing::Values(Rotation{"jsonHash", DataFormat::jsonHash, true},
                                         Rotation{"jsonArray", DataFormat::jsonArray, true},
                                         Rotation{"cocos", DataFormat::cocos, true},
                                         Rotation{"godot", DataFormat::godot, false},
                                         Rotation{"unity", DataFormat::unity, false}),
                         tessary::testing::CaseName());

// The table above reads a finished state, while this changes the format on an open pane. Going
// from unity to cocos must enable the row straight away and still show the earlier tick, which the
// user could not have set while it was disabled.
TEST(GridforgeFormChoices, ChoosingARotatingFormatEnablesRotationWithItsValue) {
    Pane pane(inMode(Mode::spriteSheetAtlas, [](auto& p) {
        p.spriteFormat = DataFormat::unity;
        p.spriteRotate = true;
    }));
    pane.form.apply({"spriteFormat", int(DataFormat::cocos)});
    EXPECT_TRUE(pane.row("spriteRotate").enabled);
    EXPECT_TRUE(pane.row("spriteRotate").checked);
}

// --- Numbers read the same in every locale ---

class GridforgeFormNumbers : public ::testing::Test {
protected:
    // In an ordinary locale these tests would pass even if the form formatted numbers by locale. A
    // fatal failure in SetUp keeps the test body from running, so a machine without the German
    // locale reports a failure instead of a hollow pass.
    void SetUp() override { ASSERT_TRUE(comma.active()) << "the German locale is installed"; }
    // A member, so it is in place before SetUp runs and lasts until the test body has finished.
    const CommaLocale comma;
};

// German number formatting would write 2.5 as "2,5", so a form that used the current locale for
// its text fails here.
TEST_F(GridforgeFormNumbers, StrengthReadsWithOneDecimalAndAFullStop) {
    // The cases include whole numbers, which must keep their ".0", both ends of the range, and two
    // values that need rounding: 3.14159 reads "3.1", and 2.96 rounds up to "3.0" without losing
    // its decimal.
    const std::vector<std::pair<double, std::string>> cases{
        {2.0, "2.0"}, {0.5, "0.5"}, {10.0, "10.0"}, {3.14159, "3.1"}, {2.96, "3.0"}};
    for (const auto& [strength, text] : cases) {
        const FormRow row = Pane(inMode(Mode::normalFromHeight, [&](auto& p) { p.normalStrength = strength; }))
                                .row("normalStrength");
        EXPECT_EQ(row.valueText.toStdString(), text);
        // Only the text is rounded. The row keeps the exact strength, so 3.14159 is not silently
        // turned into 3.1 by being displayed.
        EXPECT_EQ(row.value, strength);
        EXPECT_EQ(row.minimum, 0.5);
        EXPECT_EQ(row.maximum, 10.0);
        EXPECT_EQ(row.step, 0);
    }
}

// German formatting would also group thousands, turning 1200 into "1.200" and 16384 into "16.384".
TEST_F(GridforgeFormNumbers, SteppersAndSizesShowWholeNumbersWithoutGrouping) {
    Pane pane(inMode(Mode::spriteSheetAtlas, [](auto& p) {
        p.spritePadding = 12;
        // Far above the stepper's maximum of 8, because a value within the range has too few
        // digits to show grouping. The label must print the stored number as it is, not the
        // nearest allowed one.
        p.spriteExtrude = 1200;
        p.maxTextureSize = 16384;
    }));
    EXPECT_EQ(pane.row("spritePadding").label.toStdString(), "Padding: 12 px");
    EXPECT_EQ(pane.row("spriteExtrude").label.toStdString(), "Extrude: 1200 px");
    // 16384 is not in the fixed list, so it is the extra choice at the end.
    EXPECT_EQ(choiceLabels(pane.row("maxTextureSize")).back(), "16384");
    // The limits belong to the row and do not stretch to fit the stored value: extrude keeps its
    // maximum of 8 while the preset holds 1200.
    EXPECT_EQ(pane.row("spritePadding").maximum, 16);
    EXPECT_EQ(pane.row("spriteExtrude").maximum, 8);
    EXPECT_EQ(pane.row("spriteExtrude").step, 1);
}

} // namespace
