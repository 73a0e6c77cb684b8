// The program loads the engines (and with them FFmpeg, OpenCV, the codecs,
// pocketsphinx, Cairo) only when it processes or plans files, so quick
// commands start at once. Read from the dynamic loader's own trace.

#include "ProgramHarness.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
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
    [](const ::testing::TestParamInfo<LoadingCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace tessary
