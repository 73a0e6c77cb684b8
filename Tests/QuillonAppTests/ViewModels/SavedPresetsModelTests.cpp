// The saved presets on their own, without the rest of the view model: the
// list follows the folder, and a view that hears a command's console line
// already sees the list that command left.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Fakes/TrashFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/ViewModels/ConsoleModel.h"
#include "QuillonApp/ViewModels/SavedPresetsModel.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui {
namespace {

const std::string estavueID = "com.quillon.estavuepro";
const std::string castwellID = "com.quillon.castwell";

// Presets differ in vertical and name alone. The configuration's "{name}_x" is unlike the "{name}"
// passed before it, so a test that reads it back knows which of the two it got.
ExportablePresetBundle bundle(const std::string& presetID, const std::string& name) {
    return ExportablePresetBundle("1.0", presetID, name, "Vertical", "{name}", {{"namingPattern", "{name}_x"}}, Date{});
}

QString text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The part with a console and a trash of its own, over a folder in a fresh
// temporary folder; `events` is the list's signal and the console's lines
// in the order sent, each with the number of presets listed then.
struct Scene {
    // Without a folder the library gets nullopt, the state in which no preset can be saved. The
    // signals are connected after the model is built, so its first listing leaves no event.
    explicit Scene(bool withFolder = true)
        : model(SavedPresetLibrary(withFolder ? std::optional(text(folder())) : std::nullopt, trash), console) {
        // With no context object the lambda runs inside the emit, so the count is the list as a
        // view would see it at that very moment. It captures this, so a Scene must stay where it
        // was made.
        QObject::connect(&model, &SavedPresetsModel::presetsChanged,
                         [this] { events.push_back(fmt::format("listed ({})", model.presets().size())); });
        QObject::connect(&console, &ConsoleModel::lineAppended, [this](const QString& line) {
            // A line is kept with the count after it, as in "Saved preset "Home". (1)".
            events.push_back(fmt::format("{} ({})", line.toStdString(), model.presets().size()));
        });
    }
    // The path is only named here, not created; the folderBlocked case relies on that to put a
    // plain file in its place.
    std::filesystem::path folder() const { return root / "Presets"; }
    // The reference points into the model's own list, so look a preset up again after a command
    // that lists anew. An unknown name throws, which fails the test with that name.
    const SavedPreset& named(const QString& name) const {
        for (const SavedPreset& preset : model.presets())
            if (preset.name == name) return preset;
        throw std::runtime_error("no preset named " + name.toStdString());
    }

    // The model's constructor uses root, trash and console, and console uses systemLog, so all
    // four must be declared before model.
    tessary::testing::TemporaryDirectory root;
    SystemLogFake systemLog;
    ConsoleModel console{systemLog};
    TrashFake trash;
    SavedPresetsModel model;
    std::vector<std::string> events;
};

TEST(SavedPresetsModel, TheFolderIsListedAtTheStartAndAgainOnReload) {
    tessary::testing::TemporaryDirectory root;
    std::filesystem::create_directories(root / "Presets");
    // The file is written before the model exists, which a Scene does not allow; this is what
    // shows that construction alone reads the folder.
    PresetStore().exportBundle(bundle(castwellID, "Talk"), root / "Presets" / "talk.json");
    SystemLogFake systemLog;
    ConsoleModel console(systemLog);
    TrashFake trash;
    SavedPresetsModel model(SavedPresetLibrary(text(root / "Presets"), trash), console);
    ASSERT_EQ(model.presets().size(), 1u);
    EXPECT_EQ(model.presets()[0].name, QStringLiteral("Talk"));

    int signals = 0;
    QObject::connect(&model, &SavedPresetsModel::presetsChanged, [&] { ++signals; });
    // Written through the store and not through the model, so the model hears nothing of it: the
    // count stays at 1 until reload() brings it to 2.
    PresetStore().exportBundle(bundle(estavueID, "Home"), root / "Presets" / "home.json");
    EXPECT_EQ(model.presets().size(), 1u) << "nothing is read between listings";
    model.reload();
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(model.presets().size(), 2u);
    EXPECT_TRUE(console.lines().isEmpty()) << "a listing says nothing";
}

TEST(SavedPresetsModel, EachCommandListsBeforeItsLine) {
    Scene scene;
    ASSERT_TRUE(scene.model.save(bundle(estavueID, "Home")));
    ASSERT_TRUE(scene.model.save(bundle(castwellID, "Talk")));
    // This file lies outside the Presets folder, so it can reach the list through the import
    // alone.
    const auto foreign = scene.root / "in" / "f.json";
    std::filesystem::create_directories(foreign.parent_path());
    PresetStore().exportBundle(bundle(castwellID, "Guest"), foreign);
    scene.model.importFiles({text(foreign)});
    // The fake trash leaves the file where it is: the list is read again all the same.
    scene.model.remove(scene.named(QStringLiteral("Home")));
    // In each pair the listing comes first and the line carries the same count. Were the line sent
    // before the listing, "Talk" would be told with (1) instead of (2).
    EXPECT_EQ(scene.events, (std::vector<std::string>{"listed (1)", "Saved preset \"Home\". (1)", "listed (2)",
                                                       "Saved preset \"Talk\". (2)", "listed (3)",
                                                       "Imported presets: Guest (3)", "listed (3)",
                                                       "Moved preset \"Home\" to the Trash. (3)"}));
    EXPECT_EQ(scene.trash.requests.size(), 1);
}

TEST(SavedPresetsModel, PresetsForKeepsOneVerticalInListOrder) {
    Scene scene;
    // Zeta is saved before Alpha, and another vertical's preset between them, so the expected
    // Alpha, Zeta proves both the filter and that the order is not that of saving.
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {castwellID, "Zeta"}, {estavueID, "Home"}, {castwellID, "Alpha"}})
        scene.model.save(bundle(id, name));
    std::vector<QString> names;
    for (const SavedPreset& preset : scene.model.presetsFor(QString::fromStdString(castwellID)))
        names.push_back(preset.name);
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Alpha"), QStringLiteral("Zeta")}));
    EXPECT_TRUE(scene.model.presetsFor(QStringLiteral("com.example.none")).empty());
}

// A command that fails leaves the list as it was and says so in one line;
// only an import, which may have saved some files, lists again.
struct FailureCase {
    // Used as the test's name suffix, so it must be unique and made of letters and digits;
    // "noFolder" also decides how the Scene is built.
    const char* name;
    // May prepare the scene first; events from that preparation count as well.
    std::function<void(Scene&)> command;
    // Beginnings of the expected events, in order and complete in number. The reason after the
    // colon is left open, as its wording can come from the system.
    std::vector<std::string> events;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of FailureCase;
// without it a case would be printed as raw bytes.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class SavedPresetsFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SavedPresetsFailure, LeavesTheListAndSaysWhy) {
    // Made a std::string so that the text is compared and not two pointers.
    Scene scene(std::string(GetParam().name) != "noFolder");
    GetParam().command(scene);
    // The sizes must match before the loop, which uses one index for both lists; an extra "listed"
    // event fails here.
    ASSERT_EQ(scene.events.size(), GetParam().events.size()) << fmt::format("{}", fmt::join(scene.events, "\n"));
    for (std::size_t i = 0; i < scene.events.size(); ++i)
        EXPECT_TRUE(scene.events[i].starts_with(GetParam().events[i])) << scene.events[i];
}

INSTANTIATE_TEST_SUITE_P(
    SavedPresetsModel, SavedPresetsFailure,
    ::testing::Values(
        FailureCase{"noFolder", [](Scene& s) { EXPECT_FALSE(s.model.save(bundle(estavueID, "Home"))); },
                    {"Error: could not save preset: "}},
        FailureCase{"folderBlocked",
                    [](Scene& s) {
                        // A file with the folder's own path keeps the folder from being made. The
                        // temporary stream closes at the end of the statement, so the file is in
                        // place before the save.
                        std::ofstream(s.folder()) << "in the way";
                        EXPECT_FALSE(s.model.save(bundle(estavueID, "Home")));
                    },
                    {"Error: could not save preset: "}},
        FailureCase{"unreadable",
                    [](Scene& s) {
                        // Built by hand, since nothing was ever saved at this path and the list
                        // could not supply it.
                        const SavedPreset gone{QStringLiteral("Gone"), QString::fromStdString(estavueID),
                                               text(s.root / "gone.json")};
                        EXPECT_FALSE(s.model.load(gone));
                    },
                    {"Error: could not load preset Gone: "}},
        FailureCase{"trashRefuses",
                    [](Scene& s) {
                        s.model.save(bundle(estavueID, "Kept"));
                        // The fake refuses by path, so the preset must be saved and listed first;
                        // hence the two events before the error. No second "listed" follows, and
                        // the preset stays.
                        s.trash.refuse.append(s.named(QStringLiteral("Kept")).filePath);
                        s.model.remove(s.named(QStringLiteral("Kept")));
                        EXPECT_EQ(s.model.presets().size(), 1u);
                    },
                    {"listed (1)", "Saved preset \"Kept\". (1)", "Error: could not remove preset: "}},
        FailureCase{"importRefused",
                    [](Scene& s) {
                        // Nothing is imported, yet the list is read again, so "listed (0)" comes
                        // before the error.
                        s.model.importFiles({text(s.root.write("notes.txt", "not a preset"))});
                    },
                    {"listed (0)", "Error: not a Tessary preset: notes.txt (0)"}},
        FailureCase{"exportNowhere",
                    [](Scene& s) {
                        // The folder "missing" is never created, so the file cannot be written
                        // there.
                        EXPECT_FALSE(s.model.exportBundle(bundle(estavueID, "Share"),
                                                          text(s.root / "missing" / "Share.json")));
                    },
                    {"Error: could not export preset: "}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(SavedPresetsModel, ALoadedPresetIsTheFileAndAnExportLeavesTheListAlone) {
    Scene scene;
    scene.model.save(bundle(castwellID, "Talk"));
    const std::optional<ExportablePresetBundle> loaded = scene.model.load(scene.named(QStringLiteral("Talk")));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->presetID(), castwellID);
    EXPECT_EQ(loaded->configuration().at("namingPattern"), "{name}_x");

    // Drops the events of the save above, so that what remains is the export's alone.
    scene.events.clear();
    const auto target = scene.root / "Share.json";
    EXPECT_TRUE(scene.model.exportBundle(bundle(estavueID, "Share"), text(target)));
    // Read back through the store, not the model, to check the file itself. The (1) below is still
    // Talk: the exported file lies outside the Presets folder, and no listing took place.
    EXPECT_EQ(PresetStore().importPreset(target).presetName(), "Share");
    EXPECT_EQ(scene.events, (std::vector<std::string>{"Exported preset to " + target.string() + " (1)"}));
}

} // namespace
} // namespace tessary::ui
