// The output-folder check every front end's run goes through: what it finds
// on the disk, the words it gives, and BatchSession::submit refusing a run
// whose folder cannot be used before any item runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/BatchSession.h"
#include "BatchCore/Engine/OutputFolderCheck.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/StandInPreset.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::readFile;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

using Kind = OutputFolderProblem::Kind;

// Every entry under `folder`, hidden ones too: the check must leave none.
std::vector<std::string> entriesUnder(const fs::path& folder) {
    std::vector<std::string> entries;
    // Iteration order is unspecified, so the entries are sorted before they are compared. The
    // "locked" folder of the table keeps its read and execute bits, which lets this listing enter
    // it.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries.push_back(entry.path().lexically_relative(folder).generic_string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The expected answer for a folder that cannot be used. The path is a function of the root because
// the temporary directory's name is not known when the table is built; it is left empty where the
// problem has no place on the disk. `error` holds the errno value of the refused write, and 0
// where the problem was found without one.
struct Expected {
    Kind kind;
    std::function<fs::path(const fs::path& root)> path; // where the problem lies
    // True when the problem lies in a parent of the output folder and not in the folder itself.
    bool above = false;
    bool regularFile = false;
    int error = 0;
};

struct FolderCase {
    const char* name;
    // Makes what the case needs under the root; returns the output folder.
    std::function<fs::path(const TemporaryDirectory& root)> folder;
    std::optional<Expected> expected; // none: the folder can be used
    bool needsAnOrdinaryUser = false; // permission bits do not stop root
};

class OutputFolderCheckTable : public ::testing::TestWithParam<FolderCase> {};

TEST_P(OutputFolderCheckTable, FindsWhatARunWouldFindAndLeavesNothingBehind) {
    const FolderCase& c = GetParam();
    if (c.needsAnOrdinaryUser && ::geteuid() == 0)
        GTEST_SKIP() << "root writes through permission bits; the system-folder row covers a refusal as root";
    TemporaryDirectory root;
    root.write("notes.txt", "text");
    const fs::path folder = c.folder(root);
    // Taken after the case has made its own folders, so that a difference later can come from the
    // check alone.
    const std::vector<std::string> before = entriesUnder(root.path());

    const std::optional<OutputFolderProblem> problem = checkOutputFolder(folder);

    std::error_code ignored;
    // Most rows have no "locked" folder, so a failure here is expected and ignored. The write
    // permission comes back before the assertions, which may leave the test early.
    fs::permissions(root / "locked", fs::perms::owner_all, ignored);
    EXPECT_EQ(entriesUnder(root.path()), before) << "the check made or left something";
    EXPECT_EQ(readFile(root / "notes.txt"), "text");
    if (!c.expected) {
        EXPECT_FALSE(problem) << problem->message();
        return;
    }
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, c.expected->kind) << problem->message();
    // The folder comes back as it was given, trailing separator included, while the path beside it
    // names the entry at fault: "notes.txt/" against "notes.txt".
    EXPECT_EQ(problem->folder, folder);
    if (c.expected->path) {
        EXPECT_EQ(problem->path, c.expected->path(root.path()));
    }
    EXPECT_EQ(problem->above, c.expected->above);
    EXPECT_EQ(problem->regularFile, c.expected->regularFile);
    EXPECT_EQ(problem->error, c.expected->error);
}

// The values after the path function are above, regularFile and error. A missing folder is no
// problem in itself: for "out/2026/March" the nearest existing parent, the root, takes files.
// "/dev/null" blocks a folder just as "notes.txt" does, but it is a device, so regularFile is
// false. The /proc row expects ENOENT, which Linux gives for creating a file there, and names
// "/proc" because that is the part that exists.
INSTANTIATE_TEST_SUITE_P(
    , OutputFolderCheckTable,
    ::testing::Values(
        FolderCase{"AnExistingFolder",
                   [](const TemporaryDirectory& root) {
                       fs::create_directories(root / "out");
                       return root / "out";
                   },
                   std::nullopt, false},
        // The run makes the missing folders; the check makes none of them.
        FolderCase{"MissingFoldersUnderAnExistingOne",
                   [](const TemporaryDirectory& root) { return root / "out" / "2026" / "March"; }, std::nullopt, false},
        FolderCase{
            "AFileInTheWay", [](const TemporaryDirectory& root) { return root / "notes.txt"; },
            Expected{Kind::fileInTheWay, [](const fs::path& root) { return root / "notes.txt"; }, false, true, 0},
            false},
        FolderCase{
            "AFileInTheWayWithATrailingSeparator",
            [](const TemporaryDirectory& root) { return fs::path((root / "notes.txt").string() + "/"); },
            Expected{Kind::fileInTheWay, [](const fs::path& root) { return root / "notes.txt"; }, false, true, 0},
            false},
        FolderCase{"AFileAbove", [](const TemporaryDirectory& root) { return root / "notes.txt" / "out" / "deeper"; },
                   Expected{Kind::fileInTheWay, [](const fs::path& root) { return root / "notes.txt"; }, true, true, 0},
                   false},
        FolderCase{"ADeviceAbove", [](const TemporaryDirectory&) { return fs::path("/dev/null/out"); },
                   Expected{Kind::fileInTheWay, [](const fs::path&) { return fs::path("/dev/null"); }, true, false, 0},
                   false},
        FolderCase{"AnEmptyPath", [](const TemporaryDirectory&) { return fs::path(); },
                   Expected{Kind::notSet, {}, false, false, 0}, false},
        // Refuses root too: the process folder takes no files from anyone.
        FolderCase{"ASystemFolderThatTakesNoFiles",
                   [](const TemporaryDirectory&) { return fs::path("/proc/tessary-test-output"); },
                   Expected{Kind::takesNoFiles, [](const fs::path&) { return fs::path("/proc"); }, true, false, ENOENT},
                   false},
        FolderCase{
            "AFolderWithoutWritePermission",
            [](const TemporaryDirectory& root) {
                fs::create_directories(root / "locked");
                // Reading and entering stay allowed and writing does not, so the folder looks
                // normal until something tries to create a file in it, which fails with EACCES.
                fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
                return root / "locked";
            },
            Expected{Kind::takesNoFiles, [](const fs::path& root) { return root / "locked"; }, false, false, EACCES},
            true}),
    tessary::testing::CaseName());

// The second argument turns the probe off. The same /proc path is refused with ENOENT in the table
// above, where the probe runs; a file in the way is found without it.
TEST(OutputFolderCheck, WithoutTheProbeOnlyWhatIsInTheWayCounts) {
    // A dry run writes nothing: a folder that takes no files is no problem.
    EXPECT_FALSE(checkOutputFolder("/proc/tessary-test-output", false));
    const TemporaryDirectory root;
    root.write("notes.txt", "text");
    const auto problem = checkOutputFolder(root / "notes.txt" / "out", false);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, Kind::fileInTheWay);
}

// The desktop programs show these sentences word for word.
TEST(OutputFolderCheck, SaysWhyInWordsAndWhatToDo) {
    // Builds the same refusal for different errno values, so that the wording can differ by the
    // error alone. Note that the error follows the two paths here, while in Expected it comes
    // last.
    const auto takingNoFiles = [](int error) {
        return OutputFolderProblem{Kind::takesNoFiles, "/x/out", "/x", error, false, true};
    };
    // Keyed by the sentence, so two problems that share their words cannot both stand in the map;
    // such pairs are compared after the loop. An error without a sentence of its own, here ENOENT,
    // gets the general wording with the system's text in brackets.
    const std::map<std::string, OutputFolderProblem> cases{
        {"No output folder is set. Choose an output folder.", OutputFolderProblem{}},
        {"The output folder /x/out can't be written to: /x is a file, not a folder. Choose another output folder.",
         OutputFolderProblem{Kind::fileInTheWay, "/x/out", "/x", 0, true, true}},
        {"The output folder /x/out can't be written to: no part of it exists. Choose another output folder.",
         OutputFolderProblem{Kind::nothingExists, "/x/out", "/", 0, false, true}},
        {"The output folder /x/out can't be written to: you don't have permission to write there. "
         "Choose another output folder.",
         takingNoFiles(EACCES)},
        {"The output folder /x/out can't be written to: it is on a read-only disk. Choose another output folder.",
         takingNoFiles(EROFS)},
        {"The output folder /x/out can't be written to: the disk is full. Choose another output folder.",
         takingNoFiles(EDQUOT)},
        {"The output folder /x/out can't be written to: it takes no new files (No such file or directory). "
         "Choose another output folder.",
         takingNoFiles(ENOENT)},
    };
    for (const auto& [words, problem] : cases) EXPECT_EQ(problem.message(), words);
    // A full disk and a used-up quota read the same to the user, as do the two permission errors
    // on the next line.
    EXPECT_EQ(takingNoFiles(ENOSPC).message(), takingNoFiles(EDQUOT).message());
    EXPECT_EQ(takingNoFiles(EPERM).message(), takingNoFiles(EACCES).message());
}

// Counts what it is asked to do; writes nothing.
class CountingPreset final : public tessary::testing::StandInPreset<CountingPreset> {
public:
    // The counter is shared with the test, which holds its own pointer and can read the count
    // after the session has dealt with the job.
    explicit CountingPreset(std::shared_ptr<std::atomic<int>> processed)
        : StandInPreset({.id = "com.test.counting", .displayName = "Counting", .supportedExtensions = {"wav"}}),
          processed_(std::move(processed)) {}
    std::vector<fs::path> process(const BatchItem&, const ProcessingContext&) override {
        // Atomic because items may be processed on threads other than the one that reads the
        // count.
        ++*processed_;
        return {};
    }

private:
    std::shared_ptr<std::atomic<int>> processed_;
};

// No front end can forget the check: the session refuses the run before any
// item runs, says why, and calls neither of the run's callbacks.
TEST(OutputFolderCheck, TheSessionRefusesARunWhoseFolderCannotBeUsed) {
    // Once the output folder is itself a file, once it lies below one. In both cases the refusal
    // has to name "notes.txt" as the place of the problem.
    for (const char* output : {"notes.txt", "notes.txt/out"}) {
        SCOPED_TRACE(output);
        const TemporaryDirectory root;
        root.write("notes.txt", "text");
        const fs::path input = root.write("in/a.wav", "sound");
        auto processed = std::make_shared<std::atomic<int>>(0);
        const CountingPreset preset(processed);
        BatchQueueManager manager;
        std::atomic<int> statuses = 0;
        // Counts status changes of any kind, so even a job that was announced and then withdrawn
        // would be noticed.
        manager.addStatusListener([&statuses](const UUID&, const UUID&, ProcessingStatus, double,
                                              const std::optional<std::string>&) { ++statuses; });
        BatchSession session(manager, {});
        BatchConfiguration configuration(root / output, true, "{name}", false, 1, false, true, {});
        ProcessingJob job(UUID::random(), preset.id(), preset.displayName(), {BatchItem(input)}, configuration);
        bool ended = false;
        bool asked = false;
        try {
            // The refusal is thrown from submit() itself and not passed to a callback, so the
            // caller has to catch it here. Both callbacks just record that they were called.
            session.submit(
                std::move(job), preset, BatchSession::Numbering::fresh,
                [&ended](const ExecutionReport&) { ended = true; }, [&asked] { return asked = true; });
            // Reached when submit() returns normally; without this line a run that was accepted
            // would skip the checks in the catch block unnoticed.
            ADD_FAILURE() << "the run was not refused";
        } catch (const OutputFolderRefused& refusal) {
            EXPECT_EQ(refusal.problem().kind, Kind::fileInTheWay);
            EXPECT_EQ(refusal.problem().path, root / "notes.txt");
            // A caller that knows just std::exception still gets the full sentence for the user.
            EXPECT_EQ(std::string(refusal.what()), refusal.problem().message());
        }
        // The manager never had it.
        EXPECT_TRUE(manager.activeJobs().empty());
        EXPECT_TRUE(manager.completedReports().empty());
        // Zero items processed and zero statuses show that the refusal came before the work began,
        // not partway through it.
        EXPECT_EQ(processed->load(), 0);
        EXPECT_EQ(statuses.load(), 0);
        EXPECT_FALSE(ended);
        EXPECT_FALSE(asked);
        // The file in the way and the input both keep their contents, so the refused run replaced
        // neither.
        EXPECT_EQ(readFile(root / "notes.txt"), "text");
        EXPECT_EQ(readFile(input), "sound");
    }
}

} // namespace
