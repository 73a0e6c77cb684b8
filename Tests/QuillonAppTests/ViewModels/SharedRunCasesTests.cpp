// The run cases every front end must end alike (TestSupport/FrontEndRunCases.h),
// through the desktop view model: files dropped as a user drops them, the
// texture vertical with the case's options, a run on the real queue.
#include <gtest/gtest.h>

#include <ostream>

#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/FrontEndRunCases.h"

namespace tessary::testing::frontends {
// Names the case in gtest's messages rather than its bytes.
void PrintTo(const RunCase& runCase, std::ostream* out) { *out << runCase.name; }
} // namespace tessary::testing::frontends

namespace tessary::ui::testing {
namespace {

namespace fs = std::filesystem;
using namespace tessary::testing::frontends;

class SharedRunCases : public ::testing::TestWithParam<RunCase> {};

TEST_P(SharedRunCases, EndAsEveryFrontEndEndsThem) {
    const RunCase& c = GetParam();
    ViewModelHarness platform;
    tessary::testing::TemporaryDirectory files;
    const fs::path root = files.path();
    const std::vector<fs::path> given = c.makeInputs(root);
    const fs::path out = root / c.outputFolder;
    const std::map<std::string, std::string> before = filesUnder(root);
    const std::map<std::string, std::string> outBefore = filesUnder(out);

    const auto model = platform.launch();
    model->applyQuickSetup(Vertical::gridforge, c.settings);
    if (!c.pattern.empty()) model->namingPattern().set(c.pattern);
    BatchConfiguration configuration = model->configuration();
    configuration.outputDirectory = out;
    configuration.maxConcurrentTasks = 4;
    model->setConfiguration(configuration);

    model->handleDroppedURLs(given);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !model->isIntakePending(); }));
    model->startProcessing();
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !model->isProcessing(); }, std::chrono::seconds(60)));

    std::map<std::string, ProcessingStatus> statuses;
    for (const BatchItem& item : model->queueItems())
        statuses[item.sourcePath.lexically_relative(root).generic_string()] = item.status;
    EXPECT_EQ(statuses, c.statuses);

    EXPECT_EQ(tessary::testing::frontends::addedFiles(out, outBefore), c.newOutputs);
    tessary::testing::frontends::expectUnchanged(root, before);
}

INSTANTIATE_TEST_SUITE_P(Desktop, SharedRunCases, ::testing::ValuesIn(runCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
} // namespace tessary::ui::testing
