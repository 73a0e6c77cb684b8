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

} // namespace
} // namespace tessary
