/*
 * Builds small camera files with known metadata, runs the engine's stripping, loading and writing
 * code on them, and compares the results with what was put in. The fixture builders write into a
 * TemporaryDirectory, often by encoding a plain picture and then splicing raw segments in at
 * offset 2 or editing it through Exiv2. The tests check that what had to go is gone, that what had
 * to stay is still there, and often that the source or the compressed picture kept its bytes.
 * Results are also read back without the engine, by Exiv2, exiftool, Little CMS or a plain byte
 * search.
 */
#include <gtest/gtest.h>

// Fixtures get their metadata through the metadata library directly, so the
// code under test is not its own witness; its std::auto_ptr is deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <libheif/heif.h>
#include <turbojpeg.h>

#include "Foundation/Metadata/EXIFStripper.h"
#include "Foundation/Metadata/MetadataIO.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngineTests/ReferenceFixtures.h"
#include "TestSupport/FlirRecord.h"
#include "TestSupport/TemporaryDirectory.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

using namespace tessary;
using tessary::testing::displayP3;
using tessary::testing::flirRecordFile;
using tessary::testing::profileBytes;
using tessary::testing::readFile;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;
using Option = EXIFStripper::StripOption;
using Kind = EXIFStripper::EXIFError::Kind;

namespace {

// A small photo-like JPEG written by the engine's encoder.
std::string plainJPEG() {
    Image image(64, 48, 3);
    auto samples = image.samples<std::uint8_t>();
    // The samples climb by 7 and wrap at 251 (sample 35 is 245, sample 36 is 1), so the picture is
    // not flat and its compressed data has some substance to compare.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 7) % 251);
    const auto bytes = image_files::encodeToMemory(image, {"jpeg", SampleDepth::uint8, 0.9, nullptr});
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Builds one JPEG marker segment: 0xFF, the marker, a big-endian length, then the payload. The
// length counts its own two bytes but not the marker, so a 300-byte payload gives 302, stored as
// 01 2E. It has 16 bits, so a payload may hold at most 65533 bytes; a larger one would get a wrong
// length.
std::string segment(std::uint8_t marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + payload;
}

// Everything from the first scan on: the compressed picture.
std::string scanOnwards(const std::string& jpeg) {
    // Finds the first start-of-scan marker by its bytes alone, so the segments before it must not
    // contain FF DA themselves, as an embedded thumbnail would. What is returned runs to the end
    // of the file, later scans and any trailer included. With no such marker, substr throws and
    // the test fails.
    return jpeg.substr(jpeg.find("\xFF\xDA"));
}

// Edits a file's metadata in place. Reading comes before the edit because writeMetadata writes the
// whole set held in memory: without it, metadata already in the file would be replaced rather than
// added to. The callback only changes the object; nothing reaches the disk until it returns.
void withExiv2(const fs::path& file, const std::function<void(Exiv2::Image&)>& edit) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    edit(*image);
    image->writeMetadata();
}

// A drone photo: camera data in Exif, the position only in DJI's XMP
// schema, the photographer in Dublin Core.
const std::string droneXMP =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\""
    " drone-dji:GpsLatitude=\"+47.3721\" drone-dji:GpsLongitude=\"+8.5424\" drone-dji:AbsoluteAltitude=\"+512.30\""
    " drone-dji:FlightYawDegree=\"+12.5\">"
    "<dc:creator><rdf:Seq><rdf:li>Ada Lens</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

fs::path droneJPEG(const TemporaryDirectory& folder) {
    const fs::path file = folder.write("drone.jpg", plainJPEG());
    withExiv2(file, [](Exiv2::Image& image) {
        image.exifData()["Exif.Image.Make"] = "DJI";
        image.setXmpPacket(droneXMP);
        // Makes the write take the packet text exactly as set, instead of serialising the parsed
        // properties into a new packet.
        image.writeXmpFromPacket(true);
    });
    return file;
}

// A FLIR thermal photo: its record file, with a position record, in an APP1
// segment.
fs::path flirJPEG(const TemporaryDirectory& folder) {
    // Offset 2 is just behind the two-byte start marker, so the new segment becomes the first one.
    // The 8 given for the prefix is needed because it holds NUL bytes: built from the literal
    // alone, the string would end after "FLIR".
    std::string bytes = plainJPEG();
    bytes.insert(2, segment(0xE1, std::string("FLIR\0\x01\x00\x00", 8) + flirRecordFile()));
    return folder.write("flir.jpg", bytes);
}

// The same with stray bytes between the start marker and the segment, which
// decoders and the metadata library skip.
fs::path flirJPEGAfterStrayBytes(const TemporaryDirectory& folder) {
    std::string bytes = readFile(flirJPEG(folder));
    // None of the three bytes is 0xFF, so a reader looking for the next marker passes over them
    // and lands on the FLIR segment. One that expects a marker directly at offset 2 would miss the
    // segment and the position in it.
    bytes.insert(2, "\x43\x11\x2f");
    return folder.write("flir-stray.jpg", bytes);
}

// A phone photo with a location whose main Exif directory claims more
// entries than it holds: the metadata library skips such a directory, so a
// rewrite would lose all Exif.
fs::path damagedIFD0JPEG(const TemporaryDirectory& folder) {
    // Exiv2 first writes a valid Exif block, then the entry count of its main directory is
    // overwritten by hand. Only those two bytes change: the location is still in the file, though
    // the directory leading to it can no longer be trusted. The damaged bytes replace the valid
    // file under the same name.
    const fs::path file = folder.write("damaged.jpg", plainJPEG());
    withExiv2(file, [](Exiv2::Image& image) {
        image.exifData()["Exif.Image.Make"] = "Phoneco";
        image.exifData()["Exif.Image.Artist"] = "Ada Lens";
        image.exifData()["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        image.exifData()["Exif.GPSInfo.GPSLatitude"] = "59/1 54/1 30/1";
    });
    std::string bytes = readFile(file);
    const std::size_t exif = bytes.find(std::string("Exif\0\0", 6));
    // The TIFF header starts behind the six-byte "Exif\0\0" prefix, and offsets inside the block
    // count from here.
    const std::size_t tiff = exif + 6;
    const bool little = bytes[tiff] == 'I';
    // The directory's offset is a four-byte number at header byte 4. Only its lowest byte is read,
    // which is byte 4 in little-endian order and byte 7 in big-endian, so the directory must start
    // within the first 256 bytes. Directly behind the header that offset is 8.
    const std::size_t ifd = little ? static_cast<std::uint8_t>(bytes[tiff + 4]) : static_cast<std::uint8_t>(bytes[tiff + 7]);
    // Sets the entry count to 0x1000 in the block's own byte order: 00 10 for little-endian, 10 00
    // for big-endian. At 12 bytes an entry, 4096 entries would need 49152 bytes, far more than the
    // block has.
    bytes[tiff + ifd] = little ? '\x00' : '\x10';
    bytes[tiff + ifd + 1] = little ? '\x10' : '\x00';
    return folder.write("damaged.jpg", bytes);
}

// The XMP as exiftool, the reference reader, shows it (the metadata
// library reads no XMP from HEIF).
std::string exiftoolXMP(const fs::path& file) {
    // The path goes to a shell in single quotes, so it may contain spaces but no single quote.
    return tessary::testing::commandOutput("exiftool -q -q -b -XMP '" + file.string() + "'");
}

// Returns the raw XMP packet through a reader other than the engine, choosing it by extension:
// exiftool for ".heic", Exiv2 for the rest.
std::string xmpPacketOf(const fs::path& file) {
    if (file.extension() == ".heic") return exiftoolXMP(file);
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    return image->xmpPacket();
}

// One row of the location-only test. The texts in kept and removed are searched in the raw bytes
// of the output, so they also count where no metadata reader would look. Both lists stay empty for
// a damaged file, because no output is expected from it.
struct StripCase {
    std::string name;
    std::function<fs::path(const TemporaryDirectory&)> make;
    bool damaged;                      // GPS-only must fail and change nothing
    std::vector<std::string> kept;     // text that must stay in the file
    std::vector<std::string> removed;  // text that must be gone
};

} // namespace

TEST(CameraFileTest, GPSOnlyRemovesEveryLocationAndNothingElse) {
    // The FLIR rows list nothing under removed: that their position record is gone is checked
    // through containsGPS alone. Their kept list asks for a run of 64 bytes of 0x5A, so dropping
    // the whole FLIR segment, which would also remove the position, fails the test.
    const StripCase cases[] = {
        {"drone XMP with a creator", droneJPEG, false, {"Ada Lens", "FlightYawDegree", "DJI"}, {"GpsLatitude", "GpsLongitude", "AbsoluteAltitude", "47.3721"}},
        {"FLIR position record", flirJPEG, false, {"FLIR", std::string(64, '\x5A')}, {}},
        {"FLIR position record after stray bytes", flirJPEGAfterStrayBytes, false, {"FLIR", std::string(64, '\x5A')}, {}},
        {"malformed main Exif directory", damagedIFD0JPEG, true, {}, {}},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path source = c.make(folder);
        const std::string before = readFile(source);
        // (The metadata library cannot see into the damaged block at all.)
        if (!c.damaged) {
            EXPECT_TRUE(EXIFStripper().containsGPS(source));
        }
        const fs::path out = folder / "out.jpg";
        if (c.damaged) {
            // A damaged block must be refused with the right kind and message. ADD_FAILURE covers
            // the case where nothing is thrown; an exception of another type leaves the test body
            // and fails it as well.
            try {
                EXIFStripper().stripMetadata(source, out, Option::stripGPSOnly, 0.92);
                ADD_FAILURE() << "no error";
            } catch (const EXIFStripper::EXIFError& error) {
                EXPECT_EQ(error.kind(), Kind::damagedMetadata);
                EXPECT_NE(std::string(error.what()).find("Exif block is damaged"), std::string::npos) << error.what();
            }
            // The same refusal with source and destination being one file, where a write begun
            // before the check would destroy the only copy. The byte comparison below covers both
            // attempts.
            try {
                EXIFStripper().stripMetadata(source, source, Option::stripGPSOnly, 0.92);
                ADD_FAILURE() << "no error in place";
            } catch (const EXIFStripper::EXIFError&) {
            }
            EXPECT_EQ(readFile(source), before) << "the source was changed";
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        EXIFStripper().stripMetadata(source, out, Option::stripGPSOnly, 0.92);
        EXPECT_EQ(readFile(source), before) << "the source was changed";
        EXPECT_FALSE(EXIFStripper().containsGPS(out));
        const std::string after = readFile(out);
        // Compares the compressed data byte for byte, so a strip that decoded and re-encoded the
        // picture would fail even if it looked the same.
        EXPECT_EQ(scanOnwards(after), scanOnwards(before)) << "the picture must stay as it was";
        for (const std::string& text : c.kept) EXPECT_NE(after.find(text), std::string::npos) << "lost: " << text.substr(0, 20);
        for (const std::string& text : c.removed) EXPECT_EQ(after.find(text), std::string::npos) << "left: " << text;
    }
}

// An Exif segment shorter than its own "Exif\0\0" prefix, followed by bytes
// that complete the prefix: nothing may be read past the segment's end.
TEST(CameraFileTest, AnExifSegmentShorterThanItsPrefixIsNotReadPastItsEnd) {
    // The segment length 00 06 covers itself and four payload bytes, "Exif", and the two NULs
    // behind them lie outside the segment. Taken as part of it, they would complete the prefix and
    // make the next bytes look like a little-endian TIFF header whose directory offset is
    // 0x0FFFFFFF, far beyond these 22 bytes. The explicit length keeps the NULs in the string.
    const std::string bytes("\xff\xd8\xff\xe1\x00\x06\x45\x78\x69\x66\x00\x00\x49\x49\x2a\x00\xff\xff\xff\x0f\xff\xd9", 22);
    const std::span<const std::byte> encoded(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
    EXPECT_FALSE(containsGPSMetadata(encoded));
    // Both returning and throwing MetadataError pass; any other exception fails the test.
    try {
        removeGPSMetadata(encoded);
    } catch (const MetadataError&) {
        // refusing it is fine too
    }
}

// Every machine-readable position goes: cell-tower ids, Darwin Core
// coordinates, and the location structures left empty without them. The
// address as text (city, sub-location, a caption's place) stays: a listing
// publishes the property's address anyway, and it is the photographer's own
// wording, not a position a machine reads off the file.
TEST(CameraFileTest, GPSOnlyRemovesEveryMachineReadablePositionAndKeepsAddressText) {
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\""
        " xmlns:cell=\"http://developer.sonyericsson.com/cell/1.0/\""
        " xmlns:dwc=\"http://rs.tdwg.org/dwc/terms/\""
        " xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\""
        " xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\""
        " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<cell:CellGlobalID>240-08-5102-40719</cell:CellGlobalID>"
        "<cell:LocationAreaCode>5102</cell:LocationAreaCode>"
        "<cell:CellTowerID>40719</cell:CellTowerID>"
        "<dwc:decimalLatitude>59.9083</dwc:decimalLatitude>"
        "<dwc:decimalLongitude>10.7514</dwc:decimalLongitude>"
        "<dwc:verbatimCoordinates>59 54 30N 10 45 05E</dwc:verbatimCoordinates>"
        "<Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
        "<Iptc4xmpExt:GPSLatitude>59,54.5N</Iptc4xmpExt:GPSLatitude>"
        "<Iptc4xmpExt:GPSLongitude>10,45.08E</Iptc4xmpExt:GPSLongitude>"
        "</rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown>"
        "<Iptc4xmpCore:Location>12 Elm Street</Iptc4xmpCore:Location>"
        "<photoshop:City>Springfield</photoshop:City>"
        "<dc:creator><rdf:Seq><rdf:li>Ada Lens</rdf:li></rdf:Seq></dc:creator>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    TemporaryDirectory folder;
    std::string bytes = plainJPEG();
    // The 29 counts the 28 characters of the XMP identifier and the NUL that ends it. Without the
    // NUL, readers would not recognise the segment as XMP.
    bytes.insert(2, segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet));
    const fs::path source = folder.write("phone.jpg", bytes);
    // Adds the address a second time as IPTC, so that its survival is checked in both places that
    // hold it.
    withExiv2(source, [](Exiv2::Image& image) {
        image.iptcData()["Iptc.Application2.City"] = "Springfield";
        image.iptcData()["Iptc.Application2.SubLocation"] = "12 Elm Street";
    });
    EXPECT_TRUE(EXIFStripper().containsGPS(source));
    const fs::path out = folder / "out.jpg";
    EXIFStripper().stripMetadata(source, out, Option::stripGPSOnly, 0.92);
    EXPECT_FALSE(EXIFStripper().containsGPS(out));

    auto image = Exiv2::ImageFactory::open(out.string());
    image->readMetadata();
    // Collects the names of the properties left in the output. Matching on parts of a name catches
    // a whole namespace ("cell", "dwc") as well as nested fields such as a GPS coordinate inside a
    // location structure.
    std::set<std::string> keys;
    for (const auto& datum : image->xmpData()) keys.insert(datum.key());
    for (const std::string& key : keys) {
        for (const char* position : {"cell", "dwc", "LocationShown", "GPS"})
            EXPECT_EQ(key.find(position), std::string::npos) << "left: " << key;
    }
    // Exiv2 files the Iptc4xmpCore namespace under its own prefix "iptc", hence the key
    // Xmp.iptc.Location for the sub-location.
    EXPECT_TRUE(keys.count("Xmp.iptc.Location"));
    EXPECT_TRUE(keys.count("Xmp.photoshop.City"));
    EXPECT_TRUE(keys.count("Xmp.dc.creator"));
    EXPECT_EQ(image->iptcData()["Iptc.Application2.City"].toString(), "Springfield");
    EXPECT_EQ(image->iptcData()["Iptc.Application2.SubLocation"].toString(), "12 Elm Street");
    // The key check sees only what Exiv2 parsed. Searching the raw bytes also catches values left
    // behind in padding, in a second packet or in a segment that Exiv2 does not read.
    const std::string after = readFile(out);
    for (const char* text : {"40719", "5102", "59.9083", "10.7514", "59 54 30N", "59,54.5N", "LocationShown"})
        EXPECT_EQ(after.find(text), std::string::npos) << "left: " << text;
}

namespace {

// Writes the lowest byte first: 106 becomes 6A 00 00 00. Bits above the 32nd are dropped.
std::string littleEndian32(std::size_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// What Samsung phones append after the picture's end: records (here the
// capture time), a directory of them (SEFH), its length and "SEFT".
std::string samsungTrailer() {
    // The record is 4 + 4 + 14 + 13 = 35 bytes: tag, name length, name, value. The directory
    // repeats the tag and then gives 35 twice, as the distance back from the directory to the
    // record and as the record's size; the two agree only because the single record ends where the
    // directory begins. The directory itself is 24 bytes, the number stored before "SEFT", so a
    // reader can find its way from the file's end.
    const std::string name = "Image_UTC_Data";
    const std::string record = std::string("\0\0\x01\x0a", 4) + littleEndian32(name.size()) + name + "1608123456789";
    const std::string directory = "SEFH" + littleEndian32(106) + littleEndian32(1) + std::string("\0\0\x01\x0a", 4) +
                                  littleEndian32(record.size()) + littleEndian32(record.size());
    return record + directory + littleEndian32(directory.size()) + "SEFT";
}

// A progressive JPEG: several scans with tables between them.
fs::path progressiveJPEG(const TemporaryDirectory& folder) {
    const int w = 64, h = 48;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w * h * 3));
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>((i * 7) % 251);
    tjhandle tj = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows, here 64 * 3 = 192 bytes. Starting from a null buffer
    // and size 0 lets TurboJPEG allocate the output, which is why it has to be released with
    // tjFree once the bytes are copied.
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &buffer, &size, TJSAMP_420, 90, TJFLAG_PROGRESSIVE);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    tjFree(buffer);
    tjDestroy(tj);
    return folder.write("progressive.jpg", bytes);
}

} // namespace

// Appends a trailer to a finished JPEG and strips it with each option in the table. Only
// stripEverything is expected to cut the trailer; the two narrower options must carry it over
// unchanged. The source is compared as well, since it is not the destination here.
TEST(CameraFileTest, StrippingEverythingDropsWhatFollowsThePicture) {
    struct Case {
        std::string name;
        std::function<fs::path(const TemporaryDirectory&)> make;
        Option option;
        bool trailerKept;
    };
    // The progressive row guards the search for the picture's end. Its scans are separated by
    // further markers, so code that stopped at the first marker after the first scan would cut the
    // picture short.
    const Case cases[] = {
        {"everything", droneJPEG, Option::stripEverything, false},
        {"everything from a progressive JPEG", progressiveJPEG, Option::stripEverything, false},
        {"location only", droneJPEG, Option::stripGPSOnly, true},
        {"all but the orientation", droneJPEG, Option::stripAllExifExceptOrientation, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const std::string picture = readFile(c.make(folder));
        const std::string bytes = picture + samsungTrailer();
        const fs::path source = folder.write("phone.jpg", bytes);
        const fs::path out = folder / "out.jpg";
        EXIFStripper().stripMetadata(source, out, c.option, 0.92);
        EXPECT_EQ(readFile(source), bytes);
        const std::string after = readFile(out);
        if (c.trailerKept) {
            // The expected bytes run from the first scan through the trailer, so this one
            // comparison covers the picture and what follows it.
            EXPECT_EQ(scanOnwards(after), scanOnwards(bytes));
        } else {
            EXPECT_EQ(scanOnwards(after), scanOnwards(picture)) << "the picture must stay whole and end at its end marker";
            EXPECT_EQ(after.find("Image_UTC_Data"), std::string::npos);
            EXPECT_EQ(after.find("SEFT"), std::string::npos);
        }
    }
}

TEST(CameraFileTest, AnUnparsableXMPPacketIsKeptWholeOrRefusedWhenItHoldsALocation) {
    struct Case {
        std::string name;
        std::string packet;
        bool refused;
    };
    // Neither packet can be parsed, as the rdf:RDF tag is never closed. They differ only in the
    // GPSLatitude text: without a location the packet may pass through unread, but with one it
    // cannot be taken out reliably, and keeping it would leave the position in the output.
    const Case cases[] = {
        {"no location", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF broken", false},
        {"a location", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF broken exif:GPSLatitude=\"59,54.5N\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        std::string bytes = plainJPEG();
        // The broken packet is spliced in as raw bytes, so no metadata library has to accept it
        // first.
        bytes.insert(2, segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + c.packet));
        const fs::path source = folder.write("photo.jpg", bytes);
        const fs::path out = folder / "out.jpg";
        if (c.refused) {
            EXPECT_THROW(EXIFStripper().stripMetadata(source, out, Option::stripGPSOnly, 0.92), EXIFStripper::EXIFError);
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXIFStripper().stripMetadata(source, out, Option::stripGPSOnly, 0.92);
            EXPECT_NE(readFile(out).find(c.packet), std::string::npos) << "the packet must be kept whole";
        }
        EXPECT_EQ(readFile(source), bytes);
    }
}

// A packet the metadata library refuses is never written half-read, and
// the refusal says why.
TEST(CameraFileTest, WritingAnXMPPacketThatCannotBeParsedFailsWithTheLibrarysReason) {
    // The packet is well-formed XML but gives the same property twice on one resource, which the
    // XMP parser rejects. The failure therefore comes from the library's XMP rules and not from
    // broken markup.
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
        "<exif:Make>Camco</exif:Make><exif:Make>Camco</exif:Make>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const auto fault = xmpPacketFault(packet);
    ASSERT_TRUE(fault);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The size check below then requires some text behind the prefix.
    EXPECT_EQ(fault->rfind("the metadata library cannot parse it: ", 0), 0u) << *fault;
    EXPECT_GT(fault->size(), std::string("the metadata library cannot parse it: ").size()) << "the library's own reason";
    // A packet with no properties at all is still valid and must report no fault.
    EXPECT_FALSE(xmpPacketFault("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"));

    const std::string jpeg = plainJPEG();
    ImageMetadata metadata;
    metadata.xmp = packet;
    try {
        (void)replaceImageMetadata(std::as_bytes(std::span(jpeg.data(), jpeg.size())), metadata);
        ADD_FAILURE() << "an unparsable packet was written";
    } catch (const MetadataError& error) {
        // The write has to fail with the very reason xmpPacketFault gave, behind its own
        // introduction. Reading *fault is fine here because the ASSERT above ended the test if it
        // was empty.
        EXPECT_EQ(std::string(error.what()), "Cannot write the XMP metadata: " + *fault);
    }
}

// The metadata library keeps one namespace registry for the process: photos
// whose packets bring namespaces it has not seen yet, edited on many threads
// at once, must come out exactly as when edited one by one. Each round brings
// namespaces of its own, so every round registers them afresh.
TEST(CameraFileTest, PhotosWithNewXMPNamespacesEditedOnManyThreadsComeOutTheSame) {
    constexpr int photos = 60;
    constexpr int threads = 16;
    constexpr int rounds = 10;
    const std::string plain = plainJPEG();
    // Gives a view, not a copy, so the string must outlive its use.
    const auto bytesOf = [](const std::string& text) { return std::as_bytes(std::span(text.data(), text.size())); };
    // The two-digit padding keeps prefixes at six characters, such as r00p07 and r10p59. Packet
    // and segment lengths are then the same in each round; a prefix of another width would change
    // the stored lengths, and the comparison would fail without any threading fault. This holds
    // for up to 99 rounds and 100 photos.
    const auto prefixOf = [](int round, int photo) { return fmt::format("r{:02}p{:02}", round, photo); };
    // The photo's JPEG with a packet in a namespace of its own and a location.
    const auto photoWith = [&](int round, int photo) {
        const std::string prefix = prefixOf(round, photo);
        const std::string packet = fmt::format(
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description rdf:about=\"\" xmlns:{0}=\"http://tessary.test/{0}/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
            "<{0}:Label>photo {1}</{0}:Label><{0}:Rating>{1}</{0}:Rating><exif:GPSLatitude>59,54.5N</exif:GPSLatitude>"
            "</rdf:Description></rdf:RDF></x:xmpmeta>",
            prefix, photo);
        std::string bytes = plain;
        bytes.insert(2, segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet));
        return bytes;
    };
    // What the photo preset does with it: read, carry onto a new file, remove the location.
    const auto edited = [&](const std::string& photo) {
        const ImageMetadata metadata = readImageMetadata(bytesOf(photo));
        // joined() supplies one continuous buffer, which the next step takes as its input.
        const std::vector<std::byte> written = replaceImageMetadata(bytesOf(plain), metadata).joined();
        const std::vector<std::byte> located = removeGPSMetadata(written).joined();
        return std::string(reinterpret_cast<const char*>(located.data()), located.size());
    };
    // The round's outputs with its own prefixes named alike, to compare rounds.
    const auto normalised = [&](std::string text, int round, int photo) {
        const std::string prefix = prefixOf(round, photo);
        // The search resumes at the replaced spot. It cannot find the replacement again, because
        // prefixes start with a lower-case r and "PREFIX" has none, so the loop ends.
        for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) text.replace(at, prefix.size(), "PREFIX");
        return text;
    };

    std::vector<std::string> expected;
    for (int photo = 0; photo < photos; ++photo) expected.push_back(normalised(edited(photoWith(0, photo)), 0, photo));
    // Checks the baseline itself. If round 0 had kept the location or lost the label, later rounds
    // could agree with it and still be wrong.
    for (int photo = 0; photo < photos; ++photo) {
        EXPECT_EQ(expected[static_cast<std::size_t>(photo)].find("59,54.5N"), std::string::npos);
        EXPECT_NE(expected[static_cast<std::size_t>(photo)].find(fmt::format("photo {}", photo)), std::string::npos);
    }
    for (int round = 1; round <= rounds; ++round) {
        std::vector<std::string> sources;
        for (int photo = 0; photo < photos; ++photo) sources.push_back(photoWith(round, photo));
        // Both vectors get their full size before the threads start. Workers write to separate
        // elements and nothing is resized, so no lock is needed.
        std::vector<std::string> outputs(photos);
        std::vector<std::string> failures(photos);
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                // The atomic counter hands out each index once, whichever thread asks. A thread
                // stops at the first number of 60 or more.
                for (int photo = next++; photo < photos; photo = next++) {
                    const auto at = static_cast<std::size_t>(photo);
                    try {
                        outputs[at] = normalised(edited(sources[at]), round, photo);
                    } catch (const std::exception& error) {
                        // An exception leaving a thread function would end the whole process, so
                        // its text is kept and reported after the join, on the test's own thread.
                        failures[at] = error.what();
                    }
                }
            });
        for (std::thread& worker : workers) worker.join();
        for (std::size_t photo = 0; photo < photos; ++photo) {
            EXPECT_EQ(failures[photo], "") << "round " << round << ", photo " << photo;
            EXPECT_EQ(outputs[photo], expected[photo]) << "round " << round << ", photo " << photo;
        }
    }
}

// Sends one photo through both ways out, the in-memory JPEG and the file writer in several
// formats, and looks for the packet in each result. It checks one text from the creator and one
// from the drone schema, so a writer that keeps only common properties fails.
TEST(CameraFileTest, WritingAndJPEGDataCarryTheXMPPacket) {
    TemporaryDirectory folder;
    const fs::path source = droneJPEG(folder);
    const auto& pipeline = CoreImagePipeline::shared();
    const Image image = pipeline.readImage(source);
    ASSERT_TRUE(image.properties.xmp);
    const auto data = pipeline.jpegData(image, 0.9);
    ASSERT_TRUE(data);
    const fs::path fromData = folder.write("data.jpg", std::string(reinterpret_cast<const char*>(data->data()), data->size()));
    std::vector<fs::path> outputs = {fromData};
    for (const char* name : {"out.jpg", "out.png", "out.tif", "out.heic"}) {
        // HEIC is left out where no encoder for it is available; the other formats are tested
        // regardless.
        if (std::string(name) == "out.heic" && !image_files::canEncode("heif")) continue;
        pipeline.write(image, folder / name, SampleDepth::uint8, 0.9);
        outputs.push_back(folder / name);
    }
    for (const fs::path& out : outputs) {
        const std::string packet = xmpPacketOf(out);
        EXPECT_NE(packet.find("Ada Lens"), std::string::npos) << out.filename();
        EXPECT_NE(packet.find("FlightYawDegree"), std::string::npos) << out.filename();
    }
}

namespace {

// A profile as large as a printer's: a valid header, then padding.
std::vector<std::uint8_t> largeProfile(std::size_t size) {
    std::vector<std::uint8_t> profile(size);
    // The first term alone repeats after 256 bytes; i / 977 shifts it step by step, so stretches
    // from different places differ and a swapped or lost piece shows up in a byte comparison.
    for (std::size_t i = 0; i < size; ++i) profile[i] = static_cast<std::uint8_t>((i * 31 + i / 977) & 0xFF);
    // Clears the 128-byte ICC header before filling in the fields set here, so size must be at
    // least 128. The profile's length goes into the first four bytes, highest first: 614400
    // becomes 00 09 60 00. Bytes 12 to 23 name a display profile from RGB to XYZ, and "acsp" at 36
    // is the signature that marks an ICC profile.
    std::memset(profile.data(), 0, 128);
    for (int i = 0; i < 4; ++i) profile[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    std::memcpy(profile.data() + 12, "mntrRGB XYZ ", 12);
    std::memcpy(profile.data() + 36, "acsp", 4);
    return profile;
}

// A CMYK press profile on cream paper (Lab 95, 0, 20): its greys are warm,
// where a conversion that ignores the profile gives neutral grey.
std::vector<std::uint8_t> creamPaperCMYK() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    // The colour table has two grid points for each of four inks, so 2^4 = 16 corners with three
    // Lab values each; colours between them are interpolated.
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    std::vector<cmsUInt16Number> table(16 * 3);
    for (int corner = 0; corner < 16; ++corner) {
        // The corner number holds one ink per bit, with cyan highest, because the table expects
        // its first input to vary slowest. Corner 8 is pure cyan and corner 1 pure black. Another
        // order would swap the inks.
        const double c = corner >> 3 & 1, m = corner >> 2 & 1, y = corner >> 1 & 1, k = corner & 1;
        // Corner 0 has no ink and gives the paper, Lab 95, 0, 20. Corner 1 is black only: ink is
        // 1, so L is 95 * 0.1 = 9.5 and a and b are 0. Half black lies midway, near Lab 52, 0, 10,
        // a grey with a yellow tint. That tint is what the conversion test looks for.
        const double ink = std::min(1.0, (c + m + y) / 3.0 + k);
        const cmsCIELab lab{95.0 * (1.0 - 0.9 * ink), 40.0 * (m - c) * (1 - k), 20.0 * (1.0 - ink) + 40.0 * (y - c) * (1 - k)};
        cmsFloat2LabEncoded(&table[static_cast<std::size_t>(corner) * 3], &lab);
    }
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, table.data()));
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    return profileBytes(profile);
}

// A CMYK JPEG (inks stored inverted, as Adobe writes them) of half black,
// with `profile` in its APP2 segments.
fs::path cmykJPEG(const TemporaryDirectory& folder, const std::vector<std::uint8_t>& profile) {
    const int w = 16, h = 16;
    std::vector<unsigned char> inks(static_cast<std::size_t>(w * h * 4), 255);
    // Stored inverted, 255 means no ink, so only every fourth sample, black, is lowered: 128 is
    // about half coverage.
    for (std::size_t i = 3; i < inks.size(); i += 4) inks[i] = 128;
    tjhandle tj = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, inks.data(), w, 0, h, TJPF_CMYK, &buffer, &size, TJSAMP_444, 95, 0);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    tjFree(buffer);
    tjDestroy(tj);
    // The 14 bytes are the ICC identifier with its NUL, then chunk number 1 of 1. The profile must
    // therefore fit one segment, at most 65533 - 14 = 65519 bytes.
    std::string payload = std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(profile.begin(), profile.end());
    bytes.insert(2, segment(0xE2, payload));
    return folder.write("press.jpg", bytes);
}

// Reads the embedded profile without the engine. A file with none gives an empty vector, which
// compares unequal to an expected profile instead of failing on a missing buffer.
std::vector<std::uint8_t> exiv2Profile(const fs::path& file) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    if (!image->iccProfileDefined()) return {};
    return {image->iccProfile()->pData_, image->iccProfile()->pData_ + image->iccProfile()->size_};
}

// Bytes that cannot be opened as a profile give the zero signature, which is neither RGB nor CMYK,
// so the caller's comparison fails with a message.
cmsColorSpaceSignature spaceOf(const std::vector<std::uint8_t>& profile) {
    cmsHPROFILE opened = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (opened == nullptr) return cmsColorSpaceSignature{};
    const auto space = cmsGetColorSpace(opened);
    cmsCloseProfile(opened);
    return space;
}

// A HEIC whose colour is coded (nclx), not an ICC profile: P3 primaries
// with the sRGB curve, as phones and AVIF encoders write it.
fs::path nclxP3HEIC(const TemporaryDirectory& folder) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_image* picture = nullptr;
    heif_image_create(64, 64, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture);
    heif_image_add_plane(picture, heif_channel_interleaved, 64, 64, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    // Rows may be padded, so the fill covers the stride libheif reports times 64 rows, not 64 * 3
    // bytes a row.
    std::memset(plane, 128, static_cast<std::size_t>(stride) * 64);
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    heif_nclx_color_profile_set_color_primaries(nclx, heif_color_primaries_SMPTE_EG_432_1);
    heif_nclx_color_profile_set_transfer_characteristics(nclx, heif_transfer_characteristic_IEC_61966_2_1);
    heif_nclx_color_profile_set_matrix_coefficients(nclx, heif_matrix_coefficients_ITU_R_BT_601_6);
    heif_image_set_nclx_color_profile(picture, nclx);
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The options only point to the colour description, so it has to live until the encode is done
    // and is freed further down. Clearing the workaround flag below keeps libheif from leaving the
    // coded colour out of the file.
    options->output_nclx_profile = nclx;
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    heif_context_encode_image(context, picture, encoder, options, nullptr);
    const fs::path file = folder / "coded-p3.heic";
    heif_context_write_to_file(context, file.c_str());
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(nclx);
    heif_image_release(picture);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return file;
}

// The colour of an RGB triple under a profile, as Lab.
cmsCIELab labOf(const std::vector<std::uint8_t>& profile, const std::uint8_t (&rgb)[3]) {
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCIELab out{};
    cmsDoTransform(transform, rgb, &out, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(lab);
    cmsCloseProfile(source);
    return out;
}

} // namespace

TEST(CameraFileTest, CodedP3ColourInHEIFLoadsAsAP3Profile) {
    if (!image_files::canEncode("heif")) GTEST_SKIP() << "no HEVC encoder";
    TemporaryDirectory folder;
    const Image image = CoreImagePipeline::shared().readImage(nclxP3HEIC(folder));
    ASSERT_FALSE(image.iccProfile.empty()) << "P3 would be shown as sRGB";
    // The primaries are where P3 and sRGB lie furthest apart, so a profile with the wrong ones
    // shows there; the mixed colour also depends on the tone curve. A difference below 1 is
    // allowed because the loaded profile need not have the same bytes as the reference.
    const std::uint8_t colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 120, 40}};
    for (const auto& rgb : colours) {
        const cmsCIELab loaded = labOf(image.iccProfile, rgb), p3 = labOf(displayP3(), rgb);
        EXPECT_LT(cmsDeltaE(&loaded, &p3), 1.0) << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2]);
    }
}

TEST(CameraFileTest, ColourProfilesComeThroughLoadingAndWritingByteForByte) {
    struct Case {
        std::string name;
        std::string extension; // written through the engine's encoder, then loaded
        std::vector<std::uint8_t> profile;
    };
    // One JPEG segment holds at most 65519 bytes of profile, so 600 KB (614400 bytes) needs at
    // least ten. Writer and reader must split it and put it together again in order.
    std::vector<Case> cases = {
        {"JPEG with a 600 KB profile", ".jpg", largeProfile(600 * 1024)},
        {"WebP with Display P3", ".webp", displayP3()},
        {"PNG with Display P3", ".png", displayP3()},
    };
    if (image_files::canEncode("heif")) cases.push_back({"P3-tagged HEIC", ".heic", displayP3()});
    const auto& pipeline = CoreImagePipeline::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        Image image(48, 32, 3);
        image.iccProfile = c.profile;
        const fs::path source = folder / ("source" + c.extension);
        // Turns the extension into the encoder's format name: ".jpg" is "jpeg", ".heic" is "heif",
        // and the others just lose the dot, as ".png" becomes "png".
        const auto encoded = image_files::encodeToMemory(image, {c.extension == ".jpg" ? "jpeg" : c.extension == ".heic" ? "heif" : c.extension.substr(1),
                                                                 SampleDepth::uint8, 0.9, nullptr});
        folder.write(source.filename(), std::string(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
        const Image loaded = pipeline.readImage(source);
        EXPECT_TRUE(loaded.iccProfile == c.profile) << "loaded profile of " << loaded.iccProfile.size() << " bytes";
        // Whatever the source format was, the loaded picture is written as a JPEG. Reading it back
        // with the engine and with Exiv2 catches a split that only the engine's own reader would
        // understand.
        pipeline.write(loaded, folder / "out.jpg", SampleDepth::uint8, 0.9);
        EXPECT_TRUE(pipeline.readImage(folder / "out.jpg").iccProfile == c.profile) << "written JPEG";
        EXPECT_TRUE(exiv2Profile(folder / "out.jpg") == c.profile) << "written JPEG as another reader sees it";
    }
}

TEST(CameraFileTest, CMYKJPEGsAreConvertedThroughTheirProfileAndTaggedSRGB) {
    TemporaryDirectory folder;
    const auto press = creamPaperCMYK();
    // Makes sure the fixture really is a CMYK profile; otherwise the checks below could pass
    // without testing a conversion.
    ASSERT_EQ(spaceOf(press), cmsSigCmykData);
    const Image image = CoreImagePipeline::shared().readImage(cmykJPEG(folder, press));
    EXPECT_EQ(spaceOf(image.iccProfile), cmsSigRgbData) << "the CMYK profile must not travel with RGB pixels";
    const auto pixel = image.samples<std::uint8_t>();
    // A warm mid grey: red above green above blue.
    EXPECT_NEAR(pixel[0], 128, 30);
    EXPECT_GT(pixel[0], pixel[1]);
    // A conversion without the profile gives equal channels. Blue must be more than 15 below red,
    // so with red at 128 it may be at most 112.
    EXPECT_LT(pixel[2] + 15, pixel[0]) << "converted as if the profile were not there";
    CoreImagePipeline::shared().write(image, folder / "out.jpg", SampleDepth::uint8, 0.9);
    EXPECT_EQ(spaceOf(exiv2Profile(folder / "out.jpg")), cmsSigRgbData);
}

namespace {

// A TIFF-based camera file: a small TIFF under a camera extension, with
// camera tags, a location and an owner.
fs::path tiffBasedRaw(const TemporaryDirectory& folder, const std::string& name) {
    Image image(40, 30, 3);
    auto samples = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i % 253);
    const fs::path file = folder / name;
    // The encoder gets the format by name, so a TIFF is written whatever the extension in name
    // says.
    image_files::encode(image, file, {"tiff", SampleDepth::uint8, std::nullopt, nullptr});
    withExiv2(file, [](Exiv2::Image& raw) {
        raw.exifData()["Exif.Image.Make"] = "Camco";
        raw.exifData()["Exif.Image.Artist"] = "Ada Lens";
        raw.exifData()["Exif.Photo.FNumber"] = Exiv2::Rational(28, 10);
        raw.exifData()["Exif.Photo.CameraOwnerName"] = "Ada Lens";
        raw.exifData()["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        raw.exifData()["Exif.GPSInfo.GPSLatitude"] = "59/1 54/1 30/1";
    });
    return file;
}

// The pixels of a TIFF-based file, read as the TIFF it is.
std::vector<std::byte> tiffPixels(const TemporaryDirectory& folder, const fs::path& file) {
    // The copy gets a .tif name so that the file is read as a plain TIFF and not as a camera file.
    // Overwriting is needed because the test calls this twice in one folder, before and after
    // stripping.
    const fs::path copy = folder / "pixels.tif";
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    const auto decoded = image_files::read(copy);
    return {decoded.image.data().begin(), decoded.image.data().end()};
}

} // namespace

TEST(CameraFileTest, TIFFBasedRawFilesAreStrippedInPlaceAndOthersRefusedByName) {
    struct Case {
        std::string name;
        Option option;
        bool keepsMake, keepsArtist, keepsOwner;
    };
    // The three flags show how far each option reaches. Location only keeps the names; all but the
    // orientation drops the owner from the Exif directory but leaves Artist, which sits in the
    // main one; everything drops both. The camera make stays in all three.
    const Case cases[] = {
        {"photo.dng", Option::stripGPSOnly, true, true, true},
        {"photo.nef", Option::stripAllExifExceptOrientation, true, true, false},
        {"photo.pef", Option::stripEverything, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path file = tiffBasedRaw(folder, c.name);
        // Taken before the strip, because source and destination are the same file and the
        // original is gone afterwards.
        const auto pixels = tiffPixels(folder, file);
        ASSERT_TRUE(EXIFStripper().containsGPS(file));
        EXIFStripper().stripMetadata(file, file, c.option, 0.92);
        EXPECT_FALSE(EXIFStripper().containsGPS(file));
        EXPECT_EQ(tiffPixels(folder, file), pixels) << "the picture must stay as it was";
        const ImageMetadata read = readImageMetadata(file);
        EXPECT_EQ(read.tiff && read.tiff->contains("Make"), c.keepsMake);
        EXPECT_EQ(read.tiff && read.tiff->contains("Artist"), c.keepsArtist);
        EXPECT_EQ(read.exif && read.exif->contains("CameraOwnerName"), c.keepsOwner);
        EXPECT_TRUE(read.exif && read.exif->contains("FNumber")) << "exposure data is needed to develop the picture";
    }

    struct Refused {
        std::string name;
        std::string bytes;
        std::string format;
    };
    // The CR3 literal is split after \x18 and \x01 because the letters f and c that follow are hex
    // digits and would be read as part of the escape. The 24 bytes match the box length 0x18 they
    // begin with. Neither file holds a picture: the headers alone have to be enough to name the
    // format.
    const Refused refused[] = {
        {"photo.cr3", std::string("\0\0\0\x18" "ftypcrx \0\0\0\x01" "crx isom", 24) + std::string(200, '\0'), "CR3"},
        {"photo.raf", std::string("FUJIFILMCCD-RAW 0201FF383501") + std::string(200, '\0'), "RAF"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        TemporaryDirectory folder;
        const fs::path file = folder.write(r.name, r.bytes);
        try {
            EXIFStripper().stripMetadata(file, file, Option::stripGPSOnly, 0.92);
            ADD_FAILURE() << "no error";
        } catch (const EXIFStripper::EXIFError& error) {
            EXPECT_EQ(error.kind(), Kind::unsupportedFormat);
            EXPECT_EQ(std::string(error.what()), "Unsupported format " + r.format + ": cannot write the metadata of " + r.name);
        }
        EXPECT_EQ(readFile(file), r.bytes);
    }
}

#pragma GCC diagnostic pop
