// Saved presets live as preset files in one folder: the listing must show
// what a user would expect, saving must never write outside the folder, and
// every failure must say why.
#include "QuillonApp/Support/SavedPresetLibrary.h"

#include "BatchCore/Models/PresetStore.h"
#include "BatchUITests/Fakes/AppPathsFake.h"
#include "BatchUITests/Fakes/TrashFake.h"
#include "BatchUITests/Support/QtPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::ui;
using ::testing::HasSubstr;

namespace {

// These tests exercise SavedPresetLibrary, which keeps presets as JSON files in one folder,
// against a real temporary folder and a fake trash. A bundle goes in through save or importFiles,
// comes back out through list as a stored name, preset id and file path, and that entry is what
// remove takes. The bundle, write and writeBundle helpers prepare input, while contents and
// filesBelow look at the disk directly, so a result is not judged by the library's own answer
// alone. Parameterised tables cover how file names are built and how ids that look like paths are
// kept inside the folder.
ExportablePresetBundle bundle(std::string presetID, std::string name, std::string loudness = "-16") {
    return ExportablePresetBundle("1.0", std::move(presetID), std::move(name), "Castwell", "{name}",
                                  {{"loudness", std::move(loudness)}, {"namingPattern", "{name}_ep"}},
                                  Date(kReferenceDate) + std::chrono::seconds(86400));
}

// A file that cannot be opened reads as empty bytes, so a missing file and an empty one look the
// same here.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT_TRUE returns from this helper only, and the calling test goes on with the
// failure recorded. The macro also requires the void return type. The bytes reach the file when
// the QFile is destroyed at the end.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Goes through PresetStore and not through the library, so a test can place a valid preset under a
// file name that save would not have chosen.
void writeBundle(const QString& path, const ExportablePresetBundle& preset) {
    PresetStore::shared().exportBundle(preset, QFile::encodeName(path).toStdString());
}

// Every file below `root`, hidden ones too, relative to it.
QStringList filesBelow(const QString& root) {
    QStringList files;
    // Hidden and system entries are asked for explicitly, because a leftover temporary dot-file
    // would otherwise go unseen. Folders are not reported, so an empty folder has to be checked
    // for separately.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator promises no order, and the callers compare whole lists.
    files.sort();
    return files;
}

// The order of the members matters: paths and folder are initialised from root, and library from
// folder and trash. GoogleTest builds a new fixture for each test, so no files carry over from one
// test to the next.
class SavedPresetLibraryTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    AppPathsFake paths{root.path()};
    TrashFake trash;
    // Only the path is set here. The folder does not exist yet, so a test that places files in it
    // by hand must create it first.
    QString folder = root.path() + "/data/Tessary/Presets";
    SavedPresetLibrary library{folder, trash};
};

std::vector<QString> names(const std::vector<SavedPreset>& presets) {
    std::vector<QString> out;
    for (const auto& preset : presets) out.push_back(preset.name);
    return out;
}

} // namespace

// File names --------------------------------------------------------------

struct FileNameCase {
    const char* label;
    // The id and name are std::string and not const char* so that an embedded NUL survives into
    // the bundle.
    std::string presetID;
    std::string name;
    const char* fileName;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as FileNameCase.
void PrintTo(const FileNameCase& c, std::ostream* os) { *os << c.label; }

class SavedPresetFileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(SavedPresetFileName, IsIdPieceAndCleanedName) {
    EXPECT_EQ(SavedPresetLibrary::fileName(bundle(GetParam().presetID, GetParam().name)),
              QString::fromUtf8(GetParam().fileName));
}

using namespace std::string_literals;

// The id contributes its last non-empty piece between full stops, with slashes and NULs turned
// into dashes and outer dashes dropped. "com.evil.../../escape" ends in the piece "/escape", which
// becomes "escape"; "com.evil.//" leaves nothing and falls back to "preset". In the name, outer
// blanks go and each of ten characters, or a NUL, becomes a dash. The s suffix on the NUL cases
// keeps the literal from ending at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Names, SavedPresetFileName,
    ::testing::Values(
        FileNameCase{"Plain", "com.quillon.castwell", "Interview: take 2", "castwell - Interview- take 2.json"},
        FileNameCase{"TenCharactersReplaced", "com.quillon.gridforge", "a/b\\c:d?e%f*g|h\"i<j>k",
                     "gridforge - a-b-c-d-e-f-g-h-i-j-k.json"},
        FileNameCase{"SlashName", "com.quillon.estavuepro", "A/B", "estavuepro - A-B.json"},
        FileNameCase{"ColonNameSameAsSlash", "com.quillon.estavuepro", "A:B", "estavuepro - A-B.json"},
        FileNameCase{"BlanksTrimmed", "com.quillon.castwell", " \t Weekly \n", "castwell - Weekly.json"},
        FileNameCase{"BlanksOnlyIsUntitled", "com.quillon.castwell", "   ", "castwell - Untitled.json"},
        FileNameCase{"EmptyNameIsUntitled", "com.quillon.castwell", "", "castwell - Untitled.json"},
        FileNameCase{"NonASCIIKept", "com.quillon.castwell", "Épisode · 1", "castwell - Épisode · 1.json"},
        FileNameCase{"EmptyIdIsPreset", "", "X", "preset - X.json"},
        FileNameCase{"DotsOnlyIdIsPreset", "...", "X", "preset - X.json"},
        FileNameCase{"EmptyPiecesDropped", "com..gridforge.", "X", "gridforge - X.json"},
        FileNameCase{"IdWithoutDots", "custom", "X", "custom - X.json"},
        // Ids from foreign files: never a path.
        FileNameCase{"AbsoluteId", "/home/u/x", "X", "home-u-x - X.json"},
        FileNameCase{"SlashInId", "com.evil.a/b", "X", "a-b - X.json"},
        FileNameCase{"ParentInId", "com.evil.../../escape", "X", "escape - X.json"},
        FileNameCase{"SlashesOnlyIdIsPreset", "com.evil.//", "X", "preset - X.json"},
        FileNameCase{"NulInId", "com.evil.a\0b"s, "X", "a-b - X.json"},
        FileNameCase{"NulInName", "com.quillon.castwell", "a\0b.txt"s, "castwell - a-b.txt.json"}),
    [](const auto& tested) { return std::string(tested.param.label); });

// Saving ------------------------------------------------------------------

TEST_F(SavedPresetLibraryTest, DefaultFolderIsPresetsInApplicationSupport) {
    EXPECT_EQ(SavedPresetLibrary::defaultDirectory(paths), root.path() + "/data/Tessary/Presets");
    // With no application support folder there is no default directory at all, and the library has
    // to accept that as its folder.
    paths.applicationSupport.reset();
    EXPECT_EQ(SavedPresetLibrary::defaultDirectory(paths), std::nullopt);
}

TEST_F(SavedPresetLibraryTest, MakingTheLibraryTouchesNothingAndAnAbsentFolderListsEmpty) {
    EXPECT_TRUE(library.list().empty());
    EXPECT_TRUE(filesBelow(root.path()).isEmpty());
    // filesBelow reports files only, so this separate check is what would catch an empty folder
    // being created.
    EXPECT_FALSE(QDir(root.path() + "/data").exists());
}

TEST_F(SavedPresetLibraryTest, FirstSaveCreatesTheFolderAndWritesTheWholeBundle) {
    const QString saved = library.save(bundle("com.quillon.castwell", "Interview: take 2"));
    EXPECT_EQ(saved, folder + "/castwell - Interview- take 2.json");
    EXPECT_EQ(filesBelow(folder), QStringList{"castwell - Interview- take 2.json"}); // no temporary left

    const auto read = PresetStore::shared().importPreset(QFile::encodeName(saved).toStdString());
    // The colon that became a dash in the file name is still in the stored name, so the original
    // text can be shown again.
    EXPECT_EQ(read.presetName(), "Interview: take 2");
    EXPECT_EQ(read.verticalName(), "Castwell");
    EXPECT_EQ(read.configuration().at("namingPattern"), "{name}_ep");
    EXPECT_EQ(read.exportedAt(), Date(kReferenceDate) + std::chrono::seconds(86400));
}

TEST_F(SavedPresetLibraryTest, SameCleanedNameReplacesTheFileAndListsOnce) {
    library.save(bundle("com.quillon.castwell", "A/B", "-16"));
    // "A/B" and "A:B " both clean to "A-B", so this save overwrites "castwell - A-B.json" from the
    // one before. The gridforge save gets another prefix, which makes three saves but two files.
    library.save(bundle("com.quillon.castwell", "A:B ", "-19"));
    library.save(bundle("com.quillon.gridforge", "A/B")); // another vertical: its own file

    const auto presets = library.list();
    ASSERT_EQ(presets.size(), 2u);
    const auto castwell = std::find_if(presets.begin(), presets.end(),
                                       [](const auto& p) { return p.presetID == "com.quillon.castwell"; });
    // Has to be fatal, since the lines below dereference the iterator.
    ASSERT_NE(castwell, presets.end());
    // The trailing blank is still there: trimming applies to the file name and not to the stored
    // name.
    EXPECT_EQ(castwell->name, "A:B ");
    const auto read = PresetStore::shared().importPreset(QFile::encodeName(castwell->filePath).toStdString());
    EXPECT_EQ(read.configuration().at("loudness"), "-19");
}

struct HostileIdCase {
    const char* label;
    std::string presetID; // "@" stands for the test's own root folder
    const char* madeFolder; // below the root, so that a path-like id would find it
};

void PrintTo(const HostileIdCase& c, std::ostream* os) { *os << c.label; }

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class SavedPresetHostileId : public SavedPresetLibraryTest, public ::testing::WithParamInterface<HostileIdCase> {};

// Each id would name a place that exists, inside the test's root but outside
// the library folder. The save lands in the folder itself all the same.
TEST_P(SavedPresetHostileId, NeverWritesOutsideTheFolder) {
    // The id is split at full stops, so one in the root's path would cut the path apart and the
    // case would no longer test what its label says.
    if (root.path().contains('.')) GTEST_SKIP() << "the temporary folder's path holds a full stop";
    std::string id = GetParam().presetID;
    // Ids without "@" are used as they stand. The replacement works on std::string, so a NUL later
    // in the id is kept.
    if (const auto at = id.find('@'); at != std::string::npos) id.replace(at, 1, root.path().toStdString());
    QDir().mkpath(root.path() + "/" + GetParam().madeFolder);
    // An exception is recorded as a non-fatal failure, so the checks on where files ended up still
    // run.
    try {
        const QString saved = library.save(bundle(id, "X"));
        EXPECT_EQ(QFileInfo(saved).path(), folder);
    } catch (const SavedPresetError& error) {
        ADD_FAILURE() << "not saved: " << error.what();
    }
    for (const QString& file : filesBelow(root.path())) EXPECT_TRUE(file.startsWith("data/Tessary/Presets/")) << file.toStdString();
    // The prefix check above would also accept a file in a subfolder of the library folder. This
    // one counts only files directly inside it, so a write to "a/b - X.json" would give 0.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(library.list().size(), 1u);
}

// The made folder is one that the raw id would lead into. For "a/b" the unchanged name would be
// "a/b - X.json", which needs the subfolder "a" to exist. In the NUL cases, a path handed on as a
// C string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Ids, SavedPresetHostileId,
    ::testing::Values(HostileIdCase{"AbsolutePath", "@/home/u/x", "home/u"},
                      HostileIdCase{"AbsolutePathAfterDots", "com.evil.@/outside", "data"},
                      HostileIdCase{"RelativeSlash", "a/b", "data/Tessary/Presets/a"},
                      HostileIdCase{"SubfolderPath", "com.evil.data/Tessary", "data/Tessary/Presets/data"},
                      HostileIdCase{"Nul", "com.evil.@/nul\0x"s, "data"},
                      HostileIdCase{"NulBeforeSlash", "com.evil.x\0/y"s, "data/Tessary/Presets/x"}),
    [](const auto& tested) { return std::string(tested.param.label); });

TEST_F(SavedPresetLibraryTest, OverlongIdFailsWithItsCauseAndWritesNothing) {
    // The piece after the last full stop is 300 bytes, and " - X.json" brings the file name to
    // 309, above the 255-byte limit usual on Linux file systems. The name is not shortened to fit;
    // the save fails.
    const std::string id = "com.evil." + std::string(300, 'x');
    try {
        library.save(bundle(id, "X"));
        FAIL() << "saved a 300-byte file name";
    } catch (const SavedPresetError& error) {
        EXPECT_THAT(error.what(), HasSubstr("File name too long"));
    }
    // Temporary files count too, since filesBelow also lists hidden ones.
    EXPECT_TRUE(filesBelow(root.path()).isEmpty());
}

TEST_F(SavedPresetLibraryTest, SaveFailuresCarryTheirCause) {
    // The folder's place is taken by a file.
    QDir().mkpath(root.path() + "/data/Tessary");
    write(folder, "not a folder");
    try {
        library.save(bundle("com.quillon.castwell", "A"));
        FAIL() << "saved into a file";
    } catch (const SavedPresetError& error) {
        EXPECT_THAT(error.what(), HasSubstr("Cannot create the presets folder"));
        EXPECT_THAT(error.what(), HasSubstr(folder.toStdString() + ": "));
    }
    // The file that stood in the way must keep its bytes; a failed save may not clear the path for
    // itself.
    EXPECT_EQ(contents(folder), "not a folder");

    // The target's place is taken by a folder.
    QFile::remove(folder);
    // The folder carries exactly the name that the save below works out, so creating the presets
    // folder succeeds and only writing the file fails.
    QDir().mkpath(folder + "/castwell - A.json");
    try {
        library.save(bundle("com.quillon.castwell", "A"));
        FAIL() << "saved over a folder";
    } catch (const SavedPresetError& error) {
        EXPECT_THAT(error.what(), HasSubstr("Cannot write the preset file " + folder.toStdString() + "/castwell - A.json: "));
        EXPECT_THAT(error.what(), HasSubstr("Is a directory"));
    }

    // A library without a folder lists nothing quietly, but saving throws, because the user would
    // otherwise believe the preset was kept.
    SavedPresetLibrary homeless(std::nullopt, trash);
    EXPECT_TRUE(homeless.list().empty());
    EXPECT_THROW(homeless.save(bundle("com.quillon.castwell", "A")), SavedPresetError);
}

// Listing -----------------------------------------------------------------

TEST_F(SavedPresetLibraryTest, ListsPresetFilesByTheirStoredNamesInNaturalOrder) {
    // This creates the library folder for the writes below, and also a subfolder whose name ends
    // in ".json", which must not be listed as a preset.
    QDir().mkpath(folder + "/sub.json");
    writeBundle(folder + "/c.json", bundle("com.quillon.castwell", "Preset 10"));
    writeBundle(folder + "/b.json", bundle("com.quillon.castwell", "preset 2"));
    writeBundle(folder + "/a.json", bundle("com.quillon.gridforge", "Preset 2"));
    writeBundle(folder + "/Old.JSON", bundle("com.quillon.castwell", "Archive"));
    writeBundle(folder + "/renamed by hand.json", bundle("com.quillon.castwell", "Zebra"));
    // This file and the next hold valid presets and are left out only for their names: one is
    // hidden, the other lacks the ".json" ending. "Old.JSON" above shows that the case of the
    // ending does not matter.
    writeBundle(folder + "/.hidden.json", bundle("com.quillon.castwell", "Hidden"));
    writeBundle(folder + "/preset.txt", bundle("com.quillon.castwell", "Text"));
    // Cut-off JSON, valid JSON that is no preset, and an empty file are each passed over without
    // making the whole listing fail.
    write(folder + "/broken.json", "{\"presetID\":");
    write(folder + "/other.json", R"({"maxConcurrentTasks":4})");
    write(folder + "/empty.json", "");

    // Five of the ten files remain. Numbers inside names compare by value, so "preset 2" comes
    // before "Preset 10", where plain text order would put the 10 first.
    const auto presets = library.list();
    // Equal names ignoring case keep the folder's file-name order.
    EXPECT_EQ(names(presets), (std::vector<QString>{"Archive", "Preset 2", "preset 2", "Preset 10", "Zebra"}));
    ASSERT_EQ(presets.size(), 5u);
    EXPECT_EQ(presets[0].filePath, folder + "/Old.JSON");
    EXPECT_EQ(presets[1], (SavedPreset{"Preset 2", "com.quillon.gridforge", folder + "/a.json"}));
    EXPECT_EQ(presets[4].filePath, folder + "/renamed by hand.json");

    // Nothing is cached: a file removed outside shows at once.
    QFile::remove(folder + "/a.json");
    EXPECT_EQ(library.list().size(), 4u);
}

TEST_F(SavedPresetLibraryTest, EqualNamesStayInFileNameOrderWhateverTheWritingOrder) {
    QDir().mkpath(folder);
    // The files are written in the order m, z, a, which differs from the expected a, m, z, so an
    // order taken from creation time would fail.
    for (const char* file : {"m.json", "z.json", "a.json"}) writeBundle(folder + "/" + file, bundle("com.quillon.castwell", "Same"));
    const auto presets = library.list();
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0].filePath, folder + "/a.json");
    EXPECT_EQ(presets[1].filePath, folder + "/m.json");
    EXPECT_EQ(presets[2].filePath, folder + "/z.json");
}

TEST(SavedPreset, EqualityAndHashCoverAllThreeFields) {
    const SavedPreset a{"A", "com.quillon.castwell", "/p/a.json"};
    EXPECT_EQ(a.id(), "/p/a.json");
    // Four entries go in and three stay: the repeated one collapses, while a change in only the
    // preset id or only the name makes a separate entry. The path is covered by the last check.
    QSet<SavedPreset> set{a, a, {"A", "com.quillon.gridforge", "/p/a.json"}, {"B", "com.quillon.castwell", "/p/a.json"}};
    EXPECT_EQ(set.size(), 3);
    EXPECT_NE(a, (SavedPreset{"A", "com.quillon.castwell", "/p/b.json"}));
}

// Importing ---------------------------------------------------------------

TEST_F(SavedPresetLibraryTest, ImportSavesFreshCopiesAndNamesTheFilesItCouldNotTake) {
    const QString outside = root.path() + "/Downloads";
    QDir().mkpath(outside);
    writeBundle(outside + "/shared by a friend.json", bundle("com.quillon.gridforge", "Pixel Art"));
    write(outside + "/notes.txt", "not a preset");
    const QByteArray source = contents(outside + "/shared by a friend.json");

    // The unreadable file comes first on purpose: its failure must not stop the good file after
    // it.
    const auto result = library.importFiles(
        {outside + "/notes.txt", outside + "/shared by a friend.json", outside + "/missing.json"});

    EXPECT_EQ(result.imported, QStringList{"Pixel Art"});
    // Failures are given as bare file names, without their folder, in the order they were passed
    // in.
    EXPECT_EQ(result.failed, (QStringList{"notes.txt", "missing.json"}));
    EXPECT_EQ(contents(outside + "/shared by a friend.json"), source); // the source is not touched
    // The copy is named from the bundle's id and name, not after "shared by a friend.json".
    EXPECT_EQ(filesBelow(folder), QStringList{"gridforge - Pixel Art.json"});
    EXPECT_EQ(names(library.list()), std::vector<QString>{"Pixel Art"});
}

TEST_F(SavedPresetLibraryTest, ImportsMappingToOneFileNameKeepTheLaterAndListBoth) {
    writeBundle(root.path() + "/1.json", bundle("org.other.tool", "A/B", "-14"));
    writeBundle(root.path() + "/2.json", bundle("org.other.tool", "A:B", "-20"));
    const auto result = library.importFiles({root.path() + "/1.json", root.path() + "/2.json"});
    // Both map to "tool - A-B.json", so the second import replaces the first, yet each was saved
    // successfully in its turn and is reported.
    EXPECT_EQ(result.imported, (QStringList{"A/B", "A:B"}));
    EXPECT_TRUE(result.failed.isEmpty());
    const auto presets = library.list();
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].name, "A:B");
    EXPECT_EQ(presets[0].presetID, "org.other.tool"); // a vertical nobody knows is imported too
}

TEST_F(SavedPresetLibraryTest, ImportThatCannotBeSavedIsListedAsFailed) {
    // The source has a short name and reads without trouble; the overlong id only matters once the
    // copy is saved. importFiles turns that error into an entry in failed and does not throw.
    writeBundle(root.path() + "/long.json", bundle("com.evil." + std::string(300, 'x'), "Long"));
    const auto result = library.importFiles({root.path() + "/long.json"});
    EXPECT_TRUE(result.imported.isEmpty());
    EXPECT_EQ(result.failed, QStringList{"long.json"});

    const auto none = library.importFiles({});
    EXPECT_TRUE(none.imported.isEmpty() && none.failed.isEmpty());
}

// Removing ----------------------------------------------------------------

TEST_F(SavedPresetLibraryTest, RemoveMovesTheFileToTheTrash) {
    library.save(bundle("com.quillon.castwell", "Old"));
    const auto presets = library.list();
    ASSERT_EQ(presets.size(), 1u);
    library.remove(presets[0]);
    // Removal is handed to the trash with the full path from the listed entry.
    EXPECT_EQ(trash.requests, QStringList{folder + "/castwell - Old.json"});
}

TEST_F(SavedPresetLibraryTest, RemoveFailureCarriesTheTrashsCause) {
    // The entry is built by hand and no such file exists, so the error has to come from the trash.
    const SavedPreset gone{"Gone", "com.quillon.castwell", folder + "/castwell - Gone.json"};
    trash.refuse = {gone.filePath};
    trash.error = "No such file: " + gone.filePath;
    try {
        library.remove(gone);
        FAIL() << "removal reported as done";
    } catch (const SavedPresetError& error) {
        // The trash's own text must follow the library's message unchanged.
        EXPECT_THAT(error.what(), HasSubstr("to the trash: No such file: " + gone.filePath.toStdString()));
    }
}
