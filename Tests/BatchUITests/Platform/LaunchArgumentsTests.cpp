/*
 * Checks how the command line is captured and split. capture() keeps the full list with the
 * program name first; options() and files() each give one side of the first "--" found after that
 * name, and neither includes the name or the separator.
 */
#include "BatchUI/Platform/Linux/LinuxLaunchArguments.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tessary::ui;

namespace {
// The vector is gone once this returns, so the captured object must hold its own list and not the
// argv pointer. The count is passed because the array has no closing null.
LinuxLaunchArguments captured(std::vector<const char*> argv) {
    return LinuxLaunchArguments::capture(static_cast<int>(argv.size()), argv.data());
}
} // namespace

TEST(LaunchArguments, KeepsEveryArgumentAsGivenWithTheProgramFirst) {
    const auto arguments = captured({"tessary-desktop", "-style", "fusion", "--demo-run", "--", "/a b/ü.jpg"});
    EXPECT_EQ(arguments.arguments(),
              (QStringList{"tessary-desktop", "-style", "fusion", "--demo-run", "--", QString::fromUtf8("/a b/ü.jpg")}));
}

// Files follow the first "--"; everything after it is a file, even when it
// looks like an option or another "--".
struct SplitCase {
    const char* name;
    std::vector<const char*> argv;
    QStringList options;
    QStringList files;
};

class LaunchArgumentsSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LaunchArgumentsSplit, OptionsBeforeTheSeparatorFilesAfter) {
    const auto arguments = captured(GetParam().argv);
    EXPECT_EQ(arguments.options(), GetParam().options);
    EXPECT_EQ(arguments.files(), GetParam().files);
}

// With p --service -- --snapshot -rf -- x.png, the first "--" ends the options; the second is kept
// as a file name. In the last case "--" is the program name, so the search must start after it,
// and "a" is an option rather than a file.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LaunchArgumentsSplit,
    ::testing::Values(SplitCase{"ProgramOnly", {"tessary-desktop"}, {}, {}},
                      SplitCase{"OptionsOnly", {"p", "--snapshot", "/tmp/s"}, {"--snapshot", "/tmp/s"}, {}},
                      SplitCase{"FilesThatLookLikeOptions",
                                {"p", "--service", "--", "--snapshot", "-rf", "--", "x.png"},
                                {"--service"},
                                {"--snapshot", "-rf", "--", "x.png"}},
                      SplitCase{"SeparatorLast", {"p", "--"}, {}, {}},
                      SplitCase{"ProgramNamedLikeTheSeparator", {"--", "a"}, {"a"}, {}}),
    tessary::testing::CaseName());
