/*
 * Checks the texts and tones that the queue_text functions make from counts, statuses and results,
 * mostly through tables of cases. A table is a struct holding the inputs and the expected output,
 * an empty fixture class parameterised on it, one TEST_P body that calls the function, and an
 * instantiation that supplies the rows and turns each into a test name. Adding a case therefore
 * means adding a row, while the body stays as it is. The cases share no state, so they can run
 * alone or in any order.
 */
#include <gtest/gtest.h>

#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/ViewModels/QueueRowText.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::queue_text {
// Readable failures.
void PrintTo(const Message& message, std::ostream* out) {
    *out << '"' << message.text.toStdString() << "\" help \"" << message.toolTip.toStdString() << "\" tone "
         << static_cast<int>(message.tone);
}
} // namespace tessary::ui::queue_text

namespace tessary::ui {
namespace {

namespace qt = queue_text;
using testing::item;

// --- Header texts ----------------------------------------------------------------

struct SummaryCase {
    // Becomes the test's name suffix, so it has to be unique within its table and made of letters
    // and digits, as GoogleTest demands.
    const char* name;
    std::int64_t items, completed, failed, skipped;
    const char* text;
};

class QueueSummaryText : public ::testing::TestWithParam<SummaryCase> {};

// The item total is shown even at zero, while done, failed and skipped disappear when zero. The
// noun is singular for exactly 1, so 0 reads "0 items".
TEST_P(QueueSummaryText, CountsArePluralAndOnlyWhatIsNotZeroShows) {
    const SummaryCase& c = GetParam();
    // The separating dot takes two bytes in UTF-8, so the expected text has to be decoded as UTF-8
    // to compare equal.
    EXPECT_EQ(qt::summary(c.items, c.completed, c.failed, c.skipped), QString::fromUtf8(c.text));
}

// EveryPart doesn't add up on purpose of the check: 10000 + 1500 + 250 is 11750 of 12000, and the
// remaining 250 are simply not mentioned. It also pins that large numbers carry no grouping
// separators.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueSummaryText,
    ::testing::Values(SummaryCase{"Empty", 0, 0, 0, 0, "0 items"},
                      SummaryCase{"OneItemIsSingular", 1, 0, 0, 0, "1 item"},
                      SummaryCase{"DoneAndFailed", 5, 2, 1, 0, "5 items · 2 done · 1 failed"},
                      SummaryCase{"AllDone", 3, 3, 0, 0, "3 items · 3 done"},
                      SummaryCase{"SkippedOnly", 4, 0, 0, 4, "4 items · 4 skipped"},
                      SummaryCase{"EveryPart", 12000, 10000, 1500, 250, "12000 items · 10000 done · 1500 failed · 250 skipped"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct PercentCase {
    const char* name;
    // A fraction of the whole, where 1.0 is finished, and not a value from 0 to 100.
    double progress;
    const char* text;
};

class QueuePercentText : public ::testing::TestWithParam<PercentCase> {};

// Rounding to nearest would turn 0.999 into "100%" before the work is finished; the expected text
// is "99%".
TEST_P(QueuePercentText, TruncatesNeverRoundsUp) {
    EXPECT_EQ(qt::percent(GetParam().progress), QString::fromUtf8(GetParam().text));
}

// Two rows pull against each other: 0.999 has to stay at 99, yet 0.29, whose product with 100
// falls just under 29, has to read 29. A bare cast of the product to an integer would give 28, so
// the function has to absorb the binary error without rounding real fractions up.
INSTANTIATE_TEST_SUITE_P(Table, QueuePercentText,
                         ::testing::Values(PercentCase{"Zero", 0.0, "0%"}, PercentCase{"HalfAPercent", 0.005, "0%"},
                                           PercentCase{"AlmostAll", 0.999, "99%"}, PercentCase{"All", 1.0, "100%"},
                                           // 0.29 * 100 is 28.999999999999996 in binary.
                                           PercentCase{"StoredJustBelow", 0.29, "29%"},
                                           PercentCase{"ThirtySevenOfHundred", 37.0 / 100.0, "37%"},
                                           PercentCase{"OneThird", 1.0 / 3.0, "33%"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct LastRunCase {
    const char* name;
    std::int64_t done;
    double seconds;
    const char* text;
};

class QueueLastRunText : public ::testing::TestWithParam<LastRunCase> {};

// Unlike the percentage, the time is rounded: 83.46 gives 83.5 where truncation would give 83.4. A
// time of 0.04 still prints as 0.0 with its decimal, and 3600 stays in seconds rather than
// becoming an hour.
TEST_P(QueueLastRunText, OneDecimalRounded) {
    ExecutionReport report;
    report.successCount = GetParam().done;
    report.durationSeconds = GetParam().seconds;
    EXPECT_EQ(qt::lastRun(report), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Table, QueueLastRunText,
                         ::testing::Values(LastRunCase{"Typical", 12, 83.46, "Last run: 12 done in 83.5s"},
                                           LastRunCase{"NothingQuick", 0, 0.04, "Last run: 0 done in 0.0s"},
                                           LastRunCase{"NoGrouping", 12345, 3600.0, "Last run: 12345 done in 3600.0s"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// At zero the label drops the brackets altogether instead of showing "(0)". Counts are printed
// without grouping, as in "(10000)".
TEST(QueueButtonLabels, RunBatchNamesTheCountOnlyWhenSomethingCanRun) {
    EXPECT_EQ(qt::runBatchLabel(0), QStringLiteral("Run Batch"));
    EXPECT_EQ(qt::runBatchLabel(1), QStringLiteral("Run Batch (1)"));
    EXPECT_EQ(qt::runBatchLabel(10000), QStringLiteral("Run Batch (10000)"));
    EXPECT_EQ(qt::retryFailedLabel(2), QStringLiteral("Retry Failed (2)"));
}

// --- Rows ---------------------------------------------------------------------------

struct SymbolCase {
    const char* extension;
    const char* symbol;
};

class QueueRowSymbol : public ::testing::TestWithParam<SymbolCase> {};

// The lookup ignores case, as the JPG and AIFF rows show, and anything not in the table falls back
// to "doc", the empty extension included. Close relatives aren't treated alike: heic gives "photo"
// but heif gives "doc".
TEST_P(QueueRowSymbol, FollowsTheExtensionTable) {
    EXPECT_EQ(qt::symbolName(GetParam().extension), QString::fromUtf8(GetParam().symbol));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueRowSymbol,
    ::testing::Values(SymbolCase{"jpg", "photo"}, SymbolCase{"jpeg", "photo"}, SymbolCase{"png", "photo"},
                      SymbolCase{"heic", "photo"}, SymbolCase{"tiff", "photo"}, SymbolCase{"tif", "photo"},
                      SymbolCase{"cr2", "photo"}, SymbolCase{"cr3", "photo"}, SymbolCase{"nef", "photo"},
                      SymbolCase{"arw", "photo"}, SymbolCase{"dng", "photo"}, SymbolCase{"JPG", "photo"},
                      SymbolCase{"wav", "waveform"}, SymbolCase{"mp3", "waveform"}, SymbolCase{"m4a", "waveform"},
                      SymbolCase{"flac", "waveform"}, SymbolCase{"aif", "waveform"}, SymbolCase{"AIFF", "waveform"},
                      SymbolCase{"mov", "film"}, SymbolCase{"mp4", "film"}, SymbolCase{"tga", "cube"},
                      SymbolCase{"exr", "cube"}, SymbolCase{"heif", "doc"}, SymbolCase{"bmp", "doc"},
                      SymbolCase{"txt", "doc"}, SymbolCase{"", "doc"}),
    [](const auto& testInfo) {
        // GoogleTest rejects an empty parameter name, so the row without an extension needs a word
        // of its own. An upper-case row gets a suffix, so "JPG" becomes "JPGUpper" and differs
        // from "jpg" by more than its case.
        const std::string extension = testInfo.param.extension;
        if (extension.empty()) return std::string("Empty");
        // The cast matters because std::isupper is undefined for a negative char value.
        return extension + (std::isupper(static_cast<unsigned char>(extension[0])) ? "Upper" : "");
    });

// The label doubles as the test name, so labels have to stay distinct and free of spaces and
// punctuation.
struct BadgeCase {
    ProcessingStatus status;
    const char* label;
    qt::Tone tone;
};

class QueueStatusBadge : public ::testing::TestWithParam<BadgeCase> {};

TEST_P(QueueStatusBadge, LabelAndColour) {
    EXPECT_EQ(qt::statusLabel(GetParam().status), QString::fromUtf8(GetParam().label));
    EXPECT_EQ(qt::statusTone(GetParam().status), GetParam().tone);
}

INSTANTIATE_TEST_SUITE_P(Table, QueueStatusBadge,
                         ::testing::Values(BadgeCase{ProcessingStatus::pending, "Pending", qt::Tone::secondary},
                                           BadgeCase{ProcessingStatus::processing, "Processing", qt::Tone::accent},
                                           BadgeCase{ProcessingStatus::completed, "Completed", qt::Tone::green},
                                           BadgeCase{ProcessingStatus::failed, "Failed", qt::Tone::red},
                                           BadgeCase{ProcessingStatus::skipped, "Skipped", qt::Tone::orange},
                                           BadgeCase{ProcessingStatus::cancelled, "Cancelled", qt::Tone::gray}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Only the last extension is lowered and the stem keeps its case: "archive.tar.GZ" becomes
// "archive.tar.gz". A name without an extension comes back with no trailing dot.
TEST(QueueRowName, ShowsTheStoredLowerCaseExtension) {
    EXPECT_EQ(qt::fileName(item("Photo.JPG")), QStringLiteral("Photo.jpg"));
    EXPECT_EQ(qt::fileName(item("archive.tar.GZ")), QStringLiteral("archive.tar.gz"));
    EXPECT_EQ(qt::fileName(item("README")), QStringLiteral("README"));
}

struct ResultCase {
    const char* name;
    std::size_t outputs;
    // An empty optional means that no time is known, which differs from a very short time.
    std::optional<double> duration;
    const char* text;
};

class QueueResultText : public ::testing::TestWithParam<ResultCase> {};

// The time part depends on whether a duration is present, not on its size: 0.04 still adds "·
// 0.0s", while nullopt leaves out both the dot and the time. Zero outputs are spelled out as "0
// files".
TEST_P(QueueResultText, CountsFilesAndTheTime) {
    EXPECT_EQ(qt::resultText(GetParam().outputs, GetParam().duration), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Table, QueueResultText,
                         ::testing::Values(ResultCase{"ThreeWithTime", 3, 2.44, "→ 3 files · 2.4s"},
                                           ResultCase{"OneWithoutTime", 1, std::nullopt, "→ 1 file"},
                                           ResultCase{"None", 0, std::nullopt, "→ 0 files"},
                                           ResultCase{"OneQuick", 1, 0.04, "→ 1 file · 0.0s"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Outputs are looked through in order and the first with an image extension wins, so b.png is
// taken before c.jpg and the leading a.wav is passed over. The extension test ignores case, but
// the path is returned as given. None of these paths is created here, so the choice can't depend
// on the files existing.
TEST(QueueRowThumbnail, FirstImageOutputElseTheSource) {
    const BatchItem source = item("house.cr2", ProcessingStatus::completed);
    EXPECT_EQ(qt::thumbnailPath(source, {"/out/a.wav", "/out/b.png", "/out/c.jpg"}), std::filesystem::path("/out/b.png"));
    EXPECT_EQ(qt::thumbnailPath(source, {"/out/A.PNG"}), std::filesystem::path("/out/A.PNG"));
    EXPECT_EQ(qt::thumbnailPath(source, {"/out/a.wav", "/out/notes.json"}), source.sourcePath);
    EXPECT_EQ(qt::thumbnailPath(source, {}), source.sourcePath);
}

struct MessageCase {
    const char* name;
    ProcessingStatus status;
    std::optional<std::string> error;
    std::vector<std::filesystem::path> outputs;
    std::optional<double> duration;
    // An empty optional means the row shows no message at all, which is not the same as a message
    // with empty text.
    std::optional<qt::Message> expected;
};

class QueueRowMessage : public ::testing::TestWithParam<MessageCase> {};

// The status decides first which input counts. The error is used for failed and skipped items;
// outputs and duration are used for completed ones.
TEST_P(QueueRowMessage, FirstRuleThatApplies) {
    const MessageCase& c = GetParam();
    BatchItem shown = item("a.jpg", c.status);
    // Set whatever the status is, so that leftover errors on pending, completed and cancelled
    // items can be shown to have no effect.
    shown.errorMessage = c.error;
    EXPECT_EQ(qt::message(shown, c.outputs, c.duration), c.expected);
}

// Several rows carry an input that has to be ignored: the completed item has "old error" and the
// pending one "stale". For a reason, the text gets a bullet and the tooltip holds the bare words.
// For a result, the tooltip lists file names without their folders, one on each line, and is empty
// when there are no outputs.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueRowMessage,
    ::testing::Values(
        MessageCase{"FailedShowsItsReasonInRed", ProcessingStatus::failed, "bad bytes", {}, std::nullopt,
                    qt::Message{QStringLiteral("• bad bytes"), QStringLiteral("bad bytes"), qt::Tone::red}},
        MessageCase{"SkippedShowsItsReasonInSecondary", ProcessingStatus::skipped, "not wanted", {}, std::nullopt,
                    qt::Message{QStringLiteral("• not wanted"), QStringLiteral("not wanted"), qt::Tone::secondary}},
        MessageCase{"FailedWithoutReasonShowsNothing", ProcessingStatus::failed, std::nullopt, {}, std::nullopt,
                    std::nullopt},
        MessageCase{"CompletedShowsItsResultWithTheNamesAsHelp", ProcessingStatus::completed, "old error",
                    {"/out/a_web.jpg", "/out/a_print.jpg"}, 2.44,
                    qt::Message{QStringLiteral("→ 2 files · 2.4s"), QStringLiteral("a_web.jpg\na_print.jpg"),
                                qt::Tone::secondary}},
        MessageCase{"CompletedWithoutOutputs", ProcessingStatus::completed, std::nullopt, {}, std::nullopt,
                    qt::Message{QStringLiteral("→ 0 files"), QString(), qt::Tone::secondary}},
        MessageCase{"PendingShowsNothing", ProcessingStatus::pending, "stale", {}, std::nullopt, std::nullopt},
        MessageCase{"ProcessingShowsNothing", ProcessingStatus::processing, std::nullopt, {}, std::nullopt,
                    std::nullopt},
        MessageCase{"CancelledShowsNothing", ProcessingStatus::cancelled, "stopped", {}, std::nullopt,
                    std::nullopt}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
} // namespace tessary::ui
