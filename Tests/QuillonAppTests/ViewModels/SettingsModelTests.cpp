// The settings kept between launches on their own, without the rest of the
// view model: what a restore takes, what starts the debounced save, and that
// a save writes only a document that differs from the stored one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <functional>

#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "QuillonApp/ViewModels/SettingsModel.h"

namespace tessary::ui {
namespace {

using namespace std::chrono_literals;

constexpr auto saveDelay = 30ms;
// Long enough for a save that a change would have started.
constexpr auto settleSpan = 4 * saveDelay;

using testing::ViewModelHarness;


// A settings model over fake defaults, whose owner's part of the document is `owned`.
struct Scene {
    UserDefaultsFake defaults;
    SettingsModel settings{defaults, saveDelay};
    PersistedState owned;
    int preferenceSignals = 0;

    Scene() {
        QObject::connect(&settings, &SettingsModel::preferencesChanged, [this] { ++preferenceSignals; });
    }
    // As the view model does once it has restored: the store holds what stands now.
    void startSaving() {
        PersistedState stored = owned;
        stored.preferences = settings.preferences();
        settings.startSaving([this] { return owned; }, stored);
    }
    std::optional<PersistedState> stored() { return AppSettingsStore(defaults).load(); }
    int saves() const {
        int count = 0;
        for (const auto& change : defaults.changes)
            if (change.key == AppSettingsStore::standardKey && change.value) ++count;
        return count;
    }
};

PersistedState someState() {
    PersistedState state;
    state.outputDirectoryPath = QStringLiteral("/out");
    state.maxConcurrentTasks = 3;
    state.namingPatterns = {{"com.quillon.castwell", "{name}_ep"}};
    state.preferences = AppPreferences{.revealWhenDone = true, .playSound = false};
    return state;
}

TEST(SettingsModel, RestoreTakesTheStoredPreferencesAndSaysNothing) {
    Scene scene;
    AppSettingsStore(scene.defaults).save(someState());
    scene.defaults.changes.clear();
    const std::optional<PersistedState> restored = scene.settings.restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, someState());
    EXPECT_EQ(scene.settings.preferences(), someState().preferences);
    EXPECT_EQ(scene.preferenceSignals, 0);
    EXPECT_TRUE(scene.defaults.changes.empty());
}

TEST(SettingsModel, NoOrAnUnreadableDocumentRestoresNothing) {
    for (const std::optional<QByteArray>& bytes : {std::optional<QByteArray>(), std::optional(QByteArray("{not json")),
                                                    std::optional(QByteArray("[1, 2]"))}) {
        Scene scene;
        if (bytes) scene.defaults.values.insert(AppSettingsStore::standardKey, *bytes);
        EXPECT_FALSE(scene.settings.restore()) << (bytes ? bytes->toStdString() : "none");
        EXPECT_EQ(scene.settings.preferences(), AppPreferences{});
    }
}

// While the owner restores, its changes start no save.
TEST(SettingsModel, BeforeSavingStartsNoChangeWrites) {
    Scene scene;
    scene.settings.setPreferences(AppPreferences{.datedRunFolders = true});
    scene.settings.settingChanged();
    EXPECT_EQ(scene.preferenceSignals, 1);
    EXPECT_FALSE(scene.settings.isSavePending());
    ViewModelHarness::spin(settleSpan);
    EXPECT_TRUE(scene.defaults.changes.empty());
}

// A burst of changes is one save, of the owner's fields and the preferences
// as they stand when it runs.
TEST(SettingsModel, ABurstOfChangesIsSavedOnceWhole) {
    Scene scene;
    scene.startSaving();
    scene.settings.setPreferences(AppPreferences{.notifyOnCompletion = false});
    scene.owned = someState(); // its preferences are not the owner's to give
    scene.settings.settingChanged();
    scene.settings.setPreferences(AppPreferences{.writeReportAfterRun = true});
    EXPECT_TRUE(scene.settings.isSavePending());
    EXPECT_EQ(scene.saves(), 0) << "the save waits";
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return scene.saves() == 1; }));
    ViewModelHarness::spin(settleSpan);
    EXPECT_EQ(scene.saves(), 1);
    PersistedState expected = someState();
    expected.preferences = AppPreferences{.writeReportAfterRun = true};
    EXPECT_EQ(scene.stored(), expected);
}

// A save that finds the document as stored writes nothing.
TEST(SettingsModel, ChangesThatLeaveTheDocumentAsStoredWriteNothing) {
    const std::vector<std::pair<const char*, std::function<void(Scene&)>>> cases{
        {"signalOnly", [](Scene& s) { s.settings.settingChanged(); }},
        {"preferencesAndBack",
         [](Scene& s) {
             s.settings.setPreferences(AppPreferences{.playSound = false});
             s.settings.setPreferences(AppPreferences{});
         }},
        {"ownedAndBack",
         [](Scene& s) {
             s.owned.maxConcurrentTasks = 9;
             s.settings.settingChanged();
             s.owned.maxConcurrentTasks = 3;
         }},
    };
    for (const auto& [name, change] : cases) {
        Scene scene;
        scene.owned = someState();
        scene.startSaving();
        change(scene);
        ViewModelHarness::spin(settleSpan);
        EXPECT_TRUE(scene.defaults.changes.empty()) << name;
    }
}

TEST(SettingsModel, PersistWritesNowInPlaceOfTheWaitingSave) {
    Scene scene;
    scene.startSaving();
    scene.settings.setPreferences(AppPreferences{.autoStartExternalDrops = true});
    scene.settings.persist();
    EXPECT_FALSE(scene.settings.isSavePending());
    EXPECT_EQ(scene.saves(), 1);
    ASSERT_TRUE(scene.stored());
    EXPECT_TRUE(scene.stored()->preferences.autoStartExternalDrops);
    ViewModelHarness::spin(settleSpan);
    EXPECT_EQ(scene.saves(), 1);
}

// After the stored document is removed, the next save writes the settings
// even when they equal what it held.
TEST(SettingsModel, AfterForgettingTheStoreTheSameSettingsAreWrittenAgain) {
    Scene scene;
    scene.owned = someState();
    scene.startSaving();
    scene.settings.persist();
    scene.settings.forgetStored();
    EXPECT_FALSE(scene.stored());
    scene.settings.settingChanged();
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return scene.saves() == 2; }));
    PersistedState expected = someState();
    expected.preferences = AppPreferences{};
    EXPECT_EQ(scene.stored(), expected);
}

} // namespace
} // namespace tessary::ui
