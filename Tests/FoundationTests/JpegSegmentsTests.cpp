/*
 * Checks how jpeg::SegmentReader steps through a JPEG's segments and why it stops. walked() turns
 * a whole walk into one line of text, so a table case is just bytes and the expected line. Two
 * more tests compare windowed walks with the whole-file walk, and cut a file at each length to see
 * that no segment reaches past the bytes given. The last one checks isJpeg on the start marker.
 */
#include <gtest/gtest.h>

#include "Foundation/Support/JpegSegments.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/JpegBytes.h"

#include <fmt/format.h>

#include <string>
#include <vector>

using namespace tessary;
using jpeg::Stop;

namespace {

using tessary::testing::byteSpan;
// Gives the marker, a two-byte length and the payload, so segment(0xE0, "JFIF") takes 8 bytes.
const auto segment = tessary::testing::jpegSegment;

const std::string soi("\xFF\xD8", 2);
const std::string eoi("\xFF\xD9", 2);

// Marker, start and payload size of each segment, and how the walk ended.
std::string walked(const std::string& file) {
    jpeg::SegmentReader reader(byteSpan(file));
    std::string out;
    while (const auto s = reader.next()) out += fmt::format("{:02X}@{}+{} ", s->marker, s->start, s->size);
    // Indexed by the value of Stop, so the names must keep the order of its enumerators, and a new
    // enumerator needs a name here.
    static constexpr const char* stops[] = {"walking", "scan", "end of image", "end of data", "damaged", "need more"};
    return out + stops[static_cast<int>(reader.stop())];
}

struct WalkCase {
    std::string name;
    std::string file;
    std::string expected;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class JpegSegmentWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(JpegSegmentWalk, SeesTheSegmentsTheDecoderAndTheMetadataLibrarySee) {
    EXPECT_EQ(walked(GetParam().file), GetParam().expected);
}

// Starts count from the file's first byte and sizes cover the payload alone: E0 at 2 takes 2 + 2 +
// 4 bytes, so DB follows at 10. A stated length includes its own two bytes, hence a value below 2
// is damage. A length past the end is damage too, except on a scan: 0x40 states 62 payload bytes,
// but only 4 are left, so the walk gives DA@2+4.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegSegmentWalk,
    ::testing::Values(
        WalkCase{"TablesThenScan", soi + segment(0xE0, "JFIF") + segment(0xDB, "qq") + segment(0xDA, "sc") + "\x12\x34" + eoi,
                 "E0@2+4 DB@10+2 DA@16+2 scan"},
        WalkCase{"FillBytesBeforeAMarker", soi + "\xFF\xFF\xFF" + segment(0xE1, "Exif") + segment(0xDA, ""), "E1@5+4 DA@13+0 scan"},
        WalkCase{"StrayBytesBetweenSegments", soi + "\x43\x11\x2F" + segment(0xE1, "FLIR") + std::string("\x00\x01", 2) + segment(0xDB, "q"),
                 "E1@5+4 DB@15+1 end of data"},
        WalkCase{"AStuffedZeroIsNoMarker", soi + std::string("\xFF\x00", 2) + segment(0xE2, "ICC"), "E2@4+3 end of data"},
        WalkCase{"StandaloneMarkersHaveNoLength", soi + "\xFF\x01\xFF\xD0\xFF\xD8" + segment(0xFE, "c"), "01@2+0 D0@4+0 D8@6+0 FE@8+1 end of data"},
        WalkCase{"EndOfImageEndsTheWalk", soi + eoi + segment(0xE1, "late"), "D9@2+0 end of image"},
        WalkCase{"ALengthBelowTwoIsDamage", soi + std::string("\xFF\xE1\x00\x01", 4) + segment(0xDA, ""), "damaged"},
        WalkCase{"ALengthPastTheEndIsDamage", soi + std::string("\xFF\xE1\x01\x00", 4) + "short", "damaged"},
        WalkCase{"AScanWithADamagedLengthIsStillFound", soi + std::string("\xFF\xDA\x00\x00", 4) + "data", "DA@2+0 scan"},
        WalkCase{"AScanLengthPastTheEndIsCutToTheFile", soi + std::string("\xFF\xDA\x00\x40", 4) + "data", "DA@2+4 scan"},
        WalkCase{"CutInsideALengthField", soi + std::string("\xFF\xE1\x00", 3), "end of data"},
        WalkCase{"CutAfterAFillByte", soi + segment(0xE0, "") + "\xFF", "E0@2+0 end of data"},
        WalkCase{"NothingAfterTheStart", soi, "end of data"}),
    tessary::testing::CaseName());

TEST(JpegSegmentWalkTest, AWindowedWalkFindsWhatTheWholeFileWalkFinds) {
    // The 5000-byte payload is longer than the largest window, so the reader has to skip over
    // bytes it is never shown.
    const std::string file = soi + segment(0xE1, std::string(5000, 'x')) + "\xFF\xFF" + segment(0xE2, std::string(300, 'p')) +
                             "\x01\x02" + segment(0xC0, "frame!") + segment(0xDA, "s") + "data";
    const std::string whole = walked(file);
    for (const std::size_t windowSize : {4u, 5u, 7u, 64u, 4096u}) {
        std::string out;
        // The first window begins after the two-byte start marker.
        std::size_t at = 2;
        for (int windows = 0; windows < 100000; ++windows) {
            // A skip may land past the end of the file; the inner min then makes the window empty
            // instead of letting the subtraction wrap around.
            const std::size_t size = std::min(windowSize, file.size() - std::min(at, file.size()));
            // The reader is told where the window lies and how long the file is, so its starts are
            // file offsets and compare with the whole walk.
            jpeg::SegmentReader reader(byteSpan(file).subspan(std::min(at, file.size()), size), at, file.size(), at);
            while (const auto s = reader.next()) out += fmt::format("{:02X}@{}+{} ", s->marker, s->start, s->size);
            if (reader.stop() != Stop::needMore) {
                EXPECT_EQ(reader.stop(), Stop::scan);
                break;
            }
            // A position that stayed put would hand the reader the same window again and again.
            ASSERT_GT(reader.position(), at) << "a window walk must move on";
            at = reader.position();
        }
        EXPECT_EQ(out + "scan", whole) << windowSize << "-byte windows";
    }
}

TEST(JpegSegmentWalkTest, NoSegmentReachesPastTheBytes) {
    // Every prefix of a file with every kind of segment.
    const std::string file = soi + "\xFF\xFF" + segment(0xE1, "Exif\0\0MM") + "\x00\x07" + segment(0xDB, std::string(70, 'q')) +
                             "\xFF\xD0" + segment(0xDA, "scan") + "coded" + eoi;
    for (std::size_t size = 0; size <= file.size(); ++size) {
        const std::string prefix = file.substr(0, size);
        jpeg::SegmentReader reader(byteSpan(prefix));
        std::size_t last = 0;
        while (const auto s = reader.next()) {
            EXPECT_LE(s->end(), size) << size;
            // Segments come in file order and do not overlap: each starts at or after the end of
            // the one before.
            EXPECT_GE(s->start, last) << size;
            last = s->end();
        }
        EXPECT_NE(reader.stop(), Stop::walking);
        // The reader was given all the bytes there are, so asking for more would be wrong even for
        // a cut file.
        EXPECT_NE(reader.stop(), Stop::needMore);
    }
}

TEST(JpegSegmentWalkTest, TellsAJpegByItsStartMarker) {
    EXPECT_TRUE(jpeg::isJpeg(byteSpan(soi)));
    // One byte is only half of the marker, and must be refused without reading a second.
    EXPECT_FALSE(jpeg::isJpeg(byteSpan("\xFF")));
    EXPECT_FALSE(jpeg::isJpeg(byteSpan("\x89PNG")));
}

} // namespace
