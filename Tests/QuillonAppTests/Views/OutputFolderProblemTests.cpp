// An output folder that cannot take files is said under the folder's row,
// and the words go once the folder is fine again.
#include "QuillonAppTests/Views/MainWindowHarness.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace tessary::ui::testing {
namespace {

void pointOutputAt(BatchAppViewModel& viewModel, const std::filesystem::path& folder) {
    BatchConfiguration configuration = viewModel.configuration();
    configuration.outputDirectory = folder;
    viewModel.setConfiguration(configuration);
}

TEST(OutputFolderProblem, IsShownUnderTheFolderWhileTheFolderCannotBeWritten) {
    MainWindowHarness harness;
    pointOutputAt(*harness.viewModel, harness.root.path() / "Delivered");
    const auto window = harness.makeWindow();
    MainWindowHarness::settle(*window);
    auto* problem = MainWindowHarness::find<QLabel>(*window, "outputFolderProblem");
    ASSERT_NE(problem, nullptr);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !harness.viewModel->outputFolderProblem(); }));
    EXPECT_FALSE(problem->isVisible());

    // A file where the folder should be: no run can write there.
    const std::filesystem::path blocked = harness.root.write("Blocked", "a file, not a folder");
    pointOutputAt(*harness.viewModel, blocked);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return harness.viewModel->outputFolderProblem().has_value(); }));
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), *harness.viewModel->outputFolderProblem());
    EXPECT_EQ(problem->textFormat(), Qt::PlainText);
    EXPECT_TRUE(problem->parentWidget()->isAncestorOf(MainWindowHarness::find<QLabel>(*window, "outputFolderName")))
        << "said beside the folder it is about";

    pointOutputAt(*harness.viewModel, harness.root.path() / "Delivered");
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !harness.viewModel->outputFolderProblem(); }));
    ViewModelHarness::spin(std::chrono::milliseconds(20));
    EXPECT_FALSE(problem->isVisible());
}

} // namespace
} // namespace tessary::ui::testing
