// The runs every front end must end alike (TestSupport/FrontEndRunCases.h),
// through the built `tessary`: each input's status from its JSON report, the
// files that appear in the output folder, and every input byte for byte as
// it was.

#include "ProgramHarness.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/FrontEndRunCases.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using testing::frontends::filesUnder;
using testing::frontends::RunCase;

class SharedRunCases : public ::testing::TestWithParam<RunCase> {};

TEST_P(SharedRunCases, EndAsEveryFrontEndEndsThem) {
    const RunCase& c = GetParam();
    testing::TemporaryDirectory dir;
    const fs::path root = dir / "root";
    const std::vector<fs::path> inputs = c.makeInputs(root);
    const std::map<std::string, std::string> before = filesUnder(root);
    const fs::path out = root / c.outputFolder;
    const std::map<std::string, std::string> outBefore = filesUnder(out);

    std::vector<std::string> arguments{TESSARY_PROGRAM, "texture"};
    for (const fs::path& input : inputs) arguments.push_back(input.string());
    for (const auto& [key, value] : c.settings) arguments.insert(arguments.end(), {"--set", key + "=" + value});
    if (!c.pattern.empty()) arguments.insert(arguments.end(), {"-p", c.pattern});
    arguments.insert(arguments.end(), {"-o", out.string(), "-j", "4", "--json"});
    fs::create_directories(dir / "home");
    const testing::ProgramResult result =
        testing::runProgram(arguments, dir.path(), {{"HOME", (dir / "home").string()}, {"TMPDIR", dir.path().string()}});

    const bool refused = std::all_of(c.statuses.begin(), c.statuses.end(),
                                     [](const auto& entry) { return entry.second == ProcessingStatus::pending; });
    if (refused) {
        // Refused as a usage error before any file is read: no report, as
        // no input ran, and the reason names the folder.
        EXPECT_EQ(result.status, 64) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("the output folder " + out.string()), std::string::npos) << result.err;
    } else {
        const auto report = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << result.out << result.err;
        std::map<std::string, std::string> statuses, expected;
        for (const auto& item : report["items"])
            statuses[fs::path(item["source"].get<std::string>()).lexically_relative(root).generic_string()] =
                item["status"];
        bool anyFailed = false;
        for (const auto& [input, status] : c.statuses) {
            expected[input] = std::string(rawValue(status));
            anyFailed = anyFailed || status == ProcessingStatus::failed;
        }
        EXPECT_EQ(statuses, expected) << result.err;
        EXPECT_EQ(result.status, anyFailed ? 1 : 0) << result.err;
    }

    EXPECT_EQ(tessary::testing::frontends::addedFiles(out, outBefore), c.newOutputs) << result.err;
    tessary::testing::frontends::expectUnchanged(root, before);
}

INSTANTIATE_TEST_SUITE_P(Table, SharedRunCases, ::testing::ValuesIn(testing::frontends::runCases()),
                         tessary::testing::CaseName());

// A folder that takes no files (the process folder refuses root too) is
// refused like one in the way, with the system's cause; a dry run writes
// nothing there and so still plans.
TEST(SharedRunCasesWords, AFolderThatTakesNoFilesRefusesTheRunButNotTheDryRun) {
    testing::TemporaryDirectory dir;
    testing::frontends::writeTexture(dir / "in/rock.png", 60, 40, 1);
    fs::create_directories(dir / "home");
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments{TESSARY_PROGRAM, "texture", (dir / "in/rock.png").string(),
                                           "--set", "mode=pot", "-o", "/proc/tessary-test-output"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return testing::runProgram(arguments, dir.path(),
                                   {{"HOME", (dir / "home").string()}, {"TMPDIR", dir.path().string()}});
    };
    const testing::ProgramResult refused = run({});
    EXPECT_EQ(refused.status, 64) << refused.err;
    EXPECT_EQ(refused.err, "tessary: the output folder /proc/tessary-test-output cannot be made in /proc: "
                           "No such file or directory\n");
    const testing::ProgramResult planned = run({"-n", "--json"});
    EXPECT_EQ(planned.status, 0) << planned.err;
    EXPECT_NE(planned.out.find("rock"), std::string::npos) << planned.out;
}

} // namespace
} // namespace tessary
