/*
 * Builds JPEG files with known metadata in temporary folders, runs EXIFStripper over them and
 * compares what comes out with what went in. taggedPhoto makes the input; the output is judged
 * from two sides, by walking its raw segments (jpegParts, imageData, hasSegment) and by parsing it
 * again (readBack), because neither view alone shows every kind of leftover. Later tests turn to
 * failures: the error's kind, its full text and the absence of stray files. Tests that write files
 * make their own folders, so they share no state.
 */
#include <gtest/gtest.h>

// The metadata library's std::auto_ptr is deprecated; only fixtures use it here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/Metadata/EXIFStripper.h"
#include "Foundation/Metadata/MetadataIO.h"
#include "TestSupport/FileSizeLimit.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
using tessary::testing::readFile;
namespace fs = std::filesystem;
using Option = EXIFStripper::StripOption;
using Kind = EXIFStripper::EXIFError::Kind;

namespace {

// A small baseline JPEG without camera metadata.
fs::path fixture() {
    return fs::path(TESSARY_FIXTURES_DIR) / "photo.jpg";
}

// A colour profile with a header the metadata library accepts.
std::vector<std::uint8_t> colourProfile() {
    std::vector<std::uint8_t> profile(160, 0);
    // An ICC header opens with the profile's size as four big-endian bytes. 160 fits in the lowest
    // one, giving 00 00 00 A0; a profile over 255 bytes would need the others set too.
    profile[3] = 160;
    std::memcpy(profile.data() + 12, "mntr", 4);
    std::memcpy(profile.data() + 16, "RGB ", 4);
    std::memcpy(profile.data() + 20, "XYZ ", 4);
    std::memcpy(profile.data() + 36, "acsp", 4);
    return profile;
}

// The defaults put the location in EXIF alone. Designated initializers at the call switch one
// source off or the other on, so a test can tell the two apart.
struct Extras {
    bool exifLocation = true;
    bool xmpLocation = false;
};

// Copies the fixture and gives it what a camera and an editor leave behind:
// orientation, artist and copyright, camera tags, location, keywords, XMP,
// a comment, a colour profile, and two segments the library does not parse
// (extended XMP and a maker segment).
fs::path taggedPhoto(const TemporaryDirectory& folder, const std::string& name, Extras extras = {}) {
    const fs::path file = folder / name;
    // copy_file throws when the target exists, so a name can be used for one tagged photo per
    // folder.
    fs::copy_file(fixture(), file);
    {
        // The block destroys the library's image before the file is read back as raw bytes and
        // rewritten below.
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        // The cast picks the unsigned 16-bit type that the orientation tag has; a plain int would
        // be stored as another type.
        exif["Exif.Image.Orientation"] = uint16_t(6);
        exif["Exif.Image.Artist"] = "Ada Lens";
        exif["Exif.Image.Copyright"] = "(c) Ada Lens";
        exif["Exif.Image.Make"] = "Camco";
        exif["Exif.Photo.FNumber"] = Exiv2::Rational(28, 10);
        if (extras.exifLocation) {
            exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
            // Degrees, minutes and seconds as fractions: 59° 54' 30". Thirty seconds are half a
            // minute, so this is the same latitude as the XMP form "59,54.5N" below.
            exif["Exif.GPSInfo.GPSLatitude"] = "59/1 54/1 30/1";
        }
        image->iptcData()["Iptc.Application2.Keywords"] = "porch";
        image->xmpData()["Xmp.dc.subject"] = "porch";
        if (extras.xmpLocation) image->xmpData()["Xmp.exif.GPSLatitude"] = "59,54.5N";
        image->setComment("shot from the neighbour's roof");
        Exiv2::DataBuf profile(static_cast<long>(colourProfile().size()));
        std::memcpy(profile.pData_, colourProfile().data(), colourProfile().size());
        image->setIccProfile(profile);
        image->writeMetadata();
    }
    // Raw segments right after the start marker.
    std::string bytes = readFile(file);
    const auto segment = [](std::uint8_t marker, const std::string& payload) {
        // A segment's length counts its own two bytes but not the marker. The maker payload below
        // is 5 + 1 + 11 = 17 bytes, so its length is 19, written 00 13. The payload may be at most
        // 65533 bytes to fit the field.
        const std::size_t length = payload.size() + 2;
        return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + payload;
    };
    // The NUL is appended as a char because a literal converted to std::string ends at its first
    // NUL. What follows is bare text without the GUID, size and offset that extended XMP normally
    // has, so it names a location without being a packet that parses.
    const std::string extended = segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/") + '\0' + "exif:GPSLongitude=\"10,45.2E\"");
    const std::string maker = segment(0xEC, std::string("Ducky") + '\0' + "camera data");
    bytes.insert(2, extended + maker);
    folder.write(name, bytes);
    return file;
}

// The payload excludes the marker and the two length bytes, so segments compare by content.
struct Segment {
    std::uint8_t marker;
    std::string payload;
};

// The segments before the scan, and everything from the scan on.
std::pair<std::vector<Segment>, std::string> jpegParts(const std::string& bytes) {
    std::vector<Segment> segments;
    // Skips the two-byte start marker, which has no length field.
    std::size_t pos = 2;
    // Four bytes are needed for a marker and its length. The walk also ends at a byte that is not
    // 0xFF, and whatever is left then goes into the second part of the result.
    while (pos + 4 <= bytes.size() && static_cast<std::uint8_t>(bytes[pos]) == 0xFF) {
        const auto marker = static_cast<std::uint8_t>(bytes[pos + 1]);
        // Compressed data follows the scan header without lengths to step by, so the walk cannot
        // go past it.
        if (marker == 0xDA) break;
        const std::size_t length = (static_cast<std::uint8_t>(bytes[pos + 2]) << 8) | static_cast<std::uint8_t>(bytes[pos + 3]);
        segments.push_back({marker, bytes.substr(pos + 4, length - 2)});
        // The length excludes the two marker bytes, hence the extra 2. With length 19 the payload
        // is the 17 bytes from pos + 4 and the next segment starts at pos + 21.
        pos += 2 + length;
    }
    return {segments, bytes.substr(pos)};
}

// What decodes the picture: every segment but application data and
// comments, and the scan data with everything after it.
std::string imageData(const fs::path& file) {
    const auto [segments, scan] = jpegParts(readFile(file));
    std::string data;
    // The marker goes in front of each payload so that a table cannot pass for one of another
    // kind. Segments are joined in file order, so a reordering shows up as a difference too.
    for (const Segment& s : segments)
        if (!(s.marker >= 0xE0 && s.marker <= 0xEF) && s.marker != 0xFE) data += static_cast<char>(s.marker) + s.payload;
    return data + scan;
}

bool hasSegment(const fs::path& file, std::uint8_t marker, const std::string& prefix = "") {
    const auto segments = jpegParts(readFile(file)).first;
    // rfind from position 0 can match only at the start, which makes it a prefix test. The empty
    // default prefix matches every payload, so then the marker alone decides.
    return std::any_of(segments.begin(), segments.end(), [&](const Segment& s) { return s.marker == marker && s.payload.rfind(prefix, 0) == 0; });
}

struct Read {
    ImageMetadata metadata;
    std::string comment;
    std::size_t xmpCount = 0;
    std::vector<std::uint8_t> profile;
};

// Reads the file twice: through the project's own reader for the tag groups, and directly through
// the library for the comment, the XMP count and the profile. A file without a profile leaves the
// vector empty, which cannot equal colourProfile().
Read readBack(const fs::path& file) {
    Read read;
    read.metadata = readImageMetadata(file);
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    read.comment = image->comment();
    read.xmpCount = image->xmpData().count();
    if (image->iccProfileDefined()) read.profile.assign(image->iccProfile()->pData_, image->iccProfile()->pData_ + image->iccProfile()->size_);
    return read;
}

std::optional<std::string> tiffText(const ImageMetadata& metadata, const char* key) {
    // A missing TIFF group and a missing key both give nullopt, so callers can compare with an
    // expected optional without telling the two apart.
    if (!metadata.tiff || !metadata.tiff->find(key)) return std::nullopt;
    return metadata.tiff->find(key)->asText();
}

} // namespace

TEST(EXIFStripperTest, EachOptionKeepsWhatItPromisesAndTheImageDataExactly) {
    struct Case {
        Option option;
        std::optional<std::int64_t> orientation;
        bool keepsRightsLines;
        bool keepsCameraData; // make, exposure, keywords, XMP, comment, unparsed segments
    };
    const Case cases[] = {
        {Option::stripGPSOnly, 6, true, true},
        {Option::stripAllExifExceptOrientation, 6, true, false},
        {Option::stripEverything, std::nullopt, false, false},
    };
    TemporaryDirectory folder;
    const fs::path source = taggedPhoto(folder, "source.jpg");
    // Without a location in the source, the checks below that none is left would pass for nothing.
    ASSERT_TRUE(EXIFStripper().containsGPS(source));
    const std::string sourceBytes = readFile(source);
    for (const Case& c : cases) {
        const int index = static_cast<int>(c.option);
        const fs::path out = folder / ("out" + std::to_string(index) + ".jpg");
        EXIFStripper().stripMetadata(source, out, c.option, 0.92);

        EXPECT_EQ(readFile(source), sourceBytes) << "the source was changed";
        EXPECT_EQ(imageData(out), imageData(source)) << index;
        EXPECT_FALSE(EXIFStripper().containsGPS(out)) << index;
        // This segment has to go under every option, even stripGPSOnly, which keeps the main XMP
        // packet and the maker segment.
        EXPECT_FALSE(hasSegment(out, 0xE1, "http://ns.adobe.com/xmp/extension/")) << index << ": extended XMP with a location left";

        const Read read = readBack(out);
        EXPECT_EQ(read.metadata.orientation, c.orientation) << index;
        EXPECT_EQ(tiffText(read.metadata, "Artist"), c.keepsRightsLines ? std::optional<std::string>("Ada Lens") : std::nullopt) << index;
        EXPECT_EQ(tiffText(read.metadata, "Copyright"), c.keepsRightsLines ? std::optional<std::string>("(c) Ada Lens") : std::nullopt) << index;
        EXPECT_EQ(tiffText(read.metadata, "Make").has_value(), c.keepsCameraData) << index;
        EXPECT_EQ(read.metadata.exif.has_value(), c.keepsCameraData) << index;
        EXPECT_EQ(read.metadata.iptc.has_value(), c.keepsCameraData) << index;
        EXPECT_EQ(read.xmpCount > 0, c.keepsCameraData) << index;
        EXPECT_EQ(read.comment.empty(), !c.keepsCameraData) << index;
        // The library does not parse this segment, so only the raw walk can tell whether it is
        // still there.
        EXPECT_EQ(hasSegment(out, 0xEC, "Ducky"), c.keepsCameraData) << index;
        // imageData leaves application segments out, and the profile is stored in one, so the
        // comparison above would not notice its loss.
        EXPECT_EQ(read.profile, colourProfile()) << index << ": the colour profile must stay";
        // Empty results from the parser do not prove that the bytes are gone, so the raw segments
        // are searched as well.
        if (!c.keepsCameraData) {
            EXPECT_FALSE(hasSegment(out, 0xED)) << index << ": Photoshop/IPTC segment left";
            EXPECT_FALSE(hasSegment(out, 0xFE)) << index << ": comment left";
            EXPECT_FALSE(hasSegment(out, 0xE1, "http://ns.adobe.com/xap/1.0/")) << index << ": XMP left";
        }
    }
}

TEST(EXIFStripperTest, QualityDoesNotMatterOnTheLosslessRoute) {
    TemporaryDirectory folder;
    const fs::path source = taggedPhoto(folder, "source.jpg");
    // Two far-apart qualities giving identical bytes show that the value has no effect on a JPEG's
    // output. From the second option on, both output names already exist, so these calls also
    // replace files.
    for (const Option option : {Option::stripGPSOnly, Option::stripAllExifExceptOrientation, Option::stripEverything}) {
        EXIFStripper().stripMetadata(source, folder / "low.jpg", option, 0.05);
        EXIFStripper().stripMetadata(source, folder / "high.jpg", option, 1.0);
        EXPECT_EQ(readFile(folder / "low.jpg"), readFile(folder / "high.jpg")) << static_cast<int>(option);
    }
}

TEST(EXIFStripperTest, AFileCanBeStrippedOntoItself) {
    for (const Option option : {Option::stripGPSOnly, Option::stripAllExifExceptOrientation, Option::stripEverything}) {
        // A new folder per option, because the test overwrites its own photo.
        TemporaryDirectory folder;
        const fs::path file = taggedPhoto(folder, "photo.jpg");
        // The separate copy must be made first: once the file has been stripped in place, the
        // original input is gone.
        EXIFStripper().stripMetadata(file, folder / "expected.jpg", option, 0.92);
        EXIFStripper().stripMetadata(file, file, option, 0.92);
        EXPECT_EQ(readFile(file), readFile(folder / "expected.jpg")) << static_cast<int>(option);
        EXPECT_FALSE(EXIFStripper().containsGPS(file));
        // Nothing left behind beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
    }
}

// A scan header whose length field is too small must not cut the file short
// at that header: everything from the scan on is the picture.
TEST(EXIFStripperTest, AMalformedScanHeaderLosesNoImageData) {
    // The length field counts itself, so 2 is the least it can be; 0 and 1 are both too small.
    for (const char length : {'\0', '\1'}) {
        for (const Option option : {Option::stripGPSOnly, Option::stripAllExifExceptOrientation, Option::stripEverything}) {
            const std::string where = "length " + std::to_string(int(length)) + ", option " + std::to_string(static_cast<int>(option));
            TemporaryDirectory folder;
            const fs::path file = taggedPhoto(folder, "photo.jpg");
            std::string bytes = readFile(file);
            const std::size_t scan = bytes.find("\xFF\xDA");
            ASSERT_NE(scan, std::string::npos);
            // The length sits right after the two marker bytes, high byte first, so the header now
            // reads FF DA 00 00 or FF DA 00 01.
            bytes[scan + 2] = '\0';
            bytes[scan + 3] = length;
            folder.write("photo.jpg", bytes);
            // Taken after the patch, so the malformed header itself must also come through
            // unchanged.
            const std::string scanOnwards = bytes.substr(scan);

            EXIFStripper().stripMetadata(file, folder / "out.jpg", option, 0.92);
            EXIFStripper().stripMetadata(file, file, option, 0.92);
            for (const fs::path& out : {folder / "out.jpg", file}) {
                const std::string written = readFile(out);
                // Keeps the subtraction below from wrapping around when the output is shorter than
                // the expected tail. Only the tail is compared, since the metadata in front of it
                // changes size.
                ASSERT_GE(written.size(), scanOnwards.size()) << where;
                EXPECT_EQ(written.substr(written.size() - scanOnwards.size()), scanOnwards) << where << ": " << out.filename();
            }
        }
    }
}

TEST(EXIFStripperTest, LocationOnlyInXMPIsFoundAndRemoved) {
    TemporaryDirectory folder;
    const fs::path source = taggedPhoto(folder, "xmp-only.jpg", {.exifLocation = false, .xmpLocation = true});
    // The gps group comes from EXIF, so it must be empty here; otherwise the next check could
    // succeed without looking at the XMP.
    ASSERT_FALSE(readImageMetadata(source).gps) << "the fixture must carry its location in XMP alone";
    EXPECT_TRUE(EXIFStripper().containsGPS(source));
    for (const Option option : {Option::stripGPSOnly, Option::stripAllExifExceptOrientation, Option::stripEverything}) {
        const fs::path out = folder / ("out" + std::to_string(static_cast<int>(option)) + ".jpg");
        EXIFStripper().stripMetadata(source, out, option, 0.92);
        EXPECT_FALSE(EXIFStripper().containsGPS(out)) << static_cast<int>(option);
        // This fragment is common to GPSLatitude in the XMP packet and GPSLongitude in the raw
        // extended segment, so one search covers both.
        EXPECT_EQ(readFile(out).find("GPSL"), std::string::npos) << static_cast<int>(option);
    }
    // Only the location goes with the first option: the rest of the XMP stays.
    EXPECT_GT(readBack(folder / "out0.jpg").xmpCount, 0u);
}

TEST(EXIFStripperTest, FailuresCarryTheirLocationInTheirText) {
    TemporaryDirectory folder;
    const fs::path photo = taggedPhoto(folder, "photo.jpg");
    const fs::path missing = folder / "missing.jpg";
    const fs::path empty = folder.write("empty.jpg", "");
    const fs::path junk = folder.write("junk.jpg", std::string(200, 'j'));
    // A type the metadata library knows but cannot rewrite in place.
    const fs::path gif = folder.write("anim.gif", std::string("GIF89a") + std::string(100, '\0'));
    const fs::path noFolder = folder / "no-such-folder" / "out.jpg";
    // A folder that is not empty stands where the output should go, so it cannot be replaced by a
    // file. The check on its content below shows that the failed write did not clear it.
    fs::create_directory(folder / "occupied.jpg");
    folder.write("occupied.jpg/inside", "keep");

    struct Case {
        fs::path from, to;
        Kind kind;
        std::string text;
    };
    // Texts are compared whole. Most name the full path, while the unsupported type gives just the
    // file name.
    const Case cases[] = {
        {missing, folder / "a.jpg", Kind::cannotOpenImageSource, "Cannot open image source at " + missing.string()},
        {empty, folder / "a.jpg", Kind::cannotOpenImageSource, "Cannot open image source at " + empty.string()},
        {junk, folder / "a.jpg", Kind::unsupportedImageType, "Unsupported image type for junk.jpg"},
        {gif, folder / "b.gif", Kind::cannotCreateImageDestination, "Cannot create image destination at " + (folder / "b.gif").string()},
        {photo, noFolder, Kind::failedToWriteImage,
         "Failed to finalize and write image to " + noFolder.string() + ": No such file or directory"},
        {photo, folder / "occupied.jpg", Kind::failedToWriteImage,
         "Failed to finalize and write image to " + (folder / "occupied.jpg").string() + ": Is a directory"},
    };
    for (const Case& c : cases) {
        try {
            EXIFStripper().stripMetadata(c.from, c.to, Option::stripGPSOnly, 0.92);
            // Records the failure but lets the loop go on to the remaining cases, which FAIL()
            // would not.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const EXIFStripper::EXIFError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.text;
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
    EXPECT_EQ(readFile(folder / "occupied.jpg" / "inside"), "keep");
    EXPECT_FALSE(fs::exists(folder / "a.jpg"));
    EXPECT_FALSE(fs::exists(folder / "b.gif"));
    // Failed writes leave no temporary files.
    std::vector<std::string> names;
    // The listing does not descend into occupied.jpg, and its order is unspecified, hence the
    // sort.
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"anim.gif", "empty.jpg", "junk.jpg", "occupied.jpg", "photo.jpg"}));
}

// A disk that refuses the data: the system's reason follows the text, on
// every route a photo's bytes take to the new file, and nothing is left.
TEST(EXIFStripperTest, RefusedWritesCarryTheSystemsReason) {
    struct Case {
        const char* name;
        Option option;
    };
    const Case cases[] = {
        {"location only, head rewritten and tail copied", Option::stripGPSOnly},
        {"all but orientation", Option::stripAllExifExceptOrientation},
        {"everything", Option::stripEverything},
    };
    for (const Case& c : cases) {
        TemporaryDirectory folder;
        const fs::path photo = taggedPhoto(folder, "photo.jpg");
        const fs::path out = folder / "out.jpg";
        // Stays empty if nothing is thrown, so a write that wrongly succeeds fails the comparison
        // with the expected text.
        std::string text;
        {
            // The limit starts after the photo has been written, since building it writes files
            // too, and ends with this block, before the results are checked. "File too large" is
            // the system's text for EFBIG.
            const tessary::testing::ScopedFileSizeLimit full(64);
            try {
                EXIFStripper().stripMetadata(photo, out, c.option, 0.92);
            } catch (const EXIFStripper::EXIFError& error) {
                EXPECT_EQ(error.kind(), Kind::failedToWriteImage) << c.name;
                text = error.what();
            }
        }
        EXPECT_EQ(text, "Failed to finalize and write image to " + out.string() + ": File too large") << c.name;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"photo.jpg"}) << c.name;
    }
}

// A file encoded again that cannot be: what stopped the encoder follows the
// text, in the decoder's words or as "out of memory".
TEST(EXIFStripperTest, AFailedReencodingCarriesItsCause) {
    // Stands in for an encoder: it claims the file as a GIF without looking at the bytes, which
    // leads stripMetadata into reencode, and there it throws the stored error.
    class Failing final : public EXIFStripper::Reencoder {
    public:
        explicit Failing(std::exception_ptr error) : error_(std::move(error)) {}
        std::string reencodableType(std::span<const std::byte>, const fs::path&) const override { return "gif"; }
        std::optional<std::vector<std::byte>> reencode(std::span<const std::byte>, const fs::path&, const ImageMetadata&,
                                                       double) const override {
            // Rethrows with the original type, so bad_alloc arrives as bad_alloc and not as a
            // general exception. The pointer must not be null.
            std::rethrow_exception(error_);
        }

    private:
        std::exception_ptr error_;
    };
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string cause;
    };
    const Case cases[] = {
        {"decoder", std::make_exception_ptr(std::runtime_error("Corrupt or truncated GIF data")),
         "Corrupt or truncated GIF data"},
        {"memory", std::make_exception_ptr(std::bad_alloc()), "out of memory"},
    };
    for (const Case& c : cases) {
        TemporaryDirectory folder;
        const fs::path gif = folder.write("anim.gif", std::string("GIF89a") + std::string(100, '\0'));
        const fs::path out = folder / "out.gif";
        try {
            // The same bytes given to a default EXIFStripper end in cannotCreateImageDestination,
            // as the failure table above shows; with a re-encoder the error moves on to the write
            // stage.
            EXIFStripper(std::make_shared<Failing>(c.error)).stripMetadata(gif, out, Option::stripEverything, 0.92);
            ADD_FAILURE() << c.name;
        } catch (const EXIFStripper::EXIFError& error) {
            EXPECT_EQ(error.kind(), Kind::failedToWriteImage) << c.name;
            EXPECT_EQ(std::string(error.what()), "Failed to finalize and write image to " + out.string() + ": " + c.cause)
                << c.name;
        }
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
}

TEST(EXIFStripperTest, RelativeLocationsAreReportedInFull) {
    const fs::path relative = "no-such-photo-here.jpg";
    try {
        EXIFStripper().stripMetadata(relative, relative, Option::stripEverything, 0.92);
        FAIL();
    } catch (const EXIFStripper::EXIFError& error) {
        // The text resolves the path against the current folder, while location() returns it
        // exactly as the caller gave it.
        EXPECT_EQ(std::string(error.what()), "Cannot open image source at " + (fs::current_path() / relative).string());
        EXPECT_EQ(error.location(), relative);
    }
}

TEST(EXIFStripperTest, ContainsGPSSeesExifAndXMPLocations) {
    TemporaryDirectory folder;
    struct Case {
        fs::path file;
        bool expected;
    };
    // none.jpg still carries the raw extended segment that names GPSLongitude, yet false is
    // expected: text that does not parse as XMP is not reported as a location. Missing and
    // unreadable files also give false, without an exception.
    const Case cases[] = {
        {taggedPhoto(folder, "exif.jpg"), true},
        {taggedPhoto(folder, "xmp.jpg", {.exifLocation = false, .xmpLocation = true}), true},
        {taggedPhoto(folder, "none.jpg", {.exifLocation = false}), false},
        {fixture(), false},
        {folder / "missing.jpg", false},
        {folder.write("junk.jpg", "not an image"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(EXIFStripper().containsGPS(c.file), c.expected) << c.file;
}

#pragma GCC diagnostic pop
