// Watch mode and the installed program, run as child processes.

#include "ProgramHarness.h"
#include "BatchCore/Engine/ItemNumbering.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramResult;
using testing::RunningProgram;

// Runs the built tessary program as a child process and checks it from outside: exit status, both
// output streams and the files it leaves. The fixture gives each watch test a temporary folder
// holding a home and a watched folder, w, with old.wav already in it. A watch test waits for the
// banner before files arrive, waits for a sign that the batch has ended, then signals the program
// and waits for its exit before judging the whole output. The last test installs the build under a
// prefix and runs that copy instead. Inputs hold just the bytes RIFF, so processing them fails,
// and several tests count on that.
class WatchTest : public ::testing::Test {
protected:
    WatchTest() {
        fs::create_directories(dir / "w");
        fs::create_directories(dir / "home");
        dir.write("w/old.wav", "RIFF");
    }
    // Callers leave out the program path, which goes in front here. The child works in the
    // temporary folder, so a relative "w" means the fixture's folder, and HOME and XDG_DATA_HOME
    // keep per-user data inside it too.
    std::unique_ptr<RunningProgram> start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), TESSARY_PROGRAM);
        return std::make_unique<RunningProgram>(std::move(arguments), dir.path(),
                                                std::map<std::string, std::string>{{"HOME", (dir / "home").string()},
                                                                                   {"XDG_DATA_HOME", (dir / "home/.local/share").string()}});
    }
    // Files arrive whole: written beside the folder, then moved in.
    void arrive(const char* name) {
        // The staging folder shares the temporary folder with w, so the rename is one step within
        // a file system and the watch cannot see the file half written.
        const fs::path staged = dir.write(std::string("staging/") + name, "RIFF");
        fs::rename(staged, dir / "w" / name);
    }
    // Holds the complete line with its newline, because the --json test compares the whole of
    // standard error with it. The path is absolute although the tests pass a relative "w".
    std::string banner() const { return "Watching " + (dir / "w").string() + " for Castwell files. Press Ctrl-C to stop.\n"; }
    // No file of a run left under a temporary or partial name.
    void expectNoLeftovers(const fs::path& folder) {
        // A folder that was never made counts as no leftovers; the iterator would throw on it.
        if (!fs::exists(folder)) return;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().filename() != ItemNumbering::recordFileName) { // the watch's numbering, kept on purpose
                EXPECT_THAT(entry.path().filename().string(), Not(::testing::StartsWith("."))) << entry.path();
            }
    }

    testing::TemporaryDirectory dir;
};

TEST_F(WatchTest, RunsEachArrivalUntilInterrupted) {
    auto program = start({"castwell", "--watch", "w", "-o", "out"});
    ASSERT_TRUE(program->waitForError(banner())) << program->errorSoFar();
    arrive("new.wav");
    // Signalling before the batch is over could cut the item short, and the FAIL line checked
    // below might never appear.
    ASSERT_TRUE(program->waitForError("Done in")) << program->errorSoFar();
    program->signal(SIGINT);
    const ProgramResult result = program->wait();
    // 128 plus the signal number: SIGINT is 2, so 130.
    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(banner() + "Castwell: 1 file -> " + (dir / "out").string() + "\n"));
    EXPECT_THAT(result.err, HasSubstr("FAIL [1/1] new.wav: "));
    EXPECT_THAT(result.err, Not(HasSubstr("old.wav"))) << "a file there at the start is not processed";
    expectNoLeftovers(dir / "out");
}

TEST_F(WatchTest, InputsFirstThenTheWatchAndJSONPerArrival) {
    dir.write("a.wav", "RIFF");
    auto program = start({"castwell", "a.wav", "--watch", "w", "-o", "out", "--json"});
    ASSERT_TRUE(program->waitForError(banner())) << program->errorSoFar();
    arrive("new.wav");
    // "}\n{" shows that a second report has begun, and the closing "}\n" that it has arrived in
    // full. The first report alone does not satisfy this.
    ASSERT_TRUE(program->waitUntil([](const std::string& out, const std::string&) {
        return out.find("}\n{") != std::string::npos && out.ends_with("}\n");
    })) << program->errorSoFar();
    program->signal(SIGTERM);
    const ProgramResult result = program->wait();
    EXPECT_EQ(result.status, 143);
    EXPECT_EQ(result.err, banner()) << "--json keeps standard error to the banner";
    // Two reports, one per batch, each a document on a line of its own.
    std::vector<std::string> lines;
    // Each turn cuts one line and steps past its newline: "{a}\n{b}\n" gives 0 to 3, then 4 to 7,
    // then no newline from 8 on. Text after the last newline would be dropped.
    for (std::size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(result.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(nlohmann::json::parse(lines[0])["items"][0]["source"], (dir / "a.wav").string());
    EXPECT_EQ(nlohmann::json::parse(lines[1])["items"][0]["source"], (dir / "w/new.wav").string());
}

TEST_F(WatchTest, NeverFeedsOnItsOwnOutputNorFollowsLinks) {
    const fs::path outside = dir.write("private/secret.wav", "RIFF");
    auto program = start({"castwell", "--watch", "w", "-o", "w/out"});
    ASSERT_TRUE(program->waitForError(banner())) << program->errorSoFar();
    // Looked at as soon as the banner is seen, so the warning has to be printed before it.
    EXPECT_THAT(program->errorSoFar(), HasSubstr("tessary: warning: the output folder " + (dir / "w/out").string() +
                                                 " is inside the watched folder; files arriving there are ignored\n"));
    // Both decoys are in place before take.wav arrives, so a watch that took them would have had
    // the chance to by the time its batch ends.
    fs::create_directories(dir / "w/out");
    dir.write("w/out/result.wav", "RIFF");
    fs::create_symlink(outside, dir / "w/link.wav");
    arrive("take.wav");
    ASSERT_TRUE(program->waitForError("Done in")) << program->errorSoFar();
    program->signal(SIGINT);
    const ProgramResult result = program->wait();
    EXPECT_EQ(result.status, 130);
    EXPECT_THAT(result.err, HasSubstr("Castwell: 1 file -> "));
    EXPECT_THAT(result.err, HasSubstr("FAIL [1/1] take.wav: "));
    EXPECT_THAT(result.err, Not(HasSubstr("result.wav")));
    EXPECT_THAT(result.err, Not(HasSubstr("link.wav")));
}

// Each run's dated folder lies in the output folder; what lands in any of
// them (another run's results, say) is output, not an arrival.
TEST_F(WatchTest, NeverFeedsOnTheDatedFoldersBesideItsOwn) {
    auto program = start({"castwell", "--watch", "w", "-o", "w/out", "--dated-folder"});
    ASSERT_TRUE(program->waitForError(banner())) << program->errorSoFar();
    // Written after the banner, so it counts as new and is not passed over merely for being there
    // at the start.
    dir.write("w/out/2020-01-01 0000 Castwell/earlier.wav", "RIFF");
    arrive("take.wav");
    ASSERT_TRUE(program->waitForError("Done in")) << program->errorSoFar();
    program->signal(SIGINT);
    const ProgramResult result = program->wait();
    EXPECT_EQ(result.status, 130);
    EXPECT_THAT(result.err, HasSubstr("Castwell: 1 file -> "));
    EXPECT_THAT(result.err, HasSubstr("FAIL [1/1] take.wav: "));
    EXPECT_THAT(result.err, Not(HasSubstr("earlier.wav")));
}

// Without free descriptors the folder cannot be watched: a usage fault told on
// standard error, whatever step runs out; standard output stays clean for JSON.
TEST_F(WatchTest, UnwatchableFolderIsAUsageFault) {
    // Which limit makes the watch itself fail is not fixed, so one hit among the six is enough.
    bool sawFault = false;
    for (int limit = 4; limit <= 9; ++limit) {
        RunningProgram program({"prlimit", "--nofile=" + std::to_string(limit), TESSARY_PROGRAM, "castwell", "--watch",
                                "w", "--json"},
                               dir.path());
        // With enough descriptors the watch starts and would run on, so it needs the signal for
        // wait() to return. Without a banner no signal is sent, and the program must end by
        // itself.
        if (program.waitForError("Press Ctrl-C", std::chrono::seconds(5))) program.signal(SIGINT);
        const ProgramResult result = program.wait();
        EXPECT_EQ(result.out, "") << "limit " << limit;
        if (result.status == 64 && result.err.find("Cannot watch the folder \"" + (dir / "w").string() + "\"") !=
                                       std::string::npos)
            sawFault = true;
        else // 127: too few descriptors for the loader to start the program at all
            EXPECT_TRUE(result.status == 64 || result.status == 130 || result.status == 127) << limit << ": " << result.err;
    }
    EXPECT_TRUE(sawFault);
}

TEST(InstalledProgram, RunsFromAnInstallPrefix) {
    testing::TemporaryDirectory dir;
    const fs::path prefix = dir / "prefix";
    const ProgramResult install = testing::runProgram(
        {TESSARY_CMAKE, "--install", TESSARY_BUILD_DIR, "--prefix", prefix.string()}, dir.path());
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const fs::path program = prefix / "bin/tessary";
    ASSERT_TRUE(fs::exists(program));
    EXPECT_TRUE(fs::is_directory(prefix / "share/tessary"));

    const ProgramResult version = testing::runProgram({program.string(), "--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tessary ") + TESSARY_PROJECT_VERSION + "\n");

    dir.write("in/a.wav", "RIFF");
    // With -n the same kind of input that fails in the real run below still exits 0, and the
    // report names its source by absolute path.
    const ProgramResult plan = testing::runProgram({program.string(), "castwell", "in", "-n", "--json", "-o", "out"}, dir.path());
    EXPECT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(nlohmann::json::parse(plan.out)["items"][0]["source"], (dir / "in/a.wav").string());
    // A failed item exits 1, distinct from the 64 of a usage fault.
    const ProgramResult run = testing::runProgram({program.string(), "castwell", "in", "-o", "out"}, dir.path());
    // The engines load from the prefix: the item fails on its own content.
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("FAIL [1/1] a.wav: Could not read audio from a.wav"));
}

} // namespace
} // namespace tessary
