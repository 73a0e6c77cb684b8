// Runs through the view model's one session: the Output Preview's rows are
// the names the run writes, and the folder watcher's runs never replace what
// earlier ones wrote; on small real files and the real queue.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "BatchPresetsTests/PlannerFixtures.h"
#include "Foundation/Support/OutputTransaction.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/FrontEndRunCases.h"
#include "TestSupport/PhraseRecording.h"

namespace tessary::ui::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tessary::testing::frontends::filesUnder;
using tessary::testing::frontends::writeTexture;
using Files = std::map<std::string, std::string>;

// What a folder holds besides the numbering record a watch keeps in it,
// which each watched run rewrites.
Files outputsUnder(const fs::path& folder) {
    Files found = filesUnder(folder);
    found.erase(ItemNumbering::recordFileName);
    return found;
}

const BatchItem& queued(const BatchAppViewModel& model, const fs::path& source) {
    for (const BatchItem& item : model.queueItems())
        if (item.sourcePath == source) return item;
    throw std::out_of_range("not queued: " + source.string());
}

class RunsSession : public ::testing::Test {
protected:
    void SetUp() override {
        model = platform.launch();
        BatchConfiguration configuration = model->configuration();
        configuration.outputDirectory = out;
        configuration.maxConcurrentTasks = 4;
        model->setConfiguration(configuration);
    }

    void queue(const std::vector<fs::path>& sources) {
        std::vector<BatchItem> items = model->queueItems();
        for (const fs::path& source : sources) items.emplace_back(source);
        model->setQueueItems(items);
    }

    // Plans the next run as the Output Preview does, runs it, and checks
    // that every item wrote exactly the files its row names, and that no
    // file an earlier run wrote changed.
    void expectTheRunWritesThePreview(std::chrono::seconds limit = 60s) {
        const Files before = outputsUnder(out);
        const BatchAppViewModel::NextRun next = model->nextRun();
        const std::vector<SimulatedItemReport> rows = model->runPlanner()(next);
        model->startProcessing();
        ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !model->isProcessing(); }, limit));

        ASSERT_EQ(rows.size(), next.items.size());
        for (const SimulatedItemReport& row : rows) {
            const BatchItem& item = queued(*model, row.sourcePath);
            ASSERT_EQ(item.status, ProcessingStatus::completed) << item.errorMessage.value_or("");
            std::set<fs::path> planned;
            for (const std::string& name : row.projectedFileNames) planned.insert(row.projectedDirectory / name);
            const std::vector<fs::path>& outputs = model->itemOutputs().at(item.id);
            EXPECT_EQ(std::set<fs::path>(outputs.begin(), outputs.end()), planned) << row.sourcePath;
        }
        const Files after = outputsUnder(out);
        for (const auto& [name, bytes] : before) {
            const auto found = after.find(name);
            ASSERT_NE(found, after.end()) << name << " is gone";
            EXPECT_TRUE(found->second == bytes) << name << " was replaced";
        }
    }

    ViewModelHarness platform;
    tessary::testing::TemporaryDirectory files;
    fs::path in = files / "in";
    fs::path out = files / "out";
    std::unique_ptr<BatchAppViewModel> model;
};

// --- The Output Preview's rows are what the run writes ----------------------------------

TEST_F(RunsSession, ThePreviewOfTexturesIsWhatTheRunWrites) {
    model->applyQuickSetup(Vertical::gridforge, {{"mode", "pot"}});
    writeTexture(in / "a/rock.png", 60, 40, 1);
    writeTexture(in / "b/rock.png", 60, 40, 2);
    queue({in / "a/rock.png", in / "b/rock.png"});
    expectTheRunWritesThePreview();
    EXPECT_EQ(filesUnder(out).size(), 2u);
    // The renumbering is told in the console.
    const QStringList lines = model->consoleLogs();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("Warning: rock_POT_64x32.png of ")) &&
               line.endsWith(QStringLiteral("; writing rock_POT_64x32 (2).png instead"));
    })) << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(RunsSession, ThePreviewOfPhotosIsWhatTheRunWritesAlsoForALaterWatchedRun) {
    model->estavuePreset().edit([](EstavuePreset& preset) { preset.autoStraightenVerticals = false; });
    model->namingPattern().set("{name}");
    queue({plannertest::writeImage(in / "Shoot A/kitchen.jpg", 96, 64, true),
           plannertest::writeImage(in / "Shoot B/kitchen.jpg", 64, 96, true)});
    expectTheRunWritesThePreview();
    if (HasFailure()) return;

    // As the folder watcher's next run: the session's earlier names are taken.
    model->setFolderWatcherActive(true);
    EXPECT_EQ(model->nextRun().numbering, BatchSession::Numbering::watched);
    queue({plannertest::writeImage(in / "Shoot C/kitchen.jpg", 80, 80, true)});
    expectTheRunWritesThePreview();
}

TEST_F(RunsSession, ThePreviewOfEpisodesIsWhatTheRunWritesAlsoForALaterWatchedRun) {
    model->setSelectedPresetIndex(2);
    model->castwellPreset().edit([](CastwellPreset& preset) {
        preset.generateTranscripts = false;
        preset.generateAudiogram = false;
        preset.captionAudiogram = false;
    });
    queue({tessary::testing::writePhraseRecording(in / "a/Interview_Raw.wav", 3),
           tessary::testing::writePhraseRecording(in / "b/Interview_Raw.wav", 3)});
    expectTheRunWritesThePreview(120s);
    if (HasFailure()) return;

    // Episode numbers go on from the first run's.
    model->setFolderWatcherActive(true);
    // Longer, so its files differ from the first run's.
    queue({tessary::testing::writePhraseRecording(in / "c/Interview_Raw.wav", 4)});
    expectTheRunWritesThePreview(120s);
}

// --- The folder watcher ---------------------------------------------------------------------

// A photo arrives whole in the watched folder, as a camera's upload does.
void arrive(const fs::path& inbox, const fs::path& staging, const std::string& name, int width) {
    const fs::path made = plannertest::writeImage(staging / name, width, 64, true);
    fs::rename(made, inbox / name);
}

class WatchedRuns : public RunsSession {
protected:
    void SetUp() override {
        RunsSession::SetUp();
        fs::create_directories(inbox);
        startWatching();
    }
    void TearDown() override { tessary::testing::setCommitFault({}); }

    void startWatching() {
        model->estavuePreset().edit([](EstavuePreset& preset) { preset.autoStraightenVerticals = false; });
        // A launch may have turned the stored watcher back on already.
        if (!model->isFolderWatcherActive()) model->toggleFolderWatcher(inbox);
        ASSERT_TRUE(model->isFolderWatcherActive());
        ASSERT_EQ(model->watchedFolderURL(), inbox);
    }

    // Waits until `count` items are queued and every one has ended.
    bool ran(std::size_t count) const {
        return ViewModelHarness::waitFor(
            [&] {
                if (model->queueItems().size() != count || model->isProcessing()) return false;
                return std::all_of(model->queueItems().begin(), model->queueItems().end(),
                                   [](const BatchItem& item) { return isTerminal(item.status); });
            },
            60s);
    }

    std::set<fs::path> outputsOf(const fs::path& source) const {
        const std::vector<fs::path> files = model->outputs({queued(*model, source).id});
        return {files.begin(), files.end()};
    }

    fs::path inbox = files / "Inbox";
    fs::path staging = files / "Staging";
};

TEST_F(WatchedRuns, ALaterArrivalNumbersOnAndReplacesNothingAlsoAfterARestart) {
    arrive(inbox, staging, "first.jpg", 96);
    ASSERT_TRUE(ran(1));
    const std::set<fs::path> first = outputsOf(inbox / "first.jpg");
    ASSERT_FALSE(first.empty());
    const Files afterFirst = outputsUnder(out);

    arrive(inbox, staging, "second.jpg", 80);
    ASSERT_TRUE(ran(2));
    for (const fs::path& source : {inbox / "first.jpg", inbox / "second.jpg"})
        EXPECT_EQ(queued(*model, source).status, ProcessingStatus::completed) << source;
    const std::set<fs::path> second = outputsOf(inbox / "second.jpg");
    ASSERT_FALSE(second.empty());
    for (const fs::path& file : second) EXPECT_FALSE(first.contains(file)) << file;
    const Files afterSecond = outputsUnder(out);
    for (const auto& [name, bytes] : afterFirst)
        EXPECT_TRUE(afterSecond.at(name) == bytes) << name << " was replaced";

    // Open Output and Compare on the first row still show the first photo's files.
    const BatchItem& firstRow = queued(*model, inbox / "first.jpg");
    model->compare(firstRow.id);
    ASSERT_TRUE(model->comparePair());
    EXPECT_EQ(model->comparePair()->original, inbox / "first.jpg");
    EXPECT_TRUE(first.contains(model->comparePair()->processed));

    // The watch stops and a new launch watches again: its numbers go on
    // from the record the earlier watch left beside the outputs.
    model->toggleFolderWatcher();
    model.reset();
    RunsSession::SetUp();
    startWatching();
    arrive(inbox, staging, "third.jpg", 72);
    ASSERT_TRUE(ran(1));
    EXPECT_EQ(queued(*model, inbox / "third.jpg").status, ProcessingStatus::completed);
    const Files afterThird = outputsUnder(out);
    for (const auto& [name, bytes] : afterSecond)
        EXPECT_TRUE(afterThird.at(name) == bytes) << name << " was replaced after the restart";
    EXPECT_GT(afterThird.size(), afterSecond.size());
    model->toggleFolderWatcher();
}

TEST_F(WatchedRuns, AnArrivalThatFailsHalfwayLeavesNoOutputAndIsReportedWithoutAny) {
    AppPreferences preferences = model->preferences();
    preferences.writeReportAfterRun = true;
    model->setPreferences(preferences);
    arrive(inbox, staging, "first.jpg", 96);
    ASSERT_TRUE(ran(1));
    const std::size_t perPhoto = outputsOf(inbox / "first.jpg").size();
    ASSERT_GE(perPhoto, 2u) << "a photo must write two files for one to be taken back";
    const auto photoFiles = [](const Files& all) {
        Files photos;
        for (const auto& [name, bytes] : all)
            if (!name.ends_with(".csv")) photos.emplace(name, bytes);
        return photos;
    };
    const Files before = photoFiles(outputsUnder(out));

    // The disk fills at the photo's last file: the files written before it go too.
    auto commits = std::make_shared<std::atomic<std::size_t>>(0);
    tessary::testing::setCommitFault([commits, perPhoto](const fs::path& destination) {
        if (destination.extension() == ".csv" || destination.filename() == ItemNumbering::recordFileName) return 0;
        return ++*commits == perPhoto ? ENOSPC : 0;
    });
    arrive(inbox, staging, "second.jpg", 80);
    ASSERT_TRUE(ran(2));
    tessary::testing::setCommitFault({});

    const BatchItem& failed = queued(*model, inbox / "second.jpg");
    EXPECT_EQ(failed.status, ProcessingStatus::failed);
    EXPECT_GE(commits->load(), perPhoto);
    EXPECT_EQ(photoFiles(outputsUnder(out)), before);
    EXPECT_TRUE(model->outputs({failed.id}).empty());
    ASSERT_TRUE(model->latestReport());
    EXPECT_EQ(model->latestReport()->failureCount, 1);
    EXPECT_TRUE(model->latestReport()->outputFiles.empty());

    // The run's report names the item with no file.
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".csv") reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 2u);
    std::sort(reports.begin(), reports.end(),
              [](const fs::path& a, const fs::path& b) { return a.string().size() < b.string().size(); });
    std::ifstream report(reports.back());
    std::string header, line;
    std::getline(report, header);
    ASSERT_TRUE(std::getline(report, line));
    EXPECT_TRUE(line.starts_with((inbox / "second.jpg").string() + ",Failed,,")) << line;
    EXPECT_FALSE(std::getline(report, line)) << line;
    model->toggleFolderWatcher();
}

// --- Intake -------------------------------------------------------------------------------

TEST_F(RunsSession, ADroppedFolderThatHoldsTheOutputFolderQueuesNoEarlierOutput) {
    BatchConfiguration configuration = model->configuration();
    configuration.outputDirectory = in / "Output";
    model->setConfiguration(configuration);
    plannertest::writeImage(in / "kitchen.jpg", 32, 32);
    plannertest::writeImage(in / "Output/Web_Package/1042_Maple_Lane_01_Web.jpg", 32, 32);
    model->handleDroppedURLs({in});
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !model->isIntakePending(); }));
    ASSERT_EQ(model->queueItems().size(), 1u);
    EXPECT_EQ(model->queueItems()[0].sourcePath, in / "kitchen.jpg");
}

} // namespace
} // namespace tessary::ui::testing
