// Commands on picked queue items, on the queue and on a run's results.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>

#include "QuillonApp/Support/RunReportExporter.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Status = ProcessingStatus;

// Makes the parent folders first, because std::ofstream creates a file but no folders. An existing
// file is overwritten with the single character.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// A model whose queue holds the named items with the given statuses, in order.
struct QueueFixture {
    // Must stay above the model: members are initialised in the order of their declaration, and
    // the model's initialiser calls launch on the harness. In reverse order, the model is also
    // destroyed first.
    ViewModelHarness platform;
    std::unique_ptr<BatchAppViewModel> model = platform.launch();
    // Ids in the order the items were given, so ids[1] means the second item even after the model
    // has removed or changed items.
    std::vector<UUID> ids;

    explicit QueueFixture(std::vector<std::pair<std::string, Status>> items = {}) {
        std::vector<BatchItem> queue;
        for (const auto& [name, status] : items) {
            // The item's source path becomes "/queue/" plus the name, which the expected paths in
            // the tests below build on. No such file is created.
            queue.push_back(item(name, status));
            ids.push_back(queue.back().id);
        }
        model->setQueueItems(queue);
    }
    // File names in the order the model holds them now, for comparing the whole queue in one step
    // after a removal.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const BatchItem& queued : model->queueItems()) result.push_back(queued.sourcePath.filename().string());
        return result;
    }
    // `count` outputs named <stem>-<n>.<ext> under the temporary folder.
    std::vector<fs::path> outputFiles(const std::string& stem, int count, const std::string& ext = "jpg",
                                      bool make = false) const {
        // Numbers start at 1: the stem "a" with a count of 2 gives Out/a-1.jpg and Out/a-2.jpg.
        // Unless make is true these are paths without files, and tests that look for existing
        // outputs use that difference.
        std::vector<fs::path> files;
        for (int n = 1; n <= count; ++n) {
            files.push_back(platform.root / "Out" / (stem + "-" + std::to_string(n) + "." + ext));
            if (make) touch(files.back());
        }
        return files;
    }
};

// --- Picking and removing -----------------------------------------------------------

TEST(QueueCommands, OutputsFollowQueueOrderWhateverTheOrderOfTheIds) {
    QueueFixture queue({{"a.jpg", Status::completed}, {"b.jpg", Status::completed}, {"c.jpg", Status::pending}});
    const auto a = queue.outputFiles("a", 2), b = queue.outputFiles("b", 1);
    queue.model->setItemOutputs({{queue.ids[0], a}, {queue.ids[1], b}});
    const std::vector<fs::path> expected{a[0], a[1], b[0]};
    // The ids are written in reverse, together with one item that has no outputs and one id that
    // is not in the queue. Both of these add nothing, and the result still runs a-1, a-2, b-1.
    EXPECT_EQ(queue.model->outputs({queue.ids[2], queue.ids[1], queue.ids[0], UUID::random()}), expected);
    EXPECT_EQ(queue.model->failedCount(), 0);
}

TEST(QueueCommands, RemovingKeepsAnItemBeingProcessedAndItsSelection) {
    // The item being processed and the failed one are both selected below, while the completed one
    // is not, so a single call shows what is removed, what is refused and what is left alone.
    QueueFixture queue({{"a.jpg", Status::processing}, {"b.jpg", Status::failed}, {"c.jpg", Status::completed}});
    queue.model->setItemOutputs({{queue.ids[1], queue.outputFiles("b", 1)}, {queue.ids[2], queue.outputFiles("c", 1)}});
    queue.model->setItemDurations({{queue.ids[1], 1.0}, {queue.ids[2], 2.0}});
    queue.model->setSelection({queue.ids[0], queue.ids[1]});

    // The ids come straight from the selection that this same call shrinks: b.jpg leaves it
    // together with the queue, and a.jpg stays selected because it could not be removed.
    queue.model->removeItems(queue.model->selection());

    EXPECT_EQ(queue.names(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(queue.model->selection(), std::set<UUID>{queue.ids[0]});
    // Outputs and durations are kept by id outside the queue items, so a removal has to clean up
    // these maps as well. The entry of c.jpg must survive.
    EXPECT_FALSE(queue.model->itemOutputs().contains(queue.ids[1]));
    EXPECT_FALSE(queue.model->itemDurations().contains(queue.ids[1]));
    EXPECT_TRUE(queue.model->itemOutputs().contains(queue.ids[2]));
    // Progress is worked out again for the shorter queue: one of the two remaining items is
    // completed, which gives 0.5.
    EXPECT_DOUBLE_EQ(queue.model->overallProgress(), 0.5);
}

// Failed and cancelled items stay, so they can still be retried or looked at. The items that stay
// keep their order.
TEST(QueueCommands, ClearCompletedRemovesOnlyCompletedAndSkippedItems) {
    QueueFixture queue({{"p.jpg", Status::pending},
                        {"done.jpg", Status::completed},
                        {"f.jpg", Status::failed},
                        {"s.jpg", Status::skipped},
                        {"x.jpg", Status::cancelled},
                        {"run.jpg", Status::processing}});
    queue.model->clearCompleted();
    EXPECT_EQ(queue.names(), (std::vector<std::string>{"p.jpg", "f.jpg", "x.jpg", "run.jpg"}));
}

TEST(QueueCommands, ClearAllEmptiesTheQueueButNeverDuringARun) {
    QueueFixture queue({{"a.jpg", Status::completed}, {"b.jpg", Status::failed}});
    queue.model->setItemOutputs({{queue.ids[0], queue.outputFiles("a", 1)}});
    queue.model->setSelection({queue.ids[1]});
    queue.model->log(QStringLiteral("kept"));

    // Stands in for a run without starting one; with the flag set, clearing must leave both items
    // in place.
    queue.model->setProcessing(true);
    queue.model->clearAllQueue();
    EXPECT_EQ(queue.model->queueItems().size(), 2u);

    queue.model->setProcessing(false);
    queue.model->clearAllQueue();
    EXPECT_TRUE(queue.model->queueItems().empty());
    EXPECT_TRUE(queue.model->itemOutputs().empty());
    EXPECT_TRUE(queue.model->selection().empty());
    // An empty queue counts as zero progress, so there is no division by the number of items to
    // worry about in the expected value.
    EXPECT_EQ(queue.model->overallProgress(), 0.0);
    // The console log is not part of the queue and outlives the clearing.
    EXPECT_EQ(queue.model->consoleLogs().last(), QStringLiteral("kept"));
}

// --- Retrying ----------------------------------------------------------------------------

TEST(QueueCommands, RetryPutsAFinishedItemBackToPendingAndLeavesTheOthers) {
    QueueFixture queue({{"a.jpg", Status::completed}, {"b.jpg", Status::failed}, {"c.jpg", Status::processing}});
    // The queue is copied, changed and set again to give a.jpg an old progress and error message.
    // Without them the checks for a reset below would pass on an item that never had either.
    std::vector<BatchItem> items = queue.model->queueItems();
    items[0].progress = 1.0;
    items[0].errorMessage = "old";
    queue.model->setQueueItems(items);

    // The processing item is named here on purpose and must be passed over, while the failed b.jpg
    // stays failed because it is not named.
    queue.model->retry({queue.ids[0], queue.ids[2]});

    const BatchItem& retried = queue.model->queueItems()[0];
    EXPECT_EQ(retried.status, Status::pending);
    EXPECT_EQ(retried.progress, 0.0);
    EXPECT_FALSE(retried.errorMessage);
    EXPECT_EQ(queue.model->queueItems()[1].status, Status::failed);
    EXPECT_EQ(queue.model->queueItems()[2].status, Status::processing);
}

// Covers both ways in, the picked ids and the retry of all failed items. Neither may change a
// status while the processing flag is set.
TEST(QueueCommands, RetryDoesNothingDuringARun) {
    QueueFixture queue({{"a.jpg", Status::completed}, {"b.jpg", Status::failed}});
    queue.model->setProcessing(true);
    queue.model->retry({queue.ids[0]});
    queue.model->retryFailed();
    EXPECT_EQ(queue.model->queueItems()[0].status, Status::completed);
    EXPECT_EQ(queue.model->queueItems()[1].status, Status::failed);
}

// The failed items stand on both sides of a completed one, so stopping at the first match would
// leave c.jpg failed.
TEST(QueueCommands, RetryFailedTakesEveryFailedItemAndNothingElse) {
    QueueFixture queue({{"a.jpg", Status::failed}, {"b.jpg", Status::completed}, {"c.jpg", Status::failed}});
    queue.model->retryFailed();
    EXPECT_EQ(queue.model->failedCount(), 0);
    EXPECT_EQ(queue.model->queueItems()[0].status, Status::pending);
    EXPECT_EQ(queue.model->queueItems()[1].status, Status::completed);
    EXPECT_EQ(queue.model->queueItems()[2].status, Status::pending);
}

// --- Opening and showing ---------------------------------------------------------------

struct OpenCase {
    const char* name;
    // The entry at a position is the number of outputs of the item at that position; zero means
    // the item gets no entry in the outputs map at all.
    std::vector<int> outputsPerItem;
    std::vector<std::size_t> picked; // item positions
    std::vector<std::string> opened; // "<item>-<n>"
};

class OpenOutputs : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenOutputs, OpensAtMostTenInQueueOrder) {
    const OpenCase& c = GetParam();
    // Positions turn into letters, 0 into a.jpg and 1 into b.jpg, and the output stems below use
    // the same letters.
    std::vector<std::pair<std::string, Status>> items;
    for (std::size_t index = 0; index < c.outputsPerItem.size(); ++index)
        items.emplace_back(std::string(1, char('a' + index)) + ".jpg", Status::completed);
    QueueFixture queue(items);
    std::map<UUID, std::vector<fs::path>> outputs;
    for (std::size_t index = 0; index < c.outputsPerItem.size(); ++index)
        if (c.outputsPerItem[index] > 0)
            outputs[queue.ids[index]] = queue.outputFiles(std::string(1, char('a' + index)), c.outputsPerItem[index]);
    queue.model->setItemOutputs(outputs);
    // A set sorts by id, and the order in which the case lists its positions is lost here. The
    // queue order expected below can therefore come only from the model walking its queue.
    std::set<UUID> picked;
    for (const std::size_t position : c.picked) picked.insert(queue.ids[position]);

    // The output files were never created, so openOutputs has to hand over the paths it knows
    // without checking that they exist.
    queue.model->openOutputs(picked);

    std::vector<QString> expected;
    for (const auto& stem : c.opened) expected.push_back(text(queue.platform.root / "Out" / (stem + ".jpg")));
    EXPECT_EQ(queue.platform.fileViewer.opened, expected);
    // Opening files and showing them in the file manager are recorded separately, and opening must
    // not cause a request of the second kind.
    EXPECT_TRUE(queue.platform.fileViewer.requests.empty());
}

// Both ends are included: stems('b', 1, 4) gives b-1 to b-4.
std::vector<std::string> stems(char item, int from, int to) {
    std::vector<std::string> result;
    for (int n = from; n <= to; ++n) result.push_back(std::string(1, item) + "-" + std::to_string(n));
    return result;
}

std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The limit of ten counts files over all picked items. With six outputs each, a.jpg uses up six
// and b.jpg gets the remaining four, although the case lists b first. In the last case the picked
// item has no outputs, and the two of the other item must not be opened in its place.
INSTANTIATE_TEST_SUITE_P(
    QueueCommands, OpenOutputs,
    ::testing::Values(OpenCase{"twelveOutputsOpenTheFirstTen", {12}, {0}, stems('a', 1, 10)},
                      OpenCase{"twoItemsOfSixOpenSixAndFour", {6, 6}, {1, 0}, concat(stems('a', 1, 6), stems('b', 1, 4))},
                      OpenCase{"threeOutputsOpenAllThree", {3}, {0}, stems('a', 1, 3)},
                      OpenCase{"noOutputsOpenNothing", {0, 2}, {0}, {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(QueueCommands, QuickLookShowsExistingOutputsElseTheSources) {
    QueueFixture queue({{"a.jpg", Status::completed}, {"b.jpg", Status::completed}});
    const auto a = queue.outputFiles("a", 2);
    const auto b = queue.outputFiles("b", 1);
    queue.model->setItemOutputs({{queue.ids[0], a}, {queue.ids[1], b}});

    // None exists: the sources, unchecked.
    queue.model->quickLook({queue.ids[0], queue.ids[1]});
    // Neither the outputs nor these sources exist on disk; the fallback takes the sources as they
    // are.
    const std::vector<fs::path> sources{"/queue/a.jpg", "/queue/b.jpg"};
    EXPECT_EQ(queue.model->quickLookURLs(), sources);
    EXPECT_EQ(queue.model->quickLookURL(), fs::path("/queue/a.jpg"));

    // One exists: only that one.
    touch(a[1]);
    queue.model->quickLook({queue.ids[0], queue.ids[1]});
    // The fallback applies to the whole pick, not to single items: as soon as one output exists,
    // b.jpg is left out rather than shown by its source.
    EXPECT_EQ(queue.model->quickLookURLs(), std::vector<fs::path>{a[1]});
    EXPECT_EQ(queue.model->quickLookURL(), a[1]);

    // Nothing matches: nothing changes, and nothing is opened outside.
    queue.model->quickLook({UUID::random()});
    // An unknown id must not clear what is shown already, so the URL from the previous call
    // remains.
    EXPECT_EQ(queue.model->quickLookURL(), a[1]);
    EXPECT_TRUE(queue.platform.fileViewer.opened.empty());
}

TEST(QueueCommands, ShowInFileManagerForSourcesOutputsAndTheOutputFolder) {
    QueueFixture queue({{"a.jpg", Status::completed}, {"b.jpg", Status::completed}});
    const auto a = queue.outputFiles("a", 2);
    queue.model->setItemOutputs({{queue.ids[0], a}});
    // A reference to the harness's record, so it grows with the calls below. An entry is the list
    // of paths from one call.
    auto& requests = queue.platform.fileViewer.requests;

    queue.model->revealSources({queue.ids[1], queue.ids[0]});
    ASSERT_EQ(requests.size(), 1u);
    // Two sources make one request with two paths, in queue order although the ids were given the
    // other way round.
    EXPECT_EQ(requests[0], (QStringList{QStringLiteral("/queue/a.jpg"), QStringLiteral("/queue/b.jpg")}));

    queue.model->revealOutputs({queue.ids[0]}); // none exists yet
    // Unlike quickLook, revealOutputs does not fall back to the sources: without an existing
    // output it makes no request.
    EXPECT_EQ(requests.size(), 1u);
    touch(a[0]);
    queue.model->revealOutputs({queue.ids[0]});
    ASSERT_EQ(requests.size(), 2u);
    // Only a-1.jpg was created, so a-2.jpg is dropped from the request.
    EXPECT_EQ(requests[1], QStringList{text(a[0])});

    queue.model->revealSources({UUID::random()});
    // Ids that match nothing make no request, rather than one with an empty list.
    EXPECT_EQ(requests.size(), 2u);

    // The configured folder, made first; then the last run's folder instead.
    queue.model->revealOutputFolder();
    const fs::path configured = queue.model->configuration().outputDirectory;
    EXPECT_TRUE(fs::is_directory(configured));
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2], QStringList{text(configured)});
    // This folder does not exist yet either, so the check further down shows that it is created
    // before it is shown.
    const fs::path lastRun = queue.platform.root / "Runs" / "2026-03-14 0926";
    queue.model->setLastRunOutputDirectory(lastRun);
    queue.model->revealOutputFolder();
    EXPECT_TRUE(fs::is_directory(lastRun));
    EXPECT_EQ(requests[3], QStringList{text(lastRun)});
}

// --- Preview and comparison ---------------------------------------------------------

struct PreviewCase {
    const char* name;
    std::vector<std::string> queue;
    std::vector<std::size_t> selected; // positions; 99 is an id not in the queue
    // Empty when the case expects no preview request at all.
    std::optional<std::string> previewed;
};

class PreviewFirst : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewFirst, TakesTheFirstSelectedItemInQueueOrderElseTheFirstItem) {
    const PreviewCase& c = GetParam();
    std::vector<std::pair<std::string, Status>> items;
    for (const auto& name : c.queue) items.emplace_back(name, Status::pending);
    QueueFixture queue(items);
    std::set<UUID> selection;
    // Any position past the end of the queue turns into a random id, which gives the selection an
    // entry that matches no item. As the set sorts by id, the order of the positions does not
    // reach the model.
    for (const std::size_t position : c.selected) selection.insert(position < queue.ids.size() ? queue.ids[position] : UUID::random());
    queue.model->setSelection(selection);

    queue.model->previewFirst();

    // Leaves early, since the lines below read a request that does not exist in this case.
    if (!c.previewed) {
        EXPECT_FALSE(queue.model->previewRequest());
        return;
    }
    ASSERT_TRUE(queue.model->previewRequest());
    EXPECT_EQ(queue.model->previewRequest()->source, fs::path("/queue") / *c.previewed);
    // The preset and the pattern are those of a freshly launched model; no case changes them.
    EXPECT_EQ(queue.model->previewRequest()->preset->displayName(), "Estavue Pro");
    EXPECT_EQ(queue.model->previewRequest()->namingPattern, "{address}_{index:02}_{size}");
}

// Selecting C and then B previews B, because B comes first in the queue. A selection whose ids are
// all unknown is treated like an empty one and gives the first item.
INSTANTIATE_TEST_SUITE_P(
    QueueCommands, PreviewFirst,
    ::testing::Values(PreviewCase{"selectedCThenBPreviewsB", {"A.jpg", "B.jpg", "C.jpg"}, {2, 1}, "B.jpg"},
                      PreviewCase{"emptySelectionPreviewsA", {"A.jpg", "B.jpg", "C.jpg"}, {}, "A.jpg"},
                      PreviewCase{"staleSelectionPreviewsA", {"A.jpg", "B.jpg"}, {99}, "A.jpg"},
                      PreviewCase{"emptyQueuePreviewsNothing", {}, {}, std::nullopt}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(QueueCommands, APreviewWithAnEmptyPatternTakesThePresetDefault) {
    QueueFixture queue({{"a.jpg", Status::pending}});
    queue.model->namingPattern().set("{name}_web");
    queue.model->previewFirst();
    EXPECT_EQ(queue.model->previewRequest()->namingPattern, "{name}_web");
    // Copied before the next call replaces the request.
    const UUID first = queue.model->previewRequest()->id;

    queue.model->namingPattern().set("");
    queue.model->previewFirst();
    // An empty pattern is not passed on; the request carries the preset's default, the same one a
    // fresh model starts with.
    EXPECT_EQ(queue.model->previewRequest()->namingPattern, "{address}_{index:02}_{size}");
    // The item is the same, but the request has a new id, so a repeated preview can be told from
    // the one before.
    EXPECT_NE(queue.model->previewRequest()->id, first);
}

struct CompareCase {
    const char* name;
    Status status;
    std::vector<std::string> outputs;
    // The name of the output expected on the processed side, or empty when comparing must not be
    // possible.
    std::optional<std::string> processed;
};

class Compare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(Compare, OnlyACompletedItemWithAnImageOutput) {
    const CompareCase& c = GetParam();
    // The source is a .wav in all cases, so what decides is the item's status and its outputs, not
    // the kind of source.
    QueueFixture queue({{"source.wav", c.status}});
    std::vector<fs::path> outputs;
    for (const auto& name : c.outputs) outputs.push_back(fs::path("/out") / name);
    // An item without outputs gets no map entry, so canCompare must also cope with an id that is
    // missing from the map.
    if (!outputs.empty()) queue.model->setItemOutputs({{queue.ids[0], outputs}});

    // canCompare and compare have to agree: where the first says no, the second must leave the
    // pair unset.
    EXPECT_EQ(queue.model->canCompare(queue.ids[0]), c.processed.has_value());
    queue.model->compare(queue.ids[0]);
    if (!c.processed) {
        EXPECT_FALSE(queue.model->comparePair());
        return;
    }
    ASSERT_TRUE(queue.model->comparePair());
    EXPECT_EQ(queue.model->comparePair()->original, fs::path("/queue/source.wav"));
    EXPECT_EQ(queue.model->comparePair()->processed, fs::path("/out") / *c.processed);
}

// The first output with an image extension wins, whatever its case: notes.txt is skipped and
// shot.PNG is taken before b.jpg. The files are never created, so the choice rests on their names.
// A .tga counts as an image too.
INSTANTIATE_TEST_SUITE_P(
    QueueCommands, Compare,
    ::testing::Values(CompareCase{"podcastOutputsAreNotImages", Status::completed, {"ep.mp3", "ep.txt", "ep.json"}, {}},
                      CompareCase{"upperCaseImageExtension", Status::completed, {"notes.txt", "shot.PNG", "b.jpg"}, "shot.PNG"},
                      CompareCase{"failedItemWithImages", Status::failed, {"a.jpg"}, {}},
                      CompareCase{"completedWithoutOutputs", Status::completed, {}, {}},
                      CompareCase{"textureOutput", Status::completed, {"t.tga"}, "t.tga"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(QueueCommands, CompareTwiceMakesTwoPairs) {
    QueueFixture queue({{"a.jpg", Status::completed}});
    queue.model->setItemOutputs({{queue.ids[0], {"/out/a.jpg"}}});
    queue.model->compare(queue.ids[0]);
    const UUID first = queue.model->comparePair()->id;
    queue.model->compare(queue.ids[0]);
    // Comparing the same item again makes a pair with a new id, even though both paths are
    // unchanged.
    EXPECT_NE(queue.model->comparePair()->id, first);
    EXPECT_FALSE(queue.model->canCompare(UUID::random()));
}

// --- Report export ----------------------------------------------------------------------

QByteArray contents(const fs::path& file) {
    QFile in(text(file));
    // A file that cannot be opened gives empty bytes, so a missing report shows up as failed
    // checks on its contents.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

TEST(ReportExport, TheSavePanelProposesTheDefaultNameInTheOutputFolder) {
    QueueFixture queue;
    // True asks for JSON and false for CSV. No answer is set for the save panel, which counts as
    // cancelling. The queue is empty here, and the panel is asked all the same.
    queue.model->exportReport(true);
    queue.model->setLastRunOutputDirectory(queue.platform.root / "Run");
    queue.model->exportReport(false);

    // Taken from the harness's clock, the same one the model uses, so the proposed names can be
    // compared exactly.
    const Date now(std::chrono::milliseconds(queue.platform.clock.now().toMSecsSinceEpoch()));
    const auto& asked = queue.platform.panels.saveRequests;
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].fileType, QStringLiteral("json"));
    EXPECT_EQ(asked[0].proposedName, QString::fromStdString(RunReportExporter::defaultFileName("Estavue Pro", now, "json")));
    EXPECT_EQ(asked[0].folder, text(queue.model->configuration().outputDirectory));
    EXPECT_EQ(asked[1].fileType, QStringLiteral("csv"));
    EXPECT_EQ(asked[1].proposedName, QString::fromStdString(RunReportExporter::defaultFileName("Estavue Pro", now, "csv")));
    // Once a last run folder is known, it takes the place of the configured folder as the
    // proposal.
    EXPECT_EQ(asked[1].folder, text(queue.platform.root / "Run"));
    // Cancelled both times: nothing written, nothing logged.
    EXPECT_EQ(queue.model->consoleLogs(), QStringList{ready()});
}

// After a run the report names the preset that ran with that run's counts;
// its items are the queue as it stands.
TEST(ReportExport, JsonNamesTheLastRunWithItsCountsAndListsTheQueueAsItStands) {
    QueueFixture queue({{"a.jpg", Status::completed}, {"b.jpg", Status::failed}, {"c.jpg", Status::skipped}});
    queue.model->setItemOutputs({{queue.ids[0], {"/out/a.jpg"}}});
    queue.model->setItemDurations({{queue.ids[0], 1.5}});
    // The counts add up to three items, while the queue will hold two at the time of the export.
    // This lets the test tell stored counts from ones counted afresh.
    ExecutionReport last;
    last.durationSeconds = 12.5;
    last.successCount = 1;
    last.failureCount = 1;
    last.skippedCount = 1;
    last.presetName = "Gridforge";
    // In seconds since 1970, this is 2027-01-15 08:00:00 UTC, the time expected in finishedAt
    // below.
    last.timestamp = Date(std::chrono::seconds(1'800'000'000));
    queue.model->setLatestReport(last);
    // Removes the failed item after the run, yet "failed" must still be 1 in the report.
    queue.model->removeItems({queue.ids[1]});
    const fs::path destination = queue.platform.root / "report.json";
    // Setting an answer makes the save panel return this path instead of cancelling.
    queue.platform.panels.saveAnswer = text(destination);

    queue.model->exportReport(true);

    EXPECT_EQ(queue.model->consoleLogs().last(), QStringLiteral("Report saved: ") + text(destination));
    const QJsonObject report = QJsonDocument::fromJson(contents(destination)).object();
    // The model's own preset is a different one, so this name can come only from the last report.
    EXPECT_EQ(report.value(QStringLiteral("preset")).toString(), QStringLiteral("Gridforge"));
    EXPECT_EQ(report.value(QStringLiteral("succeeded")).toInt(), 1);
    EXPECT_EQ(report.value(QStringLiteral("failed")).toInt(), 1);
    EXPECT_EQ(report.value(QStringLiteral("skipped")).toInt(), 1);
    EXPECT_EQ(report.value(QStringLiteral("durationSeconds")).toDouble(), 12.5);
    EXPECT_EQ(report.value(QStringLiteral("finishedAt")).toString(), QStringLiteral("2027-01-15T08:00:00Z"));
    // No last run folder was set, so the configured output folder is reported.
    EXPECT_EQ(report.value(QStringLiteral("outputFolder")).toString(), text(queue.model->configuration().outputDirectory));
    const QJsonArray items = report.value(QStringLiteral("items")).toArray();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("source")).toString(), QStringLiteral("/queue/a.jpg"));
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("seconds")).toDouble(), 1.5);
    EXPECT_EQ(items[1].toObject().value(QStringLiteral("source")).toString(), QStringLiteral("/queue/c.jpg"));
}

TEST(ReportExport, JsonWithoutARunUsesTheClockAndNoDuration) {
    QueueFixture queue({{"a.jpg", Status::pending}});
    const fs::path destination = queue.platform.root / "report.json";
    queue.platform.panels.saveAnswer = text(destination);
    queue.model->exportReport(true);
    const QJsonObject report = QJsonDocument::fromJson(contents(destination)).object();
    // Without a last report, the finishing time is the harness's clock at the moment of the
    // export.
    EXPECT_EQ(report.value(QStringLiteral("finishedAt")).toString(), QStringLiteral("2026-03-14T09:26:53Z"));
    EXPECT_EQ(report.value(QStringLiteral("durationSeconds")).toDouble(), 0.0);
    EXPECT_EQ(report.value(QStringLiteral("items")).toArray().size(), 1);
}

TEST(ReportExport, CsvListsEveryQueueItem) {
    QueueFixture queue({{"a.jpg", Status::completed}, {"b.jpg", Status::pending}});
    // The test does not create the folder "New", so the CSV export has to make it before writing.
    // The JSON export in the next test behaves differently.
    const fs::path destination = queue.platform.root / "New" / "report.csv";
    queue.platform.panels.saveAnswer = text(destination);
    queue.model->exportReport(false);
    EXPECT_EQ(queue.model->consoleLogs().last(), QStringLiteral("Report saved: ") + text(destination));
    const QList<QByteArray> lines = contents(destination).split('\n');
    // The file ends with a line break, and split returns the empty rest after it as a fourth part.
    ASSERT_EQ(lines.size(), 4); // header, two items, the last line's end
    // Checks the first two columns only, the source path and the readable status.
    EXPECT_TRUE(lines[1].startsWith("/queue/a.jpg,Completed"));
    EXPECT_TRUE(lines[2].startsWith("/queue/b.jpg,Pending"));
}

TEST(ReportExport, AJsonReportThatCannotBeWrittenIsLoggedAsAnError) {
    QueueFixture queue({{"a.jpg", Status::completed}});
    // The parent folder is missing, which makes the JSON write fail.
    const fs::path destination = queue.platform.root / "Missing" / "report.json";
    queue.platform.panels.saveAnswer = text(destination);
    queue.model->exportReport(true);
    // Only the fixed start of the message is compared, since the rest depends on the error. A
    // failure prints the whole line.
    EXPECT_TRUE(queue.model->consoleLogs().last().startsWith(QStringLiteral("Error: could not write report: ")))
        << queue.model->consoleLogs().last().toStdString();
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(destination.parent_path())); // the folder is not made
}


// Retrying does more than reset statuses: the model is already processing when retryFailed
// returns. The retry tests above read their items as pending right after the call, so at that
// point the run has not yet moved them on.
TEST(QueueCommands, RetryStartsARunOverTheRetriedItems) {
    QueueFixture queue({{"a.jpg", Status::failed}, {"b.jpg", Status::completed}});
    queue.model->retryFailed();
    EXPECT_TRUE(queue.model->isProcessing());
}

} // namespace
} // namespace tessary::ui::testing
