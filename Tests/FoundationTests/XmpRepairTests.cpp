/*
 * Puts damaged XMP packets into a JPEG segment and a TIFF tag, reads them back and checks which
 * text survives, which is gone and what the warning says. A case supplies the packet and the words
 * to look for, and expectRepaired judges the result in the same way for both containers. A further
 * pass writes the mended metadata into another JPEG and reads it again. Noise, deep nesting and
 * long runs of markup are tried last, where only ending, parsing and warning count.
 */
#include <gtest/gtest.h>

#include "Foundation/Metadata/MetadataIO.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/JpegBytes.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace tessary;
namespace fs = std::filesystem;

// An XMP packet the metadata library cannot parse (a property given twice,
// broken markup, a stray byte) is not dropped whole: it is mended where
// that loses nothing, its faulty parts go where it cannot be, and failing
// that its rights and creator are carried over alone. Whatever is left out
// is said in the read's warnings; a mend that loses nothing says nothing.

namespace {

using tessary::testing::byteSpan;
const auto segment = tessary::testing::jpegSegment;

// This fragment and the next are well-formed by themselves, but rely on the dc and rdf prefixes
// that the surrounding packet declares.
const std::string creator = "<dc:creator><rdf:Seq><rdf:li>Ada Lens</rdf:li></rdf:Seq></dc:creator>";
const std::string rights = "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) 2024 Ada Lens</rdf:li></rdf:Alt></dc:rights>";

// Wraps `properties` as child elements and `attributes` into the start tag of one rdf:Description.
// The attributes follow a closing quote directly, so they must begin with a space. Only dc,
// photoshop and exif are declared there, which is what makes a flir: element faulty.
std::string packetOf(const std::string& properties, const std::string& attributes = {}) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"" +
           attributes + ">" + properties + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// An empty `kept` means that no packet at all may come back, and `gone` is then not looked at.
struct RepairCase {
    std::string name;
    std::string packet;
    std::vector<std::string> kept;    // text the packet read must still hold
    std::vector<std::string> gone;    // text it must not
    std::vector<std::string> warned;  // words the warning must have; empty: no warning
};

// GoogleTest finds this by its name and argument type, and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const RepairCase& c, std::ostream* os) {
    *os << c.name;
}

std::string jpegWithXmp(const std::string& packet) {
    std::string file = tessary::testing::readFile(fs::path(TESSARY_FIXTURES_DIR) / "photo.jpg");
    // Offset 2 is just behind the two-byte start-of-image marker, so this segment comes before the
    // file's own. The signature is 28 characters and a zero byte; the explicit 29 keeps that zero,
    // which a bare literal would lose.
    file.insert(2, segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet));
    return file;
}

// A little-endian grey TIFF of one pixel whose XMP sits in its tag 700, as
// FLIR's radiometric TIFFs keep it (after the camera's make).
std::string tiffWithXmp(const std::string& packet) {
    std::string out = "II*";
    out += '\0';
    const auto put16 = [&](std::uint32_t v) { out += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    };
    put32(0); // directory offset, set below
    // The single pixel, at offset 8, and a filler byte that keeps the next offset even. The make
    // therefore starts at 10 and, being 16 bytes long with its zero, puts the packet at 26.
    out += std::string("\x80\0", 2);
    const auto make = static_cast<std::uint32_t>(out.size());
    out += std::string("FLIR Systems AB\0", 16);
    const auto xmp = static_cast<std::uint32_t>(out.size());
    out += packet;
    // A TIFF directory must start at an even offset. A packet of 101 bytes ends at 127 and gets
    // one byte of padding.
    if (out.size() % 2 != 0) out += '\0';
    const auto directory = static_cast<std::uint32_t>(out.size());
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    // TIFF wants the entries in rising order of tag. A value of up to four bytes stands in the
    // entry itself; the make and the packet are longer, so their entries hold offsets. Tag 273
    // points to the pixel at offset 8.
    const std::vector<Entry> entries = {{256, 3, 1, 1}, {257, 3, 1, 1},   {258, 3, 1, 8},  {259, 3, 1, 1},
                                        {262, 3, 1, 1}, {271, 2, 16, make}, {273, 4, 1, 8}, {277, 3, 1, 1},
                                        {278, 3, 1, 1}, {279, 4, 1, 1},   {700, 1, static_cast<std::uint32_t>(packet.size()), xmp}};
    put16(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        // Type 3 is a 16-bit value: it takes the first half of the four-byte field and zeros fill
        // the rest.
        if (e.type == 3) {
            put16(e.value);
            put16(0);
        } else {
            put32(e.value);
        }
    }
    // A next-directory offset of zero ends the chain of directories.
    put32(0);
    // Fills in the offset left as zero in bytes 4 to 7, lowest byte first, now that the packet's
    // length has settled where the directory lies.
    for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<char>(directory >> (8 * i));
    return out;
}

void expectRepaired(const RepairCase& c, const ImageMetadata& read) {
    if (c.kept.empty()) {
        // The streamed text is evaluated only if the expectation fails, which is just when there
        // is a packet to dereference. The warnings check below relies on the same.
        EXPECT_FALSE(read.xmp) << *read.xmp;
    } else {
        ASSERT_TRUE(read.xmp) << "the packet was dropped whole";
        EXPECT_EQ(xmpPacketFault(*read.xmp), std::nullopt) << "the packet read must parse";
        for (const std::string& text : c.kept) EXPECT_NE(read.xmp->find(text), std::string::npos) << "lost: " << text << "\n" << *read.xmp;
        for (const std::string& text : c.gone) EXPECT_EQ(read.xmp->find(text), std::string::npos) << "left: " << text;
    }
    // However many parts were left out, one warning must name them all. With no words given, any
    // warning fails the case, so a mend that loses nothing has to stay silent.
    if (c.warned.empty()) {
        EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
    } else {
        ASSERT_EQ(read.warnings.size(), 1u);
        ::testing::Test::RecordProperty("warning", read.warnings.front());
        for (const std::string& word : c.warned) EXPECT_NE(read.warnings.front().find(word), std::string::npos) << read.warnings.front();
    }
}

class XmpRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(XmpRepair, AJpegKeepsWhatCanBeKeptAndSaysWhatWent) {
    const RepairCase& c = GetParam();
    // A packet the library accepted would come back untouched, and the case would pass without any
    // mending.
    ASSERT_NE(xmpPacketFault(c.packet), std::nullopt) << "the fixture must be a packet the library refuses";
    const std::string file = jpegWithXmp(c.packet);
    expectRepaired(c, readImageMetadata(byteSpan(file)));
}

TEST_P(XmpRepair, AFlirTiffKeepsWhatCanBeKeptAndSaysWhatWent) {
    const RepairCase& c = GetParam();
    const std::string file = tiffWithXmp(c.packet);
    // Catches a mistake in the hand-built file here, where it would otherwise look like metadata
    // lost by the mend.
    ASSERT_EQ(imageContainerType(byteSpan(file)), "tiff");
    expectRepaired(c, readImageMetadata(byteSpan(file)));
}

// The delivered file carries what was kept, readable by the library.
TEST_P(XmpRepair, WhatIsKeptReachesAWrittenFile) {
    const RepairCase& c = GetParam();
    if (c.kept.empty()) GTEST_SKIP() << "nothing is kept";
    const ImageMetadata read = readImageMetadata(byteSpan(jpegWithXmp(c.packet)));
    // The plain fixture, without the damaged segment, serves as the file written to.
    const std::string target = tessary::testing::readFile(fs::path(TESSARY_FIXTURES_DIR) / "photo.jpg");
    const auto written = replaceImageMetadata(byteSpan(target), read).joined();
    // The span only views `written`, which must stay alive as a named variable during the read.
    const ImageMetadata again = readImageMetadata(std::span<const std::byte>(written));
    ASSERT_TRUE(again.xmp);
    for (const std::string& text : c.kept) EXPECT_NE(again.xmp->find(text), std::string::npos) << "lost: " << text;
    // The packet was mended on the first read, so the second has nothing left to report.
    EXPECT_TRUE(again.warnings.empty());
}

// Whatever the bytes, the mend ends, and a packet it keeps parses.
TEST(XmpMend, EndsOnAnyBytesAndKeepsOnlyWhatParses) {
    std::string noise(4096, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) {
        // A fixed seed and unsigned wrap-around give the same noise on every run. The first step
        // yields 87628868, whose top byte is 5 and picks the single quote.
        state = state * 1664525u + 1013904223u;
        // The literal has 15 characters, so index 15 is its closing zero byte and the noise
        // contains zeros too. The top bits are used because the low bits of such a generator
        // repeat quickly.
        c = "<>/=\"' :&abrdf\xA9"[(state >> 24) % 16];
    }
    std::string deep;
    // 5000 tags of 17 bytes make 85,000 bytes, more than the cut below lets through, so the
    // closing tags and the creator are lost and thousands of elements stay open.
    for (int i = 0; i < 5000; ++i) deep += "<rdf:Description>";
    const std::vector<std::string> packets = {
        noise,
        packetOf(rights + deep + creator),
        packetOf(creator + std::string(100000, '<') + rights),
        packetOf(creator + "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default>(c) Ada</rdf:li></rdf:Alt></dc:rights>"),
        packetOf(std::string(2000, 'x') + "<dc:rights>" + std::string(2000, '&')),
    };
    for (const std::string& packet : packets) {
        // A JPEG segment states its length in 16 bits, 65,535 at most with the length field itself
        // and the 29-byte signature included. Cutting at 60,000 keeps each packet within one
        // segment.
        const ImageMetadata read = readImageMetadata(byteSpan(jpegWithXmp(packet.substr(0, 60000))));
        if (read.xmp) {
            EXPECT_EQ(xmpPacketFault(*read.xmp), std::nullopt) << packet.substr(0, 80);
        }
        // Compares against the packet as cut, since cutting can break it. A warning is due exactly
        // when the library refuses those bytes, so a packet added to this list must not be one
        // that can be mended without loss.
        EXPECT_EQ(read.warnings.empty(), xmpPacketFault(packet.substr(0, 60000)) == std::nullopt) << packet.substr(0, 80);
    }
}

// Where a property is given twice, the first stays: the earlier rights, the attribute before the
// element, the first description's creator. An exact repeat loses nothing and so brings no
// warning. Mended text is looked for in its new form: a bare & as &amp;, and the Latin-1 byte A9
// as C2 A9 in UTF-8. In the unclosed-element case even the intact GPS value goes, because only
// rights and creator are carried over; without either of them, nothing is kept.
INSTANTIATE_TEST_SUITE_P(
    Packets, XmpRepair,
    ::testing::Values(
        RepairCase{"RightsGivenTwice",
                   packetOf(creator + rights + "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">All rights reserved</rdf:li></rdf:Alt></dc:rights>"),
                   {"Ada Lens", "(c) 2024 Ada Lens"}, {"All rights reserved"}, {"dc:rights", "All rights reserved"}},
        RepairCase{"TheSameRightsTwiceLoseNothing", packetOf(creator + rights + rights), {"Ada Lens", "(c) 2024 Ada Lens"}, {}, {}},
        RepairCase{"APropertyAsAttributeAndElement",
                   packetOf(creator + rights + "<photoshop:Credit>Studio B</photoshop:Credit>", " photoshop:Credit=\"Studio A\""),
                   {"Ada Lens", "(c) 2024 Ada Lens", "Studio A"}, {"Studio B"}, {"photoshop:Credit"}},
        RepairCase{"TwoDescriptionsNamingOneProperty",
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                   "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" + creator + rights +
                       "</rdf:Description><rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                       "<dc:creator><rdf:Seq><rdf:li>Someone Else</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>",
                   {"Ada Lens", "(c) 2024 Ada Lens"}, {"Someone Else"}, {"dc:creator"}},
        RepairCase{"AnUnescapedAmpersandLosesNothing", packetOf(creator + rights + "<photoshop:Credit>Smith & Sons</photoshop:Credit>"),
                   {"Ada Lens", "(c) 2024 Ada Lens", "Smith &amp; Sons"}, {}, {}},
        RepairCase{"ALatin1CopyrightSignLosesNothing",
                   packetOf(creator + "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">\xA9 2024 Ada Lens</rdf:li></rdf:Alt></dc:rights>"),
                   {"Ada Lens", "\xC2\xA9 2024 Ada Lens"}, {}, {}},
        RepairCase{"PaddingAfterThePacketLosesNothing", packetOf(creator + rights) + std::string(24, '\0') + "junk",
                   {"Ada Lens", "(c) 2024 Ada Lens"}, {}, {}},
        RepairCase{"AnUndeclaredPrefix", packetOf(creator + rights + "<flir:Emissivity>0.95</flir:Emissivity>"),
                   {"Ada Lens", "(c) 2024 Ada Lens"}, {"0.95"}, {"flir:Emissivity"}},
        RepairCase{"AnUnclosedElementKeepsRightsAndCreator",
                   packetOf(creator + "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Porch</rdf:Alt></dc:description>" + rights +
                            "<exif:GPSLatitude>48,51.5N</exif:GPSLatitude>"),
                   {"Ada Lens", "(c) 2024 Ada Lens"}, {"Porch", "48,51.5N"}, {"rights and creator"}},
        RepairCase{"BrokenMarkupWithoutRightsIsLeftOutAndSaid",
                   packetOf("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Porch</rdf:Alt></dc:description>"), {}, {},
                   {"left out"}}),
    tessary::testing::CaseName());

} // namespace
