// Start-up, the stored state, the debounced save, the reset and the console.
#include <gtest/gtest.h>

#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::testing {
namespace {

using namespace std::chrono_literals;

// The stored document keys its options and naming patterns by these ids, while the selected
// vertical is stored as an index: 0, 1 and 2 in the order given here.
const std::string estavueID = "com.quillon.estavuepro";
const std::string gridforgeID = "com.quillon.gridforge";
const std::string castwellID = "com.quillon.castwell";

TEST(ViewModelStartup, FirstLaunchStartsFromDefaultsAndWritesNothingTillQuit) {
    ViewModelHarness platform;
    const auto model = platform.launch();

    EXPECT_EQ(model->selectedPresetIndex(), 0);
    EXPECT_EQ(model->currentVertical(), Vertical::estavue);
    // The pattern can be read in two places, from namingPattern() and from the configuration, and
    // the two must agree. Several tests below check both for that reason.
    EXPECT_EQ(model->namingPattern().value(), "{address}_{index:02}_{size}");
    EXPECT_EQ(model->configuration().namingPattern, "{address}_{index:02}_{size}");
    EXPECT_EQ(model->configuration().outputDirectory, platform.root / "Downloads" / "BatchOutput");
    EXPECT_EQ(model->configuration().maxConcurrentTasks, 8);
    EXPECT_EQ(model->preferences(), AppPreferences{});
    EXPECT_TRUE(model->customPatterns().empty());
    // The default vertical is already in place at start-up, so no switch line comes before the
    // ready line.
    EXPECT_EQ(model->consoleLogs(), QStringList{ready()});
    ASSERT_EQ(model->availablePresets().size(), 3u);
    EXPECT_EQ(model->availablePresets()[2]->displayName(), "Castwell");

    // No setting changed: nothing is written, neither during start-up nor
    // after it; quitting hands the document over.
    ViewModelHarness::spin(4 * ViewModelHarness::saveDelay);
    EXPECT_EQ(platform.saves(), 0);
    // persist() writes at once even though no setting has changed, so the count goes from 0 to 1
    // without any waiting.
    model->persist();
    EXPECT_EQ(platform.saves(), 1);

    const auto stored = platform.stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->selectedPresetIndex, 0);
    EXPECT_EQ(stored->maxConcurrentTasks, 8);
    EXPECT_EQ(stored->outputDirectoryPath, QString::fromStdString((platform.root / "Downloads" / "BatchOutput").string()));
    // The options of all three presets are stored, though none was edited and just the first is
    // selected.
    EXPECT_EQ(stored->presetSettings.size(), 3u);
    EXPECT_TRUE(stored->presetSettings.contains(castwellID));
    EXPECT_FALSE(stored->watchedFolderPath);
    EXPECT_FALSE(stored->watcherWasActive);
}

TEST(ViewModelStartup, WithoutDownloadsFolderTheOutputGoesToTheTemporaryFolder) {
    ViewModelHarness platform;
    // The folder has to be taken away before launch(), because the model picks its default output
    // folder while starting.
    platform.paths.downloads.reset();
    const auto model = platform.launch();
    EXPECT_EQ(model->configuration().outputDirectory, platform.root / "tmp" / "BatchOutput");
}

TEST(ViewModelStartup, TheReadyLineNamesTheProcessorCountAndReachesTheSystemLog) {
    ViewModelHarness platform;
    // The count must be set before launch(), since the ready line that names it is logged during
    // start-up.
    platform.processors.count = 3;
    const auto model = platform.launch();
    ASSERT_EQ(platform.systemLog.lines.size(), 1u);
    EXPECT_EQ(platform.systemLog.lines[0].text, ready(3));
}

TEST(ViewModelStartup, AnUnreadableDocumentLeavesEveryDefaultSilently) {
    ViewModelHarness platform;
    // The bytes are valid JSON, but the index is text where a number belongs. They go in under the
    // store's key directly, because store() takes a typed PersistedState, which has no way to hold
    // such a value.
    platform.defaults.values.insert(AppSettingsStore::standardKey, QByteArray("{\"selectedPresetIndex\": \"two\"}"));
    const auto model = platform.launch();
    EXPECT_EQ(model->selectedPresetIndex(), 0);
    EXPECT_EQ(model->namingPattern().value(), "{address}_{index:02}_{size}");
    EXPECT_EQ(model->consoleLogs(), QStringList{ready()});
}

struct WorkerCase {
    const char* name;
    // The stored count is wider than the restored one, so a document can hold a number that does
    // not fit an int. The "huge" case is 2^40, whose low 32 bits are all zero: narrowing it before
    // clamping would give 0 and then 1, not the expected 16.
    qint64 stored;
    int restored;
};

class StoredWorkerCount : public ::testing::TestWithParam<WorkerCase> {};

// With 8 processors the allowed range is 1 to 16. Thus 0 and -5 are raised to 1, 12 stays as it
// is, and 100 is lowered to 16; the cases 1 and 16 pin the two ends.
TEST_P(StoredWorkerCount, IsClampedToOneToTwiceTheProcessors) {
    ViewModelHarness platform; // 8 processors
    PersistedState state;
    state.maxConcurrentTasks = GetParam().stored;
    platform.store(state);
    EXPECT_EQ(platform.launch()->configuration().maxConcurrentTasks, GetParam().restored);
}

INSTANTIATE_TEST_SUITE_P(ViewModelStartup, StoredWorkerCount,
                         ::testing::Values(WorkerCase{"zero", 0, 1}, WorkerCase{"negative", -5, 1},
                                           WorkerCase{"one", 1, 1}, WorkerCase{"within", 12, 12},
                                           WorkerCase{"twice", 16, 16}, WorkerCase{"above", 100, 16},
                                           WorkerCase{"huge", qint64(1) << 40, 16}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct IndexCase {
    const char* name;
    qint64 stored;
    Vertical vertical;
    std::string pattern;
    // The whole console is compared, so a case also fixes which lines are logged and in what
    // order.
    QStringList console;
};

class StoredVerticalIndex : public ::testing::TestWithParam<IndexCase> {};

// Indexes 1 and 2 log their switch line before the ready line, so the stored vertical is applied
// before start-up is announced. Index 0 is the vertical already selected and logs no switch. With
// three verticals, 3 and -1 are out of range and fall back to Estavue without a word.
TEST_P(StoredVerticalIndex, SelectsThatVerticalOrStaysWithEstavue) {
    ViewModelHarness platform;
    PersistedState state;
    state.selectedPresetIndex = GetParam().stored;
    platform.store(state);
    const auto model = platform.launch();
    EXPECT_EQ(model->currentVertical(), GetParam().vertical);
    EXPECT_EQ(model->namingPattern().value(), GetParam().pattern);
    EXPECT_EQ(model->configuration().namingPattern, GetParam().pattern);
    EXPECT_EQ(model->consoleLogs(), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    ViewModelStartup, StoredVerticalIndex,
    ::testing::Values(IndexCase{"estavue", 0, Vertical::estavue, "{address}_{index:02}_{size}", {ready()}},
                      IndexCase{"gridforge", 1, Vertical::gridforge, "{name}_{profile}_{pot}",
                                {switchedTo("Gridforge Express"), ready()}},
                      IndexCase{"castwell", 2, Vertical::castwell, "{show}_{ep:02}_{title}",
                                {switchedTo("Castwell"), ready()}},
                      IndexCase{"beyondTheLast", 3, Vertical::estavue, "{address}_{index:02}_{size}", {ready()}},
                      IndexCase{"negative", -1, Vertical::estavue, "{address}_{index:02}_{size}", {ready()}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ViewModelStartup, RestoresOptionsPatternsAndPreferences) {
    ViewModelHarness platform;
    PersistedState state;
    state.selectedPresetIndex = 1;
    // This folder is not created by the test; the path is expected back exactly as stored.
    state.outputDirectoryPath = QStringLiteral("/gone/output");
    // Option values are stored as text and parsed by the preset, so "1024" becomes the number 1024
    // and "true" a bool. The unknown key comes last in key order and must not undo the two before
    // it.
    state.presetSettings[gridforgeID] = {{"maxSize", "1024"}, {"mipmaps", "true"}, {"noSuchOption", "x"}};
    // Castwell is not the selected vertical here, yet its stored options must be restored as well.
    state.presetSettings[castwellID] = {{"show", "Night Shift"}};
    state.namingPatterns = {{gridforgeID, "{name}_tex"}, {castwellID, "{show}"}};
    state.preferences.playSound = false;
    state.preferences.writeReportAfterRun = true;
    platform.store(state);

    const auto model = platform.launch();
    EXPECT_EQ(model->gridforgePreset().value().maxTextureSize, 1024);
    EXPECT_TRUE(model->gridforgePreset().value().generateMipmaps);
    EXPECT_EQ(model->castwellPreset().value().showTitle, "Night Shift");
    // No options were stored for this preset, so it keeps its own default address.
    EXPECT_EQ(model->estavuePreset().value().propertyAddress, "1042_Maple_Lane");
    EXPECT_EQ(model->namingPattern().value(), "{name}_tex");
    EXPECT_EQ(model->configuration().namingPattern, "{name}_tex");
    // The pattern of the unselected Castwell must survive too, though the active pattern above
    // comes from Gridforge.
    EXPECT_EQ(model->customPatterns(), state.namingPatterns);
    EXPECT_EQ(model->configuration().outputDirectory, std::filesystem::path("/gone/output"));
    EXPECT_EQ(model->preferences(), state.preferences);
}

TEST(ViewModelStartup, AnUnreadableStoredValueKeepsThePairsBeforeIt) {
    ViewModelHarness platform;
    PersistedState state;
    // Applied in key order: "maxSize" before "mipmaps", "square" after it.
    state.presetSettings[gridforgeID] = {{"maxSize", "512"}, {"mipmaps", "sometimes"}, {"square", "true"}};
    platform.store(state);
    const auto model = platform.launch();
    // "maxSize" was applied before the bad value was met, so 512 stands, while "sometimes" is no
    // bool and leaves the mipmaps off. No console line tells of it.
    EXPECT_EQ(model->gridforgePreset().value().maxTextureSize, 512);
    EXPECT_FALSE(model->gridforgePreset().value().generateMipmaps);
    EXPECT_EQ(model->consoleLogs(), QStringList{ready()});
}

struct WatcherCase {
    const char* name;
    bool folderExists;
    bool wasActive;
    bool restorePreference;
    // True just for the case where the folder is gone, the watcher was active and the preference
    // asks for it back. In the other gone cases the watcher would have stayed off anyway, so there
    // is nothing to report.
    bool lineLogged;
};

class StoredWatchedFolder : public ::testing::TestWithParam<WatcherCase> {};

TEST_P(StoredWatchedFolder, AGoneFolderIsReportedOnlyWhenTheWatcherWouldResume) {
    ViewModelHarness platform;
    const auto folder = platform.root / "Inbox";
    // When the case says the folder is gone, the path is stored but the directory is left
    // uncreated.
    if (GetParam().folderExists) std::filesystem::create_directories(folder);
    PersistedState state;
    state.watchedFolderPath = QString::fromStdString(folder.string());
    state.watcherWasActive = GetParam().wasActive;
    state.preferences.restoreWatcherOnLaunch = GetParam().restorePreference;
    platform.store(state);

    const auto model = platform.launch();
    const bool resumes = GetParam().folderExists && GetParam().wasActive && GetParam().restorePreference;
    EXPECT_EQ(model->isFolderWatcherActive(), resumes);
    // The stored path is kept even when the folder is missing, so the choice of folder outlives
    // its absence.
    EXPECT_EQ(model->watchedFolderURL(), folder);
    // The ready line comes first, followed by at most one watcher line: resuming needs the folder
    // to exist, and the other line is expected when it does not.
    QStringList expected{ready()};
    if (resumes) expected.append(QStringLiteral("Folder Watcher started on: ") + QString::fromStdString(folder.string()));
    if (GetParam().lineLogged)
        expected.append(QStringLiteral("Watched folder %1 is no longer available; watcher left off.")
                            .arg(QString::fromStdString(folder.string())));
    EXPECT_EQ(model->consoleLogs(), expected);
}

INSTANTIATE_TEST_SUITE_P(ViewModelStartup, StoredWatchedFolder,
                         ::testing::Values(WatcherCase{"goneAndWanted", false, true, true, true},
                                           WatcherCase{"goneButPreferenceOff", false, true, false, false},
                                           WatcherCase{"goneButWasOff", false, false, true, false},
                                           WatcherCase{"present", true, true, true, false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ViewModelSave, ABurstOfChangesIsSavedOnceAfterItPauses) {
    ViewModelHarness platform;
    // The save delay of 400 ms is 40 times the 10 ms between changes, so an ordinary gap in the
    // burst is far too short to let a save through.
    const auto model = platform.launch(400ms);

    // Changes 10 ms apart, the event loop running between them: each one
    // restarts the wait, so nothing is saved until they stop.
    for (int index = 0; index < 20; ++index) {
        // A console line is no stored setting; it is the pattern change on the next line that
        // calls for a save.
        model->log(QStringLiteral("line %1").arg(index));
        model->namingPattern().set("{name}_" + std::to_string(index));
        ViewModelHarness::spin(10ms);
    }
    EXPECT_EQ(platform.saves(), 0);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return platform.saves() == 1; }));
    ViewModelHarness::spin(100ms);
    EXPECT_EQ(platform.saves(), 1);
    // The save takes the state as it is when the wait ends, so the document holds the pattern from
    // the last pass, index 19, and not the one that first started the wait.
    EXPECT_EQ(platform.stored()->namingPatterns.at(estavueID), "{name}_19");
}

TEST(ViewModelSave, AChangedStateComesBackAfterARelaunch) {
    ViewModelHarness platform;
    {
        // The inner scope destroys this model before the second launch, so what the next one shows
        // must come from the stored document.
        const auto model = platform.launch();
        model->setSelectedPresetIndex(1);
        // A pattern belongs to the vertical selected when it is set. The order of these calls
        // matters: this one goes to Gridforge, and the one after the next switch goes to Castwell.
        model->namingPattern().set("{name}_mine");
        model->setSelectedPresetIndex(2);
        model->namingPattern().set(""); // an empty pattern is the user's own too
        model->gridforgePreset().edit([](auto& p) { p.maxTextureSize = 256; });
        // The configuration is changed as a copy and set back whole, so the fields not touched
        // here, such as the naming pattern, keep their values.
        auto configuration = model->configuration();
        configuration.maxConcurrentTasks = 5;
        configuration.outputDirectory = platform.root / "Out";
        model->setConfiguration(configuration);
        model->setPreferences(AppPreferences{.revealWhenDone = true});
        model->setWatchedFolderURL(platform.root / "Inbox");
        model->setFolderWatcherActive(true);
        model->persist();
    }
    EXPECT_TRUE(platform.stored()->watcherWasActive);
    const auto model = platform.launch();
    EXPECT_EQ(model->currentVertical(), Vertical::castwell);
    EXPECT_EQ(model->namingPattern().value(), "");
    EXPECT_EQ(model->customPatterns(),
              (std::map<std::string, std::string>{{gridforgeID, "{name}_mine"}, {castwellID, ""}}));
    EXPECT_EQ(model->gridforgePreset().value().maxTextureSize, 256);
    EXPECT_EQ(model->configuration().maxConcurrentTasks, 5);
    EXPECT_EQ(model->configuration().outputDirectory, platform.root / "Out");
    EXPECT_EQ(model->preferences(), AppPreferences{.revealWhenDone = true});
    EXPECT_EQ(model->watchedFolderURL(), platform.root / "Inbox");
}

TEST(ViewModelReset, FollowsTheOrderAndKeepsQueueConsoleAndSavedPresets) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->setSelectedPresetIndex(1);
    model->namingPattern().set("{name}_own");
    model->gridforgePreset().edit([](auto& p) { p.maxTextureSize = 64; });
    model->setPreferences(AppPreferences{.playSound = false});
    model->setWatchedFolderURL(platform.root / "Inbox");
    // The queue mixes what the reset must tell apart: two waiting files that Estavue can't
    // process, a finished one of the same type, and a waiting file that it accepts.
    model->setQueueItems({item("wall.exr"), item("roof.exr"), item("done.exr", ProcessingStatus::completed),
                          item("door.png")});
    // Saving first gives the reset a stored document to remove, and settles the changes above
    // before the writes are counted.
    model->persist();
    const QStringList before = model->consoleLogs();
    const std::size_t changesBefore = platform.defaults.changes.size();

    model->resetAllSettings();

    // The stored document is removed, and nothing else is written meanwhile.
    ASSERT_EQ(platform.defaults.changes.size(), changesBefore + 1);
    EXPECT_EQ(platform.defaults.changes.back().key, AppSettingsStore::standardKey);
    // A recorded change without a value stands for a removal of the key.
    EXPECT_FALSE(platform.defaults.changes.back().value);
    EXPECT_EQ(model->currentVertical(), Vertical::estavue);
    EXPECT_EQ(model->namingPattern().value(), "{address}_{index:02}_{size}");
    EXPECT_EQ(model->configuration().namingPattern, "{address}_{index:02}_{size}");
    EXPECT_EQ(model->configuration().maxConcurrentTasks, 8);
    EXPECT_TRUE(model->customPatterns().empty());
    EXPECT_EQ(model->gridforgePreset().value().maxTextureSize, 0);
    EXPECT_EQ(model->preferences(), AppPreferences{});
    EXPECT_FALSE(model->watchedFolderURL());
    // "wall.exr" and "roof.exr" are dropped. "done.exr" stays because it is already completed,
    // whatever its type, and "door.png" because Estavue takes it; their order is kept.
    ASSERT_EQ(model->queueItems().size(), 2u);
    EXPECT_EQ(model->queueItems()[0].fileExtension, "exr");
    EXPECT_EQ(model->queueItems()[0].status, ProcessingStatus::completed);
    EXPECT_EQ(model->queueItems()[1].fileExtension, "png");

    QStringList expected = before;
    // The lines fix the order of the reset: the queue is cleared of unsuitable files, then the
    // switch is announced, and the reset is reported last. The earlier console lines stay in
    // front.
    expected << QStringLiteral("Removed 2 queued files that Estavue Pro can't process.") << switchedTo("Estavue Pro")
             << QStringLiteral("All settings were reset to defaults.");
    EXPECT_EQ(model->consoleLogs(), expected);

    // The reset state is saved again after the pause.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return platform.stored().has_value(); }));
    EXPECT_EQ(platform.stored()->selectedPresetIndex, 0);
    EXPECT_TRUE(platform.stored()->namingPatterns.empty());
}

TEST(ViewModelConsole, KeepsAtMostAThousandLinesDroppingTheOldestTwoHundred) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    // The ready line already takes one place, so 999 more lines bring the console to exactly 1000,
    // where nothing is dropped yet.
    for (int index = 1; index < 1000; ++index) model->log(QStringLiteral("line %1").arg(index));
    ASSERT_EQ(model->consoleLogs().size(), 1000);
    EXPECT_EQ(model->consoleLogs().front(), ready());

    model->log(QStringLiteral("line 1000"));
    ASSERT_EQ(model->consoleLogs().size(), 801);
    EXPECT_EQ(model->consoleLogs().front(), QStringLiteral("line 200"));
    EXPECT_EQ(model->consoleLogs().back(), QStringLiteral("line 1000"));
    // The system log keeps every line.
    EXPECT_EQ(platform.systemLog.lines.size(), 1001u);
    EXPECT_EQ(platform.systemLog.lines.back().text, QStringLiteral("line 1000"));
}

TEST(ViewModelConsole, LinesAreKeptAsGivenAndClearingLeavesTheSystemLog) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    // Markup, letters outside ASCII and a tab must all come through unchanged, neither escaped nor
    // stripped.
    const QString odd = QStringLiteral("<b>Error: </b> ünïcode\tand a tab");
    model->log(odd);
    EXPECT_EQ(model->consoleLogs().back(), odd);
    model->clearLogs();
    EXPECT_TRUE(model->consoleLogs().empty());
    // The two lines are the ready line and the one logged above; clearing the console takes
    // neither from the system log.
    EXPECT_EQ(platform.systemLog.lines.size(), 2u);
}

TEST(ViewModelConsole, TheQueueManagersLinesArriveOnTheModelsThread) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->queueManager().log("from the queue");
    // The line need not be there when log() returns, so the test waits for it. Two lines means the
    // ready line plus this one.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return model->consoleLogs().size() == 2; }));
    // The queue manager's line carries a prefix closed by a bracket, so just its end is compared.
    EXPECT_TRUE(model->consoleLogs().back().endsWith(QStringLiteral("] from the queue")));
}

} // namespace
} // namespace tessary::ui::testing
