// Items are all or nothing in every vertical: a commit that fails part-way
// through an item's outputs (a full disk) leaves none of them, and a run
// cancelled while an item writes leaves that item whole or not at all.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/OutputNameClaims.h"
#include "BatchCore/Models/ProcessingJob.h"
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresetsTests/GridforgeTestSupport.h"
#include "Foundation/Support/OutputTransaction.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "TestSupport/PhraseRecording.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// Runs each vertical's preset through a real queue while a hook on file commits injects a full
// disk or a cancellation, then compares the folders on disk with the run's report. A table
// supplies the preset, its inputs and the name pattern, and both tests run once per entry. The
// hook is global state, so each one lives in a scope that ends before the next is installed.
constexpr auto kWait = std::chrono::seconds(120);

// Every regular file below the folder with its bytes, by relative path.
std::map<std::string, std::string> contentsUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    // The error-code overloads don't throw, so a folder that was never created yields an empty
    // map. That matters for failed items, which may leave no output folder at all.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file()) files[it->path().lexically_relative(folder).string()] = tessary::testing::readFile(it->path());
    return files;
}

// Folders are dropped but duplicates kept, so one name in two subfolders counts twice. This makes
// the result comparable with the file names listed in a report.
std::multiset<std::string> fileNamesUnder(const fs::path& folder) {
    std::multiset<std::string> names;
    for (const auto& [path, bytes] : contentsUnder(folder)) names.insert(fs::path(path).filename().string());
    return names;
}

// The commit hook for one scope; counts the commits into the output folder
// and runs `act` with the count.
struct CommitHook {
    CommitHook(fs::path output, std::function<int(int)> act) {
        // std::function needs a copyable target and an atomic can't be copied, so the count is
        // held through a shared pointer and all copies of the hook advance the same one.
        auto count = std::make_shared<std::atomic<int>>(0);
        tessary::testing::setCommitFault([output = std::move(output), act = std::move(act), count](const fs::path& file) {
            // A path outside the output folder comes out starting with "..": for out1, the file
            // out1/a.jpg gives a.jpg and in/a.jpg gives ../in/a.jpg. Such commits are let through
            // uncounted, so the numbers refer to outputs only.
            const fs::path relative = file.lexically_relative(output);
            if (relative.empty() || *relative.begin() == "..") return 0;
            // The count is raised first, so act sees 1 for the first commit. It returns an errno
            // value to make that commit fail, or 0 to let it proceed.
            return act(++*count);
        });
    }
    // Clears the hook even when an ASSERT leaves the test early, so no later test inherits the
    // fault.
    ~CommitHook() { tessary::testing::setCommitFault({}); }
    // A copy's destructor would clear the hook while the original still counts on it.
    CommitHook(const CommitHook&) = delete;
    CommitHook& operator=(const CommitHook&) = delete;
};

// One row of the test table. The preset is held as a factory because test parameters must be
// copyable and a unique_ptr is not; each test also gets a preset of its own.
struct Vertical {
    const char* name;
    std::function<std::unique_ptr<BatchPreset>()> preset;
    // Writes the job's inputs into the folder and returns them in job order.
    std::function<std::vector<fs::path>(const fs::path& folder, int count)> inputs;
    std::string pattern;
};

// Each entry is set up so that an item writes several files, since a failure part-way needs at
// least two. The first test asserts this with its count of commits.
std::vector<Vertical> verticals() {
    return {
        {"Castwell",
         [] {
             auto preset = std::make_unique<CastwellPreset>();
             // Master, RSS master and the reference copy; the slow ones off.
             preset->generateTranscripts = false;
             preset->generateWhisperReference = true;
             preset->generateAudiogram = false;
             preset->captionAudiogram = false;
             return std::unique_ptr<BatchPreset>(std::move(preset));
         },
         [](const fs::path& folder, int count) {
             std::vector<fs::path> files;
             for (int i = 0; i < count; ++i)
                 files.push_back(tessary::testing::writePhraseRecording(folder / fmt::format("talk{}.wav", i + 1), 3));
             return files;
         },
         "{show}_{ep:02}_{title}"},
        {"Gridforge with mipmaps",
         [] {
             auto preset = std::make_unique<GridforgePreset>();
             preset->operationalMode = GridforgePreset::OperationalMode::channelPackingORM;
             preset->generateMipmaps = true; // the packed map and two levels at 64x64
             return std::unique_ptr<BatchPreset>(std::move(preset));
         },
         [](const fs::path& folder, int count) {
             std::vector<fs::path> files;
             // The grey level rises with the index (40, 41, ...), so no two inputs are the same
             // picture.
             for (int i = 0; i < count; ++i)
                 files.push_back(tessary::testing::writeGrey(folder / fmt::format("rock{}_AO.png", i + 1), 64, 64, 40 + i));
             return files;
         },
         "{name}_{profile}_{pot}"},
        {"Estavue with print and web sets",
         [] {
             auto preset = std::make_unique<EstavuePreset>();
             preset->autoStraightenVerticals = false;
             preset->exportPrintPackage = true;
             preset->exportWebPackage = true;
             return std::unique_ptr<BatchPreset>(std::move(preset));
         },
         [](const fs::path& folder, int count) {
             std::vector<fs::path> files;
             fs::create_directories(folder);
             for (int i = 0; i < count; ++i) {
                 // i * 20 shifts the whole pattern, which gives every house different pixels: at x
                 // = 1, y = 1, channel 0 the first has 5 and the second 25.
                 const auto image = tessary::testing::makeImage(160, 120, 3, [i](int x, int y, int c) {
                     return (x * 3 + y * 2 + c * 50 + i * 20) % 256;
                 });
                 const fs::path file = folder / fmt::format("house{}.jpg", i + 1);
                 CoreImagePipeline::shared().write(image, file, SampleDepth::uint8, 0.9, ImageMetadata{});
                 files.push_back(file);
             }
             return files;
         },
         "{name}"},
    };
}

struct Outcome {
    ExecutionReport report;
    std::map<std::string, std::string> inputsAfter;
};

// Submits one job for the files and blocks until its report is ready. The manager comes from the
// caller so that a commit hook can cancel it while this call is waiting.
Outcome run(BatchQueueManager& manager, const Vertical& vertical, const BatchPreset& preset,
            const std::vector<fs::path>& files, const fs::path& output) {
    std::vector<BatchItem> items;
    for (const fs::path& file : files) items.emplace_back(file);
    BatchConfiguration configuration(output, true, vertical.pattern, false, 1, false, true, {});
    ProcessingJob job(UUID::random(), preset.id(), preset.displayName(), items, configuration);
    job.outputNames = std::make_shared<OutputNameClaims>();
    auto future = manager.submitAndStart(job, preset);
    // A run of more than 120 seconds is recorded as a failure. ASSERT can't be used here because
    // the function returns a value.
    EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
    return {future.get(), {}};
}

class FailedItemsLeaveNothing : public ::testing::TestWithParam<Vertical> {};

} // namespace

TEST_P(FailedItemsLeaveNothing, AFullDiskAtAnyOutputLeavesNoneOfTheItemsFiles) {
    const Vertical& vertical = GetParam();
    TemporaryDirectory dir;
    const auto preset = vertical.preset();
    const auto files = vertical.inputs(dir / "in", 1);
    // Taken before any run, so the later comparisons show that a failed item leaves its sources
    // untouched byte for byte.
    const auto inputs = contentsUnder(dir / "in");

    // A clean run first: how many files the item commits.
    int commits = 0;
    {
        // The hook never fails a commit; it only keeps the latest number, which ends up as the
        // total. The braces around this run remove it before the loop installs its own.
        const CommitHook counting(dir / "clean", [&](int n) {
            commits = n;
            return 0;
        });
        BatchQueueManager manager;
        const Outcome clean = run(manager, vertical, *preset, files, dir / "clean");
        ASSERT_EQ(clean.report.successCount, 1) << fmt::format("{}", fmt::join(clean.report.errors, "; "));
        // Ties disk and report together: the run must list exactly the files it left, by name.
        EXPECT_EQ(fileNamesUnder(dir / "clean"),
                  std::multiset<std::string>(clean.report.outputFiles.begin(), clean.report.outputFiles.end()));
    }
    ASSERT_GE(commits, 2) << "the item must write several files";

    // Covers a failure with nothing committed yet, one after a single file, and one at the very
    // last file. With three commits these are 1, 2 and 3.
    for (const int failing : {1, 2, commits}) {
        SCOPED_TRACE(fmt::format("commit {} of {} fails", failing, commits));
        const fs::path output = dir / fmt::format("out{}", failing);
        // Only the chosen commit fails; any other into this folder would succeed, so leftovers
        // can't be hidden by a second error.
        const CommitHook full(output, [failing](int n) { return n == failing ? ENOSPC : 0; });
        BatchQueueManager manager;
        const Outcome outcome = run(manager, vertical, *preset, files, output);
        EXPECT_EQ(outcome.report.failureCount, 1);
        ASSERT_EQ(outcome.report.errors.size(), 1u);
        // This is the system's own text for ENOSPC, so the cause has to reach the report and not
        // just a general failure.
        EXPECT_NE(outcome.report.errors[0].find("No space left on device"), std::string::npos) << outcome.report.errors[0];
        EXPECT_TRUE(outcome.report.outputFiles.empty());
        // Only regular files are collected, so empty folders left in the output don't fail this.
        EXPECT_EQ(contentsUnder(output), (std::map<std::string, std::string>{}));
        EXPECT_EQ(contentsUnder(dir / "in"), inputs);
    }
}

TEST_P(FailedItemsLeaveNothing, ARunCancelledWhileAnItemWritesLeavesThatItemWholeOrNotAtAll) {
    const Vertical& vertical = GetParam();
    TemporaryDirectory dir;
    const auto preset = vertical.preset();
    // Two inputs, so that there is a second item which the cancellation must keep from starting.
    const auto files = vertical.inputs(dir / "in", 2);
    const auto inputs = contentsUnder(dir / "in");
    for (const int cancelAt : {1, 2}) {
        SCOPED_TRACE(fmt::format("cancelled at commit {}", cancelAt));
        const fs::path output = dir / fmt::format("out{}", cancelAt);
        // Declared before the hook, which refers to it. Locals are destroyed in reverse order, so
        // the hook is gone before the manager is.
        BatchQueueManager manager;
        const CommitHook cancelling(output, [&](int n) {
            // Cancels from inside the commit and still returns 0, so the commit itself isn't
            // failed and the cancellation is the only disturbance.
            if (n == cancelAt) manager.cancel();
            return 0;
        });
        const Outcome outcome = run(manager, vertical, *preset, files, output);
        // The first item was under way: whole (every file listed and on disk)
        // or nothing; the second never started.
        EXPECT_LE(outcome.report.totalProcessed, 1);
        // Holds for both permitted endings: the files on disk equal those listed, or both sets are
        // empty. A half-written item would show up as a file no report mentions.
        EXPECT_EQ(fileNamesUnder(output), std::multiset<std::string>(outcome.report.outputFiles.begin(),
                                                                     outcome.report.outputFiles.end()));
        // An output name carries its input's stem, so a name containing the second one, such as
        // house2, would mean that item had run.
        for (const std::string& name : outcome.report.outputFiles)
            EXPECT_EQ(name.find(files[1].stem().string()), std::string::npos) << name;
        EXPECT_EQ(contentsUnder(dir / "in"), inputs);
    }
}

INSTANTIATE_TEST_SUITE_P(Verticals, FailedItemsLeaveNothing, ::testing::ValuesIn(verticals()),
                         [](const ::testing::TestParamInfo<Vertical>& param) {
                             std::string name;
                             // GoogleTest doesn't accept spaces in parameter names, so only
                             // letters and digits are kept: "Gridforge with mipmaps" becomes
                             // "Gridforgewithmipmaps". The names must stay distinct after this.
                             for (const char c : std::string(param.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });
