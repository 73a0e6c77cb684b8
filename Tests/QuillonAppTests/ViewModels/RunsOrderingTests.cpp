// The end of a run must come after every report of that run, however fast
// the items go: otherwise finished items are put back to Pending, the report
// misses outputs, and a chained run processes files a second time.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <set>
#include <sstream>

#include "QuillonAppTests/ViewModels/RunsHarness.h"

namespace tessary::ui::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> reportLines(const fs::path& file) {
    std::ifstream in(file);
    std::set<std::string> lines;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) lines.insert(line);
    return lines;
}

std::vector<fs::path> reportsIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".csv") found.push_back(entry.path());
    // The later report of the same minute is the longer name, "... (2).csv".
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return a.string().size() < b.string().size();
    });
    return found;
}

TEST(RunsOrdering, EveryItemEndsOnceAndTheEndSeesEveryReportAcrossManyFastRuns) {
    constexpr int repetitions = 50;
    constexpr int itemCount = 1000;
    constexpr int lateCount = 10;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        SCOPED_TRACE(fmt::format("repetition {}", repetition));
        ViewModelHarness platform;
        TallyRun run(platform);
        AppPreferences preferences = run.model->preferences();
        preferences.writeReportAfterRun = true;
        run.model->setPreferences(preferences);
        // Stands for the folder watcher: files that arrive during a run start
        // the next one when it ends.
        run.model->setFolderWatcherActive(true);

        std::vector<BatchItem> queue;
        for (int i = 0; i < itemCount; ++i) queue.push_back(item(fmt::format("f{:04}.jpg", i)));
        run.model->setQueueItems(queue);
        run.model->startProcessing();
        std::vector<BatchItem> withLate = run.model->queueItems();
        for (int i = 0; i < lateCount; ++i) withLate.push_back(item(fmt::format("late{:02}.jpg", i)));
        run.model->setQueueItems(withLate);
        ASSERT_TRUE(run.settle());

        const fs::path out = platform.root / "out";
        std::set<std::string> expectedFirst;
        for (const BatchItem& queued : run.model->queueItems()) {
            ASSERT_EQ(run.tally->timesRun(queued.id), 1) << queued.originalFileName;
            EXPECT_EQ(queued.status, ProcessingStatus::completed) << queued.originalFileName;
            const fs::path output = out / (queued.sourcePath.stem().string() + "_out.jpg");
            EXPECT_EQ(run.model->itemOutputs().at(queued.id), std::vector<fs::path>{output});
            EXPECT_TRUE(run.model->itemDurations().contains(queued.id));
            if (!queued.originalFileName.starts_with("late"))
                expectedFirst.insert(fmt::format("{},Completed,{},0.00,", queued.sourcePath.string(), output.string()));
        }
        ASSERT_EQ(run.model->executionReports().size(), 2u) << "the run and the one it chained";
        EXPECT_EQ(run.model->executionReports()[0].successCount, itemCount);
        EXPECT_EQ(run.model->executionReports()[1].successCount, lateCount);

        const std::vector<fs::path> reports = reportsIn(out);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reportLines(reports[0]), expectedFirst) << "the first run's report has every output and duration";
        EXPECT_EQ(reportLines(reports[1]).size(), static_cast<std::size_t>(lateCount));
        if (HasFailure()) return;
    }
}

} // namespace
} // namespace tessary::ui::testing
