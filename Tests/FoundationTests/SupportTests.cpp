/*
 * Exercises the small support helpers one by one: UUIDs, name ordering, number and size text,
 * dates, file URLs, atomic writes and user folders. The helpers are mostly called directly and
 * compared with fixed results, often from a table of cases. The atomic file tests work in a
 * temporary folder and count its entries to find files left over. Tests that depend on the locale,
 * the time zone or XDG variables set these process-wide values themselves before calling.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "TestSupport/ScopedEnvironment.h"
#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/Dates.h"
#include "Foundation/Support/FileURL.h"
#include "Foundation/Support/System.h"
#include "Foundation/Support/Text.h"
#include "Foundation/Support/UUID.h"
#include "Foundation/Support/UserDirectories.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

using tessary::testing::ScopedEnvironment;

} // namespace

TEST(UUIDTest, RandomIdsAreVersion4UpperCaseAndRoundTrip) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const UUID id = UUID::random();
        const std::string text = id.uuidString();
        ASSERT_EQ(text.size(), 36u);
        // With groups of 8, 4, 4, 4 and 12 digits, index 14 opens the third group and holds the
        // version. Index 19 opens the fourth, where the variant bits 10 allow only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(text, [&] { std::string u = text; std::transform(u.begin(), u.end(), u.begin(), ::toupper); return u; }());
        EXPECT_EQ(UUID::parse(text), id);
        seen.insert(text);
    }
    // A set drops duplicates, so a repeated id would leave fewer than 200.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(UUIDTest, ParseAcceptsEitherCaseAndRejectsMalformedText) {
    const auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // In turn: empty, no hyphens, one digit short, a letter that is not hexadecimal, an underscore
    // in place of a hyphen, and a leading space.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", " E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_FALSE(UUID::parse(bad)) << bad;
    }
}

TEST(NaturalCompareTest, OrdersLikeTheFileManager) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Digit runs compare by value and letters without case, so x007 ties with x7, and in x7a
    // against x007b the letter decides. The longest numbers do not fit a 64-bit integer, so
    // converting the runs to one would break the order.
    const Case cases[] = {
        {"IMG_2.jpg", "IMG_10.jpg", -1}, {"img_10.jpg", "IMG_9.jpg", 1}, {"photo.JPG", "PHOTO.jpg", 0},
        {"a", "B", -1},                  {"B", "a", 1},                   {"x007", "x7", 0},
        {"x7a", "x007b", -1},            {"10", "9", 1},                   {"file", "file1", -1},
        {"Ärger", "ärger", 0},           {"99999999999999999999999", "100000000000000000000000", -1},
    };
    for (const auto& c : cases) {
        const int got = naturalCompare(c.a, c.b);
        // Only the sign is promised, so any result is reduced to -1, 0 or 1: a result of 5 gives 1
        // - 0 = 1.
        EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(NaturalCompareTest, NumericCompareKeepsCase) {
    // The parts are numbers, not decimals: 9 is less than 10, although 1.9 would be the greater
    // fraction.
    EXPECT_LT(numericCompare("1.9", "1.10"), 0);
    EXPECT_EQ(numericCompare("2.01", "2.1"), 0);
    EXPECT_LT(numericCompare("B", "a"), 0); // code-point order, unlike the file-manager order
    EXPECT_NE(numericCompare("beta", "Beta"), 0);
    EXPECT_GT(numericCompare("1.0.1", "1.0"), 0);
}

TEST(NaturalCompareTest, SortIsDeterministicForNamesEqualIgnoringCase) {
    std::vector<std::string> names{"b10", "B2", "b2", "a1", "A01"};
    // A01 and a1 tie under naturalCompare, and std::sort does not keep the order of ties.
    // naturalLess must therefore break them itself, or the result could depend on the input order.
    std::sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return naturalLess(x, y); });
    EXPECT_EQ(names, (std::vector<std::string>{"A01", "a1", "B2", "b2", "b10"}));
}

TEST(TextFormatTest, FixedDecimalsIgnoreTheLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // may be missing; the result must not depend on it
    EXPECT_EQ(formatFixed(1234.5, 2), "1234.50");
    EXPECT_EQ(formatFixed(0.005, 2), "0.01");
    EXPECT_EQ(formatFixed(0.0, 2), "0.00");
    // The locale belongs to the whole process, so later tests would otherwise run under the German
    // one.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(TextFormatTest, ByteCountsUseDecimalFileStyle) {
    // Units step by 1000 and the rounded value picks the unit: 999499 rounds to 999 KB, but 999500
    // would be 1000 KB and so becomes 1 MB. KB shows no decimals, MB up to one and GB up to two,
    // with trailing zeros dropped.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},          {1, "1 byte"},           {999, "999 bytes"},     {1000, "1 KB"},
        {1499, "1 KB"},          {1500, "2 KB"},          {999499, "999 KB"},     {999500, "1 MB"},
        {1500000, "1.5 MB"},     {2000000, "2 MB"},       {1234567890, "1.23 GB"}, {2000000000000, "2 TB"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(formattedByteCount(bytes), expected) << bytes;
}

TEST(DatesTest, ReferenceDateEncoding) {
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(Date(kReferenceDate)), 0.0);
    const Date later = Date(kReferenceDate) + std::chrono::milliseconds(1500);
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(later), 1.5);
    EXPECT_EQ(dateFromReferenceSeconds(1.5), later);
    // 978307200 seconds are the 11323 days from 1970-01-01 to 2001-01-01, so going back that far
    // lands on the clock's epoch.
    EXPECT_EQ(dateFromReferenceSeconds(-978307200.0).time_since_epoch().count(), 0);
}

TEST(DatesTest, TimeOfDayIsTwoDigitFields) {
    ScopedEnvironment env;
    // The C library keeps the zone it has read; the tzset call after this makes it take up the new
    // value.
    env.set("TZ", "UTC");
    ::tzset();
    const Date at = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{9} +
                    std::chrono::minutes{5} + std::chrono::seconds{3};
    EXPECT_EQ(localTimeOfDay(at), "09:05:03");
}

TEST(FileURLTest, RoundTripsAwkwardPaths) {
    // The cases hold characters that would change a URL's meaning if left bare: % starts an
    // escape, # a fragment and ? a query. The ü is escaped as its two UTF-8 bytes, C3 and BC.
    const std::pair<fs::path, const char*> cases[] = {
        {"/tmp/out", "file:///tmp/out/"},
        {"/home/u/My Photos/100%", "file:///home/u/My%20Photos/100%25/"},
        {"/a/ü#?", "file:///a/%C3%BC%23%3F/"},
    };
    for (const auto& [path, url] : cases) {
        // The flag marks a folder, which gets a closing slash in its URL; the slash is still there
        // when the URL is read back.
        EXPECT_EQ(fileURLString(path, true), url);
        EXPECT_EQ(pathFromFileURL(url), fs::path(path.string() + "/"));
    }
    EXPECT_EQ(fileURLString("/x/y.txt", false), "file:///x/y.txt");
    EXPECT_EQ(pathFromFileURL("file://localhost/x"), fs::path("/x"));
    // Refused are another scheme, a host other than localhost, a relative path, an escape cut
    // short, and an encoded zero byte, which would end the path early in C calls.
    for (const char* bad : {"http://x/y", "file://host/x", "file:relative", "file:///a%2", "file:///a%00b"})
        EXPECT_FALSE(pathFromFileURL(bad)) << bad;
}

TEST(AtomicFileTest, ReplacesContentsAndLeavesNoTemporaryFiles) {
    TemporaryDirectory dir;
    const auto target = dir / "report.json";
    writeFileAtomically(target, std::string_view("first"));
    writeFileAtomically(target, std::string_view("second"));
    EXPECT_EQ(tessary::testing::readFile(target), "second");
    // The iterator lists hidden files too, so a temporary file beside the report would make this
    // 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFileTest, UncommittedOutputLeavesTheOldFileAndKeepsTheExtension) {
    TemporaryDirectory dir;
    const auto target = dir.write("photo.jpg", "old");
    {
        // Never committed, so leaving the block must remove the temporary file and leave photo.jpg
        // untouched.
        AtomicOutputFile out(target);
        EXPECT_EQ(out.path().extension(), ".jpg");
        // A rename is atomic only within one file system, which the same folder ensures.
        EXPECT_EQ(out.path().parent_path(), target.parent_path());
        std::ofstream(out.path()) << "partial";
    }
    EXPECT_EQ(tessary::testing::readFile(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFileTest, NamesUpToTheLimitCanBeWritten) {
    TemporaryDirectory dir;
    // With .jpg the longest name has 251 + 4 = 255 bytes. A temporary name that adds its mark to
    // the whole name would be too long, so the name has to be shortened without losing the
    // extension.
    for (const std::size_t length : {200u, 245u, 251u}) {
        const auto target = dir / (std::string(length, 'n') + ".jpg"); // at most 255 bytes: a valid name
        writeFileAtomically(target, std::string_view("content"));
        EXPECT_EQ(tessary::testing::readFile(target), "content") << length;
        AtomicOutputFile out(target);
        EXPECT_EQ(out.path().extension(), ".jpg") << length;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(AtomicFileTest, ReplacingKeepsTheOldFilesPermissions) {
    TemporaryDirectory dir;
    const auto target = dir.write("private.jpg", "old");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    writeFileAtomically(target, std::string_view("new"));
    // The new contents arrive in a different file, so the old mode, 0600 here, has to be carried
    // over to it.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(tessary::testing::readFile(target), "new");

    const auto fresh = dir / "fresh.jpg";
    writeFileAtomically(fresh, std::string_view("x"));
    EXPECT_NE(fs::status(fresh).permissions() & fs::perms::owner_read, fs::perms::none);
}

TEST(AtomicFileTest, MissingFolderIsAnError) {
    TemporaryDirectory dir;
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "a.txt", std::string_view("x")), fs::filesystem_error);
}

// A process id that no process has any more: a child that has ended.
pid_t endedProcess() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and buffered output the child inherited from the test process.
    if (child == 0) ::_exit(0);
    // Until it is waited for, an ended child stays a zombie and its id still counts as existing.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(AtomicFileTest, LeftoversOfEndedWritersAreRemovedAndRunningWritersKeepTheirs) {
    TemporaryDirectory dir;
    const pid_t ended = endedProcess();
    const pid_t running = ::getppid(); // the test's parent outlives it
    // A temporary name is a dot, the name, .tmp-, the writer's process id, six marks and the
    // extension if there is one. This one lies in a subfolder, so the search has to go down the
    // tree.
    const auto leftover = dir.write(fmt::format("Print_Package/.a.tmp-{}-Ab12Cd.jpg", ended), "half");
    const auto leftoverNoExtension = dir.write(fmt::format(".notes.tmp-{}-zzzzzz", ended), "half");
    const auto othersInFlight = dir.write(fmt::format(".b.tmp-{}-Ab12Cd.jpg", running), "half");
    // Each of these misses part of the pattern: the leading dot, the .tmp- part, three of the six
    // marks, or all of it.
    const std::vector<fs::path> notOurs{dir.write(fmt::format("a.tmp-{}-Ab12Cd.jpg", ended), "not hidden"),
                                        dir.write(".hidden.jpg", "user's"),
                                        dir.write(fmt::format(".c.tmp-{}-Ab1.jpg", ended), "short marks"),
                                        dir.write("done.jpg", "whole")};
    AtomicOutputFile own(dir / "mine.jpg");

    // Counts the two files of the ended process. The parent and this process are still running, so
    // their files stay.
    EXPECT_EQ(removeLeftoverTemporaryFiles(dir.path(), false), 2u);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(leftoverNoExtension));
    EXPECT_TRUE(fs::exists(othersInFlight));
    EXPECT_TRUE(fs::exists(own.path()));
    for (const auto& file : notOurs) EXPECT_TRUE(fs::exists(file)) << file;

    // Stopping at once, a run removes its own too.
    EXPECT_EQ(removeLeftoverTemporaryFiles(dir.path(), true), 1u);
    EXPECT_FALSE(fs::exists(own.path()));
    EXPECT_TRUE(fs::exists(othersInFlight));
}

TEST(UserDirectoriesTest, FollowsXDGSettingsWithFallbacks) {
    TemporaryDirectory home;
    ScopedEnvironment env;
    env.set("HOME", home.path().string());
    // Unset, so that values from the machine running the test cannot hide the fallbacks.
    env.unset("XDG_CONFIG_HOME");
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(configHome(), home / ".config");
    EXPECT_EQ(dataHome(), home / ".local/share");
    EXPECT_EQ(downloadsDirectory(), home / "Downloads");
    EXPECT_EQ(documentsDirectory(), home / "Documents");
    EXPECT_EQ(applicationSupportDirectory(), home / ".local/share/Tessary");
    EXPECT_EQ(settingsFile("com.quillon.tessary"), home / ".config/tessary/com.quillon.tessary.json");

    // Written where configHome() points now. $HOME at the start of a value is expanded, an
    // absolute path is taken as it stands, and the comment line is skipped.
    home.write(".config/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(downloadsDirectory(), home / "Téléchargements");
    EXPECT_EQ(documentsDirectory(), fs::path("/srv/docs"));

    // The XDG rules require absolute paths, so a relative value counts as not set.
    env.set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(configHome(), home / ".config");
    env.set("XDG_DATA_HOME", "/data");
    EXPECT_EQ(dataHome(), fs::path("/data"));
}

TEST(SystemTest, ActiveProcessorCountIsPositive) { EXPECT_GE(activeProcessorCount(), 1); }
