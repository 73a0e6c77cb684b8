// The stored state must read back what was saved, tolerate what an older or
// newer program left, and reject a document it cannot trust as a whole.
#include "QuillonApp/Support/AppSettingsStore.h"

#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace tessary::ui {
// Failures show the state as its stored document.
void PrintTo(const PersistedState& state, std::ostream* os) {
    // GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the
    // namespace of PersistedState. The encoder returns no bytes for a state with text that is not
    // UTF-8, hence the fallback text.
    const auto bytes = encodePersistedState(state);
    *os << (bytes ? bytes->toStdString() : std::string("<not encodable>"));
}
} // namespace tessary::ui

using namespace tessary::ui;

namespace {

// Sets all eight top-level parts of the state, so a part lost between save and load makes the
// comparison fail. The path carries accents and double quotes, which JSON has to escape, and one
// preset has an empty settings map, which must not vanish. The two preferences set here are each
// the opposite of their default.
PersistedState changedState() {
    PersistedState state;
    state.outputDirectoryPath = QStringLiteral("/home/u/Out/Résumé, \"final\"");
    state.maxConcurrentTasks = 6;
    state.selectedPresetIndex = 2;
    state.presetSettings = {{"com.quillon.castwell", {{"loudness", "-16"}, {"format", "mp3"}}},
                            {"com.quillon.gridforge", {}}};
    state.namingPatterns = {{"com.quillon.estavuepro", "{name}_web"}};
    state.preferences.datedRunFolders = true;
    state.preferences.playSound = false;
    state.watchedFolderPath = QStringLiteral("/home/u/Inbox");
    state.watcherWasActive = true;
    return state;
}

// Builds an expected state from the defaults and lets the caller change only the fields its
// document mentions. The parameter is a plain function pointer, so the lambdas passed in cannot
// capture anything.
PersistedState with(void (*change)(PersistedState&)) {
    PersistedState state;
    change(state);
    return state;
}

// One stored document and the outcome of loading it. An empty state in the last field means the
// document loads and sets nothing, while no state at all means load must return nothing; the two
// must not be confused.
struct DocumentCase {
    const char* name;
    const char* document;
    std::optional<PersistedState> loads; // none: rejected as a whole
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

// Has to stay above the table: objects in one source file are initialised in the order of their
// definitions, and the table copies this one.
const PersistedState empty;

const DocumentCase documentCases[] = {
    {"EmptyObject", "{}", empty},
    {"Valid",
     R"({"outputDirectoryPath":"/out","maxConcurrentTasks":4,"selectedPresetIndex":1,)"
     R"("presetSettings":{"com.quillon.gridforge":{"size":"512"}},"namingPatterns":{"com.quillon.gridforge":"{name}"},)"
     R"("preferences":{"datedRunFolders":true,"revealWhenDone":true,"notifyOnCompletion":false,"playSound":false,)"
     R"("autoStartExternalDrops":true,"restoreWatcherOnLaunch":false,"writeReportAfterRun":true},)"
     R"("watchedFolderPath":"/in","watcherWasActive":true})",
     with([](PersistedState& s) {
         s.outputDirectoryPath = "/out";
         s.maxConcurrentTasks = 4;
         s.selectedPresetIndex = 1;
         s.presetSettings = {{"com.quillon.gridforge", {{"size", "512"}}}};
         s.namingPatterns = {{"com.quillon.gridforge", "{name}"}};
         // The braces fill the preferences by position, so reordering the fields of AppPreferences
         // changes what this line means. Every value is the opposite of its default, so a
         // preference the reader skipped would show up as a difference.
         s.preferences = {true, true, false, false, true, false, true};
         s.watchedFolderPath = "/in";
         s.watcherWasActive = true;
     })},
    // Each key missing in turn: the others keep their values.
    {"MissingOutputDirectory", R"({"maxConcurrentTasks":3})", with([](PersistedState& s) { s.maxConcurrentTasks = 3; })},
    {"MissingWorkers", R"({"outputDirectoryPath":"/out"})", with([](PersistedState& s) { s.outputDirectoryPath = "/out"; })},
    {"MissingIndex", R"({"watcherWasActive":true})", with([](PersistedState& s) { s.watcherWasActive = true; })},
    {"MissingMaps", R"({"selectedPresetIndex":0})", with([](PersistedState& s) { s.selectedPresetIndex = 0; })},
    {"MissingPreferences", R"({"watchedFolderPath":"/in"})", with([](PersistedState& s) { s.watchedFolderPath = "/in"; })},
    {"SomePreferences", R"({"preferences":{"playSound":false}})",
     with([](PersistedState& s) { s.preferences.playSound = false; })},
    // Null reads as missing, at the top and inside the preferences.
    {"NullEverywhere",
     R"({"outputDirectoryPath":null,"maxConcurrentTasks":null,"selectedPresetIndex":null,"presetSettings":null,)"
     R"("namingPatterns":null,"preferences":null,"watchedFolderPath":null,"watcherWasActive":null})",
     empty},
    {"NullPreference", R"({"preferences":{"notifyOnCompletion":null,"revealWhenDone":true}})",
     with([](PersistedState& s) { s.preferences.revealWhenDone = true; })},
    {"UnknownKeys", R"({"futureKey":[1,2],"preferences":{"futurePreference":"x"},"maxConcurrentTasks":2})",
     with([](PersistedState& s) { s.maxConcurrentTasks = 2; })},
    // Values are returned as stored; the view model validates them.
    {"OutOfRangeValuesKept", R"({"selectedPresetIndex":7,"maxConcurrentTasks":-3})",
     with([](PersistedState& s) {
         // Neither number is clamped or dropped on the way in, so code that uses a loaded index or
         // worker count has to check its range itself.
         s.selectedPresetIndex = 7;
         s.maxConcurrentTasks = -3;
     })},
    // A number with a zero fraction is the integer it spells; any other
    // fraction is a wrong type.
    {"IntegralFractionIsInteger", R"({"maxConcurrentTasks":12.0,"selectedPresetIndex":1e0})",
     with([](PersistedState& s) {
         s.maxConcurrentTasks = 12;
         s.selectedPresetIndex = 1;
     })},
    {"Int64Limits", R"({"maxConcurrentTasks":9223372036854775807,"selectedPresetIndex":-9223372036854775808})",
     with([](PersistedState& s) {
         // The upper limit has no exact double: 9223372036854775807 would round to
         // 9223372036854775808. The case passes only if the integer is read without going through
         // a floating-point value.
         s.maxConcurrentTasks = INT64_MAX;
         s.selectedPresetIndex = INT64_MIN;
     })},
    {"FractionalWorkers", R"({"maxConcurrentTasks":12.5})", std::nullopt},
    {"WorkersAsText", R"({"maxConcurrentTasks":"4"})", std::nullopt},
    {"WorkersBeyond64Bits", R"({"maxConcurrentTasks":9223372036854775808})", std::nullopt},
    {"WorkersAsHugeReal", R"({"maxConcurrentTasks":1e19})", std::nullopt},
    {"IndexAsBoolean", R"({"selectedPresetIndex":true})", std::nullopt},
    {"PathAsNumber", R"({"outputDirectoryPath":5})", std::nullopt},
    {"WatchedPathAsArray", R"({"watchedFolderPath":["/in"]})", std::nullopt},
    {"FlagAsNumber", R"({"watcherWasActive":1})", std::nullopt},
    {"FlagAsText", R"({"watcherWasActive":"true"})", std::nullopt},
    {"PreferencesAsArray", R"({"preferences":[]})", std::nullopt},
    {"PreferenceAsText", R"({"preferences":{"playSound":"no"}})", std::nullopt},
    {"SettingsAsArray", R"({"presetSettings":[]})", std::nullopt},
    {"SettingsOfText", R"({"presetSettings":{"com.quillon.castwell":"loudness=-16"}})", std::nullopt},
    {"SettingValueAsNumber", R"({"presetSettings":{"com.quillon.castwell":{"loudness":-16}}})", std::nullopt},
    {"NullInsideSettings", R"({"presetSettings":{"com.quillon.castwell":{"loudness":null}}})", std::nullopt},
    {"NullSettingsOfOneVertical", R"({"presetSettings":{"com.quillon.castwell":null}})", std::nullopt},
    {"PatternAsNumber", R"({"namingPatterns":{"com.quillon.gridforge":1}})", std::nullopt},
    {"NullPattern", R"({"namingPatterns":{"com.quillon.gridforge":null}})", std::nullopt},
    // A wrong type anywhere loses the good values too.
    {"WrongTypeBesideGoodValues", R"({"preferences":{"playSound":false},"outputDirectoryPath":"/out","watcherWasActive":0})",
     std::nullopt},
    {"TopLevelArray", R"([{"maxConcurrentTasks":4}])", std::nullopt},
    {"TopLevelString", R"("state")", std::nullopt},
    {"TopLevelNull", "null", std::nullopt},
    {"NotJSON", "maxConcurrentTasks=4", std::nullopt},
    {"Truncated", R"({"maxConcurrentTasks":4)", std::nullopt},
    {"NoBytes", "", std::nullopt},
};

// Each row of the table becomes a test of its own, so one failing document does not hide the
// results of the others.
class StoredDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(StoredDocument, LoadsWhatTheTableSays) {
    UserDefaultsFake defaults;
    // The document is stored as bytes, not as an object, so these cases go through the decoding of
    // raw text, which also has to cope with malformed JSON. For the empty document a value is
    // present under the key but has no bytes, unlike a key that was never stored.
    defaults.values.insert(AppSettingsStore::standardKey, QByteArray(GetParam().document));
    const AppSettingsStore store(defaults);
    // Both sides are optionals: they are equal when both are empty or when both hold equal states.
    // A rejected document therefore cannot pass for one that loaded as the default state.
    EXPECT_EQ(store.load(), GetParam().loads);
}

INSTANTIATE_TEST_SUITE_P(Documents, StoredDocument, ::testing::ValuesIn(documentCases),
                         tessary::testing::CaseName());

} // namespace

TEST(AppSettingsStore, DefaultsAreTheEmptyStateWithThreePreferencesOn) {
    const PersistedState state;
    // These four are optionals, so the test asks whether a value is present, not whether it is
    // zero. A worker count of 0 would count as set and fail here.
    EXPECT_FALSE(state.outputDirectoryPath || state.maxConcurrentTasks || state.selectedPresetIndex ||
                 state.watchedFolderPath);
    EXPECT_TRUE(state.presetSettings.empty() && state.namingPatterns.empty());
    EXPECT_FALSE(state.watcherWasActive);
    const AppPreferences p;
    EXPECT_TRUE(p.notifyOnCompletion && p.playSound && p.restoreWatcherOnLaunch);
    EXPECT_FALSE(p.datedRunFolders || p.revealWhenDone || p.autoStartExternalDrops || p.writeReportAfterRun);
}

TEST(AppSettingsStore, NothingStoredLoadsNothing) {
    UserDefaultsFake defaults;
    EXPECT_EQ(AppSettingsStore(defaults).load(), std::nullopt);
}

TEST(AppSettingsStore, ValueThatIsNeitherAnObjectNorBytesLoadsNothing) {
    UserDefaultsFake defaults;
    // The same document as text, not as an object or a data value.
    defaults.values.insert(AppSettingsStore::standardKey, QStringLiteral("{}"));
    EXPECT_EQ(AppSettingsStore(defaults).load(), std::nullopt);
    // An array is valid JSON but not an object, so it is refused just like the text above.
    defaults.values.insert(AppSettingsStore::standardKey, QJsonArray());
    EXPECT_EQ(AppSettingsStore(defaults).load(), std::nullopt);
}

TEST(AppSettingsStore, SavesAnObjectUnderItsKeyAndReadsItBack) {
    UserDefaultsFake defaults;
    const AppSettingsStore store(defaults);
    // The key is spelled out here instead of taken from standardKey, so that changing the constant
    // fails the test. A program with another key would no longer find the state that users have
    // already stored.
    EXPECT_EQ(store.key(), "Tessary.state.v1");
    store.save(changedState());

    // A single recorded change means the whole state goes out in one write. The check is an
    // assertion because the next line reads element 0, which must exist.
    ASSERT_EQ(defaults.changes.size(), 1u);
    EXPECT_EQ(defaults.changes[0].key, "Tessary.state.v1");
    ASSERT_TRUE(defaults.objectValue("Tessary.state.v1").has_value());
    EXPECT_EQ(store.load(), changedState());

    // Each save replaces the document whole.
    store.save(PersistedState());
    // The empty state writes no key for an unset optional. If save merged into the old object, the
    // path and worker count of the first save would survive and this comparison would fail.
    EXPECT_EQ(store.load(), PersistedState());
}

TEST(AppSettingsStore, OtherKeysAndDomainsStayApart) {
    UserDefaultsFake defaults;
    defaults.values.insert("showSidebar", false);
    // Both stores share one fake and differ only in their key, so a state saved under one must
    // stay invisible to the other.
    const AppSettingsStore other(defaults, "Other.state");
    other.save(changedState());
    EXPECT_EQ(AppSettingsStore(defaults).load(), std::nullopt);
    EXPECT_EQ(other.load(), changedState());
    EXPECT_EQ(defaults.boolValue("showSidebar"), false);
}

TEST(AppSettingsStore, EncodingIsCompactAndWritesOptionalsOnlyWhenSet) {
    const auto bytes = encodePersistedState(PersistedState());
    ASSERT_TRUE(bytes);
    // No key or value of the default state contains a blank or a line break, so either one in the
    // bytes could only come from indented output.
    EXPECT_FALSE(bytes->contains('\n'));
    EXPECT_FALSE(bytes->contains(' '));
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. The two paths,
    // the worker count and the preset index are absent because they are unset.
    EXPECT_EQ(QStringList(object.keys()),
              (QStringList{"namingPatterns", "preferences", "presetSettings", "watcherWasActive"}));
    EXPECT_TRUE(object["presetSettings"].isObject());
    EXPECT_TRUE(object["namingPatterns"].isObject());
    // All seven preferences are written even when they equal their defaults, unlike the optionals
    // above.
    EXPECT_EQ(object["preferences"].toObject().size(), 7);
    EXPECT_EQ(object["watcherWasActive"], false);

    const QJsonObject full = QJsonDocument::fromJson(*encodePersistedState(changedState())).object();
    // The four keys that are always written and the four optionals, all set in this state, make
    // eight.
    EXPECT_EQ(full.size(), 8);
    EXPECT_EQ(full["maxConcurrentTasks"], 6);
    EXPECT_EQ(full["outputDirectoryPath"], "/home/u/Out/Résumé, \"final\"");
    // The preset with no settings is written as an empty object. Had it been left out, the lookup
    // would give an undefined value and isObject would be false.
    EXPECT_TRUE(full["presetSettings"].toObject()["com.quillon.gridforge"].isObject());
}

TEST(AppSettingsStore, StateThatCannotBeEncodedLeavesThePreviousValue) {
    UserDefaultsFake defaults;
    const AppSettingsStore store(defaults);
    store.save(changedState());
    PersistedState broken = changedState();
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this pattern cannot become a JSON
    // string.
    broken.namingPatterns["com.quillon.gridforge"] = std::string("\xff\xfe", 2); // not UTF-8
    EXPECT_EQ(encodePersistedState(broken), std::nullopt);
    store.save(broken);
    // The count still stands at the one change of the first save, so the failed save wrote nothing
    // at all, not even an empty value that would have erased the good state.
    EXPECT_EQ(defaults.changes.size(), 1u);
    EXPECT_EQ(store.load(), changedState());
}

TEST(AppSettingsStore, PreferencesCompareFieldByField) {
    AppPreferences a, b;
    EXPECT_EQ(a, b);
    b.writeReportAfterRun = true;
    EXPECT_NE(a, b);
}
