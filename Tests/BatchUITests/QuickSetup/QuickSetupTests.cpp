/*
 * Pins down what quick setup shows and decides: the names, questions and choices of each vertical,
 * the settings that a choice or a quick-action variant yields, when setup opens, and the output
 * folder names. Tables of cases feed the parameterised tests. Settings are checked in two ways,
 * first as plain maps of keys and values, then by building a preset from them in strict mode and
 * encoding it again, which shows that the codec knows each word. The launch rule runs on fakes for
 * the arguments and the stored defaults, so the machine's own state plays no part.
 */
#include "BatchUI/QuickSetup/QuickSetup.h"
#include "BatchUITests/Fakes/LaunchArgumentsFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using namespace tessary;
using namespace tessary::ui;
using Settings = PresetSettingsCodec::Settings;

// ---- The first page's names ----------------------------------------------

struct NameCase {
    // Names the row in test output; label below is the text that quick setup shows.
    const char* name;
    Vertical vertical;
    const char* label;
    const char* detail;
    const char* icon;
};
// GoogleTest finds this by the argument's type and prints the name in place of the struct's raw
// bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class QuickSetupName : public ::testing::TestWithParam<NameCase> {};

// The table spells out the exact texts, so any change of wording in QuickSetup has to be repeated
// there.
TEST_P(QuickSetupName, PresentsTheVertical) {
    const NameCase& c = GetParam();
    const SetupVerticalName name = QuickSetup::name(c.vertical);
    EXPECT_EQ(name.label, QString::fromUtf8(c.label));
    EXPECT_EQ(name.detail, QString::fromUtf8(c.detail));
    EXPECT_EQ(name.icon, QString::fromUtf8(c.icon));
}

INSTANTIATE_TEST_SUITE_P(
    Verticals, QuickSetupName,
    ::testing::Values(
        NameCase{"Estavue", Vertical::estavue, "Real estate photos",
                 "Listing photos ready for the MLS, Zillow or Airbnb", "building.2.crop.circle"},
        NameCase{"Gridforge", Vertical::gridforge, "Game textures",
                 "Packed maps, normal maps and sprite sheets for your engine", "cube.transparent"},
        NameCase{"Castwell", Vertical::castwell, "Podcasts", "Finished episodes: loudness, transcript, clips",
                 "waveform.badge.mic"}),
    tessary::testing::CaseName());

// ---- Questions and their settings -----------------------------------------

TEST(QuickSetupQuestion, EachVerticalAsksItsQuestion) {
    EXPECT_EQ(QuickSetup::question(Vertical::estavue).title, QStringLiteral("Where do your photos go?"));
    EXPECT_EQ(QuickSetup::question(Vertical::gridforge).title, QStringLiteral("Which engine do you build in?"));
    EXPECT_EQ(QuickSetup::question(Vertical::castwell).title, QStringLiteral("Where do you publish?"));
    // These counts keep the table of choices complete. Its rows pick a choice by index, so one
    // added to QuickSetup would go untested without a failure here; 3 + 4 + 3 make the ten rows
    // below.
    EXPECT_EQ(QuickSetup::question(Vertical::estavue).choices.size(), 3u);
    EXPECT_EQ(QuickSetup::question(Vertical::gridforge).choices.size(), 4u);
    EXPECT_EQ(QuickSetup::question(Vertical::castwell).choices.size(), 3u);
}

namespace {

// What the three photo choices have in common; each of them adds only its portal.
const Settings photoBase{{"brackets", "true"}, {"straighten", "true"}, {"stripGPS", "true"},
                         {"web", "true"},      {"print", "true"}};
// Shared by the Apple and Spotify choices, which add only their standard. The audiobook choice
// spells out its own set.
const Settings podcastBase{{"master", "true"},    {"rss", "true"},      {"transcript", "true"},
                           {"audiogram", "true"}, {"captions", "true"}};

// Takes the base by value, so the shared constants stay as they are. On a key in both, own wins:
// photoBase with a portal gives six entries, while a second "web" would replace the first.
Settings with(Settings base, const Settings& own) {
    for (const auto& [key, value] : own) base.insert_or_assign(key, value);
    return base;
}

} // namespace

struct ChoiceCase {
    const char* name;
    Vertical vertical;
    std::size_t index; // display position, from 0
    const char* label;
    const char* detail;
    const char* icon;
    // The complete set of the choice, not just the entries that matter most.
    Settings values;
};
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class QuickSetupChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(QuickSetupChoice, ShowsItsButtonAndCarriesExactlyItsSettings) {
    const ChoiceCase& c = GetParam();
    const SetupQuestion question = QuickSetup::question(c.vertical);
    // Ends the test before the index is used, since operator[] does not check it.
    ASSERT_LT(c.index, question.choices.size());
    const SetupChoice& choice = question.choices[c.index];
    EXPECT_EQ(choice.label, QString::fromUtf8(c.label));
    EXPECT_EQ(choice.detail, QString::fromUtf8(c.detail));
    EXPECT_EQ(choice.icon, QString::fromUtf8(c.icon));
    // Whole maps are compared, so a key too many fails just as a missing or different one does.
    EXPECT_EQ(choice.values, c.values);
}

// The settings a choice hands over must rebuild its vertical's preset with
// strict parsing, and every one of them must hold in the preset built: a key
// or value word the codec does not know would be dropped without a word by the
// lenient rebuild the callers do.
TEST_P(QuickSetupChoice, SettingsApplyStrictlyToTheVerticalsPreset) {
    const ChoiceCase& c = GetParam();
    // A copy, because the question is a temporary that is gone after this statement and a
    // reference into it would dangle.
    const Settings values = QuickSetup::question(c.vertical).choices.at(c.index).values;
    std::unique_ptr<BatchPreset> preset;
    // The last argument asks for strict parsing, in which an unknown key or value word throws.
    ASSERT_NO_THROW(preset = PresetSettingsCodec::makePreset(c.vertical, values, true));
    const Settings encoded = PresetSettingsCodec::encode(*preset);
    // Goes through the choice's own entries and does not compare the maps, because the encoded
    // preset may hold further keys that the choice never mentioned.
    for (const auto& [key, value] : values) {
        // Checked first so that a missing key is reported by name; at() would only throw.
        ASSERT_TRUE(encoded.contains(key)) << key;
        EXPECT_EQ(encoded.at(key), value) << key;
    }
}

// The indexes start again at 0 for each vertical and follow the order of its buttons. Of the
// engines only Unreal takes DirectX normals, "dx"; the other three rows have "gl".
INSTANTIATE_TEST_SUITE_P(
    Choices, QuickSetupChoice,
    ::testing::Values(
        ChoiceCase{"EstavueMLS", Vertical::estavue, 0, "The MLS / Realtor.com", "2048 px, under 2 MB", "house",
                   with(photoBase, {{"portal", "mls"}})},
        ChoiceCase{"EstavueZillow", Vertical::estavue, 1, "Zillow", "2048 px, cropped to 4:3", "photo",
                   with(photoBase, {{"portal", "zillow"}})},
        ChoiceCase{"EstavueAirbnb", Vertical::estavue, 2, "Airbnb / Vrbo", "3000 px, cropped to 3:2", "bed.double",
                   with(photoBase, {{"portal", "airbnb"}})},
        ChoiceCase{"GridforgeUnreal", Vertical::gridforge, 0, "Unreal Engine", "ORM packing, DirectX normals",
                   "u.square", {{"mode", "channel"}, {"profile", "unreal"}, {"normal", "dx"}}},
        ChoiceCase{"GridforgeUnity", Vertical::gridforge, 1, "Unity (URP / Built-in)",
                   "Metallic + smoothness, OpenGL normals", "cube",
                   {{"mode", "channel"}, {"profile", "urp"}, {"normal", "gl"}}},
        ChoiceCase{"GridforgeHDRP", Vertical::gridforge, 2, "Unity HDRP", "Mask map, OpenGL normals", "cube.fill",
                   {{"mode", "channel"}, {"profile", "hdrp"}, {"normal", "gl"}}},
        ChoiceCase{"GridforgeGodot", Vertical::gridforge, 3, "Godot / glTF", "ORM packing, OpenGL normals",
                   "g.square", {{"mode", "channel"}, {"profile", "gltf"}, {"normal", "gl"}}},
        ChoiceCase{"CastwellApple", Vertical::castwell, 0, "Apple Podcasts and podcast apps",
                   "-16 LUFS, the podcast standard", "antenna.radiowaves.left.and.right",
                   with(podcastBase, {{"standard", "apple"}})},
        ChoiceCase{"CastwellSpotify", Vertical::castwell, 1, "Spotify or YouTube first",
                   "-14 LUFS, so it isn't turned down", "play.rectangle", with(podcastBase, {{"standard", "spotify"}})},
        // Its own settings alone: five entries, no captions.
        ChoiceCase{"CastwellACX", Vertical::castwell, 2, "Audible audiobooks (ACX)",
                   "ACX levels with a pass/fail report", "book",
                   {{"standard", "acx"}, {"master", "true"}, {"rss", "true"}, {"audiogram", "false"},
                    {"transcript", "false"}}}),
    tessary::testing::CaseName());

// Ids belong to one call and not to a choice, so code that holds an id must keep the question it
// came from; asking again gives equal texts and settings under other ids.
TEST(QuickSetupQuestion, EveryCallBuildsTheSameChoicesWithNewIds) {
    std::set<QUuid> ids;
    std::size_t built = 0;
    for (const Vertical vertical : Vertical::allCases) {
        const SetupQuestion first = QuickSetup::question(vertical);
        const SetupQuestion second = QuickSetup::question(vertical);
        EXPECT_EQ(first.title, second.title);
        // Must hold before the loop, which uses the first question's size to index both.
        ASSERT_EQ(first.choices.size(), second.choices.size());
        for (std::size_t i = 0; i < first.choices.size(); ++i) {
            const SetupChoice& a = first.choices[i];
            const SetupChoice& b = second.choices[i];
            EXPECT_EQ(a.label, b.label);
            EXPECT_EQ(a.detail, b.detail);
            EXPECT_EQ(a.icon, b.icon);
            EXPECT_EQ(a.values, b.values);
            // A lone null id would pass as one more distinct member of the set, so it needs a
            // check of its own.
            EXPECT_FALSE(a.id.isNull());
            ids.insert(a.id);
            ids.insert(b.id);
            built += 2;
        }
    }
    // A set drops duplicates, so any repeated id makes it smaller than the number built. The ten
    // choices counted above, asked for twice, must give 20 ids.
    EXPECT_EQ(ids.size(), built);
}

// ---- When quick setup opens -----------------------------------------------

struct ShowCase {
    const char* name;
    QStringList arguments; // after the program
    // Three states: nothing stored yet, stored as false, and stored as true. Only the last keeps
    // setup from opening by itself.
    std::optional<bool> done;
    bool shown;
};
void PrintTo(const ShowCase& c, std::ostream* out) { *out << c.name; }

class QuickSetupShouldShow : public ::testing::TestWithParam<ShowCase> {};

TEST_P(QuickSetupShouldShow, FollowsTheLaunchRule) {
    const ShowCase& c = GetParam();
    // The program's path comes first, as in a real argument list, because the rule reads flags
    // only after it.
    LaunchArgumentsFake arguments(QStringList{QStringLiteral("/usr/bin/tessary-desktop")} + c.arguments);
    UserDefaultsFake defaults;
    // With no value the key stays absent, which is a different case from a stored false.
    if (c.done) defaults.values.insert(QStringLiteral("quickSetup.done"), *c.done);
    EXPECT_EQ(QuickSetup::shouldShow(arguments, defaults), c.shown);
    // The fake keeps a list of changes, so even writing back the same value would show here.
    EXPECT_TRUE(defaults.changes.empty()) << "deciding never writes";
}

// The rows fix an order. "--show-setup" wins over everything; next "--snapshot" or any flag
// starting with "--demo-" keeps setup closed; only then does the stored answer count. So
// "--demo-run --show-setup" opens and "--demo-run" alone does not. "--snapshot" must match as a
// whole word, which is why "--snapshot-delay" leaves a fresh installation's setup open, but it
// counts even where it stands as another flag's value.
INSTANTIATE_TEST_SUITE_P(
    LaunchRule, QuickSetupShouldShow,
    ::testing::Values(
        ShowCase{"FreshInstallation", {}, std::nullopt, true},
        ShowCase{"NotYetAnswered", {}, false, true},
        ShowCase{"AnsweredBefore", {}, true, false},
        ShowCase{"ShowSetupAfterAnswering", {"--show-setup"}, true, true},
        ShowCase{"ShowSetupWinsOverSnapshot", {"--snapshot", "/tmp/a.png", "--show-setup"}, true, true},
        ShowCase{"ShowSetupWinsOverDemo", {"--demo-run", "--show-setup"}, std::nullopt, true},
        ShowCase{"SnapshotRun", {"--snapshot", "/tmp/a.png"}, std::nullopt, false},
        ShowCase{"DemoStarter3DOnAFreshInstallation", {"--demo-starter-3d"}, std::nullopt, false},
        ShowCase{"AnyDemoFlag", {"--demo-files", "/tmp/x"}, false, false},
        ShowCase{"SnapshotDelayAloneDoesNotSuppress", {"--snapshot-delay", "2"}, std::nullopt, true},
        ShowCase{"SnapshotAsAValueStillSuppresses", {"--snapshot-size", "--snapshot"}, std::nullopt, false},
        ShowCase{"FlagsMatchCaseExactly", {"--Show-Setup", "--DEMO-run"}, true, false},
        // After "--" come files, never flags.
        ShowCase{"AFileNamedLikeAFlagIsAFile", {"--", "--demo-run", "--snapshot"}, std::nullopt, true},
        ShowCase{"AFileNamedShowSetupIsAFile", {"--", "--show-setup"}, true, false}),
    tessary::testing::CaseName());

// The path itself starts with "--demo-" and would keep setup closed if the first entry were read
// as a flag.
TEST(QuickSetupShouldShow, TheProgramPathIsNoFlag) {
    LaunchArgumentsFake arguments(QStringList{QStringLiteral("--demo-build/tessary-desktop")});
    UserDefaultsFake defaults;
    EXPECT_TRUE(QuickSetup::shouldShow(arguments, defaults));
}

TEST(QuickSetupShouldShow, AStoredValueOfAnotherTypeReadsAsNotDone) {
    LaunchArgumentsFake arguments;
    UserDefaultsFake defaults;
    // The text "true" is not converted to a boolean. A value of the wrong type counts as no
    // answer, so setup opens again and is not lost for good.
    defaults.values.insert(QStringLiteral("quickSetup.done"), QStringLiteral("true"));
    EXPECT_TRUE(QuickSetup::shouldShow(arguments, defaults));
}

TEST(QuickSetupMarkDone, StoresTheFlagSoItNoLongerOpens) {
    LaunchArgumentsFake arguments;
    UserDefaultsFake defaults;
    // Shows that setup would open beforehand, so the change at the end is markDone's work.
    ASSERT_TRUE(QuickSetup::shouldShow(arguments, defaults));
    QuickSetup::markDone(defaults);
    // Reads the key by its literal name, since the stored flag has to be found again under that
    // name by later launches.
    EXPECT_EQ(defaults.boolValue(QStringLiteral("quickSetup.done")), std::optional<bool>(true));
    EXPECT_FALSE(QuickSetup::shouldShow(arguments, defaults));
}

// ---- Quick-action variants ------------------------------------------------

struct VariantCase {
    const char* name;
    const char* variant;
    // Settings as they stand before the variant is applied; after is the complete map expected,
    // untouched keys included.
    Settings before;
    Settings after;
};
void PrintTo(const VariantCase& c, std::ostream* out) { *out << c.name; }

class QuickSetupVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(QuickSetupVariant, ChangesTheSettingsInPlace) {
    const VariantCase& c = GetParam();
    // A copy to work on, because applyVariant changes the map it is given and the parameter is
    // const.
    Settings settings = c.before;
    QuickSetup::applyVariant(c.variant, settings);
    EXPECT_EQ(settings, c.after);
}

// "mls" sets the portal, turns web on and removes webMaxPixels, webMaxKB and aspect, which belong
// to a custom set; print stays. "unity" sets the mode and puts "urp" in place of any profile but
// "hdrp", which is a Unity profile too, so gltf becomes urp and hdrp stays. "unreal" always
// replaces the profile. Neither touches normal. Other words, among them "Unity" with a capital,
// change nothing.
INSTANTIATE_TEST_SUITE_P(
    Variants, QuickSetupVariant,
    ::testing::Values(
        VariantCase{"MLSOnEmpty", "mls", {}, {{"portal", "mls"}, {"web", "true"}}},
        VariantCase{"MLSDropsTheCustomWebSet",
                    "mls",
                    {{"portal", "custom"}, {"web", "false"}, {"webMaxPixels", "1800"}, {"webMaxKB", "900"},
                     {"aspect", "4:3"}, {"print", "false"}},
                    {{"portal", "mls"}, {"web", "true"}, {"print", "false"}}},
        VariantCase{"MLSKeepsTheOtherKeys",
                    "mls",
                    {{"brackets", "true"}, {"address", "7 Elm Row"}},
                    {{"brackets", "true"}, {"address", "7 Elm Row"}, {"portal", "mls"}, {"web", "true"}}},
        VariantCase{"UnityOnEmpty", "unity", {}, {{"mode", "channel"}, {"profile", "urp"}}},
        VariantCase{"UnityKeepsHDRP", "unity", {{"profile", "hdrp"}}, {{"mode", "channel"}, {"profile", "hdrp"}}},
        VariantCase{"UnityKeepsURP",
                    "unity",
                    {{"mode", "sprite"}, {"profile", "urp"}, {"normal", "gl"}},
                    {{"mode", "channel"}, {"profile", "urp"}, {"normal", "gl"}}},
        VariantCase{"UnityReplacesGLTF", "unity", {{"profile", "gltf"}}, {{"mode", "channel"}, {"profile", "urp"}}},
        VariantCase{"UnityReplacesUnreal",
                    "unity",
                    {{"profile", "unreal"}, {"normal", "dx"}},
                    {{"mode", "channel"}, {"profile", "urp"}, {"normal", "dx"}}},
        VariantCase{"UnrealOnEmpty", "unreal", {}, {{"mode", "channel"}, {"profile", "unreal"}}},
        VariantCase{"UnrealReplacesTheProfile",
                    "unreal",
                    {{"mode", "pot"}, {"profile", "hdrp"}, {"normal", "gl"}},
                    {{"mode", "channel"}, {"profile", "unreal"}, {"normal", "gl"}}},
        VariantCase{"CaseCounts", "Unity", {{"profile", "gltf"}}, {{"profile", "gltf"}}},
        VariantCase{"CardChangesNothing", "card", {{"portal", "zillow"}}, {{"portal", "zillow"}}},
        VariantCase{"EmptyWordChangesNothing", "", {{"mode", "sprite"}}, {{"mode", "sprite"}}}),
    tessary::testing::CaseName());

// What a variant writes must read back through the codec too, over settings
// that said otherwise.
struct VariantCodecCase {
    const char* name;
    const char* variant;
    Vertical vertical;
    // Must differ from what the variant writes, or the test would skip those entries as unchanged.
    Settings before; // over the vertical's defaults
};
void PrintTo(const VariantCodecCase& c, std::ostream* out) { *out << c.name; }

class QuickSetupVariantCodec : public ::testing::TestWithParam<VariantCodecCase> {};

// Starts from a full set of defaults, changes it to the case's values and applies the variant.
// Strict parsing then has to accept the whole map, so the untouched defaults are checked for
// acceptance too.
TEST_P(QuickSetupVariantCodec, TheAdjustedSettingsApplyStrictly) {
    const VariantCodecCase& c = GetParam();
    Settings settings = PresetSettingsCodec::encode(*c.vertical.defaultPreset());
    for (const auto& [key, value] : c.before) settings.insert_or_assign(key, value);
    // Remembers the map before the variant, which is the only way to tell later which entries it
    // wrote.
    const Settings given = settings;
    QuickSetup::applyVariant(c.variant, settings);
    std::unique_ptr<BatchPreset> preset;
    ASSERT_NO_THROW(preset = PresetSettingsCodec::makePreset(c.vertical, settings, true));
    const Settings encoded = PresetSettingsCodec::encode(*preset);
    // For "unity" the mode goes from "sprite" to "channel" and the profile from "gltf" to "urp",
    // so these two are compared and the rest passed over. Keys that the variant removed are no
    // longer in the map and are not visited.
    for (const auto& [key, value] : settings) {
        if (given.contains(key) && given.at(key) == value) continue; // only what the variant wrote
        // A key the codec did not write back makes at() throw, which fails the test as well.
        EXPECT_EQ(encoded.at(key), value) << key;
    }
}

// Each row starts from another portal or profile with web off or in sprite mode, so that both
// entries the variant writes are real changes.
INSTANTIATE_TEST_SUITE_P(
    Variants, QuickSetupVariantCodec,
    ::testing::Values(VariantCodecCase{"MLS", "mls", Vertical::estavue, {{"portal", "airbnb"}, {"web", "false"}}},
                      VariantCodecCase{"Unity", "unity", Vertical::gridforge, {{"mode", "sprite"}, {"profile", "gltf"}}},
                      VariantCodecCase{"Unreal", "unreal", Vertical::gridforge,
                                       {{"mode", "sprite"}, {"profile", "hdrp"}}}),
    tessary::testing::CaseName());

// ---- Output folders -------------------------------------------------------

TEST(QuickSetupOutputFolder, NamesTheQuickRunsFolderPerVertical) {
    // These names end up as folders the user sees, so the exact spelling matters, spaces and
    // capitals included.
    EXPECT_EQ(QuickSetup::outputFolderName(Vertical::estavue), QStringLiteral("Listing Ready"));
    EXPECT_EQ(QuickSetup::outputFolderName(Vertical::gridforge), QStringLiteral("Packed Textures"));
    EXPECT_EQ(QuickSetup::outputFolderName(Vertical::castwell), QStringLiteral("Episode Ready"));
}
