/*
 * Drives the Estavue options form from the outside: a preset goes in, rows come out, and edits go
 * back as a row id and a value. The tests build a Pane, often from a small setup function, then
 * read the rows shown or apply an edit and look at the preset and the change count. Tables of
 * cases feed the parameterised tests, and the setup functions and section lines are shared between
 * them. Row ids and the raw values of picker edits are matched as exact text, so renaming one in
 * the form fails here.
 */
#include "BatchUI/OptionForms/EstavueOptionsForm.h"
#include "BatchUITests/OptionForms/FormUnderTest.h"
#include "TestSupport/CaseName.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <ostream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Readable failure messages for Qt's strings.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace tessary;
using namespace tessary::ui;
using Portal = EstavuePreset::Portal;
using WebAspect = EstavuePreset::WebAspect;
using SkyFix = EstavuePreset::SkyFix;
using tessary::ui::testing::CommaLocale;
using tessary::ui::testing::FormUnderTest;
using tessary::ui::testing::shownRow;

namespace {

// NaN compares unequal to everything, itself included, so the tests below ask std::isnan or expect
// that no choice is selected.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

using Setup = std::function<void(EstavuePreset&)>;
// Leaves the preset as constructed, so cases using it also pin what the preset's defaults show.
void asDefault(EstavuePreset&) {}

// Setup runs on a bare preset before the form gets it, so whatever it sets is the starting state
// and not an edit.
EstavuePreset presetFrom(const Setup& setup) {
    EstavuePreset preset;
    setup(preset);
    return preset;
}

// Adds lookups by row id to the shared fixture. The rows are fetched from the form on each call,
// so a lookup after an edit sees the new state and a row taken earlier keeps the old one.
struct Pane : FormUnderTest<EstavueOptionsForm, EstavuePreset> {
    explicit Pane(const Setup& setup = asDefault) : FormUnderTest(presetFrom(setup)) {}

    QList<FormSection> sections() const { return form.sections(); }
    // The row as shown now; fails the test when it is hidden.
    FormRow row(const char* id) const {
        const std::optional<FormRow> found = shownRow(form, QString::fromLatin1(id));
        if (!found) {
            // ASSERT macros need a function returning void, so the failure is recorded here and a
            // blank row is returned. The test goes on, and its later checks on that row may fail
            // too.
            ADD_FAILURE() << "row " << id << " is not shown";
            return {};
        }
        return *found;
    }
    QStringList choiceLabels(const char* id) const { return tessary::ui::testing::choiceLabels(row(id)); }
    QString selectedLabel(const char* id) const {
        const FormRow shown = row(id);
        return shown.selected >= 0 && shown.selected < shown.choices.size() ? shown.choices[shown.selected].label
                                                                            : QStringLiteral("<none>");
    }
};

// Every field, so that "nothing changed" can be checked as one comparison.
std::string everyField(const EstavuePreset& preset) {
    std::ostringstream out;
    // Seventeen significant digits are enough to give any two different doubles different text, so
    // even the smallest change to a slider value shows.
    out.precision(17);
    out << preset.propertyAddress << '|' << preset.portal().rawValue() << '|' << preset.webAspect.rawValue() << '|'
        << preset.mergeBrackets << preset.recoverWindows << preset.twilight << preset.revealClip
        << preset.autoStraightenVerticals << preset.stripGPSMetadata << preset.exportWebPackage
        << preset.exportPrintPackage << '|' << preset.skyFix.rawValue() << '|' << preset.windowGlow << '|'
        << preset.maxWebDimension << '|' << preset.maxWebFileSizeKB << '|'
        << (preset.watermarkPath ? preset.watermarkPath->string() : "<none>") << '|' << preset.watermarkOpacity;
    return out.str();
}

// Switching to custom leaves size, cap and shape as they were. Setups that want other values
// assign them after this call, since setPortal with another portal overwrites them.
void customPortal(EstavuePreset& preset) { preset.setPortal(Portal::custom); }
void withLogo(EstavuePreset& preset) { preset.watermarkPath = "/photos/brand/logo.png"; }
// Turns on each choice that brings out further rows: the two photo fixes add their notes, twilight
// adds the glow slider and its note, custom adds the three size pickers and the logo adds opacity.
// It relies on the web set being on by default, without which the portal rows would be hidden.
void everyRowShown(EstavuePreset& preset) {
    preset.mergeBrackets = preset.recoverWindows = preset.twilight = true;
    customPortal(preset);
    withLogo(preset);
}

QStringList sectionTitles(const QList<FormSection>& sections) {
    QStringList titles;
    // Joining id and title lets one list comparison check both, along with the order.
    for (const FormSection& section : sections) titles.append(section.id + "=" + section.title);
    return titles;
}

// "section: row row row" for each section, in order.
QStringList layout(const QList<FormSection>& sections) {
    QStringList lines;
    for (const FormSection& section : sections) {
        QStringList ids;
        for (const FormRow& row : section.rows) ids.append(row.id);
        // Gives lines such as "printSet: exportPrintPackage", so a missing, extra or misplaced row
        // shows up as a readable difference in one line.
        lines.append(section.id + ": " + ids.join(' '));
    }
    return lines;
}

} // namespace

// A table row prints as its name when a case fails.
template <class Case>
    requires requires(const Case& tableRow) { std::string(tableRow.name); }
// GoogleTest finds PrintTo through the namespace of its argument, so this stands in the global
// namespace beside the case types. The constraint keeps it to types with a name that converts to a
// string; Texts and PortalNote have none and bring their own overloads.
void PrintTo(const Case& tableRow, std::ostream* out) {
    *out << tableRow.name;
}

// ---- Every option is reachable: some row, in some state, writes each field.

struct Reach {
    const char* name;
    // Must bring the preset to a state in which the row is shown, because the form refuses edits
    // to hidden rows. The windowGlow case therefore turns twilight on first.
    Setup setup;
    const char* rowId;
    // The held type matters as much as the value: toggles take a bool, sliders and the longest
    // side a double, the file size cap a 64-bit integer, and the enum pickers the raw text of the
    // choice.
    QVariant value;
    std::function<void(const EstavuePreset&)> expect;
    std::vector<const char*> fields; // the preset fields this case shows written
};

class EstavueReachTest : public ::testing::TestWithParam<Reach> {};

// Applies one edit as the user interface would, then lets the case inspect the preset that
// results.
TEST_P(EstavueReachTest, TheRowWritesItsField) {
    const Reach& reach = GetParam();
    Pane pane(reach.setup);
    // Zeroed after construction so that the count below covers the edit alone.
    pane.changes = 0;

    pane.form.apply({QString::fromLatin1(reach.rowId), reach.value});

    reach.expect(pane.preset());
    // One edit gives one notice even when it writes several fields, as a portal choice does with
    // size, cap and shape.
    EXPECT_EQ(pane.changes, 1);
}

// A named table because it is read twice: once to run the cases, and once by
// EveryEditableFieldIsWrittenByARow, which gathers their field lists.
const std::vector<Reach> reachCases{
    {"address", asDefault, "propertyAddress", QStringLiteral("Rue de l’Église 3"),
     [](const EstavuePreset& p) { EXPECT_EQ(p.propertyAddress, "Rue de l’Église 3"); },
     {"propertyAddress"}},
    {"mergeBrackets", asDefault, "mergeBrackets", true,
     [](const EstavuePreset& p) { EXPECT_TRUE(p.mergeBrackets); }, {"mergeBrackets"}},
    {"recoverWindows", asDefault, "recoverWindows", true,
     [](const EstavuePreset& p) { EXPECT_TRUE(p.recoverWindows); }, {"recoverWindows"}},
    {"straightenOff", asDefault, "autoStraightenVerticals", false,
     [](const EstavuePreset& p) { EXPECT_FALSE(p.autoStraightenVerticals); }, {"autoStraightenVerticals"}},
    {"keepGPS", asDefault, "stripGPSMetadata", false,
     [](const EstavuePreset& p) { EXPECT_FALSE(p.stripGPSMetadata); }, {"stripGPSMetadata"}},
    {"skyClouds", asDefault, "skyFix", QStringLiteral("clouds"),
     [](const EstavuePreset& p) { EXPECT_EQ(p.skyFix, SkyFix::clouds); }, {"skyFix"}},
    {"twilight", asDefault, "twilight", true, [](const EstavuePreset& p) { EXPECT_TRUE(p.twilight); }, {"twilight"}},
    {"windowGlow", [](EstavuePreset& p) { p.twilight = true; }, "windowGlow", 0.4,
     [](const EstavuePreset& p) { EXPECT_DOUBLE_EQ(p.windowGlow, 0.4); }, {"windowGlow"}},
    {"revealClip", asDefault, "revealClip", true,
     [](const EstavuePreset& p) { EXPECT_TRUE(p.revealClip); }, {"revealClip"}},
    {"webOff", asDefault, "exportWebPackage", false,
     [](const EstavuePreset& p) { EXPECT_FALSE(p.exportWebPackage); }, {"exportWebPackage"}},
    {"portalZillowSetsItsSize", asDefault, "portal", QStringLiteral("zillow"),
     [](const EstavuePreset& p) {
         // Choosing a portal also writes its size, cap and shape. The case still lists only
         // "portal" as its field, so the other three have to be reached through their own rows
         // further down.
         EXPECT_EQ(p.portal(), Portal::zillow);
         EXPECT_EQ(p.maxWebDimension, 2048);
         EXPECT_EQ(p.maxWebFileSizeKB, 10000);
         EXPECT_EQ(p.webAspect, WebAspect::fourThree);
     },
     {"portal"}},
    {"portalAirbnbSetsItsSize", asDefault, "portal", QStringLiteral("airbnb"),
     [](const EstavuePreset& p) {
         EXPECT_EQ(p.portal(), Portal::airbnb);
         EXPECT_EQ(p.maxWebDimension, 3000);
         EXPECT_EQ(p.maxWebFileSizeKB, 10000);
         EXPECT_EQ(p.webAspect, WebAspect::threeTwo);
     },
     {"portal"}},
    {"portalMlsResetsTheShape",
     [](EstavuePreset& p) {
         // The preset starts out with the MLS shape and cap already in place, so both are moved
         // away first. Otherwise the checks for the original shape and 2000 KB would pass even if
         // the edit reset nothing.
         customPortal(p);
         p.webAspect = WebAspect::sixteenNine;
         p.maxWebFileSizeKB = 500;
     },
     "portal", QStringLiteral("mls"),
     [](const EstavuePreset& p) {
         EXPECT_EQ(p.portal(), Portal::mls);
         EXPECT_EQ(p.webAspect, WebAspect::original);
         EXPECT_EQ(p.maxWebFileSizeKB, 2000);
     },
     {"portal"}},
    {"longestSide", customPortal, "maxWebDimension", 3000.0,
     [](const EstavuePreset& p) { EXPECT_EQ(p.maxWebDimension, 3000); }, {"maxWebDimension"}},
    {"fileSizeCap", customPortal, "maxWebFileSizeKB", QVariant(qint64(5000)),
     [](const EstavuePreset& p) { EXPECT_EQ(p.maxWebFileSizeKB, 5000); }, {"maxWebFileSizeKB"}},
    {"shape", customPortal, "webAspect", QStringLiteral("16:9"),
     [](const EstavuePreset& p) { EXPECT_EQ(p.webAspect, WebAspect::sixteenNine); }, {"webAspect"}},
    {"printOff", asDefault, "exportPrintPackage", false,
     [](const EstavuePreset& p) { EXPECT_FALSE(p.exportPrintPackage); }, {"exportPrintPackage"}},
    {"logoChosen", asDefault, "watermarkPath", QStringLiteral("/photos/Büro/logo.png"),
     [](const EstavuePreset& p) {
         // Stops before the optional is read when no path was stored. ASSERT leaves only this
         // lambda, so the change count in the test body is still checked.
         ASSERT_TRUE(p.watermarkPath);
         EXPECT_EQ(p.watermarkPath->native(), "/photos/Büro/logo.png");
     },
     {"watermarkPath"}},
    {"logoRemovedKeepsOpacity",
     [](EstavuePreset& p) {
         withLogo(p);
         // Differs from the default 0.85, so an opacity reset on removing the logo would be seen.
         // The invalid QVariant given as the value is what stands for removal.
         p.watermarkOpacity = 0.4;
     },
     "watermarkPath", QVariant(),
     [](const EstavuePreset& p) {
         EXPECT_FALSE(p.watermarkPath);
         EXPECT_EQ(p.watermarkOpacity, 0.4);
     },
     {"watermarkPath"}},
    {"opacity", withLogo, "watermarkOpacity", 0.5,
     [](const EstavuePreset& p) { EXPECT_DOUBLE_EQ(p.watermarkOpacity, 0.5); }, {"watermarkOpacity"}},
    // A slider's edit stays within what the slider offers.
    {"glowHeldToItsRange", [](EstavuePreset& p) { p.twilight = true; }, "windowGlow", 1.5,
     [](const EstavuePreset& p) { EXPECT_EQ(p.windowGlow, 1.0); }, {}},
    {"opacityHeldToItsRange", withLogo, "watermarkOpacity", 0.02,
     [](const EstavuePreset& p) { EXPECT_EQ(p.watermarkOpacity, 0.1); }, {}},
};

INSTANTIATE_TEST_SUITE_P(EveryOption, EstavueReachTest, ::testing::ValuesIn(reachCases),
                         tessary::testing::CaseName());

TEST(EstavueOptionsForm, EveryEditableFieldIsWrittenByARow) {
    // Kept by hand: a new editable field needs an entry here and a case in reachCases.
    const std::set<std::string> editable{
        "propertyAddress", "portal", "webAspect", "mergeBrackets", "recoverWindows", "skyFix",
        "twilight", "windowGlow", "revealClip", "autoStraightenVerticals", "stripGPSMetadata",
        "exportWebPackage", "exportPrintPackage", "maxWebDimension", "maxWebFileSizeKB", "watermarkPath",
        "watermarkOpacity"};
    std::set<std::string> reached;
    for (const Reach& reach : reachCases) reached.insert(reach.fields.begin(), reach.fields.end());
    // Set equality fails in both directions, for a listed field that no case writes and for a case
    // that names a field not listed.
    EXPECT_EQ(reached, editable);
}

// ---- The binding, both ways.

TEST(EstavueOptionsForm, AnEditChangesThePresetAndTellsOnce) {
    Pane pane;
    int bindingChanges = 0;
    // Listens to the binding directly, beside the pane's own count, so a notice sent twice on
    // either path is caught.
    QObject::connect(&pane.binding, &BindingSignals::changed, [&] { ++bindingChanges; });

    pane.form.apply({QStringLiteral("twilight"), true});

    EXPECT_TRUE(pane.preset().twilight);
    EXPECT_EQ(bindingChanges, 1);
    EXPECT_EQ(pane.changes, 1);
    // The rows follow the preset straight after the edit, with no refresh call in between.
    EXPECT_TRUE(pane.shows("windowGlow"));
}

TEST(EstavueOptionsForm, APresetSetFromOutsideShowsAtOnce) {
    Pane pane;
    // These two pin the starting state, so the checks after the set prove a change and not a
    // default.
    ASSERT_TRUE(pane.row("exportPrintPackage").checked);
    ASSERT_FALSE(pane.shows("watermarkOpacity"));

    EstavuePreset outside;
    outside.propertyAddress = "7_Harbour_Road";
    outside.exportPrintPackage = false;
    // Called before the logo fields only by choice, but it also fills in Airbnb's size, cap and
    // shape on this preset.
    outside.setPortal(Portal::airbnb);
    outside.watermarkPath = "/logos/agency.png";
    outside.watermarkOpacity = 0.6;
    pane.binding.set(outside);

    // Replacing the whole preset counts as one change, however many of its fields differ.
    EXPECT_EQ(pane.changes, 1);
    EXPECT_EQ(pane.row("propertyAddress").text, "7_Harbour_Road");
    EXPECT_FALSE(pane.row("exportPrintPackage").checked);
    EXPECT_EQ(pane.selectedLabel("portal"), "Airbnb / Vrbo");
    EXPECT_EQ(pane.row("portalNote").label,
              "3000 px, cropped to 3:2 landscape (Airbnb's gallery shape; minimum is 1024 x 683).");
    EXPECT_EQ(pane.row("watermarkPath").filePath, "/logos/agency.png");
    EXPECT_EQ(pane.row("watermarkOpacity").label, "Opacity 60%");
    EXPECT_EQ(pane.row("watermarkOpacity").value, 0.6);
}

TEST(EstavueOptionsForm, ARowShowsTheValueItWrote) {
    Pane pane(customPortal);
    // Each edit goes in as a raw value and is read back as the label of the selected choice, for
    // example "blue" as "Clear blue". This checks that writing and showing use the same mapping.
    pane.form.apply({QStringLiteral("maxWebFileSizeKB"), QVariant(qint64(500))});
    pane.form.apply({QStringLiteral("webAspect"), QStringLiteral("3:2")});
    pane.form.apply({QStringLiteral("skyFix"), QStringLiteral("blue")});

    EXPECT_EQ(pane.selectedLabel("maxWebFileSizeKB"), "500 KB");
    EXPECT_EQ(pane.selectedLabel("webAspect"), "3:2");
    EXPECT_EQ(pane.selectedLabel("skyFix"), "Clear blue");
}

// ---- Layout: which rows are shown, in which order.

TEST(EstavueOptionsForm, SixSectionsInOrder) {
    Pane pane;
    EXPECT_EQ(sectionTitles(pane.sections()),
              QStringList({"listing=Listing", "photoFixes=Photo Fixes", "skyTwilight=Sky & Twilight",
                           "webSet=Web Set", "printSet=Print Set", "watermark=Watermark"}));
}

struct Shown {
    const char* name;
    Setup setup;
    // One line per section in the form that layout() produces, so sections without a change must
    // be listed too.
    QStringList layout;
};

class EstavueShownTest : public ::testing::TestWithParam<Shown> {};

// Compares the complete layout and not just the rows of interest, so a setup that disturbs another
// section fails as well.
TEST_P(EstavueShownTest, RowsFollowThePreset) {
    Pane pane(GetParam().setup);
    EXPECT_EQ(layout(pane.sections()), GetParam().layout);
}

// The section lines for a default preset. Each case below reuses them and spells out only the
// sections its setup alters, so a row added to a default section is changed here and in the cases
// that write that section in full.
const QString listing = QStringLiteral("listing: propertyAddress propertyAddressNote");
const QString fixesPlain =
    QStringLiteral("photoFixes: mergeBrackets recoverWindows autoStraightenVerticals stripGPSMetadata");
const QString skyPlain = QStringLiteral("skyTwilight: skyFix twilight revealClip");
const QString webListed = QStringLiteral("webSet: exportWebPackage portal portalNote");
const QString print = QStringLiteral("printSet: exportPrintPackage");
const QString noLogo = QStringLiteral("watermark: watermarkPath");

INSTANTIATE_TEST_SUITE_P(
    EstavueOptionsForm, EstavueShownTest,
    ::testing::Values(
        Shown{"defaults", asDefault, {listing, fixesPlain, skyPlain, webListed, print, noLogo}},
        Shown{"mergeBracketsOn",
              [](EstavuePreset& p) { p.mergeBrackets = true; },
              {listing,
               "photoFixes: mergeBrackets mergeBracketsNote recoverWindows autoStraightenVerticals stripGPSMetadata",
               skyPlain, webListed, print, noLogo}},
        Shown{"recoverWindowsOnWithoutBrackets",
              [](EstavuePreset& p) { p.recoverWindows = true; },
              {listing,
               "photoFixes: mergeBrackets recoverWindows recoverWindowsNote autoStraightenVerticals stripGPSMetadata",
               skyPlain, webListed, print, noLogo}},
        Shown{"bothNotesEachUnderItsToggle",
              [](EstavuePreset& p) { p.mergeBrackets = p.recoverWindows = true; },
              {listing,
               "photoFixes: mergeBrackets mergeBracketsNote recoverWindows recoverWindowsNote "
               "autoStraightenVerticals stripGPSMetadata",
               skyPlain, webListed, print, noLogo}},
        Shown{"twilightOn",
              [](EstavuePreset& p) { p.twilight = true; },
              {listing, fixesPlain, "skyTwilight: skyFix twilight windowGlow twilightNote revealClip", webListed,
               print, noLogo}},
        Shown{"customPortal", customPortal,
              {listing, fixesPlain, skyPlain,
               "webSet: exportWebPackage portal portalNote maxWebDimension maxWebFileSizeKB webAspect", print,
               noLogo}},
        Shown{"webSetOffHidesThePortalAndCustomRows",
              [](EstavuePreset& p) {
                  // The portal stays custom while the web set is off, which shows that the web set
                  // toggle outranks the portal when deciding whether the size rows appear.
                  customPortal(p);
                  p.exportWebPackage = false;
              },
              {listing, fixesPlain, skyPlain, "webSet: exportWebPackage", print, noLogo}},
        Shown{"logoSet", withLogo,
              {listing, fixesPlain, skyPlain, webListed, print, "watermark: watermarkPath watermarkOpacity"}}),
    tessary::testing::CaseName());

// ---- Texts: labels, tooltips, notes, exactly as the user reads them.

struct Texts {
    const char* id;
    FormRowKind kind;
    const char* label;
    const char* toolTip;
};

// Texts has an id in place of a name, so the general overload above does not apply to it.
void PrintTo(const Texts& texts, std::ostream* out) { *out << texts.id; }

class EstavueTextsTest : public ::testing::TestWithParam<Texts> {};

TEST_P(EstavueTextsTest, RowReadsAsWritten) {
    // One preset that shows all the rows in the table, so the cases need no setup of their own.
    Pane pane(everyRowShown);
    const FormRow row = pane.row(GetParam().id);
    EXPECT_EQ(row.kind, GetParam().kind);
    EXPECT_EQ(row.label, QString::fromUtf8(GetParam().label));
    EXPECT_EQ(row.toolTip, QString::fromUtf8(GetParam().toolTip));
    EXPECT_TRUE(row.enabled);
}

// Two entries depend on what everyRowShown sets up: the portal note is the one for custom, and the
// opacity label carries the default of 0.85. The other portal notes are checked in the next table.
INSTANTIATE_TEST_SUITE_P(
    EstavueOptionsForm, EstavueTextsTest,
    ::testing::Values(
        Texts{"propertyAddress", FormRowKind::textField, "Property Address", ""},
        Texts{"propertyAddressNote", FormRowKind::note, "Used for the {address} part of file names.", ""},
        Texts{"mergeBrackets", FormRowKind::toggle, "Merge Exposure Brackets",
              "Blends the 3-7 shots of one scene taken at different exposures into one evenly lit photo."},
        Texts{"mergeBracketsNote", FormRowKind::note,
              "Shots taken seconds apart at different exposures become one natural-looking photo (windows and "
              "interiors both visible). Use a tripod or hold steady.",
              ""},
        Texts{"recoverWindows", FormRowKind::toggle, "Recover Blown-Out Windows",
              "Blends the view outside back into burnt-out windows, from the darkest shot of a bracket or the "
              "reserve in a RAW file."},
        Texts{"recoverWindowsNote", FormRowKind::note,
              "Needs an exposure bracket (turn on Merge Exposure Brackets) or RAW files. A single JPEG has nothing "
              "left to recover.",
              ""},
        Texts{"autoStraightenVerticals", FormRowKind::toggle, "Auto-Straighten Vertical Lines",
              "Corrects leaning walls and tilted horizons."},
        Texts{"stripGPSMetadata", FormRowKind::toggle, "Remove GPS & Private Metadata",
              "Removes location data for seller privacy."},
        Texts{"skyFix", FormRowKind::picker, "Grey Sky",
              "Outdoor photos with a grey or white sky get a blue one. Indoor photos and skies that are already "
              "blue are left alone."},
        Texts{"twilight", FormRowKind::toggle, "Also Make a Twilight Version",
              "Saves a day-to-dusk copy of each outdoor photo in a Twilight folder: sunset sky, evening light, "
              "windows lit."},
        Texts{"windowGlow", FormRowKind::slider, "Window Glow", ""},
        Texts{"twilightNote", FormRowKind::note,
              "Works best on a clear front view of the building. Use Preview to check a photo before running the "
              "batch.",
              ""},
        Texts{"revealClip", FormRowKind::toggle, "Before/After Clip for Changed Photos",
              "Saves a five-second video of each photo that looks different (new sky, twilight, recovered windows, "
              "merged brackets): the original wiping to the result. Made for posting."},
        Texts{"exportWebPackage", FormRowKind::toggle, "Export Web Set", ""},
        Texts{"portal", FormRowKind::picker, "Made for", ""},
        Texts{"portalNote", FormRowKind::note, "Set your own size and file-size cap.", ""},
        Texts{"maxWebDimension", FormRowKind::picker, "Longest Side", ""},
        Texts{"maxWebFileSizeKB", FormRowKind::picker, "File Size Limit", ""},
        Texts{"webAspect", FormRowKind::picker, "Shape", ""},
        Texts{"exportPrintPackage", FormRowKind::toggle, "Export Full-Resolution Print Set", ""},
        Texts{"watermarkPath", FormRowKind::fileRow, "Logo", ""},
        Texts{"watermarkOpacity", FormRowKind::slider, "Opacity 85%", ""}),
    [](const auto& testCase) { return std::string(testCase.param.id); });

struct PortalNote {
    Portal portal;
    const char* note;
};

void PrintTo(const PortalNote& note, std::ostream* out) { *out << Portal(note.portal).rawValue(); }

class EstavuePortalNoteTest : public ::testing::TestWithParam<PortalNote> {};

TEST_P(EstavuePortalNoteTest, NoteFollowsThePortal) {
    // GetParam is a static member, so the setup lambda can read the current case without capturing
    // anything.
    Pane pane([](EstavuePreset& p) { p.setPortal(GetParam().portal); });
    EXPECT_EQ(pane.row("portalNote").label, QString::fromUtf8(GetParam().note));
}

INSTANTIATE_TEST_SUITE_P(
    EstavueOptionsForm, EstavuePortalNoteTest,
    ::testing::Values(
        PortalNote{Portal::mls, "2048 px longest side, under 2 MB: accepted by most MLS boards, which feed Realtor.com."},
        PortalNote{Portal::zillow, "2048 px, cropped to 4:3 (the shape Zillow shows), under 10 MB."},
        PortalNote{Portal::airbnb,
                   "3000 px, cropped to 3:2 landscape (Airbnb's gallery shape; minimum is 1024 x 683)."},
        PortalNote{Portal::custom, "Set your own size and file-size cap."}),
    [](const auto& testCase) { return std::string(Portal(testCase.param.portal).rawValue()); });

TEST(EstavueOptionsForm, TokensForTheNamingSection) {
    // The {address} token is the one that the note under the address field tells the user about,
    // so the two have to stay in step.
    EXPECT_EQ(EstavueOptionsForm::tokens, "{address}, {index:02}, {size}, {name}, {date}");
}

TEST(EstavueOptionsForm, EnumPickersOfferEveryCaseInOrder) {
    // Custom is needed for the webAspect row to be shown at all; the other two pickers would
    // appear with the defaults.
    Pane pane(customPortal);
    EXPECT_EQ(pane.choiceLabels("skyFix"), QStringList({"Leave as shot", "Clear blue", "Blue with light clouds"}));
    EXPECT_EQ(pane.choiceLabels("portal"), QStringList({"MLS / Realtor.com", "Zillow", "Airbnb / Vrbo", "Custom"}));
    EXPECT_EQ(pane.choiceLabels("webAspect"), QStringList({"As shot", "4:3", "3:2", "16:9"}));
    EXPECT_EQ(pane.selectedLabel("portal"), "Custom");
    EXPECT_EQ(pane.selectedLabel("skyFix"), "Leave as shot");
}

TEST(EstavueOptionsForm, SlidersAndTheLogoRow) {
    // Opacity is deliberately absent from this setup, so its row is expected to carry the default
    // 0.85, while the glow is given a value of its own.
    Pane pane([](EstavuePreset& p) {
        p.twilight = true;
        p.windowGlow = 0.3;
        withLogo(p);
    });
    const FormRow glow = pane.row("windowGlow");
    EXPECT_EQ(glow.minimum, 0);
    EXPECT_EQ(glow.maximum, 1);
    EXPECT_EQ(glow.step, 0);
    EXPECT_EQ(glow.value, 0.3);
    const FormRow opacity = pane.row("watermarkOpacity");
    // The opacity slider starts at 0.1 and not at 0, which is why smaller stored values are shown
    // at 0.1 in the opacity table below.
    EXPECT_EQ(opacity.minimum, 0.1);
    EXPECT_EQ(opacity.maximum, 1.0);
    EXPECT_EQ(opacity.step, 0);
    EXPECT_EQ(opacity.value, 0.85);
    const FormRow logo = pane.row("watermarkPath");
    EXPECT_EQ(logo.filePath, "/photos/brand/logo.png");
    EXPECT_EQ(logo.fileTypes, QStringList({"png", "jpeg"}));
    // Without a logo the row is still shown, but it holds no path at all.
    EXPECT_FALSE(Pane().row("watermarkPath").filePath);
}

// ---- The custom-size choice lists and their labels.

TEST(EstavueOptionsForm, DimensionChoicesHoldTheValueInItsPlace) {
    using List = std::vector<double>;
    // The list is six standard sizes plus the current value. 1800 is not among them and goes
    // between 1536 and 2048, whereas 2048 is already there and is not repeated. Values beyond
    // either end go first or last, like 256 and 16384.
    EXPECT_EQ(EstavueOptionsForm::dimensionChoices(1800), List({1024, 1536, 1800, 2048, 2560, 3000, 4096}));
    EXPECT_EQ(EstavueOptionsForm::dimensionChoices(2048), List({1024, 1536, 2048, 2560, 3000, 4096}));
    EXPECT_EQ(EstavueOptionsForm::dimensionChoices(256), List({256, 1024, 1536, 2048, 2560, 3000, 4096}));
    EXPECT_EQ(EstavueOptionsForm::dimensionChoices(16384), List({1024, 1536, 2048, 2560, 3000, 4096, 16384}));
    // NaN has no place in the order and is put last. Comparing whole lists would fail here, as NaN
    // does not equal itself, so the size (six standard entries and one more) and the last entry
    // are checked instead.
    const List withNaN = EstavueOptionsForm::dimensionChoices(kNaN);
    ASSERT_EQ(withNaN.size(), 7u);
    EXPECT_TRUE(std::isnan(withNaN.back()));
}

TEST(EstavueOptionsForm, SizeChoicesHoldTheValueInItsPlace) {
    using List = std::vector<std::int64_t>;
    // Follows the same rule as the dimensions, in 64-bit integers: 1500 goes between 1000 and
    // 2000, and 2000 is not listed twice.
    EXPECT_EQ(EstavueOptionsForm::sizeChoices(1500), List({500, 1000, 1500, 2000, 3000, 5000, 10000}));
    EXPECT_EQ(EstavueOptionsForm::sizeChoices(2000), List({500, 1000, 2000, 3000, 5000, 10000}));
    EXPECT_EQ(EstavueOptionsForm::sizeChoices(50), List({50, 500, 1000, 2000, 3000, 5000, 10000}));
    EXPECT_EQ(EstavueOptionsForm::sizeChoices(100000), List({500, 1000, 2000, 3000, 5000, 10000, 100000}));
}

struct SizeLabels {
    const char* name;
    // May be a value outside the standard list, such as one from saved settings; the form then
    // adds it as a further choice.
    std::int64_t capKB;
    QStringList labels;
    const char* selected;
};

class EstavueSizeLabelsTest : public ::testing::TestWithParam<SizeLabels> {};

// Under a locale with a decimal comma: the labels keep their full stop.
TEST_P(EstavueSizeLabelsTest, LabelledInKBOrMB) {
    // Declared ahead of the pane so that the labels are made while the comma locale is in force. A
    // label formatted through the C locale would then read "1,5 MB" and fail.
    const CommaLocale comma;
    // Fails when the locale is missing, since without it the case would pass while proving nothing
    // about the decimal sign.
    ASSERT_TRUE(comma.active()) << "de_DE.UTF-8 is not installed";
    Pane pane([](EstavuePreset& p) {
        customPortal(p);
        p.maxWebFileSizeKB = GetParam().capKB;
    });
    EXPECT_EQ(pane.choiceLabels("maxWebFileSizeKB"), GetParam().labels);
    EXPECT_EQ(pane.selectedLabel("maxWebFileSizeKB"), QString::fromUtf8(GetParam().selected));
}

INSTANTIATE_TEST_SUITE_P(
    EstavueOptionsForm, EstavueSizeLabelsTest,
    ::testing::Values(
        SizeLabels{"standard", 2000, {"500 KB", "1 MB", "2 MB", "3 MB", "5 MB", "10 MB"}, "2 MB"},
        SizeLabels{"oneAndAHalf", 1500, {"500 KB", "1 MB", "1.5 MB", "2 MB", "3 MB", "5 MB", "10 MB"}, "1.5 MB"},
        SizeLabels{"belowOneMB", 750, {"500 KB", "750 KB", "1 MB", "2 MB", "3 MB", "5 MB", "10 MB"}, "750 KB"},
        SizeLabels{"kibibytesReadAsThousands", 2048,
                   {"500 KB", "1 MB", "2 MB", "2.048 MB", "3 MB", "5 MB", "10 MB"}, "2.048 MB"},
        SizeLabels{"largest", 100000, {"500 KB", "1 MB", "2 MB", "3 MB", "5 MB", "10 MB", "100 MB"}, "100 MB"}),
    tessary::testing::CaseName());

struct DimensionLabels {
    const char* name;
    // A double, so fractions, NaN, infinity and values too large for a whole number can all be
    // stored and must still get a label.
    double pixels;
    QStringList labels;
    const char* selected;
};

class EstavueDimensionLabelsTest : public ::testing::TestWithParam<DimensionLabels> {};

TEST_P(EstavueDimensionLabelsTest, LabelledInWholePixels) {
    const CommaLocale comma;
    ASSERT_TRUE(comma.active()) << "de_DE.UTF-8 is not installed";
    Pane pane([](EstavuePreset& p) {
        customPortal(p);
        p.maxWebDimension = GetParam().pixels;
    });
    EXPECT_EQ(pane.choiceLabels("maxWebDimension"), GetParam().labels);
    EXPECT_EQ(pane.selectedLabel("maxWebDimension"), QString::fromUtf8(GetParam().selected));
}

// The fraction is cut off, not rounded: 1800.9 reads "1800 px". NaN, infinity and 1e300 cannot be
// written as whole pixels and read "? px" at the end of the list. Infinity and 1e300 equal their
// own entry and are selected, while NaN equals nothing, so no choice is selected.
INSTANTIATE_TEST_SUITE_P(
    EstavueOptionsForm, EstavueDimensionLabelsTest,
    ::testing::Values(
        DimensionLabels{"standard", 2048, {"1024 px", "1536 px", "2048 px", "2560 px", "3000 px", "4096 px"},
                        "2048 px"},
        DimensionLabels{"fromSettings", 1800,
                        {"1024 px", "1536 px", "1800 px", "2048 px", "2560 px", "3000 px", "4096 px"}, "1800 px"},
        DimensionLabels{"fractionCutOff", 1800.9,
                        {"1024 px", "1536 px", "1800 px", "2048 px", "2560 px", "3000 px", "4096 px"}, "1800 px"},
        DimensionLabels{"notANumber", kNaN,
                        {"1024 px", "1536 px", "2048 px", "2560 px", "3000 px", "4096 px", "? px"}, "<none>"},
        DimensionLabels{"infinite", kInfinity,
                        {"1024 px", "1536 px", "2048 px", "2560 px", "3000 px", "4096 px", "? px"}, "? px"},
        DimensionLabels{"beyondAWholeNumber", 1e300,
                        {"1024 px", "1536 px", "2048 px", "2560 px", "3000 px", "4096 px", "? px"}, "? px"}),
    tessary::testing::CaseName());

struct Opacity {
    const char* name;
    double opacity;
    const char* label;
    // Kept apart from the label because the two can differ: the label tells the stored opacity,
    // and the slider shows that value held to 0.1 to 1.
    double sliderValue;
};

class EstavueOpacityTest : public ::testing::TestWithParam<Opacity> {};

TEST_P(EstavueOpacityTest, LabelAndSlider) {
    Pane pane([](EstavuePreset& p) {
        withLogo(p);
        p.watermarkOpacity = GetParam().opacity;
    });
    const FormRow row = pane.row("watermarkOpacity");
    EXPECT_EQ(row.label, QString::fromUtf8(GetParam().label));
    EXPECT_EQ(row.value, GetParam().sliderValue);
}

INSTANTIATE_TEST_SUITE_P(
    EstavueOptionsForm, EstavueOpacityTest,
    ::testing::Values(Opacity{"default", 0.85, "Opacity 85%", 0.85},
                      Opacity{"fractionCutOff", 0.999, "Opacity 99%", 0.999},
                      Opacity{"full", 1.0, "Opacity 100%", 1.0},
                      Opacity{"belowTheSliderFromSettings", 0.05, "Opacity 5%", 0.1},
                      Opacity{"notANumber", kNaN, "Opacity ?%", 0.1},
                      Opacity{"infinite", kInfinity, "Opacity ?%", 1.0},
                      Opacity{"negativeInfinite", -kInfinity, "Opacity ?%", 0.1}),
    tessary::testing::CaseName());

// ---- Choices that hide rows keep the values behind them.

TEST(EstavueOptionsForm, ZillowThenCustomShowsZillowsValues) {
    Pane pane;
    pane.form.apply({QStringLiteral("portal"), QStringLiteral("zillow")});
    // The size, cap and shape rows belong to custom alone, although choosing Zillow has just
    // written all three values.
    EXPECT_FALSE(pane.shows("maxWebDimension"));
    EXPECT_FALSE(pane.shows("maxWebFileSizeKB"));
    EXPECT_FALSE(pane.shows("webAspect"));

    pane.form.apply({QStringLiteral("portal"), QStringLiteral("custom")});
    // Custom writes no values of its own, so the rows show what Zillow left behind: 2048 px, 10000
    // KB read as "10 MB", and 4:3.
    EXPECT_EQ(pane.selectedLabel("maxWebDimension"), "2048 px");
    EXPECT_EQ(pane.selectedLabel("maxWebFileSizeKB"), "10 MB");
    EXPECT_EQ(pane.selectedLabel("webAspect"), "4:3");
}

TEST(EstavueOptionsForm, CustomAfterMlsResetsNothing) {
    Pane pane;
    // Starts from the defaults, whose size, cap and shape are the ones expected below, so the
    // switch to custom must leave them in place.
    pane.form.apply({QStringLiteral("portal"), QStringLiteral("custom")});
    EXPECT_EQ(pane.selectedLabel("maxWebDimension"), "2048 px");
    EXPECT_EQ(pane.selectedLabel("maxWebFileSizeKB"), "2 MB");
    EXPECT_EQ(pane.selectedLabel("webAspect"), "As shot");
}

TEST(EstavueOptionsForm, WebSetOffAndOnAgainShowsTheSameValues) {
    Pane pane([](EstavuePreset& p) {
        customPortal(p);
        // 1800 and 750 are not standard choices and the shape is not the default, so a form that
        // rebuilt these values when the rows came back would be caught.
        p.maxWebDimension = 1800;
        p.maxWebFileSizeKB = 750;
        p.webAspect = WebAspect::sixteenNine;
    });
    // Hides the portal and the custom rows; the values stay in the preset, which is where the rows
    // read them from when they return.
    pane.form.apply({QStringLiteral("exportWebPackage"), false});
    pane.form.apply({QStringLiteral("exportWebPackage"), true});

    EXPECT_EQ(pane.selectedLabel("portal"), "Custom");
    EXPECT_EQ(pane.selectedLabel("maxWebDimension"), "1800 px");
    EXPECT_EQ(pane.selectedLabel("maxWebFileSizeKB"), "750 KB");
    EXPECT_EQ(pane.selectedLabel("webAspect"), "16:9");
}

TEST(EstavueOptionsForm, LogoChosenShowsOpacityAndRemoveHidesItKeepingTheValue) {
    Pane pane;
    pane.form.apply({QStringLiteral("watermarkPath"), QStringLiteral("/logos/agency.png")});
    EXPECT_EQ(pane.row("watermarkOpacity").label, "Opacity 85%");

    // Has to come while the logo is set, because the opacity row is hidden without one and the
    // edit would be refused.
    pane.form.apply({QStringLiteral("watermarkOpacity"), 0.4});
    pane.form.apply({QStringLiteral("watermarkPath"), QVariant()});
    EXPECT_FALSE(pane.shows("watermarkOpacity"));
    // Read from the preset itself, as there is no row to ask while the logo is gone.
    EXPECT_EQ(pane.preset().watermarkOpacity, 0.4);

    pane.form.apply({QStringLiteral("watermarkPath"), QStringLiteral("/logos/other.png")});
    // The new logo picks up the 0.4 stored earlier and does not go back to 85%.
    EXPECT_EQ(pane.row("watermarkOpacity").label, "Opacity 40%");
}

// ---- Edits the form does not take change nothing.

struct Refused {
    const char* name;
    Setup setup;
    const char* rowId;
    // Often a value that looks right but has the wrong type. Nothing is converted: "true" and 1
    // are not a bool, a plain int 3000 is not the double that the longest side takes, and 5000.0
    // is not the 64-bit integer that the cap takes.
    QVariant value;
};

class EstavueRefusedEditTest : public ::testing::TestWithParam<Refused> {};

TEST_P(EstavueRefusedEditTest, ChangesNothing) {
    Pane pane(GetParam().setup);
    // Taken as text before the edit, so the comparison covers the whole preset and also catches an
    // edit that lands in the wrong field.
    const std::string before = everyField(pane.preset());
    pane.changes = 0;

    pane.form.apply({QString::fromLatin1(GetParam().rowId), GetParam().value});

    EXPECT_EQ(everyField(pane.preset()), before);
    // A refused edit must also be silent, since a notice without a change would tell listeners of
    // an edit that never happened.
    EXPECT_EQ(pane.changes, 0);
}

// Besides wrong types, the cases cover rows that cannot be edited (unknown, note or hidden),
// sliders given NaN or infinity, and picker values not on offer. Raw values match exactly, so
// neither "Zillow" nor a label works in place of "zillow". 1800 is refused as a size because the
// stored value is 2048; the list offers a size outside the standard six only when it is the
// current one.
INSTANTIATE_TEST_SUITE_P(
    EstavueOptionsForm, EstavueRefusedEditTest,
    ::testing::Values(
        Refused{"unknownRow", asDefault, "sharpen", true},
        Refused{"noteRow", asDefault, "propertyAddressNote", QStringLiteral("x")},
        Refused{"toggleGivenText", asDefault, "mergeBrackets", QStringLiteral("true")},
        Refused{"toggleGivenNumber", asDefault, "twilight", 1},
        Refused{"textGivenNumber", asDefault, "propertyAddress", 12},
        Refused{"sliderGivenText", [](EstavuePreset& p) { p.twilight = true; }, "windowGlow", QStringLiteral("0.5")},
        Refused{"sliderGivenNaN", [](EstavuePreset& p) { p.twilight = true; }, "windowGlow", kNaN},
        Refused{"sliderGivenInfinity", withLogo, "watermarkOpacity", kInfinity},
        Refused{"hiddenSlider", asDefault, "windowGlow", 0.5},
        Refused{"hiddenOpacity", asDefault, "watermarkOpacity", 0.5},
        Refused{"hiddenCustomSize", asDefault, "maxWebDimension", 3000.0},
        Refused{"hiddenPortal", [](EstavuePreset& p) { p.exportWebPackage = false; }, "portal",
                QStringLiteral("zillow")},
        Refused{"skyNotOffered", asDefault, "skyFix", QStringLiteral("sepia")},
        Refused{"portalInCapitals", asDefault, "portal", QStringLiteral("Zillow")},
        Refused{"portalByItsLabel", asDefault, "portal", QStringLiteral("Airbnb / Vrbo")},
        Refused{"sizeNotOffered", customPortal, "maxWebDimension", 1800.0},
        Refused{"sizeAsText", customPortal, "maxWebDimension", QStringLiteral("3000")},
        Refused{"sizeAsWholeNumber", customPortal, "maxWebDimension", 3000},
        Refused{"capAsDouble", customPortal, "maxWebFileSizeKB", 5000.0},
        Refused{"logoEmptyPath", asDefault, "watermarkPath", QString()},
        Refused{"logoGivenFlag", withLogo, "watermarkPath", true}),
    tessary::testing::CaseName());
