// What starts the debounced save of the stored state, and what never does.
#include <gtest/gtest.h>

#include "QuillonAppTests/ViewModels/RunsHarness.h"

namespace tessary::ui::testing {
namespace {

using namespace std::chrono_literals;

using Write = std::function<void(BatchAppViewModel&)>;

struct WriteCase {
    const char* name;
    Write write;
};

// A span long enough for a save the change would have started.
constexpr auto settleSpan = 4 * ViewModelHarness::saveDelay;

class SettingsWrite : public ::testing::TestWithParam<WriteCase> {};
class OtherFieldWrite : public ::testing::TestWithParam<WriteCase> {};

} // namespace

TEST_P(SettingsWrite, IsSavedOnce) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    GetParam().write(*model);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return platform.saves() == 1; }));
    ViewModelHarness::spin(settleSpan);
    EXPECT_EQ(platform.saves(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    ViewModelSave, SettingsWrite,
    ::testing::Values(
        WriteCase{"preset", [](BatchAppViewModel& m) { m.castwellPreset().edit([](auto& p) { p.episodeNumber = 9; }); }},
        WriteCase{"preferences", [](BatchAppViewModel& m) { m.setPreferences(AppPreferences{.datedRunFolders = true}); }},
        WriteCase{"workers",
                  [](BatchAppViewModel& m) {
                      auto configuration = m.configuration();
                      configuration.maxConcurrentTasks = 3;
                      m.setConfiguration(configuration);
                  }},
        WriteCase{"vertical", [](BatchAppViewModel& m) { m.setSelectedPresetIndex(2); }},
        WriteCase{"watchedFolder", [](BatchAppViewModel& m) { m.setWatchedFolderURL(std::filesystem::path("/w")); }},
        WriteCase{"pattern", [](BatchAppViewModel& m) { m.namingPattern().set("{name}"); }},
        WriteCase{"watcher", [](BatchAppViewModel& m) { m.setFolderWatcherActive(true); }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Fields that are not kept between launches, and writes that leave the
// settings as they were, write nothing.
TEST_P(OtherFieldWrite, WritesNothing) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    GetParam().write(*model);
    ViewModelHarness::spin(settleSpan);
    EXPECT_EQ(platform.saves(), 0);
    EXPECT_TRUE(platform.defaults.changes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    ViewModelSave, OtherFieldWrite,
    ::testing::Values(
        WriteCase{"queue", [](BatchAppViewModel& m) { m.setQueueItems({item("a.jpg")}); }},
        WriteCase{"consoleLine", [](BatchAppViewModel& m) { m.log(QStringLiteral("a line")); }},
        WriteCase{"clearLogs", [](BatchAppViewModel& m) { m.clearLogs(); }},
        WriteCase{"selection", [](BatchAppViewModel& m) { m.setSelection({UUID::random()}); }},
        WriteCase{"durations", [](BatchAppViewModel& m) { m.setItemDurations({{UUID::random(), 1.5}}); }},
        WriteCase{"eta", [](BatchAppViewModel& m) { m.setEtaText(QStringLiteral("1 min")); }},
        WriteCase{"lastRunFolder", [](BatchAppViewModel& m) { m.setLastRunOutputDirectory(std::filesystem::path("/o")); }},
        WriteCase{"quickLook", [](BatchAppViewModel& m) { m.setQuickLookURLs({std::filesystem::path("/a.jpg")}); }},
        WriteCase{"starter", [](BatchAppViewModel& m) { m.setShowStarterMaterials(true); }},
        WriteCase{"dropTarget", [](BatchAppViewModel& m) { m.setDropTargeted(true); }},
        WriteCase{"sameConfiguration", [](BatchAppViewModel& m) { m.setConfiguration(m.configuration()); }},
        WriteCase{"sameVertical", [](BatchAppViewModel& m) { m.setSelectedPresetIndex(m.selectedPresetIndex()); }},
        WriteCase{"changedAndBack",
                  [](BatchAppViewModel& m) {
                      const AppPreferences before = m.preferences();
                      m.setPreferences(AppPreferences{.playSound = !before.playSound});
                      m.setPreferences(before);
                  }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A whole run (items done, failed and skipped, progress, the console, the
// reports) changes no setting, so it writes none.
TEST(ViewModelSave, ARunWritesNoSettings) {
    ViewModelHarness platform;
    TallyRun run(platform);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return platform.saves() == 1; })); // the run's output folder
    ViewModelHarness::spin(settleSpan);
    const std::size_t changesBefore = platform.defaults.changes.size();

    run.model->setQueueItems(items({"a.jpg", "b.jpg", "fail_c.jpg", "skip_d.jpg"}));
    run.model->startProcessing();
    ASSERT_TRUE(run.settle());
    ASSERT_EQ(run.model->executionReports().size(), 1u);
    ViewModelHarness::spin(settleSpan);
    EXPECT_EQ(platform.defaults.changes.size(), changesBefore);
}

// Quitting before the debounced save writes the change then, and the save
// that was waiting finds nothing left to write.
TEST(ViewModelSave, QuittingWritesAWaitingChangeOnce) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->setPreferences(AppPreferences{.revealWhenDone = true});
    model->persist();
    EXPECT_EQ(platform.saves(), 1);
    EXPECT_EQ(platform.stored()->preferences, AppPreferences{.revealWhenDone = true});
    ViewModelHarness::spin(settleSpan);
    EXPECT_EQ(platform.saves(), 1);
}

// A reset removes the stored document; the defaults are written again soon
// after, even when they are what was stored before.
TEST(ViewModelSave, AResetIsFollowedByASaveOfTheDefaults) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->persist();
    model->resetAllSettings();
    ASSERT_FALSE(platform.stored());
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return platform.saves() == 2; }));
    ASSERT_TRUE(platform.stored());
    EXPECT_EQ(platform.stored()->preferences, AppPreferences{});
}

} // namespace tessary::ui::testing
