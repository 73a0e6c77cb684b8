/*
 * Checks how a naming pattern is resolved into a file name, and how a finished stem is made usable
 * as a name. Test items come from one small builder and go through a renamer together with an
 * index, a total, context variables and usually a fixed instant, so dates can be compared as
 * literal text. The fixture swaps ICU's process-wide default locale and zone before a test and
 * restores them after it, and one test changes the locale again inside that bracket. The stem
 * table runs without the fixture, since nothing in it depends on dates.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "BatchCore/Engine/TokenRenamer.h"
#include "BatchCore/Models/BatchItem.h"

using namespace tessary;
using namespace std::chrono_literals;
using Variables = std::map<std::string, std::string>;

namespace {

// 2024-03-05 14:30:09 UTC
const Date kInstant = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 14h + 30min + 9s;

// The ID is random and the status pending, so an expectation can rest only on the file name and
// the metadata. The map is taken by value and moved on, which leaves the caller's table row
// untouched.
BatchItem itemFor(const std::string& fileName, Variables metadata = {}) {
    return BatchItem(UUID::random(), "/photos/" + fileName, std::nullopt, ProcessingStatus::pending, 0.0, std::nullopt,
                     std::move(metadata));
}

// Dates depend on the user's locale and zone; pin both so the expectations
// hold on every machine, and put them back afterwards.
class TokenRenamerTest : public ::testing::Test {
protected:
    // Both defaults are saved before either is replaced; in the other order TearDown would restore
    // the test's own settings. createDefault hands over a zone the caller must delete, hence the
    // unique_ptr, while adoptDefault takes ownership of the new UTC zone.
    void SetUp() override {
        savedLocale_ = icu::Locale::getDefault();
        savedZone_.reset(icu::TimeZone::createDefault());
        useLocale("en_US_POSIX");
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }
    // setDefault copies the zone, unlike adoptDefault, so savedZone_ still owns its object and
    // frees it with the fixture.
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(savedLocale_, status);
        icu::TimeZone::setDefault(*savedZone_);
    }
    // The status must start at U_ZERO_ERROR, because ICU calls do nothing when handed a failed
    // one. ASSERT_TRUE returns from this helper only, so a test body that calls it carries on
    // after the failure is recorded.
    static void useLocale(const char* name) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
        ASSERT_TRUE(U_SUCCESS(status));
    }

private:
    icu::Locale savedLocale_;
    std::unique_ptr<icu::TimeZone> savedZone_;
};

} // namespace

// Each row resolves one pattern against a fresh item, so rows cannot affect each other.
TEST_F(TokenRenamerTest, ResolvesTheTokenGrammar) {
    struct Case {
        const char* pattern;
        std::string fileName;
        Variables metadata;
        Variables context;
        std::int64_t index;
        std::int64_t total;
        std::string expected;
    };
    // This is 255 characters, 254 zeros and the digit, so a requested width of 99999 is expected
    // to stop at 255.
    const std::string maxPadded = std::string(254, '0') + "7";
    // The rows also fix the order of the steps. In "{ep:{w}}" the variable w puts in 3, the text
    // becomes "{ep:3}", and padding 7 to that width gives "007". Forbidden characters are replaced
    // after the tokens, so "{date:dd/MM}" first yields "05/03" and then "05_03", and an unresolved
    // "{ep:02}" stays visible as "{ep_02}". Each forbidden character gets its own underscore; runs
    // are not merged.
    const Case cases[] = {
        {"{name}_{index:03}", "IMG_7.jpg", {}, {}, 7, 9, "IMG_7_007"},
        {"{index:2}", "a.jpg", {}, {}, 1234, 9, "1234"}, // a width is a minimum, never a cut
        {"{index}-{index:1}-{index:0}", "a.jpg", {}, {}, 5, 9, "5-5-5"},
        {"{index:4}", "a.jpg", {}, {}, -7, 9, "-007"}, // the sign counts inside the width
        {"{index:99999}", "a.jpg", {}, {}, 7, 9, maxPadded},
        {"{index:99999999999999999999}", "a.jpg", {}, {}, 7, 9, "7"}, // width beyond 64 bits counts as 1
        {"{total} of {total:3}", "a.jpg", {}, {}, 1, 12, "12 of {total_3}"},
        {"{name}.{ext}", "IMG_7.JPG", {}, {}, 1, 1, "IMG_7.jpg"},
        {"{name}.{ext}", "IMG_7.JPG", {}, {{"ext", "png"}, {"name", "hero"}}, 1, 1, "hero.png"},
        {"{name}x", "IMG_7.jpg", {}, {{"name", ""}}, 1, 1, "x"}, // an empty context name still wins
        {"{Index}{NAME}{foo}", "a.jpg", {}, {}, 3, 9, "{Index}{NAME}{foo}"},
        {"{index:}", "a.jpg", {}, {}, 3, 9, "{index_}"},
        {"{name}", "shot{index}.jpg", {}, {}, 3, 9, "shot3"}, // the name is inserted first
        {"{address}", "a.jpg", {{"address", "12 Elm St"}}, {}, 1, 1, "12 Elm St"},
        {"{k}", "a.jpg", {{"k", "meta"}}, {{"k", "context"}}, 1, 1, "context"},
        {"{title}", "a.jpg", {}, {{"title", "{index}"}}, 4, 9, "{index}"}, // variables come after the index
        {"{ep:02}", "a.jpg", {}, {{"ep", "7"}}, 1, 1, "07"},
        {"{ep:03}", "a.jpg", {}, {{"ep", "-7"}}, 1, 1, "-07"},
        {"{ep:03}", "a.jpg", {}, {{"ep", "+7"}}, 1, 1, "007"},
        {"{ep:02}", "a.jpg", {}, {{"ep", "7a"}}, 1, 1, "{ep_02}"},
        {"{ep:02}", "a.jpg", {}, {{"ep", " 7"}}, 1, 1, "{ep_02}"},
        {"{ep:02}", "a.jpg", {}, {{"ep", "+-7"}}, 1, 1, "{ep_02}"},
        {"{ep:02}", "a.jpg", {}, {{"ep", ""}}, 1, 1, "{ep_02}"},
        {"{ep:02}", "a.jpg", {}, {{"ep", "99999999999999999999"}}, 1, 1, "{ep_02}"},
        {"{ep:02}", "a.jpg", {}, {}, 1, 1, "{ep_02}"},
        {"{ep:99999}", "a.jpg", {}, {{"ep", "7"}}, 1, 1, maxPadded},
        {"{ep:{w}}", "a.jpg", {}, {{"ep", "7"}, {"w", "3"}}, 1, 1, "007"}, // padding sees inserted text
        {"{año:02}", "a.jpg", {{"año", "5"}}, {}, 1, 1, "05"},             // keys are Unicode words
        {"{date}", "a.jpg", {}, {}, 1, 1, "20240305"},
        {"{date:yyyy-MM-dd HH:mm}", "a.jpg", {}, {}, 1, 1, "2024-03-05 14_30"},
        {"{date:dd/MM}-{date:ss}", "a.jpg", {}, {}, 1, 1, "05_03-09"},
        {"{date:}", "a.jpg", {}, {}, 1, 1, "{date_}"},
        {"{name}_{index:02}", "caf\xE9.jpg", {}, {}, 1, 1, "caf\xE9_01"}, // bytes that are not UTF-8 survive
        {"", "a.jpg", {}, {}, 1, 1, ""},
        {":/\\?%*|\"<>#", "a.jpg", {}, {}, 1, 1, "___________"},
        {"a  b..c__", "a.jpg", {}, {}, 1, 1, "a  b..c__"},
    };
    const TokenRenamer renamer;
    for (const auto& c : cases) {
        EXPECT_EQ(renamer.resolve(c.pattern, itemFor(c.fileName, c.metadata), c.index, c.total, c.context, kInstant),
                  c.expected)
            << "pattern " << c.pattern << " file " << c.fileName;
    }
}

// The locale set here replaces the one from SetUp, and TearDown still returns to the user's own.
// The month name shows that the pattern is formatted in the current default locale.
TEST_F(TokenRenamerTest, DatesFollowTheUsersLocale) {
    useLocale("de_DE");
    const TokenRenamer renamer;
    EXPECT_EQ(renamer.resolve("{date:d. MMMM yyyy}", itemFor("a.jpg"), 1, 1, {}, kInstant), "5. März 2024");
}

// The call without an instant is bracketed by two that pass the clock's time, so the test holds
// even if a second ticks over in between.
TEST_F(TokenRenamerTest, DateWithoutAnInstantIsNow) {
    const TokenRenamer renamer;
    const auto item = itemFor("a.jpg");
    const std::string before = renamer.resolve("{date:yyyyMMddHHmmss}", item, 1, 1, {}, std::chrono::system_clock::now());
    const std::string now = renamer.resolve("{date:yyyyMMddHHmmss}", item, 1, 1);
    const std::string after = renamer.resolve("{date:yyyyMMddHHmmss}", item, 1, 1, {}, std::chrono::system_clock::now());
    // Plain string comparison works as time comparison here because the pattern runs from year
    // down to second in fixed widths, 4 + 5 * 2 = 14 digits.
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_EQ(now.size(), 14u);
}

TEST_F(TokenRenamerTest, ResolvesTheSameOnManyThreadsAtOnce) {
    const TokenRenamer renamer;
    const auto item = itemFor("IMG_7.jpg", {{"ep", "3"}});
    // Sized up front and never resized, so each thread can write its own element without a lock.
    std::vector<std::string> results(8);
    {
        // The inner scope is what joins the threads: jthread's destructor waits, so the results
        // are read only after the last write.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < results.size(); ++t) {
            // The counter t is copied because the loop changes it while earlier threads run; the
            // rest outlives the threads and is captured by reference.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i)
                    results[t] = renamer.resolve("{name}_{index:03}_{ep:02}_{date}", item, 7, 9, {}, kInstant);
            });
        }
    }
    for (const auto& r : results) EXPECT_EQ(r, "IMG_7_007_03_20240305");
}

TEST(TokenRenamerSafeStemTest, EveryResultIsOneUsableName) {
    // Only the first character is replaced for a leading dot or dash, so "--help" becomes
    // "_-help", but a stem of exactly ".." loses both dots. The row with an embedded NUL passes
    // its length, since a string built from the bare literal would end at "a".
    const std::pair<std::string, std::string> cases[] = {
        {"", "_"},
        {".", "_"},
        {"..", "__"},
        {"-rf", "_rf"},
        {"--help", "_-help"},
        {"a\nb\tc", "a_b_c"},
        {std::string("a\0b", 3), "a_b"},
        {"del\x7f", "del_"},
        {"\xC2\x85next", "_next"}, // U+0085, a C1 control
        {"a/b", "a_b"},
        {"IMG_7_007", "IMG_7_007"},
        {"...", "_.."},
        {".hidden", "_hidden"}, // a leading dot would hide the file
        {".12 Oak St", "_12 Oak St"},
        {"..x", "_.x"},
        {"a.b.", "a.b."},
        {"x-", "x-"},
        {"café \xC2\xA0ok", "café \xC2\xA0ok"}, // no-break space is not a control
    };
    for (const auto& [stem, expected] : cases) EXPECT_EQ(TokenRenamer::safeFileNameStem(stem), expected) << stem;
}
