// The run's own temporary folder: private, in TMPDIR's place while the run
// goes, gone with everything in it afterwards, and killed runs' folders
// cleared by the next run.

#include "TessaryCLI/Program/RunTemporaryFolder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessary {
namespace {
namespace fs = std::filesystem;

// Points TMPDIR at a test folder and puts the old value back.
class TemporaryFolderFixture : public ::testing::Test {
protected:
    testing::TemporaryDirectory base;

private:
    testing::ScopedEnvironment tmpdir_{"TMPDIR", base.path().c_str()};
};

TEST_F(TemporaryFolderFixture, IsPrivateStandsInForTMPDIRAndGoesWithItsContents) {
    fs::path made;
    {
        const RunTemporaryFolder folder;
        made = folder.path();
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made.parent_path(), base.path());
        EXPECT_EQ(std::getenv("TMPDIR"), made.string());
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        fs::create_directories(made / "episode" / "work");
        std::ofstream(made / "episode" / "work" / "big.wav") << "samples";
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(std::getenv("TMPDIR"), base.path().string());
}

TEST_F(TemporaryFolderFixture, FoldersOfEndedRunsGoAndThoseOfRunningOnesStay) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const fs::path ended = base / fmt::format("tessary-run-{}-Ab12Cd", child);
    const fs::path running = base / fmt::format("tessary-run-{}-Ab12Cd", ::getppid());
    const fs::path foreign = base / "tessary-run-notes";
    for (const fs::path& folder : {ended, running, foreign}) fs::create_directories(folder / "inside");
    const RunTemporaryFolder folder;
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(foreign));
}

// The process id of a child that has already ended.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

constexpr uid_t kNobody = 65534;

// The temporary folder is shared by every user: only the running user's own
// leftovers are cleared, whatever process id their names carry.
TEST_F(TemporaryFolderFixture, AnotherUsersFolderOfAnEndedRunStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root (CI runs as root)";
    const fs::path theirs = base / fmt::format("tessary-run-{}-Ab12Cd", endedProcess());
    const fs::path mine = base / fmt::format("tessary-run-{}-Ef34Gh", endedProcess());
    for (const fs::path& folder : {theirs, mine}) fs::create_directories(folder / "inside");
    std::ofstream(theirs / "inside" / "take.wav") << "samples";
    for (const fs::path& entry : {theirs, theirs / "inside", theirs / "inside" / "take.wav"})
        ASSERT_EQ(::lchown(entry.c_str(), kNobody, kNobody), 0);
    const RunTemporaryFolder folder;
    EXPECT_TRUE(fs::exists(theirs / "inside" / "take.wav"));
    EXPECT_FALSE(fs::exists(mine));
}

TEST_F(TemporaryFolderFixture, ARunOfAnotherUserLeavesRootsFolderAndFilesAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root (CI runs as root)";
    // A shared temporary folder as /tmp is: anyone may add to it.
    fs::permissions(base.path(), fs::perms::all | fs::perms::sticky_bit);
    // Root's folder, writable by all, under the name of an ended run.
    const fs::path roots = base / fmt::format("tessary-run-{}-Ab12Cd", endedProcess());
    fs::create_directories(roots);
    fs::permissions(roots, fs::perms::all);
    std::ofstream(roots / "root-owned.txt") << "keep";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        {
            const RunTemporaryFolder folder;
            if (folder.path().empty()) ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(roots / "root-owned.txt"));
}

// A leftover's links are removed as links: what they point to stays.
TEST_F(TemporaryFolderFixture, LinksInALeftoverAndLeftoverNamedLinksAreNotFollowed) {
    const fs::path elsewhere = base / "elsewhere";
    fs::create_directories(elsewhere / "folder");
    std::ofstream(elsewhere / "folder" / "keep.txt") << "keep";
    const fs::path ended = base / fmt::format("tessary-run-{}-Ab12Cd", endedProcess());
    fs::create_directories(ended / "deep");
    fs::create_directory_symlink(elsewhere / "folder", ended / "deep" / "link");
    fs::create_symlink(elsewhere / "folder" / "keep.txt", ended / "file-link");
    const fs::path namedLink = base / fmt::format("tessary-run-{}-Ij56Kl", endedProcess());
    fs::create_directory_symlink(elsewhere / "folder", namedLink);
    const RunTemporaryFolder folder;
    EXPECT_FALSE(fs::exists(fs::symlink_status(ended)));
    EXPECT_TRUE(fs::is_symlink(namedLink));
    EXPECT_EQ(testing::readFile(elsewhere / "folder" / "keep.txt"), "keep");
}

} // namespace
} // namespace tessary
