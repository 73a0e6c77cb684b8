/*
 * Pins down the CSV and JSON run reports on their way from queue items to a file on disk. The
 * tests build rows by hand or take them from a fixture queue full of names that are awkward to
 * escape, and compare what the exporter returns with exact text, with golden files or with what a
 * separate JSON parser reads back. Further tests cover how a document is filled before and after a
 * run, the default file name in local time, and how writing replaces a file or fails with a named
 * cause. Locale and time zone belong to the whole process, so two scoped helpers change them for
 * one test and put them back.
 */
#include "QuillonApp/Support/RunReportExporter.h"

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <locale>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "BatchCore/Models/ExecutionReport.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Row = RunReportExporter::Row;
using Document = RunReportExporter::Document;

// Ends with its line break, so expected texts can append their records directly.
constexpr std::string_view kHeader = "Source,Status,Outputs,Seconds,Message\n";

// Builds a point in time straight from UTC, so the expected values do not depend on the zone of
// the machine.
Date utc(std::chrono::year_month_day day, std::chrono::seconds timeOfDay) {
    return std::chrono::sys_days{day} + timeOfDay;
}

// Binary mode keeps carriage returns and line feeds as they are. A file that cannot be opened
// reads as empty text, so a missing golden file shows up as a difference.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path golden(std::string_view name) { return fs::path(TESSARY_REPORT_GOLDEN_DIR) / name; }

// Each call draws a new random id. Outputs and durations are looked up by that id and not by the
// path, so items with equal paths stay apart.
BatchItem item(std::string path, ProcessingStatus status, std::optional<std::string> message = std::nullopt) {
    return BatchItem(UUID::random(), std::move(path), std::nullopt, status, 0.0, std::move(message));
}

// Seconds and message left out have no value, which is not the same as zero: 0.0 seconds appear as
// 0.00 in the CSV, absent seconds as an empty field.
Row row(std::string source, std::string status, std::vector<std::string> outputs = {},
        std::optional<double> seconds = std::nullopt, std::optional<std::string> message = std::nullopt) {
    return Row{std::move(source), std::move(status), std::move(outputs), seconds, std::move(message)};
}

// A run with every outcome and the file names that trip up CSV and JSON
// writers, as the view model hands it over.
struct RunFixture {
    std::vector<BatchItem> items;
    RunReportExporter::OutputMap outputs;
    RunReportExporter::DurationMap durations;

    // The golden files and the counts written out in document() follow from this list: 2
    // completed, 1 failed, 1 skipped. The cancelled and the two pending items are in no count.
    // Adding an item or changing a status means updating those too.
    RunFixture() {
        add(item("/photos/Beach, Day 1.jpg", ProcessingStatus::completed),
            {"/out/Beach, Day 1.jpg", "/out/Beach, Day 1 (web).jpg"}, 3.14159);
        add(item("/photos/The \"Big\" House.heic", ProcessingStatus::completed), {"/out/The \"Big\" House.jpg"}, 0.125);
        add(item("/photos/Café Zürich 東京.png", ProcessingStatus::failed,
                 "Decoder said \"no\": bad header, truncated"),
            {}, 2.5);
        // The duration here is a measured 0.0, not an absent one, and has to stay in the row as a
        // value.
        add(item("/photos/line\nbreak.jpg", ProcessingStatus::skipped, "Skipped:\r\nalready processed"), {}, 0.0);
        add(item("/photos/back\\slash\ttab.jpg", ProcessingStatus::cancelled), {}, std::nullopt);
        add(item("/photos/plain.jpg", ProcessingStatus::pending), {}, std::nullopt);
        add(item("/photos/carriage\rreturn.jpg", ProcessingStatus::pending), {}, std::nullopt);
    }

    void add(BatchItem batchItem, std::vector<fs::path> files, std::optional<double> seconds) {
        // An item without files or without a duration gets no map entry at all, so the exporter
        // has to cope with ids that it does not find.
        if (!files.empty()) outputs[batchItem.id] = std::move(files);
        if (seconds) durations[batchItem.id] = *seconds;
        // The item is moved last because the lines above still read its id.
        items.push_back(std::move(batchItem));
    }

    std::vector<Row> rows() const { return RunReportExporter::rows(items, outputs, durations); }

    Document document() const {
        // The 700 ms let the golden JSON fix how a part of a second is written. The 12.5 seconds
        // are the time of the whole run and are not the sum of the items' durations.
        return Document{"Estavue Pro", utc(2026y / 11 / 8, 21h + 15min) + 700ms, "/out/Run 2026-11-08 2215", 2, 1, 1,
                        12.5, rows()};
    }
};

// Sets the process's locale for one test, as a desktop program does at start.
class ScopedLocale {
public:
    // Sets the environment, the C locale and the global C++ locale, because a formatter may follow
    // either library.
    explicit ScopedLocale(const char* name) {
        if (const char* current = std::getenv("LC_ALL")) savedEnvironment_ = current;
        // The returned pointer refers to storage that a later setlocale call may overwrite, so the
        // name is copied into a string at once.
        savedC_ = std::setlocale(LC_ALL, nullptr);
        ::setenv("LC_ALL", name, 1);
        // An empty name makes setlocale read the environment, which now holds the wanted locale.
        // If that locale is not installed, the result is null and the C locale stays as it was.
        active_ = std::setlocale(LC_ALL, "") != nullptr;
        if (active_) {
            try {
                // The std::locale constructor throws for a name it does not know. On success
                // global() hands back the previous locale, which the destructor needs.
                savedCpp_ = std::locale::global(std::locale(name));
            } catch (const std::runtime_error&) {
                // The C locale has already changed at this point. The destructor still puts it
                // back, since it restores savedC_ in any case.
                active_ = false;
            }
        }
    }
    ~ScopedLocale() {
        // A variable that was not set before is removed again, because unset and empty are
        // different states.
        if (savedEnvironment_)
            ::setenv("LC_ALL", savedEnvironment_->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
        std::setlocale(LC_ALL, savedC_.c_str());
        // Empty if the global C++ locale was never changed; then there is nothing to put back.
        if (savedCpp_) std::locale::global(*savedCpp_);
    }
    // A copy would restore the saved state a second time, possibly over a newer setting.
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    // False unless both libraries took the locale. A test must then skip, or it would compare
    // under the wrong one.
    bool active() const { return active_; }

private:
    std::optional<std::string> savedEnvironment_;
    std::string savedC_;
    std::optional<std::locale> savedCpp_;
    bool active_ = false;
};

// Calls tzset after each change of TZ, because the C library may otherwise go on using the zone it
// read before.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* current = std::getenv("TZ")) saved_ = current;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // No value means that TZ was not set, and the destructor then removes it.
    std::optional<std::string> saved_;
};

// --- Rows ---

TEST(RunReportRows, OneRowPerItemInQueueOrderWithItsOwnOutputsDurationAndMessage) {
    const RunFixture run;
    const auto rows = run.rows();
    ASSERT_EQ(rows.size(), run.items.size());
    // The fixture's 3.14159 is already 3.14 here: the row holds the rounded number, so both report
    // forms start from the same value.
    EXPECT_EQ(rows[0], row("/photos/Beach, Day 1.jpg", "Completed", {"/out/Beach, Day 1.jpg", "/out/Beach, Day 1 (web).jpg"},
                           3.14));
    EXPECT_EQ(rows[2], row("/photos/Café Zürich 東京.png", "Failed", {}, 2.5, "Decoder said \"no\": bad header, truncated"));
    EXPECT_EQ(rows[3], row("/photos/line\nbreak.jpg", "Skipped", {}, 0.0, "Skipped:\r\nalready processed"));
    // Neither outputs, nor a duration, nor a message.
    EXPECT_EQ(rows[5], row("/photos/plain.jpg", "Pending"));
}

TEST(RunReportRows, EveryStatusIsWrittenByItsName) {
    std::vector<BatchItem> items;
    // The expected names follow the order of this list, so a status that is added or moved fails
    // the test until the names are brought into line.
    for (const ProcessingStatus status : kAllProcessingStatuses) items.push_back(item("/a.jpg", status));
    std::vector<std::string> names;
    for (const Row& each : RunReportExporter::rows(items, {}, {})) names.push_back(each.status);
    EXPECT_EQ(names, (std::vector<std::string>{"Pending", "Processing", "Completed", "Failed", "Skipped", "Cancelled"}));
}

// The duration is what goes in, rounded is what the row must hold, and the two texts are how each
// form shows it.
struct SecondsCase {
    const char* name;
    double duration;
    double rounded;
    const char* csv;
    const char* json;

    // Failures name the case, not its bytes.
    friend void PrintTo(const SecondsCase& c, std::ostream* os) { *os << c.name; }
};

class RunReportSeconds : public ::testing::TestWithParam<SecondsCase> {};

// Rounded once in the row, to the nearest hundredth with halves away from
// zero; the CSV then always shows two decimals, the JSON the rounded number.
TEST_P(RunReportSeconds, RoundedInTheRowAndWrittenAlikeInBothForms) {
    const SecondsCase& c = GetParam();
    const BatchItem one = item("/a.jpg", ProcessingStatus::completed);
    // A span over the single item stands for the queue, and the duration is filed under that
    // item's id.
    const auto rows = RunReportExporter::rows(std::span(&one, 1), {}, {{one.id, c.duration}});
    ASSERT_TRUE(rows.at(0).seconds);
    // Compared exactly: the row must hold the very double that the literal gives, not one close to
    // it.
    EXPECT_EQ(*rows[0].seconds, c.rounded);
    // For Pi the record is "/a.jpg,Completed,,3.14," with an empty outputs field before the number
    // and an empty message after it.
    EXPECT_EQ(RunReportExporter::csv(rows), std::string(kHeader) + "/a.jpg,Completed,," + c.csv + ",\n");
    const std::string json = RunReportExporter::json(Document{"P", {}, {}, 0, 0, 0, 0.0, rows});
    // The comma and line break are part of the search, so 3.14 cannot match the start of a longer
    // number. A comma does follow, because members are in alphabetical order and "source" comes
    // after "seconds".
    EXPECT_NE(json.find(std::string("\"seconds\" : ") + c.json + ",\n"), std::string::npos) << json;
}

// 0.125 is exact in binary and so a true half: 12.5 hundredths become 13, and -12.5 become -13 and
// not -12. 3725.996 carries over into the whole seconds and gives 3726.00 in the CSV but 3726 in
// the JSON.
INSTANTIATE_TEST_SUITE_P(
    Durations, RunReportSeconds,
    ::testing::Values(SecondsCase{"Pi", 3.14159, 3.14, "3.14", "3.14"}, SecondsCase{"Zero", 0.0, 0.0, "0.00", "0"},
                      SecondsCase{"OneDecimal", 2.5, 2.5, "2.50", "2.5"},
                      SecondsCase{"HalfUp", 0.125, 0.13, "0.13", "0.13"},
                      SecondsCase{"HalfAwayFromZero", -0.125, -0.13, "-0.13", "-0.13"},
                      SecondsCase{"Long", 3725.996, 3726.0, "3726.00", "3726"}),
    tessary::testing::CaseName());

// --- CSV ---

TEST(RunReportCsv, AnEmptyQueueGivesTheHeaderLineAlone) {
    EXPECT_EQ(RunReportExporter::csv({}), kHeader);
}

TEST(RunReportCsv, APendingItemEndsInThreeEmptyFields) {
    // Outputs, seconds and message are all absent, yet their commas stay, so the record keeps the
    // five columns of the header.
    const std::vector<Row> rows{row("/in/a.jpg", "Pending")};
    EXPECT_EQ(RunReportExporter::csv(rows), std::string(kHeader) + "/in/a.jpg,Pending,,,\n");
}

TEST(RunReportCsv, OutputsShareOneFieldQuotedOnceAsAWhole) {
    // Paths are joined with a semicolon and a space first, and the joined text is then quoted if
    // needed. The comma in the second path puts quotes round both paths of the first row; the
    // second row has only a semicolon and stays bare.
    const std::vector<Row> rows{row("/in/a.jpg", "Completed", {"/out/a.jpg", "/out/a, small.jpg"}),
                                row("/in/b.jpg", "Completed", {"/out/b.jpg", "/out/b.webp"})};
    EXPECT_EQ(RunReportExporter::csv(rows), std::string(kHeader) +
                                                "/in/a.jpg,Completed,\"/out/a.jpg; /out/a, small.jpg\",,\n"
                                                "/in/b.jpg,Completed,/out/b.jpg; /out/b.webp,,\n");
}

struct QuotingCase {
    const char* name;
    std::string text;
    std::string field;

    // Failures name the case, not its bytes.
    friend void PrintTo(const QuotingCase& c, std::ostream* os) { *os << c.name; }
};

class RunReportCsvQuoting : public ::testing::TestWithParam<QuotingCase> {};

// The same rule for every quoted field: the source, the outputs and the
// message.
TEST_P(RunReportCsvQuoting, FieldIsQuotedExactlyWhenItWouldOtherwiseSplitTheRecord) {
    const QuotingCase& c = GetParam();
    // The same text fills the source, the only output and the message, so the expected field
    // appears three times. In the Empty case a message that is present but empty looks just like
    // an absent one.
    const std::vector<Row> rows{row(c.text, "Failed", {c.text}, std::nullopt, c.text)};
    EXPECT_EQ(RunReportExporter::csv(rows), std::string(kHeader) + c.field + ",Failed," + c.field + ",," + c.field + "\n");
}

// Quotes inside a field are doubled, so a lone quote becomes four: the opening one, the doubled
// one and the closing one. A semicolon alone needs no quotes, although it also separates outputs.
INSTANTIATE_TEST_SUITE_P(
    Texts, RunReportCsvQuoting,
    ::testing::Values(QuotingCase{"Plain", "/in/a b.jpg", "/in/a b.jpg"}, QuotingCase{"Empty", "", ""},
                      QuotingCase{"NonAscii", "/in/Café 東京.jpg", "/in/Café 東京.jpg"},
                      QuotingCase{"Semicolon", "a; b", "a; b"}, QuotingCase{"Comma", "a,b", "\"a,b\""},
                      QuotingCase{"Quotes", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      QuotingCase{"LoneQuote", "\"", "\"\"\"\""},
                      QuotingCase{"LineFeed", "one\ntwo", "\"one\ntwo\""},
                      // A reader ends the record at a bare carriage return or
                      // CR LF as it does at a line feed.
                      QuotingCase{"CarriageReturn", "one\rtwo", "\"one\rtwo\""},
                      QuotingCase{"CarriageReturnLineFeed", "one\r\ntwo", "\"one\r\ntwo\""},
                      QuotingCase{"TrailingCarriageReturn", "one\r", "\"one\r\""},
                      // Still a comma to a reader, whatever mark follows it.
                      QuotingCase{"CommaWithCombiningMark", "a,\u0301b", "\"a,\u0301b\""}),
    tessary::testing::CaseName());

// --- JSON ---

TEST(RunReportJson, LeavesOutAbsentMembersAndWritesAnEmptyListCompactly) {
    // The whole text is compared, which fixes the layout as well: members in alphabetical order, a
    // space on both sides of the colon, two spaces of indentation and no line break at the end.
    // Without an output folder the member is missing and not null.
    const Document empty{"Castwell Studio", utc(2026y / 1 / 2, 3h + 4min + 5s), std::nullopt, 0, 0, 0, 0.0, {}};
    EXPECT_EQ(RunReportExporter::json(empty), "{\n"
                                              "  \"durationSeconds\" : 0,\n"
                                              "  \"failed\" : 0,\n"
                                              "  \"finishedAt\" : \"2026-01-02T03:04:05Z\",\n"
                                              "  \"items\" : [],\n"
                                              "  \"preset\" : \"Castwell Studio\",\n"
                                              "  \"skipped\" : 0,\n"
                                              "  \"succeeded\" : 0\n"
                                              "}");
    const Document one{"P", {}, "/out", 1, 0, 0, 1.0, {row("/in/a.jpg", "Completed")}};
    const std::string text = RunReportExporter::json(one);
    // A slash is written as \/, which JSON allows and a reader turns back into a plain slash. The
    // row has no "seconds" or "message" member, while its empty outputs still appear as a list.
    EXPECT_NE(text.find("  \"items\" : [\n"
                        "    {\n"
                        "      \"outputs\" : [],\n"
                        "      \"source\" : \"\\/in\\/a.jpg\",\n"
                        "      \"status\" : \"Completed\"\n"
                        "    }\n"
                        "  ],\n"
                        "  \"outputFolder\" : \"\\/out\",\n"),
              std::string::npos)
        << text;
}

// Whatever the escaping, a JSON reader must get every text back unchanged.
TEST(RunReportJson, EveryTextReadsBackUnchanged) {
    const RunFixture run;
    Document document = run.document();
    // Adds what the fixture lacks: control characters, U+2028, a character beyond U+FFFF, and a
    // backslash before a slash that must not read back as a slash alone. Four letters and six
    // control bytes make the length of 10.
    document.items.push_back(row(std::string("ctrl\x01\x1f\b\f\r\x7f", 10), "Failed", {}, std::nullopt,
                                 "\u2028 and \U0001F600 \\/ \"\" end"));
    // The parser is independent of the exporter and throws on invalid JSON, which fails the test.
    const auto parsed = nlohmann::json::parse(RunReportExporter::json(document));
    EXPECT_EQ(parsed.at("preset"), document.preset);
    EXPECT_EQ(parsed.at("outputFolder"), *document.outputFolder);
    EXPECT_EQ(parsed.at("durationSeconds").get<double>(), document.durationSeconds);
    // Stops the test on a mismatch, because the loop below uses the expected count to index the
    // parsed list.
    ASSERT_EQ(parsed.at("items").size(), document.items.size());
    for (std::size_t i = 0; i < document.items.size(); ++i) {
        const Row& expected = document.items[i];
        const auto& actual = parsed.at("items").at(i);
        EXPECT_EQ(actual.at("source"), expected.source);
        EXPECT_EQ(actual.at("status"), expected.status);
        EXPECT_EQ(actual.at("outputs").get<std::vector<std::string>>(), expected.outputs);
        // An absent value has to be an absent member. The check comes before reading the value,
        // since at() throws for a member that is not there.
        EXPECT_EQ(actual.contains("seconds"), expected.seconds.has_value());
        if (expected.seconds) {
            EXPECT_EQ(actual.at("seconds").get<double>(), *expected.seconds);
        }
        EXPECT_EQ(actual.contains("message"), expected.message.has_value());
        if (expected.message) {
            EXPECT_EQ(actual.at("message"), *expected.message);
        }
    }
}

struct JsonErrorCase {
    const char* name;
    Document document;
    const char* cause;

    // Failures name the case, not its bytes.
    friend void PrintTo(const JsonErrorCase& c, std::ostream* os) { *os << c.name; }
};

class RunReportJsonErrors : public ::testing::TestWithParam<JsonErrorCase> {};

TEST_P(RunReportJsonErrors, FailsWithTheCauseInsteadOfWritingInvalidJson) {
    const JsonErrorCase& c = GetParam();
    // Only RunReportError is caught, so an exception of another type also fails the test.
    try {
        (void)RunReportExporter::json(c.document);
        FAIL() << "no error";
    } catch (const RunReportError& error) {
        EXPECT_STREQ(error.what(), c.cause);
    }
}

// JSON has no form for infinity or NaN, and each message names the member concerned, one in the
// document and one in a row. The byte E9 followed by a dot is no valid UTF-8 sequence; the message
// shows U+FFFD in its place and so stays valid text itself.
INSTANTIATE_TEST_SUITE_P(
    Documents, RunReportJsonErrors,
    ::testing::Values(
        JsonErrorCase{"InfiniteDuration",
                      Document{"P", {}, {}, 0, 0, 0, std::numeric_limits<double>::infinity(), {}},
                      "\u201CdurationSeconds\u201D is not a finite number (inf)"},
        JsonErrorCase{"NaNSeconds",
                      Document{"P", {}, {}, 0, 0, 0, 0.0, {row("/a", "Completed", {}, std::nan(""))}},
                      "\u201Cseconds\u201D is not a finite number (nan)"},
        JsonErrorCase{"Latin1FileName", Document{"P", {}, {}, 0, 0, 0, 0.0, {row("/in/caf\xE9.jpg", "Completed")}},
                      "the text \u201C/in/caf\uFFFD.jpg\u201D is not valid UTF-8"}),
    tessary::testing::CaseName());

// --- Whole reports, in the user's locale ---

class RunReportGolden : public ::testing::TestWithParam<const char*> {};

// A German locale writes decimal commas wherever a formatter follows it; a
// report must read the same on every machine.
TEST_P(RunReportGolden, CsvAndJsonMatchTheGoldenFilesByteForByte) {
    // Declared first, so the locale is in force while the fixture is built and both reports are
    // written, and is restored last.
    const ScopedLocale locale(GetParam());
    if (!locale.active()) GTEST_SKIP() << "the locale " << GetParam() << " cannot be set (scripts/install-deps makes it)";
    // Makes sure that the decimal comma is really in effect. With a point here the German case
    // would pass without showing anything.
    if (std::string_view(GetParam()).starts_with("de_")) {
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    const RunFixture run;
    // Both locales are compared with the same two files; there is no golden file for each locale.
    EXPECT_EQ(RunReportExporter::csv(run.rows()), readFile(golden("run-report.csv")));
    EXPECT_EQ(RunReportExporter::json(run.document()), readFile(golden("run-report.json")));
}

INSTANTIATE_TEST_SUITE_P(Locales, RunReportGolden, ::testing::Values("C.UTF-8", "de_DE.UTF-8"),
                         [](const auto& testCase) {
                             std::string name = testCase.param;
                             // GoogleTest does not accept dots or dashes in a test name, so
                             // de_DE.UTF-8 becomes deDEUTF8 and C.UTF-8 becomes CUTF8.
                             std::erase_if(name, [](char c) { return c == '.' || c == '-' || c == '_'; });
                             return name;
                         });

// --- Document ---

TEST(RunReportDocument, BeforeAnyRunDescribesTheQueueAsItStandsNow) {
    const RunFixture run;
    const Date now = utc(2026y / 11 / 8, 22h);
    // A null run means that nothing has run yet. The counts then come from the statuses of the
    // rows, and the duration is 0.0 and not the sum of the rows' seconds.
    const Document document = RunReportExporter::document(run.rows(), nullptr, "Estavue Pro", now, "/out");
    EXPECT_EQ(document.preset, "Estavue Pro");
    EXPECT_EQ(document.finishedAt, now);
    EXPECT_EQ(document.outputFolder, "/out");
    EXPECT_EQ(document.succeeded, 2);
    EXPECT_EQ(document.failed, 1);
    EXPECT_EQ(document.skipped, 1);
    EXPECT_EQ(document.durationSeconds, 0.0);
    EXPECT_EQ(document.items, run.rows());
}

// After a switch of vertical the current preset did not make these results.
TEST(RunReportDocument, AfterARunNamesThePresetThatRanWithItsCountsAndTimes) {
    const RunFixture run;
    ExecutionReport lastRun;
    lastRun.presetName = "Gridforge Texture Kit";
    // These counts differ from the 2, 1 and 1 that the rows would give, so the result shows which
    // source was used.
    lastRun.successCount = 5;
    lastRun.failureCount = 2;
    lastRun.skippedCount = 3;
    lastRun.durationSeconds = 42.25;
    lastRun.timestamp = utc(2026y / 11 / 8, 21h + 15min);
    // The preset and the time passed here must both give way to those of the last run. The output
    // folder and the rows are still taken from the arguments.
    const Document document =
        RunReportExporter::document(run.rows(), &lastRun, "Estavue Pro", utc(2026y / 11 / 9, 8h), "/out/Run");
    EXPECT_EQ(document.preset, "Gridforge Texture Kit");
    EXPECT_EQ(document.finishedAt, lastRun.timestamp);
    EXPECT_EQ(document.outputFolder, "/out/Run");
    EXPECT_EQ(document.succeeded, 5);
    EXPECT_EQ(document.failed, 2);
    EXPECT_EQ(document.skipped, 3);
    EXPECT_EQ(document.durationSeconds, 42.25);
    EXPECT_EQ(document.items, run.rows());
}

// --- File name ---

struct FileNameCase {
    const char* name;
    // Given in UTC, while the expected file name shows the same moment in Berlin time.
    Date date;
    const char* preset;
    const char* ext;
    const char* fileName;

    // Failures name the case, not its bytes.
    friend void PrintTo(const FileNameCase& c, std::ostream* os) { *os << c.name; }
};

class RunReportFileName : public ::testing::TestWithParam<FileNameCase> {};

// Local time on the 24-hour clock; the preset and extension unchanged.
TEST_P(RunReportFileName, DatedInLocalTime) {
    // In place before the name is made, so the result does not depend on the zone of the machine.
    const ScopedTimeZone zone("Europe/Berlin");
    const FileNameCase& c = GetParam();
    EXPECT_EQ(RunReportExporter::defaultFileName(c.preset, c.date, c.ext), c.fileName);
}

// Berlin is one hour ahead of UTC in winter and two in summer. 21:15 becomes 2215, 20:05:59
// becomes 2105 with the seconds cut off and not rounded up, 23:07 on 31 December becomes 0007 on 1
// January of the next year, and 10:00 in July becomes 1200.
INSTANTIATE_TEST_SUITE_P(
    Dates, RunReportFileName,
    ::testing::Values(
        FileNameCase{"Evening", utc(2026y / 11 / 8, 21h + 15min), "Estavue Pro", "csv",
                     "Batch Report 2026-11-08 2215 Estavue Pro.csv"},
        FileNameCase{"NineInTheEvening", utc(2026y / 11 / 8, 20h + 5min + 59s), "Estavue Pro", "json",
                     "Batch Report 2026-11-08 2105 Estavue Pro.json"},
        FileNameCase{"PastMidnightLocally", utc(2026y / 12 / 31, 23h + 7min), "Gridforge Texture Kit", "csv",
                     "Batch Report 2027-01-01 0007 Gridforge Texture Kit.csv"},
        FileNameCase{"SummerTime", utc(2026y / 7 / 1, 10h), "Castwell Studio", "csv",
                     "Batch Report 2026-07-01 1200 Castwell Studio.csv"}),
    tessary::testing::CaseName());

// --- Writing ---

TEST(RunReportWrite, ReplacesTheFileInOneStepAndLeavesNothingBeside) {
    const testing::TemporaryDirectory folder;
    const fs::path report = folder / "Batch Report.csv";
    // The old text is longer than the new one, so writing over it without cutting the file short
    // would leave a visible rest.
    folder.write("Batch Report.csv", "an older, longer report\n");
    RunReportExporter::write(report, "new\n", RunReportExporter::Folder::mustExist);
    EXPECT_EQ(readFile(report), "new\n");
    // The report has to be the only entry in the folder, so a temporary file used on the way must
    // be gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(RunReportWrite, MakesTheMissingFoldersOnlyWhenAsked) {
    const testing::TemporaryDirectory folder;
    // Two folder levels are missing, so creating only the last one would not be enough.
    const fs::path report = folder / "Run 1" / "inner" / "report.json";
    try {
        RunReportExporter::write(report, "{}", RunReportExporter::Folder::mustExist);
        FAIL() << "no error";
    } catch (const RunReportError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot write " + report.string() + ": No such file or directory");
    }
    // The failed call must not have made even the outer folder. The next call uses the same path
    // and differs only in being allowed to create folders.
    EXPECT_FALSE(fs::exists(folder / "Run 1"));
    RunReportExporter::write(report, "{}", RunReportExporter::Folder::create);
    EXPECT_EQ(readFile(report), "{}");
}

TEST(RunReportWrite, AFolderThatCannotBeMadeNamesItsCause) {
    const testing::TemporaryDirectory folder;
    // A plain file occupies the folder's name, so creating the folder fails whatever rights the
    // user running the tests has.
    folder.write("taken", "a file, not a folder");
    const fs::path report = folder / "taken" / "report.csv";
    try {
        RunReportExporter::write(report, "x", RunReportExporter::Folder::create);
        FAIL() << "no error";
    } catch (const RunReportError& error) {
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // The system's own wording after the colon is left open.
        EXPECT_EQ(std::string(error.what()).rfind("cannot create the folder " + (folder / "taken").string() + ": ", 0), 0u)
            << error.what();
    }
}

} // namespace
} // namespace tessary::ui
