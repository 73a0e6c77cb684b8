// The saved-preset commands: what each does to the library and the options,
// and the one console line it leaves.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <fstream>

#include "BatchCore/Models/PresetStore.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::testing {
namespace {

// Runs the saved-preset commands of a view model against preset files in a temporary directory,
// with the trash and the clock replaced by fakes. The table-driven suite gives each command a new
// Scene and compares the console lines that follow the launch line. The other tests look at what a
// command leaves behind: files, the preset list, the options, the naming pattern and the queue.
// The library is read at launch, so tests that put a file into its folder afterwards call
// reloadSavedPresets() before they look the preset up.
const std::string estavueID = "com.quillon.estavuepro";
const std::string gridforgeID = "com.quillon.gridforge";
const std::string castwellID = "com.quillon.castwell";

QString text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Writes a preset file as another copy of the program would.
std::filesystem::path writeBundle(const std::filesystem::path& path, const std::string& presetID,
                                  const std::string& name, std::map<std::string, std::string> settings) {
    // The parent may not exist yet, for example the presets folder before launch. Exporting into a
    // missing folder fails, as the exportFails row expects.
    std::filesystem::create_directories(path.parent_path());
    // Only the preset ID, the name and the settings vary between tests. The "{name}" passed here
    // does not become the view model's pattern when applied; that comes from a "namingPattern"
    // entry in the settings.
    PresetStore().exportBundle(ExportablePresetBundle("1.0", presetID, name, "Vertical", "{name}", std::move(settings),
                                                      Date{}),
                               path);
    return path;
}

// Keeps the order of the list, so that comparisons also check how it is sorted.
std::vector<std::string> names(const std::vector<SavedPreset>& presets) {
    std::vector<std::string> result;
    for (const SavedPreset& preset : presets) result.push_back(preset.name.toStdString());
    return result;
}

// Gives the first preset of that name whatever its vertical, or null if there is none. The callers
// dereference the result directly, so the preset must already be in the list through a save, an
// import or a reload.
const SavedPreset* findSaved(const BatchAppViewModel& model, const QString& name) {
    for (const SavedPreset& preset : model.savedPresets())
        if (preset.name == name) return &preset;
    return nullptr;
}

// The order of the members matters: the model's initializer calls launch() on the platform, and
// the model is destroyed before the fakes it was built on. Files written after a Scene exists come
// too late for the read at launch.
struct Scene {
    ViewModelHarness platform;
    std::unique_ptr<BatchAppViewModel> model = platform.launch();
};

struct CommandCase {
    const char* name;
    // Receives a newly launched scene with Estavue as the current vertical and an empty library,
    // and does all its own setup.
    std::function<void(Scene&)> command;
    // After the ready line; a line ending in "*" is matched up to the star.
    QStringList lines;
};

class PresetCommandMessages : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PresetCommandMessages, EachOutcomeIsOneConsoleLine) {
    Scene scene;
    GetParam().command(scene);
    // Skips the ready line that launching leaves at index 0.
    const QStringList lines = scene.model->consoleLogs().mid(1);
    // Has to stop the test on a mismatch, because the loop uses one index for both lists and could
    // otherwise read past the end of the expected one. The message prints the lines that did
    // arrive.
    ASSERT_EQ(lines.size(), GetParam().lines.size()) << lines.join(QLatin1Char('\n')).toStdString();
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString& expected = GetParam().lines[index];
        // The star stands for a part that varies, such as a system error text or a path in the
        // temporary directory.
        if (expected.endsWith(QLatin1Char('*'))) {
            EXPECT_TRUE(lines[index].startsWith(expected.chopped(1))) << lines[index].toStdString();
            // The size less one is the length without the star. A line that holds only the fixed
            // text passes the check above but fails here, so an error must also give its cause.
            EXPECT_GT(lines[index].size(), expected.size() - 1) << "nothing follows the fixed text";
        } else {
            EXPECT_EQ(lines[index], expected);
        }
    }
}

// A blank name and an empty import list are expected to leave no line at all, not an error. A
// saved name is trimmed first, so "  Open House \n" is reported as "Open House".
INSTANTIATE_TEST_SUITE_P(
    ViewModelPresets, PresetCommandMessages,
    ::testing::Values(
        CommandCase{"saved", [](Scene& s) { s.model->saveCurrentPreset(QStringLiteral("  Open House \n")); },
                    {QStringLiteral("Saved preset \"Open House\".")}},
        CommandCase{"saveOfBlanksIsSilent", [](Scene& s) { s.model->saveCurrentPreset(QStringLiteral(" \t\n ")); },
                    {}},
        CommandCase{"saveFails",
                    [](Scene& s) {
                        // A file where the folder should be.
                        std::ofstream(s.platform.presetsFolder()) << "in the way";
                        // With a regular file at the folder's path, no preset can be written below
                        // it, which forces the failure without changing permissions.
                        s.model->saveCurrentPreset(QStringLiteral("Blocked"));
                    },
                    {QStringLiteral("Error: could not save preset: *")}},
        CommandCase{"appliedToTheCurrentVertical",
                    [](Scene& s) {
                        s.model->saveCurrentPreset(QStringLiteral("Mine"));
                        // The preset belongs to the vertical that is already current, so no switch
                        // line is expected between the two.
                        s.model->applySavedPreset(*findSaved(*s.model, QStringLiteral("Mine")));
                    },
                    {QStringLiteral("Saved preset \"Mine\"."), QStringLiteral("Applied preset \"Mine\".")}},
        CommandCase{"appliedAfterSwitching",
                    [](Scene& s) {
                        // Belongs to Castwell while the scene stands on Estavue, so applying it
                        // has to switch first. The switch line therefore comes before the applied
                        // line.
                        writeBundle(s.platform.root / "in" / "a.json", castwellID, "Talk Show", {{"show", "Talk"}});
                        s.model->importPresets({text(s.platform.root / "in" / "a.json")});
                        s.model->applySavedPreset(*findSaved(*s.model, QStringLiteral("Talk Show")));
                    },
                    {QStringLiteral("Imported presets: Talk Show"),
                     QStringLiteral("Switched active vertical preset to: Castwell"),
                     QStringLiteral("Applied preset \"Talk Show\".")}},
        CommandCase{"loadFails",
                    [](Scene& s) {
                        // Built by hand instead of looked up, since its file was never written and
                        // so could not be listed.
                        s.model->applySavedPreset(SavedPreset{QStringLiteral("Gone"), QString::fromStdString(estavueID),
                                                              text(s.platform.root / "gone.json")});
                    },
                    {QStringLiteral("Error: could not load preset Gone: *")}},
        CommandCase{"unknownVertical",
                    [](Scene& s) {
                        // An ID that matches no vertical does not keep the preset out of the list,
                        // where the lookup below must find it. It is refused only when applied.
                        writeBundle(s.platform.presetsFolder() / "x.json", "com.example.other", "Foreign", {});
                        s.model->reloadSavedPresets();
                        s.model->applySavedPreset(*findSaved(*s.model, QStringLiteral("Foreign")));
                    },
                    {QStringLiteral("Error: preset \"Foreign\" is for an unknown vertical.")}},
        CommandCase{"movedToTheTrash",
                    [](Scene& s) {
                        s.model->saveCurrentPreset(QStringLiteral("Old"));
                        s.model->deleteSavedPreset(*findSaved(*s.model, QStringLiteral("Old")));
                    },
                    {QStringLiteral("Saved preset \"Old\"."), QStringLiteral("Moved preset \"Old\" to the Trash.")}},
        CommandCase{"removeFails",
                    [](Scene& s) {
                        s.model->saveCurrentPreset(QStringLiteral("Kept"));
                        // A copy taken after the save, because the path the fake trash must refuse
                        // is known only once the file exists.
                        const SavedPreset kept = *findSaved(*s.model, QStringLiteral("Kept"));
                        s.platform.trash.refuse.append(kept.filePath);
                        s.model->deleteSavedPreset(kept);
                    },
                    {QStringLiteral("Saved preset \"Kept\"."), QStringLiteral("Error: could not remove preset: *")}},
        CommandCase{"importedAndRefused",
                    [](Scene& s) {
                        const auto good = writeBundle(s.platform.root / "in" / "b.json", gridforgeID, "Mobile", {});
                        const auto other = writeBundle(s.platform.root / "in" / "c.json", estavueID, "Airbnb", {});
                        std::ofstream(s.platform.root / "in" / "notes.txt") << "not a preset";
                        // The unusable file stands between two good ones, to show that it does not
                        // stop the import of those after it. The good names share one line in the
                        // order given, and the refusal follows on its own line.
                        s.model->importPresets({text(good), text(s.platform.root / "in" / "notes.txt"), text(other)});
                    },
                    {QStringLiteral("Imported presets: Mobile, Airbnb"),
                     QStringLiteral("Error: not a Tessary preset: notes.txt")}},
        CommandCase{"importOfNothingIsSilent", [](Scene& s) { s.model->importPresets({}); }, {}},
        CommandCase{"exported",
                    [](Scene& s) {
                        s.model->exportCurrentPreset(QStringLiteral("Share"),
                                                     text(s.platform.root / "Share Settings.json"));
                    },
                    {QStringLiteral("Exported preset to *")}},
        CommandCase{"exportFails",
                    [](Scene& s) {
                        // The "missing" folder is never created, and the export must report that
                        // instead of creating it.
                        s.model->exportCurrentPreset(QStringLiteral("Share"),
                                                     text(s.platform.root / "missing" / "Share.json"));
                    },
                    {QStringLiteral("Error: could not export preset: *")}},
        CommandCase{"reset",
                    [](Scene& s) {
                        // Index 1 is Gridforge, so the reset line must name the vertical chosen
                        // here, not the one the scene started with.
                        s.model->setSelectedPresetIndex(1);
                        s.model->resetCurrentPresetToDefaults();
                    },
                    {QStringLiteral("Switched active vertical preset to: Gridforge Express"),
                     QStringLiteral("Reset Gridforge Express options to defaults.")}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ViewModelPresets, ExportWritesTheCurrentOptionsAndLeavesTheLibraryAlone) {
    Scene scene;
    scene.model->estavuePreset().edit([](auto& p) { p.propertyAddress = "9_Oak_Court"; });
    scene.model->namingPattern().set("{address}_mine");
    const auto target = scene.platform.root / "Share Settings.json";
    // Occupies the target beforehand, so reading a valid preset back also shows that an export
    // replaces an existing file.
    std::ofstream(target) << "an older file";
    scene.model->exportCurrentPreset(QStringLiteral("  Share  "), text(target));

    EXPECT_EQ(scene.model->consoleLogs().back(), QStringLiteral("Exported preset to ") + text(target));
    const ExportablePresetBundle written = PresetStore().importPreset(target);
    // An export keeps the name as given, blanks included, whereas a save trims it.
    EXPECT_EQ(written.presetName(), "  Share  ");
    EXPECT_EQ(written.presetID(), estavueID);
    EXPECT_EQ(written.configuration().at("address"), "9_Oak_Court");
    EXPECT_EQ(written.configuration().at("namingPattern"), "{address}_mine");
    // The export time comes from the harness's clock, to the millisecond, so the test does not
    // depend on the real time.
    EXPECT_EQ(written.exportedAt(),
              Date(std::chrono::milliseconds(scene.platform.clock.now().toMSecsSinceEpoch())));
    // An export must neither add to the list nor create the library's folder.
    EXPECT_TRUE(scene.model->savedPresets().empty());
    EXPECT_FALSE(std::filesystem::exists(scene.platform.presetsFolder()));
}

// Within the library a preset is identified by its trimmed name together with its vertical.
TEST(ViewModelPresets, SavingTheSameNameReplacesItAndAnotherVerticalGetsItsOwnFile) {
    Scene scene;
    scene.model->estavuePreset().edit([](auto& p) { p.propertyAddress = "First"; });
    scene.model->saveCurrentPreset(QStringLiteral("Home"));
    scene.model->estavuePreset().edit([](auto& p) { p.propertyAddress = "Second"; });
    // The leading blank is trimmed away, so this saves "Home" again: the list stays at one preset,
    // and its file now holds "Second".
    scene.model->saveCurrentPreset(QStringLiteral(" Home"));
    ASSERT_EQ(scene.model->savedPresets().size(), 1u);
    EXPECT_EQ(PresetStore()
                  .importPreset(scene.model->savedPresets()[0].filePath.toStdString())
                  .configuration()
                  .at("address"),
              "Second");

    scene.model->setSelectedPresetIndex(1);
    scene.model->saveCurrentPreset(QStringLiteral("Home"));
    // The same name under Gridforge is a second preset beside Estavue's, but only one of the two
    // belongs to the current vertical.
    EXPECT_EQ(scene.model->savedPresets().size(), 2u);
    ASSERT_EQ(scene.model->savedPresetsForCurrentVertical().size(), 1u);
    EXPECT_EQ(scene.model->savedPresetsForCurrentVertical()[0].presetID, QString::fromStdString(gridforgeID));
}

TEST(ViewModelPresets, TheListIsReadAtStartUpAndFilteredByVertical) {
    ViewModelHarness platform;
    // Written before launch(), so no reload is needed for the list to hold them.
    writeBundle(platform.presetsFolder() / "1.json", castwellID, "Weekly", {});
    writeBundle(platform.presetsFolder() / "2.json", estavueID, "Listing 10", {});
    writeBundle(platform.presetsFolder() / "3.json", estavueID, "listing 2", {});
    const auto model = platform.launch();
    // The order ignores case and compares numbers by value. A plain character comparison would put
    // "Listing 10" first, both because capitals sort before small letters and because "1" sorts
    // before "2".
    EXPECT_EQ(names(model->savedPresets()), (std::vector<std::string>{"listing 2", "Listing 10", "Weekly"}));
    EXPECT_EQ(names(model->savedPresetsForCurrentVertical()), (std::vector<std::string>{"listing 2", "Listing 10"}));
    EXPECT_EQ(model->presetsFolder(), text(platform.presetsFolder()));
}

TEST(ViewModelPresets, ApplyingAnotherVerticalsPresetSwitchesAndSetsItsPattern) {
    Scene scene;
    scene.model->setQueueItems({item("a.heic"), item("b.png")});
    // Carries one setting that Gridforge does not know, which must not keep the others from being
    // applied or the command from reporting success.
    const auto file = writeBundle(scene.platform.presetsFolder() / "g.json", gridforgeID, "Mobile",
                                  {{"maxSize", "1024"}, {"namingPattern", "{name}_m"}, {"unknown", "1"}});
    scene.model->reloadSavedPresets();
    scene.model->applySavedPreset(*findSaved(*scene.model, QStringLiteral("Mobile")));

    EXPECT_EQ(scene.model->currentVertical(), Vertical::gridforge);
    EXPECT_EQ(scene.model->gridforgePreset().value().maxTextureSize, 1024);
    // The pattern has to arrive in three places: the typed field, the configuration a run uses,
    // and the custom pattern kept under the vertical's ID.
    EXPECT_EQ(scene.model->namingPattern().value(), "{name}_m");
    EXPECT_EQ(scene.model->configuration().namingPattern, "{name}_m");
    EXPECT_EQ(scene.model->customPatterns().at(gridforgeID), "{name}_m");
    // The switch dropped the photo Gridforge cannot take.
    ASSERT_EQ(scene.model->queueItems().size(), 1u);
    // The switch accounts for the first two lines, with the removed file reported before the
    // switch itself. The applied line comes last.
    EXPECT_EQ(scene.model->consoleLogs().mid(1),
              (QStringList{QStringLiteral("Removed 1 queued files that Gridforge Express can't process."),
                           switchedTo("Gridforge Express"), QStringLiteral("Applied preset \"Mobile\".")}));
}

struct PatternCase {
    const char* name;
    std::map<std::string, std::string> settings;
    std::string pattern;
    // The run's pattern follows the typed one only at a switch or an apply.
    std::string configurationPattern;
    // The texture size expected after the apply. It stays at the default of 0 when the preset has
    // no "maxSize".
    int maxSize;
};

class AppliedPresetPattern : public ::testing::TestWithParam<PatternCase> {};

// Gridforge is made current beforehand, so applying causes no switch that could change the pattern
// by itself. What differs between rows is then due to the preset's settings alone.
TEST_P(AppliedPresetPattern, AnEmptyOrMissingPatternLeavesTheCurrentOne) {
    Scene scene;
    scene.model->setSelectedPresetIndex(1);
    // Changes the typed pattern only. The run's pattern still holds Gridforge's default, which is
    // why the rows without a usable pattern expect two different values.
    scene.model->namingPattern().set("{name}_before");
    writeBundle(scene.platform.presetsFolder() / "g.json", gridforgeID, "P", GetParam().settings);
    scene.model->reloadSavedPresets();
    scene.model->applySavedPreset(scene.model->savedPresets().at(0));
    EXPECT_EQ(scene.model->namingPattern().value(), GetParam().pattern);
    EXPECT_EQ(scene.model->configuration().namingPattern, GetParam().configurationPattern);
    EXPECT_EQ(scene.model->gridforgePreset().value().maxTextureSize, GetParam().maxSize);
    // Holds for the unreadable value too: the preset is still reported as applied, with the
    // settings read before that value in place.
    EXPECT_EQ(scene.model->consoleLogs().back(), QStringLiteral("Applied preset \"P\"."));
}

// In the last row "maxSize" sorts before "mipmaps", so 128 is taken before "maybe" stops the
// reading. The empty pattern counts as none given, so "{name}_before" stays in the field.
INSTANTIATE_TEST_SUITE_P(
    ViewModelPresets, AppliedPresetPattern,
    ::testing::Values(PatternCase{"given", {{"namingPattern", "{name}_after"}}, "{name}_after", "{name}_after", 0},
                      PatternCase{"empty", {{"namingPattern", ""}}, "{name}_before", "{name}_{profile}_{pot}", 0},
                      PatternCase{"missing", {{"maxSize", "64"}}, "{name}_before", "{name}_{profile}_{pot}", 64},
                      // Applied in key order: "maxSize" before the unreadable "mipmaps".
                      PatternCase{"unreadableValueStopsLater", {{"maxSize", "128"}, {"mipmaps", "maybe"}},
                                  "{name}_before", "{name}_{profile}_{pot}", 128}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ViewModelPresets, AFailedCommandChangesNothing) {
    Scene scene;
    scene.model->saveCurrentPreset(QStringLiteral("Kept"));
    // A copy, so the later comparison is with the list as it was before the failures.
    const std::vector<SavedPreset> before = scene.model->savedPresets();
    const std::string pattern = scene.model->namingPattern().value();

    // Replacing the folder with a file makes both commands fail: the save has nowhere to write,
    // and the apply no longer finds its file.
    std::filesystem::remove_all(scene.platform.presetsFolder());
    std::ofstream(scene.platform.presetsFolder()) << "in the way";
    scene.model->saveCurrentPreset(QStringLiteral("New"));
    scene.model->applySavedPreset(before.at(0)); // its file went with the folder
    // The list must still show "Kept" although its file is gone, and must not have gained "New".
    EXPECT_EQ(scene.model->savedPresets(), before);
    EXPECT_EQ(scene.model->namingPattern().value(), pattern);
    EXPECT_EQ(scene.model->currentVertical(), Vertical::estavue);
}

TEST(ViewModelPresets, DeletingAsksTheTrashForThatFile) {
    Scene scene;
    scene.model->saveCurrentPreset(QStringLiteral("Old"));
    // Copied before the delete, so its path is still at hand for the comparison.
    const SavedPreset old = scene.model->savedPresets().at(0);
    scene.model->deleteSavedPreset(old);
    // Comparing the whole list of requests also rules out a second request or one for another
    // file.
    EXPECT_EQ(scene.platform.trash.requests, QStringList{old.filePath});
}

// Gives all three verticals options of their own, so that a reset reaching beyond the current one
// would show.
TEST(ViewModelPresets, ResettingRebuildsOnlyTheCurrentVerticalsPreset) {
    Scene scene;
    scene.model->estavuePreset().edit([](auto& p) { p.propertyAddress = "Mine"; });
    scene.model->castwellPreset().edit([](auto& p) { p.showTitle = "Mine"; });
    scene.model->setSelectedPresetIndex(1);
    scene.model->gridforgePreset().edit([](auto& p) { p.maxTextureSize = 32; });
    // Typed after the switch, so it belongs to Gridforge and is what the reset must discard.
    scene.model->namingPattern().set("{name}_own");
    scene.model->setQueueItems({item("a.png")});

    scene.model->resetCurrentPresetToDefaults();

    EXPECT_EQ(scene.model->gridforgePreset().value().maxTextureSize, 0);
    EXPECT_EQ(scene.model->estavuePreset().value().propertyAddress, "Mine");
    EXPECT_EQ(scene.model->castwellPreset().value().showTitle, "Mine");
    // The default has to return both to the typed field and to the configuration a run uses.
    EXPECT_EQ(scene.model->namingPattern().value(), "{name}_{profile}_{pot}");
    EXPECT_EQ(scene.model->configuration().namingPattern, "{name}_{profile}_{pot}");
    // The custom pattern's entry must be gone, not merely overwritten with the default text.
    EXPECT_FALSE(scene.model->customPatterns().contains(gridforgeID));
    // A reset neither changes the vertical nor empties the queue.
    EXPECT_EQ(scene.model->currentVertical(), Vertical::gridforge);
    EXPECT_EQ(scene.model->queueItems().size(), 1u);
}

} // namespace
} // namespace tessary::ui::testing
