// Castwell where memory is scarce: the speech library gives up on an
// allocation it cannot make by ending the process; under an address-space
// limit the episode whose transcription cannot be had fails for want of
// memory instead, the run goes on to its summary, and the run's temporary
// folder goes as usual.

#include "ProgramHarness.h"
#include "TestSupport/PhraseRecording.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ProgramResult;

std::vector<std::string> leftIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// Limits from where the decoders' model (about 100 MB each, two at once)
// cannot be loaded to where the run goes through: on the way the library's
// allocations fail in the model's reading, the search's set-up and the
// decoding. Every run ends with status 0 or 1 (never 255, the library's own
// exit, nor an abort, nor a hang in the exit it starts on one thread while
// others work), its summary and a line per episode; an episode that failed
// says it was memory; and nothing is left in the temporary folder.
TEST(ScarceMemorySpeech, TheSpeechLibraryRunningOutFailsTheEpisodeAndTheRunGoesOn) {
    testing::TemporaryDirectory dir;
    for (const char* name : {"ep0.wav", "ep1.wav"}) testing::writePhraseRecording(dir / "in" / name, 6);
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "home");
    bool sawMemoryFailure = false;
    for (int megabytes = 350; megabytes <= 950; megabytes += 50) {
        fs::remove_all(dir / "out");
        const ProgramResult result = testing::runProgram(
            {"timeout", "--signal=KILL", "60", "prlimit", fmt::format("--as={}", std::int64_t{megabytes} << 20), TESSARY_PROGRAM, "castwell", "in", "-o",
             "out", "-j", "2", "--set", "showNotes=true", "--set", "audiogram=false", "--set", "master=false"},
            dir.path(), {{"HOME", (dir / "home").string()}, {"TMPDIR", (dir / "tmp").string()}, {"LC_ALL", "C.UTF-8"}});
        const std::string both = result.out + result.err;
        const std::string where = fmt::format("at {} MB: {}", megabytes, both);
        if (result.status == 127 || both.find("error while loading shared libraries") != std::string::npos)
            continue; // too little for the loader to start the program at all
        ASSERT_THAT(result.status, ::testing::AnyOf(0, 1)) << where;
        EXPECT_THAT(both, HasSubstr("Done in")) << where;
        for (int i = 0; i < 2; ++i) {
            const std::string name = fmt::format("ep{}.wav", i);
            const bool ok = both.find(fmt::format("OK   [{}/2] {}", i + 1, name)) != std::string::npos ||
                            both.find(fmt::format("OK   [{}/2] {}", 2 - i, name)) != std::string::npos;
            const bool failed = both.find(fmt::format("FAIL [{}/2] {}:", i + 1, name)) != std::string::npos ||
                                both.find(fmt::format("FAIL [{}/2] {}:", 2 - i, name)) != std::string::npos;
            EXPECT_TRUE(ok || failed) << name << " has no line; " << where;
        }
        if (result.status == 1) {
            EXPECT_THAT(both, HasSubstr("Not enough memory")) << where;
            sawMemoryFailure = true;
        }
        EXPECT_THAT(leftIn(dir / "tmp"), ::testing::IsEmpty()) << where;
        // The library says nothing on the terminal of its own.
        EXPECT_THAT(both, ::testing::Not(HasSubstr("failed from"))) << where;
    }
    EXPECT_TRUE(sawMemoryFailure) << "no limit was tight enough to fail an episode";
}

} // namespace
} // namespace tessary
