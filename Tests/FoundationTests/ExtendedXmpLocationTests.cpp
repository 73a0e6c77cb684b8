#include <gtest/gtest.h>

#include "Foundation/Metadata/MetadataIO.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/JpegBytes.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fmt/format.h>

#include <string>
#include <vector>

using namespace tessary;
namespace fs = std::filesystem;

// Extended XMP (a packet too large for one segment, split over APP1
// segments that share its GUID) is judged as a whole, joined from its
// pieces in offset order, by the rule the main packet is judged by: a
// packet that parses holds a location when it has a location property (it
// is found, and all of its segments go); one that does not parse is never
// found, but goes when its text names a location. The others stay.

namespace {

using tessary::testing::byteSpan;
const auto segment = tessary::testing::jpegSegment;

std::string bigEndian32(std::size_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string packetWith(const std::string& namespaces, const std::string& properties) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" " +
           namespaces + " " + properties + "/></rdf:RDF></x:xmpmeta>";
}

// The APP1 segments of an extended packet, cut at the given offsets.
std::string extendedSegments(const std::string& guid, const std::string& packet, std::vector<std::size_t> cuts = {}) {
    cuts.push_back(packet.size());
    std::string out;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        out += segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) + guid + bigEndian32(packet.size()) + bigEndian32(from) +
                                 packet.substr(from, cut - from));
        from = cut;
    }
    return out;
}

const std::string guidA = "A3B1C2D4E5F60718293A4B5C6D7E8F90";
const std::string guidB = "0123456789ABCDEF0123456789ABCDEF";
const std::string exifGPS = packetWith("xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"", "exif:GPSLatitude=\"59,54.5N\"");
const std::string droneGPS = packetWith("xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\"", "drone-dji:GpsLatitude=\"+47.3721\"");
const std::string darwinCore = packetWith("xmlns:dwc=\"http://rs.tdwg.org/dwc/terms/\"", "dwc:decimalLatitude=\"47.3721\"");
const std::string cityOnly = packetWith("xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"", "photoshop:City=\"Zurich\"");

struct ExtendedCase {
    std::string name;
    std::string segments;            // put right after the start marker
    bool found;                      // the file is seen to carry a location
    std::vector<std::string> gone;   // text that must leave the file
    std::vector<std::string> kept;   // text that must stay
};

void PrintTo(const ExtendedCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtendedXmpLocation : public ::testing::TestWithParam<ExtendedCase> {};

TEST_P(ExtendedXmpLocation, ThePacketAsAWholeDecidesAndAllOfItsSegmentsGo) {
    const ExtendedCase& c = GetParam();
    std::string file = tessary::testing::readFile(fs::path(TESSARY_FIXTURES_DIR) / "photo.jpg");
    ASSERT_FALSE(containsGPSMetadata(byteSpan(file))) << "the fixture must carry no location of its own";
    file.insert(2, c.segments);
    EXPECT_EQ(containsGPSMetadata(byteSpan(file)), c.found);

    const std::string out = [&] {
        const auto joined = removeGPSMetadata(byteSpan(file)).joined();
        return std::string(reinterpret_cast<const char*>(joined.data()), joined.size());
    }();
    EXPECT_FALSE(containsGPSMetadata(byteSpan(out)));
    for (const std::string& text : c.gone) EXPECT_EQ(out.find(text), std::string::npos) << "left: " << text;
    for (const std::string& text : c.kept) EXPECT_NE(out.find(text), std::string::npos) << "lost: " << text;
    EXPECT_EQ(out.substr(out.find("\xFF\xDA")), file.substr(file.find("\xFF\xDA"))) << "the picture must stay as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ExtendedXmpLocation,
    ::testing::Values(
        ExtendedCase{"ExifGPSInOneSegment", extendedSegments(guidA, exifGPS), true, {guidA, "59,54.5N"}, {}},
        ExtendedCase{"APropertyNameCutBetweenSegments", extendedSegments(guidA, exifGPS, {exifGPS.find("exif:GPS") + 7}), true,
                     {guidA, "59,54.5N"}, {}},
        ExtendedCase{"DroneCoordinates", extendedSegments(guidA, droneGPS), true, {guidA, "47.3721"}, {}},
        ExtendedCase{"DarwinCoreCoordinates", extendedSegments(guidA, darwinCore, {40, 90}), true, {guidA, "47.3721"}, {}},
        ExtendedCase{"AddressTextIsNoPosition", extendedSegments(guidB, cityOnly), false, {}, {guidB, "Zurich"}},
        ExtendedCase{"OnlyTheLocatedOfTwoPacketsGoes", extendedSegments(guidA, exifGPS, {50}) + extendedSegments(guidB, cityOnly, {60}), true,
                     {guidA, "59,54.5N"}, {guidB, "Zurich"}},
        ExtendedCase{"AfterFillBytes", "\xFF\xFF" + extendedSegments(guidA, exifGPS), true, {guidA, "59,54.5N"}, {}},
        ExtendedCase{"AfterStrayBytes", "\x43\x11" + extendedSegments(guidA, exifGPS), true, {guidA, "59,54.5N"}, {}},
        ExtendedCase{"ASegmentWithoutItsHeaderIsJudgedByItsText",
                     segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) + "exif:GPSLongitude=\"10,45.2E\""), false,
                     {"10,45.2E"}, {}},
        ExtendedCase{"APacketMissingAPieceIsJudgedByItsText", extendedSegments(guidA, exifGPS, {100}).substr(4 + 35 + 40 + 100), false,
                     {"59,54.5N", guidA}, {}}),
    tessary::testing::CaseName());

} // namespace
