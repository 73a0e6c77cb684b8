// The preview's work folder: private, made fresh, gone with the result, and
// what crashed runs left swept at start-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "BatchUI/Preview/PreviewFolder.h"
#include "BatchUI/Preview/PreviewRunner.h"
#include "BatchUITests/Preview/PreviewFixtures.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::TemporaryDirectory;

TEST(PreviewFolder, ARunWorksInAPrivateFolderOfItsOwnThatGoesWithTheResult) {
    TemporaryDirectory temporary;
    // The source lies in a folder of its own, so that `temporary` holds nothing but what the run
    // makes.
    TemporaryDirectory inputs;
    const fs::path source = inputs.write("note.txt", "hello");
    ScriptedPreset preset(Script{.writes = {"Web/note.txt"}});

    // Kept in an optional so that reset() can end this result while the copy made below lives on.
    auto result = std::make_optional(PreviewRunner::run(requestFor(preset, source), {.temporaryDirectory = temporary.path()}));
    ASSERT_TRUE(result->folder);
    const fs::path folder = result->folder->path();
    EXPECT_EQ(folder.parent_path(), temporary.path());
    const std::string name = folder.filename().string();
    ASSERT_TRUE(name.starts_with("BatchPreview-")) << name;
    // "BatchPreview-" has 13 characters, so the rest of the name must be the UUID. Comparing it
    // with uuidString() afterwards rejects a spelling that parses but is not the one uuidString()
    // gives.
    const auto id = UUID::parse(name.substr(13));
    ASSERT_TRUE(id) << name;
    EXPECT_EQ(name.substr(13), id->uuidString()) << "upper-case digits";
    struct stat info{};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The wider mask takes in the set-user, set-group and sticky bits too, so none of them may be
    // set.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(result->outputs, std::vector<fs::path>{folder / "out/Web/note.txt"});
    EXPECT_TRUE(fs::is_regular_file(result->outputs[0]));

    // A copy keeps it; the last one to go takes it along.
    PreviewRunner::Result copy = *result;
    // Folders are removed by a task on the preview workers. Waiting for them before the check
    // gives a wrong early removal the time to show.
    result.reset();
    ASSERT_TRUE(previewWorkFinished());
    EXPECT_TRUE(fs::is_directory(folder));
    // Assigning an empty result drops the last hold on the folder, and the removal task may start
    // from here on.
    copy = {};
    ASSERT_TRUE(previewWorkFinished());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(entriesOf(temporary.path()).empty());
    EXPECT_TRUE(fs::is_regular_file(source)) << "the source stays";
}

TEST(PreviewFolder, TwoRunsStartedTogetherWriteIntoTwoFolders) {
    TemporaryDirectory temporary;
    TemporaryDirectory inputs;
    const fs::path source = inputs.write("note.txt", "hello");
    auto gate = std::make_shared<Gate>();
    ScriptedPreset first(Script{.writes = {"note.txt"}, .gate = gate});
    ScriptedPreset second(Script{.writes = {"note.txt"}});
    const PreviewRunner::Options options{.temporaryDirectory = temporary.path()};

    auto held = std::async(std::launch::async, [&] { return PreviewRunner::run(requestFor(first, source), options); });
    // Once `entered` is counted down the first preset is inside process() and its run has its
    // folder, but it has written nothing yet. The second run then goes from start to end in
    // between.
    gate->entered.wait();
    const PreviewRunner::Result other = PreviewRunner::run(requestFor(second, source), options);
    // Must come before held.get(), which would otherwise wait for a run that is itself waiting at
    // the gate.
    gate->open.count_down();
    const PreviewRunner::Result result = held.get();

    EXPECT_NE(result.folder->path(), other.folder->path());
    EXPECT_EQ(entriesOf(temporary.path()).size(), 2u);
    EXPECT_TRUE(fs::is_regular_file(result.outputs.at(0)));
    EXPECT_TRUE(fs::is_regular_file(other.outputs.at(0)));
}

TEST(PreviewFolder, AFolderThatCannotBeMadeEndsTheRunBeforeThePresetIsCalled) {
    TemporaryDirectory inputs;
    const fs::path source = inputs.write("note.txt", "hello");
    // A plain file as the parent makes creating a folder below it fail for root as well, which a
    // permission bit would not.
    const fs::path notAFolder = inputs.write("plain-file", "x");
    ScriptedPreset preset(Script{.writes = {"note.txt"}});

    try {
        PreviewRunner::run(requestFor(preset, source), {.temporaryDirectory = notAFolder});
        FAIL() << "the run went on";
    } catch (const std::system_error& error) {
        const std::string text = error.what();
        // The UUID is random, so the message is checked up to the prefix and again at its end,
        // where the system's own error text stands.
        EXPECT_TRUE(text.starts_with("Could not create the preview folder " + notAFolder.string() + "/BatchPreview-")) << text;
        EXPECT_TRUE(text.ends_with(": Not a directory")) << text;
    }
    // The request holds a clone of the preset, but clones share `seen`, so a call made on the
    // clone would be counted here.
    EXPECT_EQ(preset.seen->calls, 0);
}

// --- The sweep at start-up ----------------------------------------------------

struct SweepCase {
    const char* label;
    // Makes the entry in `parent` (with `elsewhere` for what lies outside);
    // returns what must go or stay.
    std::function<fs::path(const fs::path& parent, const fs::path& elsewhere)> make;
    // How far back the entry's time is set before the sweep. The cases use 48 hours and 1 hour, on
    // either side of the one-day limit and well away from it.
    std::chrono::hours age;
    bool removed;
};
// googletest finds this by argument lookup and prints the label; without it a failure would show
// the parameter as raw bytes.
void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.label; }

fs::path previewName() { return fs::path(std::string(PreviewFolder::namePrefix) + UUID::random().uuidString()); }

// Gives the folder content, so a sweep has to remove a whole tree and not just an empty folder.
fs::path folderWithAFile(const fs::path& folder) {
    fs::create_directories(folder / "out");
    std::ofstream(folder / "out/a.jpg") << "x";
    return folder;
}

class PreviewFolderSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(PreviewFolderSweep, RemovesOnlyThisUsersPreviewFoldersOlderThanADay) {
    const SweepCase& c = GetParam();
    TemporaryDirectory parent;
    TemporaryDirectory elsewhere;
    const fs::path entry = c.make(parent.path(), elsewhere.path());
    const auto now = fs::file_time_type::clock::now();
    // Set after make() has finished, as creating entries in a folder renews its time.
    fs::last_write_time(entry, now - c.age); // a link's target: links are never followed by the sweep
    // Just as old as the entries to be removed but under another name, so age alone must not be
    // enough.
    const fs::path kept = folderWithAFile(parent / "Photos");
    fs::last_write_time(kept, now - std::chrono::hours(48));

    EXPECT_EQ(PreviewFolder::sweep(parent.path(), now), c.removed ? 1 : 0);
    // symlink_status looks at the link itself. Plain exists() would follow it and report a link as
    // gone once its target was.
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !c.removed);
    EXPECT_TRUE(fs::exists(kept / "out/a.jpg"));
    // The second half lets the cases that make no target pass; for the link case the file behind
    // the link must still be there.
    EXPECT_TRUE(fs::exists(elsewhere / "target/out/a.jpg") || !fs::exists(elsewhere / "target"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PreviewFolderSweep,
    ::testing::Values(
        SweepCase{"AFolderOfTwoDaysAgo", [](const fs::path& p, const fs::path&) { return folderWithAFile(p / previewName()); },
                  std::chrono::hours(48), true},
        SweepCase{"AFolderOfAnHourAgo", [](const fs::path& p, const fs::path&) { return folderWithAFile(p / previewName()); },
                  std::chrono::hours(1), false},
        SweepCase{"ANameWithoutAUUID", [](const fs::path& p, const fs::path&) { return folderWithAFile(p / "BatchPreview-old"); },
                  std::chrono::hours(48), false},
        SweepCase{"AFileOfThatName",
                  [](const fs::path& p, const fs::path&) {
                      const fs::path file = p / previewName();
                      std::ofstream(file) << "x";
                      return file;
                  },
                  std::chrono::hours(48), false},
        SweepCase{"ALinkOfThatNameToAnOldFolder",
                  [](const fs::path& p, const fs::path& elsewhere) {
                      const fs::path link = p / previewName();
                      fs::create_directory_symlink(folderWithAFile(elsewhere / "target"), link);
                      return link;
                  },
                  std::chrono::hours(48), false}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(PreviewFolderSweepAll, AFolderThatCannotBeListedSweepsNothing) {
    TemporaryDirectory parent;
    // A missing parent counts as nothing to sweep and gives 0; an exception would fail the test.
    EXPECT_EQ(PreviewFolder::sweep(parent / "missing", fs::file_time_type::clock::now()), 0);
}

} // namespace
} // namespace tessary::ui::testing
