/*
 * Checks the reader for mount tables in the layout of Linux's mountinfo. Each usable line yields a
 * mount point, a file system type and a source, with octal escapes turned back into bytes;
 * unusable lines are passed over without spoiling the rest. Limits on size and count keep an
 * oversized table from being read in full.
 */
#include "BatchUI/AppServices/MountTable.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessary::ui;
using Mounts = std::vector<MountTable::Mount>;

struct MountParseCase {
    const char* name;
    std::string text;
    // Mount point, type, source. In "36 35 98:0 /mnt1 /mnt2 rw,noatime - ext3 /dev/root rw" the
    // fifth field, /mnt2, is the mount point, and the two fields after the lone hyphen are the
    // rest; /mnt1 is not reported.
    Mounts mounts;
};
void PrintTo(const MountParseCase& c, std::ostream* out) { *out << c.name; }

class MountTableParse : public ::testing::TestWithParam<MountParseCase> {};

TEST_P(MountTableParse, ReadsTheMountsItCanAndPassesOverTheRest) {
    EXPECT_EQ(MountTable::parse(GetParam().text), GetParam().mounts);
}

// The number of optional fields before the hyphen varies, from none to two here, so type and
// source can only be found by looking for the hyphen. A line without it, or with fewer than two
// fields after it, gives no mount. Escapes have to be decoded after the split at spaces, or
// "My\040Card" would break into two fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, MountTableParse,
    ::testing::Values(
        MountParseCase{"Typical",
                  "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                  "98 22 8:17 / /media/ana/EOS_DIGITAL rw,nosuid shared:50 master:3 - vfat /dev/sdb1 rw,uid=1000\n",
                  {{"/", "ext4", "/dev/sda1"}, {"/media/ana/EOS_DIGITAL", "vfat", "/dev/sdb1"}}},
        MountParseCase{"NoOptionalFields", "36 35 98:0 /mnt1 /mnt2 rw,noatime - ext3 /dev/root rw\n",
                  {{"/mnt2", "ext3", "/dev/root"}}},
        MountParseCase{"OctalEscapes", "40 22 0:50 / /media/ana/My\\040Card\\011\\134x\\012 rw - tmpfs my\\040src rw\n",
                  {{"/media/ana/My Card\t\\x\n", "tmpfs", "my src"}}},
        MountParseCase{"NoFinalNewline", "36 35 98:0 / /a rw - ext3 /dev/root rw", {{"/a", "ext3", "/dev/root"}}},
        MountParseCase{"NoSeparator", "36 35 98:0 / /a rw shared:1 ext3 /dev/root rw\n", {}},
        MountParseCase{"TooFewFields", "36 35 98:0 /\n36 35\n\n", {}},
        MountParseCase{"NothingAfterTheSeparator", "36 35 98:0 / /a rw -\n36 35 98:0 / /b rw - ext4\n", {}},
        MountParseCase{"BadLineAmongGoodOnes", "garbage\n36 35 98:0 / /a rw - ext3 src rw\n\x01\xff\n",
                  {{"/a", "ext3", "src"}}},
        MountParseCase{"Empty", "", {}}),
    tessary::testing::CaseName());

struct MountEscapeCase {
    const char* name;
    std::string field;
    // A std::string, since the result may contain a zero byte.
    std::string bytes;
};
void PrintTo(const MountEscapeCase& c, std::ostream* out) { *out << c.name; }

class MountTableUnescape : public ::testing::TestWithParam<MountEscapeCase> {};

TEST_P(MountTableUnescape, TurnsOnlyWholeOctalEscapesIntoBytes) {
    EXPECT_EQ(MountTable::unescape(GetParam().field), GetParam().bytes);
}

// An escape is a backslash and three octal digits worth at most 255: \303 is 195, or 0xC3, while
// \777 would be 511 and stays as text. The Nul case passes a length of 3, because a string built
// from the bare literal would stop after "a".
INSTANTIATE_TEST_SUITE_P(Cases, MountTableUnescape,
                         ::testing::Values(MountEscapeCase{"Space", "a\\040b", "a b"},
                                           MountEscapeCase{"HighByte", "\\303\\251", "\xc3\xa9"},
                                           MountEscapeCase{"TooShortAtTheEnd", "a\\04", "a\\04"},
                                           MountEscapeCase{"NotOctal", "a\\089", "a\\089"},
                                           MountEscapeCase{"AboveAByte", "a\\777", "a\\777"},
                                           MountEscapeCase{"LoneBackslash", "\\", "\\"},
                                           MountEscapeCase{"Nul", "a\\000b", std::string("a\0b", 3)}),
                         tessary::testing::CaseName());

TEST(MountTableLimits, LongLinesAreSkippedAndTheTableIsCutAtAWholeLine) {
    const std::string good = "1 0 0:1 / /a rw - tmpfs x rw\n";
    // The mount point alone is 20,001 characters, past the default line limit. The good line after
    // it must still be read.
    const std::string longLine = "2 0 0:1 / /" + std::string(20'000, 'b') + " rw - tmpfs x rw\n";
    EXPECT_EQ(MountTable::parse(good + longLine + good), (Mounts{{"/a", "tmpfs", "x"}, {"/a", "tmpfs", "x"}}));

    MountTable::Limits limits;
    // The good line is 29 bytes, so the limit is 39 and only "1 0 0:1 / " remains of the second
    // line.
    limits.maxBytes = good.size() + 10; // the second line is cut short
    EXPECT_EQ(MountTable::parse(good + "1 0 0:1 / /abcdefghijklmnop rw - tmpfs x rw\n", limits),
              (Mounts{{"/a", "tmpfs", "x"}}));

    // Resets the byte limit as well; at 39 bytes only one mount would fit, and the count limit
    // would never be reached.
    limits = {};
    limits.maxMounts = 2;
    EXPECT_EQ(MountTable::parse(good + good + good, limits).size(), 2u);
}
