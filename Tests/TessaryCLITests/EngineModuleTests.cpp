// The engines module as the program finds it: one copy of each of our
// functions at run time, and a module from another build refused by name.

#include "ProgramHarness.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The program with the given module where it looks for its engines.
fs::path installBeside(const testing::TemporaryDirectory& dir, const fs::path& module) {
    const fs::path program = dir / "prefix/bin/tessary";
    fs::create_directories(program.parent_path());
    fs::copy_file(TESSARY_PROGRAM, program);
    const fs::path target = (program.parent_path() / TESSARY_ENGINES_FROM_PROGRAM).lexically_normal();
    fs::create_directories(target.parent_path());
    fs::copy_file(module, target);
    return program;
}

TEST(EngineModule, BindsToTheProgramsCopyOfWhatBothHold) {
    testing::TemporaryDirectory dir;
    dir.write("in/a.wav", "RIFF");
    // Every reference resolved at load, each named in the loader's trace.
    const testing::ProgramResult result =
        testing::runProgram({TESSARY_PROGRAM, "castwell", "--dry-run", "in"}, dir.path(),
                            {{"LD_DEBUG", "bindings"}, {"LD_BIND_NOW", "1"}, {"LC_ALL", "C.UTF-8"}});
    // "binding file <module> [0] to <program> [0]: normal symbol `<name>'":
    // the output-name claims the module's planning uses are the program's.
    const std::string program = fs::canonical(TESSARY_PROGRAM).string();
    EXPECT_THAT(result.err, HasSubstr("tessary-engines.so [0] to " + program + " [0]: normal symbol `_ZN7tessary16OutputNameClaims"));
}

TEST(EngineModule, AModuleOfAnotherVersionIsRefusedByName) {
    testing::TemporaryDirectory dir;
    dir.write("in/a.wav", "RIFF");
    const fs::path program = installBeside(dir, TESSARY_FOREIGN_ENGINES);
    const testing::ProgramResult result =
        testing::runProgram({program.string(), "castwell", "--dry-run", "in"}, dir.path(), {{"LC_ALL", "C.UTF-8"}});
    EXPECT_NE(result.status, 0);
    EXPECT_THAT(result.err, HasSubstr("Cannot load the processing engines"));
    EXPECT_THAT(result.err, HasSubstr("this program needs"));
}

TEST(EngineModule, TheProgramsOwnModuleLoadsFromACopiedPrefix) {
    testing::TemporaryDirectory dir;
    dir.write("in/a.wav", "RIFF");
    const fs::path program = installBeside(dir, TESSARY_ENGINES);
    const testing::ProgramResult result =
        testing::runProgram({program.string(), "castwell", "--dry-run", "in"}, dir.path(), {{"LC_ALL", "C.UTF-8"}});
    EXPECT_THAT(result.err, ::testing::Not(HasSubstr("Cannot load the processing engines"))) << result.err;
}

} // namespace
} // namespace tessary
