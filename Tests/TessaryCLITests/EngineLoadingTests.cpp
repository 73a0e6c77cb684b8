// The program loads the engines (and with them FFmpeg, OpenCV, the codecs,
// pocketsphinx, Cairo) only when it processes or plans files, so quick
// commands start at once. Read from the dynamic loader's own trace.

#include "ProgramHarness.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

struct LoadingCase {
    const char* name;
    std::vector<std::string> arguments;
    bool loadsEngines;
};

void PrintTo(const LoadingCase& c, std::ostream* out) { *out << c.name; }

class EngineLoading : public ::testing::TestWithParam<LoadingCase> {};

TEST_P(EngineLoading, OnlyWorkOnFilesLoadsTheEngines) {
    testing::TemporaryDirectory dir;
    dir.write("in/a.wav", "RIFF");
    dir.write("photos/a.jpg", "not a photo");
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "home");
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.begin(), TESSARY_PROGRAM);
    const testing::ProgramResult result = testing::runProgram(
        arguments, dir.path(), {{"LD_DEBUG", "files"}, {"HOME", (dir / "home").string()}, {"LC_ALL", "C.UTF-8"}});
    // The trace names every object as it is opened: "file=libavcodec.so.59 [0]; needed by ...".
    ASSERT_THAT(result.err, HasSubstr("file=libstdc++")) << "no loader trace";
    const std::string engines = "tessary-engines.so";
    if (GetParam().loadsEngines) {
        EXPECT_THAT(result.err, HasSubstr(engines));
        return;
    }
    for (const std::string& library : {engines, std::string("file=libavcodec"), std::string("file=libopencv_core"),
                                      std::string("file=libpocketsphinx"), std::string("file=libcairo"),
                                      std::string("file=libexiv2"), std::string("file=libcurl")})
        EXPECT_THAT(result.err, Not(HasSubstr(library)));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EngineLoading,
    ::testing::Values(LoadingCase{"Help", {"help"}, false}, LoadingCase{"VerticalHelp", {"help", "castwell"}, false},
                      LoadingCase{"Version", {"--version"}, false},
                      LoadingCase{"DryRunOfAnEmptyFolder", {"castwell", "--dry-run", "empty"}, false},
                      LoadingCase{"NoFilesFound", {"estavue", "empty", "-o", "out"}, false},
                      LoadingCase{"DryRunWithAFile", {"castwell", "--dry-run", "in"}, true},
                      LoadingCase{"RunWithAFile", {"estavue", "photos", "-o", "out"}, true}),
    tessary::testing::CaseName());

// A copy of the program whose engines module is missing or damaged: an
// installation fault (70), told apart from a usage fault (64) and from files
// that failed (1), before any file is touched.
// A cut-short module keeps its ELF header but loses the end of the segments
// the loader maps, or only its last byte.
enum class Damage { missing, notALibrary, anotherVersion, cutInItsSegments, lastByteMissing };

// Where the module's loaded segments end in the file.
std::size_t endOfSegments(const std::string& module) {
    Elf64_Ehdr header{};
    std::memcpy(&header, module.data(), sizeof header);
    std::size_t end = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        std::memcpy(&segment, module.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD) end = std::max<std::size_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

struct InstallationCase {
    const char* name;
    Damage damage;
    std::vector<std::string> arguments;
};

void PrintTo(const InstallationCase& c, std::ostream* out) { *out << c.name; }

class BrokenInstallation : public ::testing::TestWithParam<InstallationCase> {};

TEST_P(BrokenInstallation, ExitsWith70AndNamesTheModule) {
    testing::TemporaryDirectory dir;
    dir.write("in/a.wav", "RIFF");
    fs::create_directories(dir / "watched");
    fs::create_directories(dir / "home");
    // Laid out as the build lays them out: the program finds its module
    // relative to itself.
    const fs::path built = fs::path(TESSARY_PROGRAM);
    const fs::path program = dir / "prefix" / "bin" / built.filename();
    fs::create_directories(program.parent_path());
    fs::copy_file(built, program);
    const fs::path module = (fs::canonical(program).parent_path() /
                             fs::relative(TESSARY_ENGINES_MODULE_FILE, built.parent_path()))
                                .lexically_normal();
    const auto putModule = [&](std::string_view bytes) {
        fs::create_directories(module.parent_path());
        std::ofstream(module, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    switch (GetParam().damage) {
    case Damage::missing: break;
    case Damage::notALibrary: putModule("not a shared library"); break;
    case Damage::anotherVersion:
        fs::create_directories(module.parent_path());
        fs::copy_file(TESSARY_FOREIGN_ENGINES, module);
        break;
    case Damage::cutInItsSegments:
    case Damage::lastByteMissing: {
        const std::string whole = testing::readFile(TESSARY_ENGINES_MODULE_FILE);
        ASSERT_GT(endOfSegments(whole), 4096u);
        putModule(std::string_view(whole).substr(
            0, GetParam().damage == Damage::lastByteMissing ? whole.size() - 1 : endOfSegments(whole) / 2));
        break;
    }
    }

    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.begin(), program.string());
    const testing::ProgramResult result =
        testing::runProgram(arguments, dir.path(), {{"HOME", (dir / "home").string()}, {"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(result.status, 70) << result.err;
    EXPECT_EQ(result.out, "") << "no plan or report from a program that cannot work";
    EXPECT_THAT(result.err, ::testing::StartsWith("tessary: Cannot load the processing engines (" + module.string() + "): "));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(dir / "out")) << "nothing is written";
}

INSTANTIATE_TEST_SUITE_P(
    ExitStatus, BrokenInstallation,
    ::testing::Values(
        InstallationCase{"MissingModuleDryRun", Damage::missing, {"castwell", "--dry-run", "--json", "in", "-o", "out"}},
        InstallationCase{"MissingModuleRun", Damage::missing, {"castwell", "in", "-o", "out"}},
        InstallationCase{"MissingModuleRunWithJSON", Damage::missing, {"castwell", "in", "--json", "-o", "out"}},
        InstallationCase{"MissingModuleWatch", Damage::missing, {"castwell", "--watch", "watched", "-o", "out"}},
        InstallationCase{"NotALibraryDryRun", Damage::notALibrary, {"castwell", "-n", "in", "-o", "out"}},
        InstallationCase{"NotALibraryRun", Damage::notALibrary, {"castwell", "in", "-o", "out"}},
        InstallationCase{"AnotherVersionDryRun", Damage::anotherVersion, {"castwell", "-n", "in", "-o", "out"}},
        InstallationCase{"AnotherVersionRun", Damage::anotherVersion, {"castwell", "in", "-o", "out"}},
        InstallationCase{"CutInItsSegmentsRun", Damage::cutInItsSegments, {"castwell", "in", "-o", "out"}},
        InstallationCase{"CutInItsSegmentsDryRun", Damage::cutInItsSegments, {"castwell", "-n", "in", "-o", "out"}},
        InstallationCase{"LastByteMissingRun", Damage::lastByteMissing, {"castwell", "in", "-o", "out"}}),
    tessary::testing::CaseName());

// One copy of each of our functions at run time: where the program holds a
// function the engines module also holds, the module's calls bind to the
// program's (and with it to the program's statics).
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
    EXPECT_THAT(result.err,
                HasSubstr("tessary-engines.so [0] to " + program + " [0]: normal symbol `_ZN7tessary16OutputNameClaims"));
}

} // namespace
} // namespace tessary
