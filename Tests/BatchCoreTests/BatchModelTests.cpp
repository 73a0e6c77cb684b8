/*
 * Pins down the value types that a batch run passes around: statuses, items, configurations, jobs,
 * reports, extension matching and the skip exception. The tests build their values directly, with
 * no queue involved, and compare stored fields or derived numbers; the two that check real file
 * sizes write their files into a temporary directory. The JSON tests encode a value, dump it to
 * text, parse that and decode it again, then damage one field at a time and expect
 * JSONDecodingError. A renamed key, a changed type or a relaxed check therefore shows up here. No
 * state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchCore/Models/BatchSkip.h"
#include "BatchCore/Models/ExecutionReport.h"
#include "BatchCore/Models/PresetProtocol.h"
#include "BatchCore/Models/ProcessingJob.h"
#include "Foundation/Support/FileURL.h"
#include "Foundation/Support/StrictJSON.h"
#include "Foundation/Support/System.h"
#include "TestSupport/StandInPreset.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(ProcessingStatusTest, TextValuesTerminalityAndJSON) {
    const std::pair<ProcessingStatus, const char*> cases[] = {
        {ProcessingStatus::pending, "Pending"},     {ProcessingStatus::processing, "Processing"},
        {ProcessingStatus::completed, "Completed"}, {ProcessingStatus::failed, "Failed"},
        {ProcessingStatus::skipped, "Skipped"},     {ProcessingStatus::cancelled, "Cancelled"},
    };
    // The table's order matters twice. It has to match kAllProcessingStatuses, and the rows from
    // index 2 on are the terminal ones: Pending (0) and Processing (1) are not, Completed (2) to
    // Cancelled (5) are. A new status needs its row on the right side of that border.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto [status, text] = cases[i];
        EXPECT_EQ(kAllProcessingStatuses[i], status);
        EXPECT_EQ(rawValue(status), text);
        EXPECT_EQ(processingStatusFromRawValue(text), status);
        EXPECT_EQ(isTerminal(status), i >= 2) << text;
        EXPECT_EQ(json(status), json(text));
        EXPECT_EQ(json(text).get<ProcessingStatus>(), status);
    }
    // Matching is case-sensitive. The plain lookup answers unknown text with an empty result,
    // while JSON decoding turns the same text, or a number, into an exception.
    EXPECT_FALSE(processingStatusFromRawValue("pending"));
    EXPECT_THROW(json("pending").get<ProcessingStatus>(), JSONDecodingError);
    EXPECT_THROW(json(1).get<ProcessingStatus>(), JSONDecodingError);
}

TEST(BatchItemTest, DerivesNameExtensionAndSizeFromTheFile) {
    TemporaryDirectory dir;
    struct Case {
        const char* name;
        const char* stem;
        const char* extension;
    };
    // The last dot alone splits a name, so "take.2.wav" gives the stem "take.2" and the extension
    // "wav". The extension is lower-cased, the stem keeps its case, and a name without a dot has
    // an empty extension.
    const Case cases[] = {{"Photo.JPG", "Photo", "jpg"}, {"README", "README", ""}, {"take.2.wav", "take.2", "wav"},
                          {"IMG_0042.JPG", "IMG_0042", "jpg"}};
    for (const auto& c : cases) {
        const auto path = dir.write(c.name, "12345");
        const BatchItem item(path);
        EXPECT_EQ(item.originalFileName, c.stem);
        EXPECT_EQ(item.fileExtension, c.extension);
        EXPECT_EQ(item.fileSize, 5);
        EXPECT_EQ(item.status, ProcessingStatus::pending);
        EXPECT_EQ(item.progress, 0.0);
        EXPECT_FALSE(item.destinationPath);
        EXPECT_FALSE(item.errorMessage);
        EXPECT_FALSE(item.completedAt);
        EXPECT_TRUE(item.metadata.empty());
    }
    // A file that isn't there counts as 0 bytes instead of making the constructor throw, and its
    // extension still comes from the name. A folder counts as 0 as well.
    const BatchItem missing(dir / "nope.png");
    EXPECT_EQ(missing.fileSize, 0);
    EXPECT_EQ(missing.fileExtension, "png");
    const BatchItem folder(dir.path());
    EXPECT_EQ(folder.fileSize, 0);
}

TEST(BatchItemTest, EqualityCoversEveryFieldButIdentityIsTheId) {
    const BatchItem a(UUID::random(), "/x/a.jpg");
    BatchItem b = a;
    EXPECT_EQ(a, b);
    // Equal items must hash alike, or the unordered set below could hold the same item twice.
    EXPECT_EQ(std::hash<BatchItem>{}(a), std::hash<BatchItem>{}(b));
    b.progress = 0.5;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id, b.id);
    BatchItem c = a;
    c.metadata["k"] = "v";
    EXPECT_NE(a, c);
    BatchItem d = a;
    d.errorMessage = "";
    EXPECT_NE(a, d); // an empty message is not an absent one
    // All four carry the same id but no two are equal, so the set keeps them apart. Code that
    // wants one entry per item has to key on the id, not on the item.
    std::unordered_set<BatchItem> set{a, b, c, d};
    EXPECT_EQ(set.size(), 4u);
}

TEST(BatchItemTest, FormattedFileSizeIsDecimal) {
    TemporaryDirectory dir;
    const BatchItem item(dir.write("a.bin", std::string(1500, 'x')));
    // 1500 bytes are 1.5 units of 1000 and round to 2. In units of 1024 they would be 1.46 and
    // round to 1, so this size tells the two ways of counting apart.
    EXPECT_EQ(item.formattedFileSize(), "2 KB");
}

TEST(BatchConfigurationTest, ClampsConcurrencyOnlyInTheInitialiser) {
    const int n = activeProcessorCount();
    // The allowed range runs from 1 to twice the processor count: 2 * n passes unchanged and 2 * n
    // + 1 is the first value to be cut. The bound is taken from the machine the test runs on, so
    // the table holds for any number of processors.
    const std::pair<int, int> cases[] = {{0, 1}, {-3, 1}, {1, 1}, {2 * n, 2 * n}, {2 * n + 1, 2 * n}, {100000, 2 * n}};
    for (const auto& [requested, stored] : cases) {
        const BatchConfiguration c("/out", true, "{name}", false, requested, false, true, {});
        EXPECT_EQ(c.maxConcurrentTasks, stored) << requested;
    }
    BatchConfiguration c("/out", true, "{name}", false, 4, false, true, {});
    c.maxConcurrentTasks = 0; // assignment is not clamped
    EXPECT_EQ(c.maxConcurrentTasks, 0);
}

TEST(BatchConfigurationTest, DefaultPointsIntoDownloads) {
    const auto c = BatchConfiguration::defaultConfiguration();
    // Compares the folder's own name and not what lies above it, which differs from one account to
    // the next.
    EXPECT_EQ(c.outputDirectory.filename(), "BatchOutput");
    EXPECT_EQ(c.namingPattern, "{name}_{index:02}");
    EXPECT_TRUE(c.createSubfolders);
    EXPECT_FALSE(c.overwriteExisting);
    EXPECT_FALSE(c.deleteSourceAfterSuccess);
    EXPECT_TRUE(c.notifyOnCompletion);
    EXPECT_TRUE(c.customSettings.empty());
    EXPECT_EQ(c.maxConcurrentTasks, activeProcessorCount());
}

TEST(BatchConfigurationTest, JSONKeepsFieldOrderAndRoundTrips) {
    const BatchConfiguration c("/home/u/Out Put", false, "{name}_{index:03}", true, 2, true, false, {{"k", "v"}});
    const auto encoded = toJSON(c);
    // The keys are read from the encoder's own object, before any parsing. The plain json type
    // sorts its keys by name, so the field order would be lost after json::parse.
    std::vector<std::string> keys;
    for (const auto& [key, value] : encoded.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"outputDirectory", "createSubfolders", "namingPattern", "overwriteExisting",
                                              "maxConcurrentTasks", "deleteSourceAfterSuccess", "notifyOnCompletion",
                                              "customSettings"}));
    // The folder is stored as a file URL: the space is escaped as %20 and a closing slash marks it
    // as a directory.
    EXPECT_EQ(encoded["outputDirectory"], "file:///home/u/Out%20Put/");
    const auto decoded = batchConfigurationFromJSON(json::parse(encoded.dump()));
    // The slash stays after decoding, and fs::path compares element by element, so this path is
    // not equal to the "/home/u/Out Put" that went in.
    EXPECT_EQ(decoded.outputDirectory, fs::path("/home/u/Out Put/"));
    EXPECT_FALSE(decoded.createSubfolders);
    EXPECT_EQ(decoded.namingPattern, "{name}_{index:03}");
    EXPECT_TRUE(decoded.overwriteExisting);
    EXPECT_EQ(decoded.maxConcurrentTasks, 2);
    EXPECT_TRUE(decoded.deleteSourceAfterSuccess);
    EXPECT_FALSE(decoded.notifyOnCompletion);
    EXPECT_EQ(decoded.customSettings, (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(BatchConfigurationTest, StrictDecoding) {
    const json good = json::parse(R"({"outputDirectory":"file:///o/","createSubfolders":true,"namingPattern":"{name}",
        "overwriteExisting":false,"maxConcurrentTasks":999,"deleteSourceAfterSuccess":false,"notifyOnCompletion":true,
        "customSettings":{}})");
    EXPECT_EQ(batchConfigurationFromJSON(good).maxConcurrentTasks, 999); // stored as decoded
    // Strictness applies to the known keys. An additional one is ignored, so a document with more
    // fields still loads.
    json extra = good;
    extra["unknown"] = 1;
    EXPECT_NO_THROW(batchConfigurationFromJSON(extra));

    // Each row spoils one field of a good document, so a missing exception points to that field.
    // Several are near misses: "4" and 2.5 for an integer, 1 and "true" for a boolean, a plain
    // path for a file URL.
    const std::vector<std::pair<const char*, json>> broken = {
        {"customSettings", json()},           // removed below
        {"maxConcurrentTasks", "4"},          {"maxConcurrentTasks", 2.5},        {"createSubfolders", 1},
        {"notifyOnCompletion", "true"},       {"namingPattern", 3},               {"outputDirectory", "/not/a/url"},
        {"customSettings", json{{"k", 1}}},   {"overwriteExisting", nullptr},
    };
    for (std::size_t i = 0; i < broken.size(); ++i) {
        json bad = good;
        // The first row stands for a missing key, which is not the same as a null value. The loop
        // knows it by its index, so it has to stay first.
        if (i == 0) bad.erase(broken[i].first);
        else bad[broken[i].first] = broken[i].second;
        EXPECT_THROW(batchConfigurationFromJSON(bad), JSONDecodingError) << bad.dump();
    }
    EXPECT_THROW(batchConfigurationFromJSON(json::array()), JSONDecodingError);
}

TEST(ProcessingJobTest, DerivedCountsAndProgress) {
    ProcessingJob empty(UUID::random(), "p", "P", {}, BatchConfiguration::defaultConfiguration());
    EXPECT_EQ(empty.totalItems(), 0u);
    // With no items there is nothing to divide by; the answer is 0, not the NaN of 0 / 0.
    EXPECT_EQ(empty.overallProgress(), 0.0);
    EXPECT_FALSE(empty.finishedAt);

    std::vector<BatchItem> items{BatchItem("/a.jpg"), BatchItem("/b.jpg"), BatchItem("/c.jpg"), BatchItem("/d.jpg")};
    items[0].progress = 0.25;
    items[1].progress = 0.75;
    items[0].status = ProcessingStatus::completed;
    items[1].status = ProcessingStatus::failed;
    items[2].status = ProcessingStatus::skipped;
    items[3].status = ProcessingStatus::cancelled;
    ProcessingJob job(UUID::random(), "p", "P", items, BatchConfiguration::defaultConfiguration());
    EXPECT_EQ(job.totalItems(), 4u);
    EXPECT_EQ(job.completedItemsCount(), 1u);
    EXPECT_EQ(job.failedItemsCount(), 1u);
    // (0.25 + 0.75 + 0 + 0) / 4 = 0.25. The mean takes in all items and looks at their progress,
    // not their status, so the completed item counts with its 0.25.
    EXPECT_DOUBLE_EQ(job.overallProgress(), 0.25);
    // The figure is worked out from the items at the time of the call: with two left it is 1.0 / 2
    // = 0.5.
    job.items.erase(job.items.begin() + 2, job.items.end());
    EXPECT_DOUBLE_EQ(job.overallProgress(), 0.5);
}

TEST(ExecutionReportTest, ThroughputUsesBinaryMegabytes) {
    ExecutionReport r;
    // Ten times 1,048,576 bytes in two seconds make 5.0. With megabytes of 1,000,000 bytes the
    // result would be about 5.24.
    r.bytesProcessed = 10485760;
    r.durationSeconds = 2.0;
    EXPECT_DOUBLE_EQ(r.throughputMegabytesPerSec(), 5.0);
    // A duration of zero or less gives a throughput of 0 instead of infinity or a negative rate.
    r.durationSeconds = 0.0;
    EXPECT_EQ(r.throughputMegabytesPerSec(), 0.0);
    r.durationSeconds = -1.0;
    EXPECT_EQ(r.throughputMegabytesPerSec(), 0.0);
}

TEST(ExecutionReportTest, JSONRoundTripAndStrictness) {
    ExecutionReport r;
    r.id = UUID::random();
    r.presetID = "com.quillon.estavue";
    r.presetName = "Estavue";
    r.totalProcessed = 3;
    r.successCount = 1;
    r.failureCount = 1;
    r.skippedCount = 1;
    r.bytesProcessed = 1234;
    r.durationSeconds = 1.25;
    // Half a second has an exact binary form, so the timestamp can be compared for equality after
    // the round trip.
    r.timestamp = dateFromReferenceSeconds(700000000.5);
    // The same name twice: the list must come back with its duplicates.
    r.outputFiles = {"a.jpg", "a.jpg"};
    r.errors = {"boom"};
    const auto encoded = toJSON(r);
    EXPECT_EQ(encoded.begin().key(), "id");
    EXPECT_DOUBLE_EQ(encoded["timestamp"].get<double>(), 700000000.5);
    const auto back = executionReportFromJSON(json::parse(encoded.dump()));
    EXPECT_EQ(back.id, r.id);
    EXPECT_EQ(back.presetName, r.presetName);
    EXPECT_EQ(back.bytesProcessed, 1234);
    EXPECT_EQ(back.timestamp, r.timestamp);
    EXPECT_EQ(back.outputFiles, r.outputFiles);
    EXPECT_EQ(back.errors, r.errors);

    for (const char* key : {"id", "timestamp", "errors", "skippedCount"}) {
        json bad = json::parse(encoded.dump());
        bad.erase(key);
        EXPECT_THROW(executionReportFromJSON(bad), JSONDecodingError) << key;
    }
    json textDate = json::parse(encoded.dump());
    textDate["timestamp"] = "2024-01-01T00:00:00Z";
    EXPECT_THROW(executionReportFromJSON(textDate), JSONDecodingError);
    // Finite numbers, but too far off for a date: even 1e12 seconds is some 31,700 years. They
    // must be refused, not turned into a wrapped or clipped timestamp.
    for (const double outOfRange : {1e300, -1e300, 1e12}) {
        json farDate = json::parse(encoded.dump());
        farDate["timestamp"] = outOfRange;
        EXPECT_THROW(executionReportFromJSON(farDate), JSONDecodingError) << outOfRange;
    }
    json badId = json::parse(encoded.dump());
    badId["id"] = "not-a-uuid";
    EXPECT_THROW(executionReportFromJSON(badId), JSONDecodingError);
}

namespace {
// Varies nothing but the extension set and keeps the inherited canProcess, which is what the test
// below is after.
class ExtensionPreset final : public tessary::testing::StandInPreset<ExtensionPreset> {
public:
    explicit ExtensionPreset(std::set<std::string> extensions)
        : StandInPreset({.id = "com.test.ext",
                         .displayName = "Ext",
                         .verticalName = "Test",
                         .supportedExtensions = std::move(extensions)}) {}
    std::vector<fs::path> process(const BatchItem&, const ProcessingContext&) override { return {}; }
};
} // namespace

TEST(BatchPresetTest, DefaultCanProcessLowerCasesOnlyTheItemSide) {
    BatchItem upper(UUID::random(), "/x/PHOTO.JPG");
    upper.fileExtension = "JPG"; // as a caller might set it by hand
    EXPECT_TRUE(ExtensionPreset({"jpg"}).canProcess(upper));
    EXPECT_TRUE(ExtensionPreset({"jpg"}).canProcess(BatchItem(UUID::random(), "/x/a.jpg")));
    // The item's "JPG" is lowered to "jpg", and the preset's set is searched as it stands. A
    // preset therefore has to list its extensions in lower case or it will match nothing.
    EXPECT_FALSE(ExtensionPreset({"JPG"}).canProcess(upper));
    EXPECT_FALSE(ExtensionPreset({"png"}).canProcess(upper));
}

TEST(BatchSkipTest, DescriptionIsTheReason) {
    const BatchSkip skip("IMG_0002.jpg is part of the IMG_0001.jpg bracket");
    EXPECT_STREQ(skip.what(), "IMG_0002.jpg is part of the IMG_0001.jpg bracket");
    EXPECT_EQ(skip.reason(), skip.what());
    // An empty reason still gives a valid empty C string, not a null pointer.
    EXPECT_STREQ(BatchSkip("").what(), "");
}
