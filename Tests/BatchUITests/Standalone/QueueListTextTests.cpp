/*
 * Pins the texts and tones that the batch queue and the tray show for a given state, and the rules
 * for clearing and removing rows. The functions under test take plain values or batch items and
 * return a result, so no window is needed. Tables hold the input, the expected result and the
 * gtest case name for each row; the shorter rules have plain tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BatchUI/Standalone/StandaloneQueueText.h"
#include "BatchUITests/Support/QtPrinters.h"

namespace tessary::ui::standalone_text {
// Readable failures.
void PrintTo(const RowMessage& message, std::ostream* out) {
    *out << '"' << message.text.toStdString() << "\" tone " << static_cast<int>(message.tone);
}
} // namespace tessary::ui::standalone_text

namespace tessary::ui {
namespace {

namespace st = standalone_text;

BatchItem itemWith(ProcessingStatus status, std::optional<std::string> message = std::nullopt) {
    BatchItem item("/tmp/shoot/kitchen.jpg");
    item.status = status;
    item.errorMessage = std::move(message);
    return item;
}

// gtest accepts only letters, digits and underscores in a case name and needs each name to be
// unique within its table, which binds the name column of the tables below.
std::string caseName(const char* name) { return name; }

// --- The count ----------------------------------------------------------------------

struct CountCase {
    const char* name;
    qsizetype count;
    const char* noun;
    const char* text;
};

class QueueCountText : public ::testing::TestWithParam<CountCase> {};

TEST_P(QueueCountText, AppendsSUnlessExactlyOne) {
    const CountCase& c = GetParam();
    EXPECT_EQ(st::queueCount(c.count, QString::fromUtf8(c.noun)), QString::fromUtf8(c.text));
}

// The noun gets a bare s unless the count is exactly 1, so 0 takes the plural and series becomes
// seriess. The %1 row checks that a noun is inserted as text and not read as a placeholder. The
// last row shows that 12000 gets no digit grouping.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueCountText,
    ::testing::Values(CountCase{"EmptyTakesThePlural", 0, "photo", "0 photos"},
                      CountCase{"OneKeepsTheSingular", 1, "photo", "1 photo"},
                      CountCase{"TwoTakeThePlural", 2, "texture", "2 textures"},
                      CountCase{"NounEndingInSStillGetsS", 3, "series", "3 seriess"},
                      CountCase{"IrregularNounOnlyGetsS", 2, "mouse", "2 mouses"},
                      CountCase{"NounThatLooksLikeAnArgument", 2, "%1 file", "2 %1 files"},
                      CountCase{"Large", 12000, "episode", "12000 episodes"}),
    [](const auto& testInfo) { return caseName(testInfo.param.name); });

// --- Rows ---------------------------------------------------------------------------

struct StatusCase {
    ProcessingStatus status;
    const char* word;
    st::Tone tone;
};

class QueueStatusWord : public ::testing::TestWithParam<StatusCase> {};

// Word and tone come from two separate functions. Only completed is green and only failed is red;
// the other four statuses share the secondary tone.
TEST_P(QueueStatusWord, EachStatusHasItsWordAndColour) {
    EXPECT_EQ(st::statusWord(GetParam().status), QString::fromUtf8(GetParam().word));
    EXPECT_EQ(st::statusTone(GetParam().status), GetParam().tone);
}

// The expected word doubles as the case name, so a word with a blank in it, or one shared by two
// statuses, would break the registration of the tests.
INSTANTIATE_TEST_SUITE_P(Table, QueueStatusWord,
                         ::testing::Values(StatusCase{ProcessingStatus::pending, "Pending", st::Tone::secondary},
                                           StatusCase{ProcessingStatus::processing, "Processing", st::Tone::secondary},
                                           StatusCase{ProcessingStatus::completed, "Completed", st::Tone::green},
                                           StatusCase{ProcessingStatus::failed, "Failed", st::Tone::red},
                                           StatusCase{ProcessingStatus::skipped, "Skipped", st::Tone::secondary},
                                           StatusCase{ProcessingStatus::cancelled, "Cancelled", st::Tone::secondary}),
                         [](const auto& testInfo) { return testInfo.param.word; });

struct NameCase {
    const char* name;
    const char* path;
    const char* shown;
};

class QueueRowName : public ::testing::TestWithParam<NameCase> {};

TEST_P(QueueRowName, IsBuiltFromTheStoredNameAndExtension) {
    EXPECT_EQ(st::fileName(BatchItem(GetParam().path)), QString::fromUtf8(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Table, QueueRowName,
                         ::testing::Values(NameCase{"Plain", "/shoot/kitchen.jpg", "kitchen.jpg"},
                                           NameCase{"CapitalExtensionIsStoredLower", "/shoot/IMG_0042.HEIC", "IMG_0042.heic"},
                                           NameCase{"NoExtensionHasNoTrailingStop", "/shoot/Makefile", "Makefile"},
                                           NameCase{"OnlyTheLastExtension", "/shoot/wood.albedo.png", "wood.albedo.png"},
                                           NameCase{"NonAscii", "/shoot/café terrace.jpg", "café terrace.jpg"}),
                         [](const auto& testInfo) { return caseName(testInfo.param.name); });

struct MessageCase {
    const char* name;
    ProcessingStatus status;
    std::optional<std::string> message;
    std::optional<st::RowMessage> shown;
};

class QueueRowMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(QueueRowMessage, ShowsOnlyWhileProcessingFailedOrSkipped) {
    EXPECT_EQ(st::rowMessage(itemWith(GetParam().status, GetParam().message)), GetParam().shown);
}

// A message left from an earlier attempt stays hidden once the item is pending again. A failed
// item without a message yields no row message at all, not an empty red one.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueRowMessage,
    ::testing::Values(
        MessageCase{"FailedIsRed", ProcessingStatus::failed, "The file could not be read.",
                    st::RowMessage{QStringLiteral("The file could not be read."), st::Tone::red}},
        MessageCase{"SkippedIsSecondary", ProcessingStatus::skipped, "Already done",
                    st::RowMessage{QStringLiteral("Already done"), st::Tone::secondary}},
        MessageCase{"ProcessingIsSecondary", ProcessingStatus::processing, "Merging brackets",
                    st::RowMessage{QStringLiteral("Merging brackets"), st::Tone::secondary}},
        MessageCase{"PendingHidesAnEarlierMessage", ProcessingStatus::pending, "Failed last time", std::nullopt},
        MessageCase{"CompletedNeverShowsOne", ProcessingStatus::completed, "note", std::nullopt},
        MessageCase{"CancelledShowsNone", ProcessingStatus::cancelled, "Cancelled by the user", std::nullopt},
        MessageCase{"FailedWithoutMessage", ProcessingStatus::failed, std::nullopt, std::nullopt}),
    [](const auto& testInfo) { return caseName(testInfo.param.name); });

// --- Header enabling and removal -----------------------------------------------------

struct ClearCase {
    const char* name;
    std::vector<ProcessingStatus> statuses;
    bool enabled;
};

class QueueClearFinished : public ::testing::TestWithParam<ClearCase> {};

TEST_P(QueueClearFinished, IsEnabledByACompletedOrSkippedItem) {
    std::vector<BatchItem> items;
    for (ProcessingStatus status : GetParam().statuses) items.push_back(itemWith(status));
    EXPECT_EQ(st::canClearFinished(items), GetParam().enabled);
}

// One completed or skipped item is enough. In both enabled rows it comes last, so a check of the
// first item alone would fail. Failed and cancelled items do not count as finished.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueClearFinished,
    ::testing::Values(ClearCase{"Empty", {}, false},
                      ClearCase{"FailedAndCancelledOnly", {ProcessingStatus::failed, ProcessingStatus::cancelled}, false},
                      ClearCase{"PendingAndProcessing", {ProcessingStatus::pending, ProcessingStatus::processing}, false},
                      ClearCase{"OneSkipped", {ProcessingStatus::failed, ProcessingStatus::skipped}, true},
                      ClearCase{"OneCompletedLast", {ProcessingStatus::pending, ProcessingStatus::completed}, true}),
    [](const auto& testInfo) { return caseName(testInfo.param.name); });

// Removing from a selected row takes the whole selection; from a row outside it, that row alone.
// With a and b selected, a gives both and c gives only c. Sets compare by content, so the random
// order of the identifiers does not matter.
TEST(QueueRemoveTarget, IsTheSelectionOnlyWhenTheRowIsPartOfIt) {
    const UUID a = UUID::random(), b = UUID::random(), c = UUID::random();
    EXPECT_EQ(st::removeTarget({a, b}, a), (std::set<UUID>{a, b}));
    EXPECT_EQ(st::removeTarget({a, b}, c), (std::set<UUID>{c}));
    EXPECT_EQ(st::removeTarget({}, c), (std::set<UUID>{c}));
}

// --- The tray --------------------------------------------------------------------------

struct TrayCase {
    const char* name;
    bool processing;
    // Read only while processing: the idle row with 0.7 still reports 0 waiting.
    double progress;
    qsizetype runnable;
    const char* line;
};

class TrayStatusLine : public ::testing::TestWithParam<TrayCase> {};

TEST_P(TrayStatusLine, ShowsTheTruncatedPercentWhileRunningElseWhatWaits) {
    const TrayCase& c = GetParam();
    EXPECT_EQ(st::trayStatusLine(QStringLiteral("Castwell Express"), c.processing, c.progress, c.runnable),
              QString::fromUtf8(c.line));
}

// The percentage is truncated, so 0.999 gives 99. Plain truncation would fail the 0.29 row,
// because 0.29 * 100 is 28.999999999999996 in double arithmetic and would read 28. Progress
// outside 0 to 1 is clamped, 7.5 to 100% and -0.4 to 0%, and NaN reads as 0%.
INSTANTIATE_TEST_SUITE_P(
    Table, TrayStatusLine,
    ::testing::Values(TrayCase{"IdleCountsRunnable", false, 0.0, 3, "Castwell Express: 3 waiting"},
                      TrayCase{"IdleNothing", false, 0.7, 0, "Castwell Express: 0 waiting"},
                      TrayCase{"RunningStart", true, 0.0, 5, "Castwell Express: 0%"},
                      TrayCase{"AlmostAllDropsTheFraction", true, 0.999, 5, "Castwell Express: 99%"},
                      TrayCase{"StoredJustBelowAWholePercent", true, 0.29, 5, "Castwell Express: 29%"},
                      TrayCase{"Done", true, 1.0, 0, "Castwell Express: 100%"},
                      TrayCase{"NotANumberReadsZero", true, std::numeric_limits<double>::quiet_NaN(), 1,
                               "Castwell Express: 0%"},
                      TrayCase{"AboveOneReadsAll", true, 7.5, 1, "Castwell Express: 100%"},
                      TrayCase{"BelowZeroReadsZero", true, -0.4, 1, "Castwell Express: 0%"}),
    [](const auto& testInfo) { return caseName(testInfo.param.name); });

// The application name is inserted as text, so a percent sign or %1 inside it must survive
// unchanged.
TEST(TrayOpenItem, NamesTheApplication) {
    EXPECT_EQ(st::openTitle(QStringLiteral("Gridforge Express")), QStringLiteral("Open Gridforge Express"));
    EXPECT_EQ(st::openTitle(QStringLiteral("50% Off %1")), QStringLiteral("Open 50% Off %1"));
}

// The argument tells whether the log is showing now, and the title names the state a press leads
// to.
TEST(QueueLogButton, NamesWhatPressingItDoes) {
    EXPECT_EQ(st::logButtonTitle(false), QStringLiteral("Show Log"));
    EXPECT_EQ(st::logButtonTitle(true), QStringLiteral("Hide Log"));
}

} // namespace
} // namespace tessary::ui
