// The shell's three saved settings: the debounced save and the restore at start-up.
#include "BatchUITests/Standalone/StandaloneHarness.h"

#include <QJsonObject>

#include "TestSupport/CaseName.h"

#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"

namespace tessary::ui::testing {
namespace {

// Drives a view model against a fake settings store and timers moved by hand, so the moment and
// content of a write can be checked without real waiting. The save tests change the model, advance
// h.timers to the edge of the save delay or past it, and then read the fake's list of changes. The
// restore tests work the other way round: they put values straight into h.defaults.values and then
// build the model, since h.make is where saved values are read. Two parameterised suites run one
// body over a table, of assignments for saving and of stored dictionaries for restoring.
const QString settingsKey = QString::fromLatin1(StandaloneViewModel::settingsKey);
const QString patternKey = QString::fromLatin1(StandaloneViewModel::namingPatternKey);
const QString folderKey = QString::fromLatin1(StandaloneViewModel::outputDirectoryKey);

// The keys written, one entry per write, in order.
QStringList writtenKeys(const UserDefaultsFake& defaults) {
    // Repeated keys are kept, so comparing the whole list also checks how often a save ran: two
    // saves would give six entries instead of three.
    QStringList keys;
    for (const UserDefaultsFake::Change& change : defaults.changes) keys.append(change.key);
    return keys;
}

// Builds the JSON form a saved preset should have. The codec yields text pairs, so numbers and
// switches also end up as JSON strings here.
QJsonObject encoded(const BatchPreset& preset) {
    QJsonObject object;
    for (const auto& [key, value] : PresetSettingsCodec::encode(preset))
        object.insert(QString::fromStdString(key), QString::fromStdString(value));
    return object;
}

// --- The debounced save ---------------------------------------------------------------

TEST(StandaloneSave, ABurstOfPatternChangesWritesOnceWithTheLastValueAndTheOtherTwoSettings) {
    StandaloneHarness h;
    auto model = h.make(EstavuePreset());
    model->setNamingPattern("first");
    h.timers.advance(100ms);
    model->setNamingPattern("second");
    h.timers.advance(100ms);
    model->setNamingPattern("third");
    // Each change restarts the delay. The last one comes at 200 ms, so at 599 ms nothing is
    // written yet, although the first change is far older than 400 ms; the save falls at 600 ms.
    h.timers.advance(399ms);
    EXPECT_TRUE(h.defaults.changes.empty());

    h.timers.advance(1ms);
    EXPECT_EQ(writtenKeys(h.defaults), (QStringList{settingsKey, patternKey, folderKey}));
    EXPECT_EQ(h.defaults.stringValue(patternKey), QStringLiteral("third"));
    EXPECT_EQ(h.defaults.objectValue(settingsKey), encoded(model->preset()));
    EXPECT_EQ(h.defaults.stringValue(folderKey), qpath(model->outputDirectory()));
}

TEST(StandaloneSave, ThePresetAndTheFolderChangedWithin400MsAreWrittenTogetherAsTheyStandAtTheSave) {
    StandaloneHarness h;
    auto model = h.make(EstavuePreset());
    model->typedPreset().edit([](EstavuePreset& preset) { preset.setPortal(EstavuePreset::Portal::airbnb); });
    // The folder changes at 250 ms, while the preset's save is still pending. By 650 ms there must
    // be one group of three keys; a save for each change would list six.
    h.timers.advance(250ms);
    model->setOutputDirectory(h.root / "Listings");
    h.timers.advance(400ms);

    EXPECT_EQ(writtenKeys(h.defaults), (QStringList{settingsKey, patternKey, folderKey}));
    EXPECT_EQ(h.defaults.objectValue(settingsKey)->value(QStringLiteral("portal")).toString(), QStringLiteral("airbnb"));
    EXPECT_EQ(h.defaults.stringValue(folderKey), qpath(h.root / "Listings"));
}

// Empty is a value of its own for the pattern: it must reach the store as it is, because the
// restore keeps an empty pattern instead of putting the default in its place.
TEST(StandaloneSave, AnEmptyPatternIsSavedAsTheEmptyString) {
    StandaloneHarness h;
    auto model = h.make(EstavuePreset());
    model->setNamingPattern("");
    h.timers.advance(400ms);
    EXPECT_EQ(h.defaults.stringValue(patternKey), QString());
}

TEST(StandaloneSave, AModelReleasedBeforeTheDelayWritesNothing) {
    StandaloneHarness h;
    auto model = h.make(EstavuePreset());
    model->setNamingPattern("gone");
    // The pending save must not outlive the model. Moving on by 1 s passes the 400 ms at which it
    // would have run.
    model.reset();
    h.timers.advance(1s);
    EXPECT_TRUE(h.defaults.changes.empty());
}

TEST(StandaloneSave, TheDelayIsTheOneGiven) {
    StandaloneHarness h;
    auto model = h.make(EstavuePreset(), Vertical::estavue, {.saveDelay = 50ms});
    model->setNamingPattern("soon");
    h.timers.advance(49ms);
    EXPECT_TRUE(h.defaults.changes.empty());
    h.timers.advance(1ms);
    EXPECT_EQ(h.defaults.stringValue(patternKey), QStringLiteral("soon"));
}

TEST(StandaloneSave, InDemonstrationModeNothingIsWrittenAndEarlierValuesStay) {
    StandaloneHarness h;
    // Written straight into the store's values, which adds no entry to changes, so the list still
    // starts empty.
    h.defaults.values[patternKey] = QStringLiteral("saved earlier");
    // The argument has no meaning of its own; its --demo- prefix is enough to switch demonstration
    // mode on.
    h.arguments.all << QStringLiteral("--demo-unknown");
    auto model = h.make(EstavuePreset());
    model->applyDemoArguments();
    // Without demonstration mode the three assignments below would save as usual, so the test
    // stops here if the mode is off.
    ASSERT_TRUE(model->isDemoMode());
    model->setNamingPattern("demo");
    model->setOutputDirectory(h.root / "demo");
    model->typedPreset().edit([](EstavuePreset& preset) { preset.twilight = true; });
    h.timers.advance(2s);
    EXPECT_TRUE(h.defaults.changes.empty());
    EXPECT_EQ(h.defaults.stringValue(patternKey), QStringLiteral("saved earlier"));
}

TEST(StandaloneSave, ResettingReplacesPresetAndPatternButKeepsTheFolder) {
    StandaloneHarness h;
    // Must be stored before h.make, which is when the model takes up the saved folder.
    h.defaults.values[folderKey] = qpath(h.root / "kept");
    auto model = h.make(EstavuePreset());
    model->setNamingPattern("mine");
    model->typedPreset().edit([](EstavuePreset& preset) { preset.twilight = true; });
    h.timers.advance(400ms);
    // Drops the record of the first save, so that the keys checked at the end come from the reset
    // alone.
    h.defaults.changes.clear();

    const EstavuePreset defaults;
    model->resetSettings(defaults);
    EXPECT_FALSE(model->typedValue().twilight);
    EXPECT_EQ(model->namingPattern(), defaults.defaultNamingPattern());
    EXPECT_EQ(model->outputDirectory(), h.root / "kept");
    h.timers.advance(400ms);
    // The reset goes through the ordinary delayed save, which writes all three keys. The folder is
    // therefore written again, with its old value.
    EXPECT_EQ(writtenKeys(h.defaults), (QStringList{settingsKey, patternKey, folderKey}));
    EXPECT_EQ(h.defaults.stringValue(folderKey), qpath(h.root / "kept"));
}

// One assignment to the model and whether it should lead to a save. The root is handed over for
// cases that need a path in the test's folder.
struct AssignmentCase {
    const char* name;
    std::function<void(EstavueStandaloneViewModel&, const fs::path& root)> assign;
    bool saves;
};
// GoogleTest finds this overload through the argument's namespace and prints the case by name in
// failure messages.
void PrintTo(const AssignmentCase& c, std::ostream* out) { *out << c.name; }

class StandaloneSaveTrigger : public ::testing::TestWithParam<AssignmentCase> {};

TEST_P(StandaloneSaveTrigger, OnlyTheThreeSettingsScheduleASaveEvenWithAnEqualValue) {
    StandaloneHarness h;
    auto model = h.make(EstavuePreset());
    GetParam().assign(*model, h.root.path());
    // Well past the 400 ms delay, so a save that was scheduled has run by now and an empty list
    // means none was.
    h.timers.advance(1s);
    EXPECT_EQ(!h.defaults.changes.empty(), GetParam().saves);
}

// The first four cases assign a value equal to the current one and must still save, so a setter
// that returns early on equal values would fail them. The other cases change only the state of the
// window or the queue, which is not stored.
INSTANTIATE_TEST_SUITE_P(
    Fields, StandaloneSaveTrigger,
    ::testing::Values(
        AssignmentCase{"the_same_preset",
                       [](auto& m, const fs::path&) { m.setPreset(EstavuePreset(m.typedValue())); }, true},
        AssignmentCase{"an_edit_through_the_binding",
                       [](auto& m, const fs::path&) { m.typedPreset().edit([](EstavuePreset&) {}); }, true},
        AssignmentCase{"the_same_pattern", [](auto& m, const fs::path&) { m.setNamingPattern(m.namingPattern()); },
                       true},
        AssignmentCase{"the_same_folder",
                       [](auto& m, const fs::path&) { m.setOutputDirectory(m.outputDirectory()); }, true},
        AssignmentCase{"the_queue", [](auto& m, const fs::path& root) { m.setQueueItems({BatchItem(root / "a.jpg")}); },
                       false},
        AssignmentCase{"the_selection", [](auto& m, const fs::path&) { m.setSelection({UUID::random()}); }, false},
        AssignmentCase{"a_log_line", [](auto& m, const fs::path&) { m.log(QStringLiteral("line")); }, false},
        AssignmentCase{"the_log_panel", [](auto& m, const fs::path&) { m.setShowLog(true); }, false},
        AssignmentCase{"the_drop_highlight", [](auto& m, const fs::path&) { m.setDropTargeted(true); }, false},
        AssignmentCase{"the_quick_setup_sheet", [](auto& m, const fs::path&) { m.setShowQuickSetup(true); }, false},
        AssignmentCase{"the_starter_sheet", [](auto& m, const fs::path&) { m.setShowStarterMaterials(true); },
                       false}),
    tessary::testing::CaseName());

TEST(StandaloneSave, AWrongTypeOfPresetIsRefusedAndSavesNothing) {
    StandaloneHarness h;
    auto model = h.make(EstavuePreset());
    // The model holds an EstavuePreset, so a preset of another type is turned down with false, and
    // the refusal must not start the save delay either.
    EXPECT_FALSE(model->setPreset(GridforgePreset()));
    h.timers.advance(1s);
    EXPECT_TRUE(h.defaults.changes.empty());
}

// --- Restoring at start-up ---------------------------------------------------------------

TEST(StandaloneRestore, WithNothingSavedTheArgumentsAndTheDefaultFolderAreUsed) {
    StandaloneHarness h;
    EstavuePreset argument;
    // Twilight is off by default, so switching it on marks this preset and shows that it was the
    // one used.
    argument.twilight = true;
    auto model = h.make(argument);
    EXPECT_TRUE(model->typedValue().twilight);
    EXPECT_EQ(model->namingPattern(), argument.defaultNamingPattern());
    EXPECT_EQ(model->outputDirectory(), h.root / "Downloads" / "BatchOutput");
    h.timers.advance(1s);
    EXPECT_TRUE(h.defaults.changes.empty()) << "restoring saves nothing";
}

TEST(StandaloneRestore, WithoutADownloadsFolderTheDefaultFolderIsInTheTemporaryFolder) {
    StandaloneHarness h;
    // Has to come before h.make, because the default output folder is worked out while the model
    // is built.
    h.paths.downloads.reset();
    auto model = h.make(EstavuePreset());
    EXPECT_EQ(model->outputDirectory(), h.root / "tmp" / "BatchOutput");
}

struct RestoreCase {
    const char* name;
    // No value means the key is absent from the store, which is a different case from a stored but
    // empty dictionary.
    std::optional<QJsonObject> stored;
    // Expected: the argument (twilight on, MLS), or the vertical's defaults
    // with the stored values applied.
    bool argumentKept;
    EstavuePreset::Portal portal;
};
void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.name; }

class StandaloneRestoredPreset : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(StandaloneRestoredPreset, IsBuiltFromTheVerticalsDefaultsOrIsTheArgument) {
    const RestoreCase& c = GetParam();
    StandaloneHarness h;
    if (c.stored) h.defaults.values[settingsKey] = *c.stored;
    EstavuePreset argument;
    argument.twilight = true;
    auto model = h.make(argument);
    // Twilight tells the two starting points apart: on means the argument was kept, off means the
    // preset was rebuilt from the defaults.
    EXPECT_EQ(model->typedValue().twilight, c.argumentKept);
    EXPECT_EQ(model->typedValue().portal(), c.portal);
}

// One value that is not a string makes the whole dictionary unusable: with webMaxKB as the number
// 500, even the valid zillow is dropped and the argument stays. Unknown keys and unreadable texts
// are only skipped one by one: airbnb is applied, while "maybe" leaves twilight at its default,
// off. An empty dictionary still counts as saved settings, so it gives the defaults and not the
// argument.
INSTANTIATE_TEST_SUITE_P(
    Stored, StandaloneRestoredPreset,
    ::testing::Values(
        RestoreCase{"nothing", std::nullopt, true, EstavuePreset::Portal::mls},
        RestoreCase{"a_number_among_the_values",
                    QJsonObject{{"portal", "zillow"}, {"webMaxKB", 500}}, true, EstavuePreset::Portal::mls},
        RestoreCase{"an_empty_dictionary", QJsonObject{}, false, EstavuePreset::Portal::mls},
        RestoreCase{"an_unknown_key_and_a_bad_value",
                    QJsonObject{{"portal", "airbnb"}, {"colour", "red"}, {"twilight", "maybe"}}, false,
                    EstavuePreset::Portal::airbnb}),
    tessary::testing::CaseName());

TEST(StandaloneRestore, APatternSavedEmptyStaysEmptyAndASavedFolderIsTakenEvenWhenMissing) {
    StandaloneHarness h;
    h.defaults.values[patternKey] = QString();
    h.defaults.values[folderKey] = qpath(h.root / "gone" / "away");
    auto model = h.make(EstavuePreset());
    EXPECT_EQ(model->namingPattern(), "");
    EXPECT_EQ(model->outputDirectory(), h.root / "gone" / "away");
    // Restoring only takes over the path; it must not create the folder.
    EXPECT_FALSE(fs::exists(h.root / "gone"));
}

TEST(StandaloneRestore, AnEmptySavedFolderGivesTheDefaultFolder) {
    StandaloneHarness h;
    // Unlike an empty pattern, an empty folder is no usable value, so it is treated as if none had
    // been saved.
    h.defaults.values[folderKey] = QString();
    auto model = h.make(EstavuePreset());
    EXPECT_EQ(model->outputDirectory(), h.root / "Downloads" / "BatchOutput");
}

TEST(StandaloneRestore, ThePatternFallsBackToTheArgumentsDefaultNotTheRestoredPresets) {
    StandaloneHarness h;
    // An empty dictionary is enough to restore an Estavue preset, which the model, holding a
    // CountingPreset, then has to refuse.
    h.defaults.values[settingsKey] = QJsonObject{};
    auto model = h.make(CountingPreset(), Vertical::estavue);
    // A preset of another type than the holder's is not taken.
    EXPECT_EQ(model->preset().id(), "test.counting");
    EXPECT_EQ(model->namingPattern(), "{name}-counted");
}

TEST(StandaloneRestore, EachVerticalRestoresItsOwnPresetType) {
    StandaloneHarness h;
    // The verticals share one settings key, so the vertical given to h.make decides which preset
    // type the dictionary is read as.
    h.defaults.values[settingsKey] = QJsonObject{{"profile", "hdrp"}};
    auto textures = h.make(GridforgePreset(), Vertical::gridforge);
    EXPECT_EQ(PresetSettingsCodec::encode(textures->preset()).at("profile"), "hdrp");

    h.defaults.values[settingsKey] = QJsonObject{{"standard", "acx"}};
    auto podcasts = h.make(CastwellPreset(), Vertical::castwell);
    EXPECT_EQ(podcasts->typedValue().loudnessStandard(), CastwellPreset::LoudnessStandard::acx);
}

} // namespace
} // namespace tessary::ui::testing
