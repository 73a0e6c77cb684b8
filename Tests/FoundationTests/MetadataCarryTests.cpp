/*
 * Gives photos metadata and checks what survives the delivery steps: rights lines moved into the
 * web set, a print resolution carried between the JFIF header and Exif, and comments that state
 * coordinates removed with the location. Most sources are copies of one fixture tagged through
 * Exiv2, then run through EXIFStripper or replaceImageMetadata and read back from the result. The
 * in-memory test builds an ImageMetadata by hand and calls eraseStatedCoordinates on it. In the
 * tables, an empty optional means that the value must be absent.
 */
#include <gtest/gtest.h>

// The metadata library's std::auto_ptr is deprecated; only fixtures use it here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "Foundation/Metadata/EXIFStripper.h"
#include "Foundation/Metadata/MetadataIO.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/JpegBytes.h"
#include "TestSupport/TemporaryDirectory.h"

#include <functional>
#include <optional>
#include <string>

using namespace tessary;
using tessary::testing::TemporaryDirectory;
using tessary::testing::byteSpan;
using tessary::testing::readFile;
namespace fs = std::filesystem;
using Option = EXIFStripper::StripOption;

namespace {

fs::path fixture() {
    return fs::path(TESSARY_FIXTURES_DIR) / "photo.jpg";
}

// A copy of the fixture given metadata through the library.
fs::path photoWith(const TemporaryDirectory& folder, const std::string& name, const std::function<void(Exiv2::Image&)>& tag) {
    // Works on a copy, so the shared fixture stays as it is. copy_file throws when the target
    // exists, so a name can be used once per folder.
    const fs::path file = folder / name;
    fs::copy_file(fixture(), file);
    auto image = Exiv2::ImageFactory::open(file.string());
    // Loads the blocks the fixture already has. writeMetadata stores what the image object holds,
    // so without this read they would be dropped.
    image->readMetadata();
    tag(*image);
    image->writeMetadata();
    return file;
}

std::optional<std::string> tiffText(const ImageMetadata& metadata, const char* key) {
    // A missing TIFF block and a missing key both give an empty optional, so a case can expect
    // that a line is not there.
    if (!metadata.tiff || !metadata.tiff->find(key)) return std::nullopt;
    return metadata.tiff->find(key)->asText();
}

// ---------------------------------------------------------------------------
// The web set keeps the photo's rights lines from whichever block the source
// has them in: Exif first, then IPTC, then XMP.

struct RightsCase {
    std::string name;
    std::function<void(Exiv2::Image&)> tag;
    std::optional<std::string> copyright;
    std::optional<std::string> artist;
};

void PrintTo(const RightsCase& c, std::ostream* os) {
    *os << c.name;
}

class WebSetRights : public ::testing::TestWithParam<RightsCase> {};

TEST_P(WebSetRights, CopyrightAndArtistComeFromWhicheverBlockHasThem) {
    const RightsCase& c = GetParam();
    TemporaryDirectory folder;
    const fs::path source = photoWith(folder, "source.jpg", c.tag);
    const fs::path out = folder / "web.jpg";
    // Writes to a second file, which is then read back from disk, so the checks see what a
    // recipient of the file would get.
    EXIFStripper().stripMetadata(source, out, Option::stripAllExifExceptOrientation, 0.9);
    const ImageMetadata read = readImageMetadata(out);
    EXPECT_EQ(tiffText(read, "Copyright"), c.copyright);
    EXPECT_EQ(tiffText(read, "Artist"), c.artist);
    EXPECT_FALSE(read.iptc) << "the web set keeps no IPTC";
    EXPECT_FALSE(read.exif) << "the web set keeps no camera data";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WebSetRights,
    ::testing::Values(
        RightsCase{"OnlyInIptc",
                   [](Exiv2::Image& image) {
                       image.iptcData()["Iptc.Application2.Copyright"] = "(c) 2024 Ada Lens";
                       // IPTC's byline is what must come out as Artist.
                       image.iptcData()["Iptc.Application2.Byline"] = "Ada Lens";
                       // Not a rights line: it is here to be dropped with the rest of the block.
                       image.iptcData()["Iptc.Application2.Keywords"] = "porch";
                   },
                   "(c) 2024 Ada Lens", "Ada Lens"},
        RightsCase{"OnlyInXmp",
                   [](Exiv2::Image& image) {
                       image.xmpData()["Xmp.dc.rights"] = "lang=x-default \xC2\xA9 2024 Ada Lens";
                       image.xmpData()["Xmp.dc.creator"] = "Ada Lens";
                       image.xmpData()["Xmp.photoshop.City"] = "Zurich";
                   },
                   "\xC2\xA9 2024 Ada Lens", "Ada Lens"},
        RightsCase{"ExifComesFirst",
                   [](Exiv2::Image& image) {
                       image.exifData()["Exif.Image.Copyright"] = "(c) Exif";
                       image.iptcData()["Iptc.Application2.Copyright"] = "(c) IPTC";
                       image.xmpData()["Xmp.dc.rights"] = "lang=x-default (c) XMP";
                   },
                   "(c) Exif", std::nullopt},
        RightsCase{"IptcBeforeXmp",
                   [](Exiv2::Image& image) {
                       image.iptcData()["Iptc.Application2.Copyright"] = "(c) IPTC";
                       image.xmpData()["Xmp.dc.rights"] = "lang=x-default (c) XMP";
                   },
                   "(c) IPTC", std::nullopt},
        RightsCase{"NoneAnywhere", [](Exiv2::Image& image) { image.iptcData()["Iptc.Application2.Keywords"] = "porch"; }, std::nullopt,
                   std::nullopt}),
    tessary::testing::CaseName());

// ---------------------------------------------------------------------------
// A print resolution stored only in the JFIF header is read as the photo's
// resolution and written into the delivered file's Exif and JFIF header.

std::string withJfifDensity(std::string jpeg, int units, int x, int y) {
    // The fixture's first segment is its JFIF header (payload at 6): units
    // after the version, then the two densities.
    EXPECT_EQ(jpeg.substr(6, 5), std::string("JFIF\0", 5));
    // The payload starts at 6 with the five bytes "JFIF\0", then two version bytes at 11 and 12,
    // which puts the units at 13, the horizontal density at 14 and the vertical one at 16.
    jpeg[13] = static_cast<char>(units);
    // Densities are stored high byte first: 300 is 0x012C, so 0x01 goes to 14 and 0x2C to 15.
    jpeg[14] = static_cast<char>(x >> 8);
    jpeg[15] = static_cast<char>(x & 0xFF);
    jpeg[16] = static_cast<char>(y >> 8);
    jpeg[17] = static_cast<char>(y & 0xFF);
    return jpeg;
}

struct Density {
    int units, x, y;
    // Lets EXPECT_EQ compare whole headers, also inside an optional.
    friend bool operator==(const Density&, const Density&) = default;
};

std::optional<Density> jfifDensity(const std::string& jpeg) {
    // Looks at the first segment only; a file that starts with another one counts as having no
    // JFIF density.
    if (jpeg.substr(6, 5) != std::string("JFIF\0", 5)) return std::nullopt;
    // The step through unsigned char matters where char is signed: 150 is stored as 0x96 and would
    // otherwise come back negative.
    const auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(jpeg[i])); };
    // Undoes withJfifDensity: 0x01 and 0x2C give 1 << 8 | 44, which is 300.
    return Density{at(13), at(14) << 8 | at(15), at(16) << 8 | at(17)};
}

struct ResolutionCase {
    std::string name;
    Density source;
    std::optional<double> exifX; // the source's own Exif resolution, in its unit
    std::optional<double> x, y;  // the resolution read
    // Exif's unit numbers are one above JFIF's: inches are 2 here and 1 in the header, centimetres
    // 3 and 2.
    std::optional<std::int64_t> unit;
    std::optional<Density> written; // the delivered JFIF header
};

void PrintTo(const ResolutionCase& c, std::ostream* os) {
    *os << c.name;
}

class JfifResolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(JfifResolution, IsReadAndWrittenOn) {
    const ResolutionCase& c = GetParam();
    TemporaryDirectory folder;
    std::string source = withJfifDensity(readFile(fixture()), c.source.units, c.source.x, c.source.y);
    // Adds an Exif resolution beside the JFIF one already patched in, so that the two disagree.
    // Exiv2 is given a file, so the bytes go to disk and are read back afterwards.
    if (c.exifX) {
        const fs::path file = folder.write("exif.jpg", source);
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        image->exifData()["Exif.Image.XResolution"] = Exiv2::URational(static_cast<std::uint32_t>(*c.exifX), 1);
        image->exifData()["Exif.Image.YResolution"] = Exiv2::URational(static_cast<std::uint32_t>(*c.exifX), 1);
        // The Exif value is always given in dots per inch.
        image->exifData()["Exif.Image.ResolutionUnit"] = std::uint16_t(2);
        image->writeMetadata();
        source = readFile(file);
    }
    const ImageMetadata read = readImageMetadata(byteSpan(source));
    const auto real = [&](const char* key) -> std::optional<double> {
        // Tells "no resolution" from a number, which the aspect ratio case relies on.
        if (!read.tiff || !read.tiff->find(key)) return std::nullopt;
        return read.tiff->find(key)->asReal();
    };
    EXPECT_EQ(real("XResolution"), c.x);
    EXPECT_EQ(real("YResolution"), c.y);
    const MetadataValue* unit = read.tiff ? read.tiff->find("ResolutionUnit") : nullptr;
    EXPECT_EQ(unit ? unit->asInteger() : std::nullopt, c.unit);

    // Onto a freshly encoded file, whose JFIF header says nothing of size.
    const std::string encoded = readFile(fixture());
    // The fixture stands in for the newly encoded picture, so a resolution found in the output can
    // only have come from `read`.
    const auto written = replaceImageMetadata(byteSpan(encoded), read).joined();
    const std::string out(reinterpret_cast<const char*>(written.data()), written.size());
    // Read straight from the header bytes: readImageMetadata puts Exif first and so would not show
    // a JFIF header left behind.
    EXPECT_EQ(jfifDensity(out), c.written);
    const ImageMetadata again = readImageMetadata(byteSpan(out));
    // The written file must give the same resolution when read again, or again none for an aspect
    // ratio.
    EXPECT_EQ(again.tiff && again.tiff->find("XResolution") ? again.tiff->find("XResolution")->asReal() : std::nullopt, c.x);
}

// Units 0 make the two numbers an aspect ratio, so 1 by 1 is read as no resolution and the
// output's header must say 0, 1, 1. In the last case Exif says 240 and JFIF 300: 240 is read, and
// the delivered header must follow it.
INSTANTIATE_TEST_SUITE_P(
    Headers, JfifResolution,
    ::testing::Values(ResolutionCase{"DotsPerInch", {1, 300, 300}, std::nullopt, 300.0, 300.0, 2, Density{1, 300, 300}},
                      ResolutionCase{"DotsPerCentimetre", {2, 118, 118}, std::nullopt, 118.0, 118.0, 3, Density{2, 118, 118}},
                      ResolutionCase{"UnequalSides", {1, 300, 150}, std::nullopt, 300.0, 150.0, 2, Density{1, 300, 150}},
                      ResolutionCase{"AnAspectRatioIsNoResolution", {0, 1, 1}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     Density{0, 1, 1}},
                      ResolutionCase{"ExifComesFirst", {1, 300, 300}, 240.0, 240.0, 240.0, 2, Density{1, 240, 240}}),
    tessary::testing::CaseName());

// ---------------------------------------------------------------------------
// Removing location also removes free-text comments that state coordinates
// (Exif's user comment and description, a JPEG comment, IPTC's caption);
// comments that state none, and what the print set keeps besides (the
// camera's serial numbers), stay.

struct CommentCase {
    std::string name;
    std::string text;
    bool statesCoordinates;
};

void PrintTo(const CommentCase& c, std::ostream* os) {
    *os << c.name;
}

class StatedCoordinates : public ::testing::TestWithParam<CommentCase> {};

TEST_P(StatedCoordinates, GoWithTheLocationAndOtherCommentsStay) {
    const CommentCase& c = GetParam();
    TemporaryDirectory folder;
    const fs::path source = photoWith(folder, "source.jpg", [&](Exiv2::Image& image) {
        // Exiv2 takes the "charset=Ascii" prefix as the encoding to store, not as part of the
        // comment. The same text also goes into the description, the caption and the JPEG comment.
        image.exifData()["Exif.Photo.UserComment"] = "charset=Ascii " + c.text;
        image.exifData()["Exif.Image.ImageDescription"] = c.text;
        // Must outlive the removal in each case, whether or not the text states a position.
        image.exifData()["Exif.Photo.BodySerialNumber"] = "SN-0042-7781";
        image.iptcData()["Iptc.Application2.Caption"] = c.text;
        image.setComment(c.text);
    });
    // No GPS tag is set here, so the text alone decides whether the photo counts as having a
    // location.
    EXPECT_EQ(containsGPSMetadata(source), c.statesCoordinates);
    const fs::path out = folder / "print.jpg";
    EXIFStripper().stripMetadata(source, out, Option::stripGPSOnly, 0.9);
    EXPECT_FALSE(containsGPSMetadata(out));
    const std::string bytes = readFile(out);
    // Searches the raw bytes of the file instead of reading tags, so when the text states
    // coordinates, one copy left in any block fails the test.
    EXPECT_EQ(bytes.find(c.text) == std::string::npos, c.statesCoordinates) << "the comment text, in any of its places";
    EXPECT_NE(bytes.find("SN-0042-7781"), std::string::npos) << "the print set keeps the serial number";
}

// A plain TEST that runs once. The parameterized tests are registered under the Texts/ prefix, so
// the shared suite name does not clash.
TEST(StatedCoordinates, GoWithTheExifLocation) {
    TemporaryDirectory folder;
    const fs::path source = photoWith(folder, "source.jpg", [&](Exiv2::Image& image) {
        image.exifData()["Exif.Photo.UserComment"] = "charset=Ascii Lat 48.8584 N, Lon 2.2945 E";
        image.exifData()["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        // Degrees, minutes and seconds as fractions: 48 + 51/60 + 30/3600 is about 48.8583. The
        // decimal text searched for below therefore comes from the comments and not from this tag.
        image.exifData()["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 30/1";
        // The same comment again in XMP, which must go together with the Exif one.
        image.xmpData()["Xmp.exif.UserComment"] = "lang=x-default Lat 48.8584 N, Lon 2.2945 E";
        // States no position, so it has to stay although its neighbours in the same block are
        // removed.
        image.xmpData()["Xmp.dc.description"] = "lang=x-default Front porch";
    });
    const fs::path out = folder / "print.jpg";
    EXIFStripper().stripMetadata(source, out, Option::stripGPSOnly, 0.9);
    const std::string bytes = readFile(out);
    EXPECT_EQ(bytes.find("48.8584"), std::string::npos);
    EXPECT_NE(bytes.find("Front porch"), std::string::npos);
    EXPECT_FALSE(containsGPSMetadata(out));
}

// The same on metadata held in memory, for a file encoded again.
TEST_P(StatedCoordinates, GoFromMetadataInMemory) {
    const CommentCase& c = GetParam();
    ImageMetadata metadata;
    // Each block is optional and starts out empty, so it has to be created before a value can be
    // set in it.
    metadata.exif.emplace();
    // An Exif user comment begins with an eight-byte character code, here "ASCII" and three zeros;
    // the text follows directly.
    std::vector<std::uint8_t> comment{'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    comment.insert(comment.end(), c.text.begin(), c.text.end());
    metadata.exif->set("UserComment", MetadataValue(MetadataType::comment, comment));
    metadata.exif->set("BodySerialNumber", MetadataValue::ascii("SN-0042-7781"));
    metadata.tiff.emplace();
    std::vector<std::uint8_t> ucs2;
    // XPComment holds two-byte characters, low byte first, so each char is followed by a zero.
    // This is exact for ASCII; the degree sign's two UTF-8 bytes become two characters, C2 and B0,
    // and the position must still be found.
    for (const char ch : c.text) ucs2.insert(ucs2.end(), {static_cast<std::uint8_t>(ch), 0});
    metadata.tiff->set("XPComment", MetadataValue(MetadataType::byte, ucs2));
    metadata.iptc.emplace();
    metadata.iptc->set("Caption", MetadataValue::text(c.text));
    // The return value says whether anything was erased, so it has to agree with the checks on the
    // single keys below.
    EXPECT_EQ(eraseStatedCoordinates(metadata), c.statesCoordinates);
    EXPECT_EQ(metadata.exif->contains("UserComment"), !c.statesCoordinates);
    EXPECT_EQ(metadata.tiff->contains("XPComment"), !c.statesCoordinates);
    EXPECT_EQ(metadata.iptc->contains("Caption"), !c.statesCoordinates);
    EXPECT_TRUE(metadata.exif->contains("BodySerialNumber"));
}

// The texts marked false hold figures that come near to coordinates, such as a number beside
// "North" and "West" in an address or the dotted 7.10.2, and must be kept. The degree literals are
// split after \xB0 because a hex escape takes in all hex digits that follow: "\xB051" would be
// read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatedCoordinates,
    ::testing::Values(CommentCase{"DecimalWithHemispheres", "Lat 48.8584 N, Lon 2.2945 E", true},
                      CommentCase{"DegreesMinutesSeconds", "Taken at 48\xC2\xB0" "51'30.2\"N 2\xC2\xB0" "17'40.2\"E", true},
                      CommentCase{"SignedDecimalPair", "-33.8568, 151.2153", true},
                      CommentCase{"NamedCoordinates", "GPS: 48.858400 2.294500", true},
                      CommentCase{"LatitudeWord", "latitude=59.91273", true},
                      CommentCase{"ExposureNotes", "Kitchen, f/8 at 1/125 s, 3.5 EV bracket", false},
                      CommentCase{"ListingFigures", "Unit 12, 3.5 baths, 2,400 sq ft, built 1998", false},
                      CommentCase{"AVersionNumber", "Edited in PhotoLab 7.10.2", false},
                      CommentCase{"AddressText", "12 North Oak St, West End", false}),
    tessary::testing::CaseName());

} // namespace

#pragma GCC diagnostic pop
