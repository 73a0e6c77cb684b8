/*
 * Checks that stripping or replacing metadata in HEIC and AVIF files changes the metadata and
 * nothing else. Fixtures are encoded by the engine, edited through the stripper or the metadata
 * writer, and read back by exiftool, libheif and a small box reader, so that a mistake shared by
 * the engine's reader and writer still shows. The box helpers also rewrite a valid file into the
 * inputs the engine does not write itself: Exif held in the meta box, and containers with broken
 * sizes and offsets. Those rewrites count on the item order and field widths libheif uses, with
 * the Exif as item 2. Tests skip when libheif has no encoder for their format.
 */
#include <gtest/gtest.h>

#include "Foundation/Metadata/EXIFStripper.h"
#include "Foundation/Metadata/HeifContainer.h"
#include "Foundation/Metadata/MetadataIO.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngineTests/ReferenceFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

// exiv2's std::auto_ptr is deprecated; not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#include <libheif/heif.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace tessary;
using tessary::testing::displayP3;
using tessary::testing::readFile;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;
using Option = EXIFStripper::StripOption;
using Kind = EXIFStripper::EXIFError::Kind;

namespace {

// ---------------------------------------------------------------------------
// Reference readers: exiftool as a child process, and a minimal reading of
// the boxes written by libheif, independent of the code under test.

std::string run(const std::string& command) {
    // Trailing line ends go so that the result compares equal to a plain literal; line breaks
    // inside the output stay.
    std::string out = tessary::testing::commandOutput(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Prints the bare value of one tag, without its name. An absent tag prints nothing, so comparing
// with an empty string is how the tests state that a tag or a whole group such as GPS:all is gone.
// The path stands in single quotes for the shell and must not contain one.
std::string exiftool(const fs::path& file, const std::string& tag) {
    return run("exiftool -q -q -s -s -s -" + tag + " '" + file.string() + "'");
}

// Reads a big-endian number of up to eight bytes. A size of 0 gives 0 and touches nothing, which
// the item reader relies on for fields a file leaves out. Reading past the end throws through
// at(), so a box that was not found fails the test instead of giving a made-up number.
std::uint64_t be(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

// The first box of a type anywhere in the file, whole; empty when none.
std::string boxOf(const std::string& bytes, const std::string& type) {
    // This searches for the four letters and does not walk the boxes, so nested boxes are found
    // like top-level ones, and the first match counts. The size field lies in the four bytes ahead
    // of the type and covers the header too, so the result starts at the size and offsets into it
    // begin at 8 for the content.
    const std::size_t at = bytes.find(type);
    if (at == std::string::npos || at < 4) return {};
    return bytes.substr(at - 4, be(bytes, at - 4, 4));
}

// The stored bytes of an item (one extent, in the file).
std::string itemData(const std::string& bytes, std::uint32_t id) {
    // Walks the iloc entries until the id matches and returns the item's first extent; an unknown
    // id gives an empty string. Entries have no fixed size: their widths come from the box header
    // and have to be added up for the items passed over, or the next id would be read from the
    // middle of an entry.
    const std::string iloc = boxOf(bytes, "iloc");
    const std::uint32_t version = static_cast<std::uint32_t>(be(iloc, 8, 1));
    // Bytes 12 and 13 hold four widths of four bits, counted in bytes. For example 0x44 0x40 means
    // offsets of 4, lengths of 4, bases of 4 and no index. In version 0 the last four bits are
    // reserved, so the index width is taken as 0.
    const std::size_t offsetSize = be(iloc, 12, 1) >> 4, lengthSize = be(iloc, 12, 1) & 0xF, baseSize = be(iloc, 13, 1) >> 4,
                      indexSize = version > 0 ? be(iloc, 13, 1) & 0xF : 0;
    std::size_t pos = 14;
    const std::size_t count = be(iloc, pos, version < 2 ? 2 : 4);
    pos += version < 2 ? 2 : 4;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t item = be(iloc, pos, version < 2 ? 2 : 4);
        // Steps over the id, the construction method that versions from 1 on add, and the two-byte
        // data reference. In version 0 that is 2 + 0 + 2 = 4 bytes, in version 1 it is 6. The
        // construction method is not looked at: the offsets below count from the start of the
        // file.
        pos += (version < 2 ? 2 : 4) + (version > 0 ? 2 : 0) + 2;
        const std::uint64_t base = be(iloc, pos, baseSize);
        pos += baseSize;
        const std::size_t extents = be(iloc, pos, 2);
        pos += 2;
        for (std::size_t e = 0; e < extents; ++e) {
            const std::uint64_t offset = be(iloc, pos + indexSize, offsetSize), length = be(iloc, pos + indexSize + offsetSize, lengthSize);
            pos += indexSize + offsetSize + lengthSize;
            if (item == id) return bytes.substr(base + offset, length);
        }
    }
    return {};
}

// The id follows the 8-byte box header and 4 bytes of version and flags. It is two bytes wide in
// version 0 of the box, which is what this reads.
std::uint32_t primaryItem(const std::string& bytes) {
    return static_cast<std::uint32_t>(be(boxOf(bytes, "pitm"), 12, 2));
}

// The Exif of the primary image as libheif finds it, decoded by the
// metadata library: "Make" and whether a GPS block is there. exiftool
// reads no Exif held in the meta box.
std::pair<std::string, bool> libheifExif(const fs::path& file) {
    std::pair<std::string, bool> found{"", false};
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_file(context, file.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        heif_item_id id = 0;
        // One id is asked for, and just a count of 1 goes on, so a file without an Exif item
        // leaves the pair at its start value of an empty make and no GPS.
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) == 1) {
            std::vector<std::uint8_t> exif(heif_image_handle_get_metadata_size(handle, id));
            if (exif.size() > 8 && heif_image_handle_get_metadata(handle, id, exif.data()).code == heif_error_Ok) {
                // The item opens with a four-byte offset counted from the end of that field. An
                // offset of 0 puts the TIFF header at byte 4; an offset of 6, for a leading Exif
                // marker, puts it at byte 10. The decoder must be handed the bytes from the TIFF
                // header on, since the offsets inside count from there.
                const std::size_t tiff = 4 + (std::size_t{exif[0]} << 24 | std::size_t{exif[1]} << 16 | std::size_t{exif[2]} << 8 | exif[3]);
                Exiv2::ExifData data;
                Exiv2::ExifParser::decode(data, exif.data() + tiff, static_cast<std::uint32_t>(exif.size() - tiff));
                for (const auto& datum : data) {
                    if (datum.key() == "Exif.Image.Make") found.first = datum.toString();
                    if (datum.groupName() == "GPSInfo") found.second = true;
                }
            }
        }
        // Released inside the branch that obtained it and ahead of its context; the context is
        // freed on both paths.
        heif_image_handle_release(handle);
    }
    heif_context_free(context);
    return found;
}

// Copies the samples out, as the decoded picture they belong to ends with this function. Two files
// compare equal here when they decode to the same bytes, whatever their containers look like.
std::vector<std::byte> pixelsOf(const fs::path& file) {
    const auto decoded = image_files::read(file);
    return {decoded.image.data().begin(), decoded.image.data().end()};
}

// Takes numerators and denominators in turn and stores each number as four bytes, lowest first. So
// {18, 10} is the one rational 1.8, and {59, 1, 54, 1, 30, 1} is the three rationals 59, 54 and
// 30. An odd count of numbers would leave half a rational at the end.
MetadataValue rationals(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t v : values)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return MetadataValue(MetadataType::rational, bytes);
}

// Names the same place as the Exif GPS values in phonePhoto: 54.5 minutes north is 54 minutes 30
// seconds, and 45.2 minutes east is 45 minutes 12 seconds. The creator sits beside the location,
// so a test can tell removing the position from removing the whole packet.
const std::string locatedXMP =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
    " exif:GPSLatitude=\"59,54.5N\" exif:GPSLongitude=\"10,45.2E\">"
    "<dc:creator><rdf:Seq><rdf:li>Ada Lens</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

// The packet above without its position and without the namespace the position needs.
const std::string plainXMP =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:creator><rdf:Seq><rdf:li>Ada Lens</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

// A P3-tagged phone photo written through the engine's HEIF writer, with a
// camera make, an artist and (where asked) a location in Exif and in XMP.
fs::path phonePhoto(const TemporaryDirectory& folder, const std::string& format, bool exifLocation = true, bool xmpLocation = true) {
    // The file name depends on the format alone, so a second photo of the same format in the same
    // folder goes to the same path. Tests that vary the metadata therefore make a new folder for
    // each photo.
    Image image(96, 64, 3);
    auto samples = image.samples<std::uint8_t>();
    // The pattern is the same on every run and stays within 0 to 250. Neighbouring samples differ,
    // so pixels that were shifted or decoded with the wrong settings would not compare equal by
    // chance.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 13 + i / 290) % 251);
    image.iccProfile = displayP3();
    ImageMetadata metadata;
    metadata.tiff.emplace();
    metadata.tiff->set("Make", MetadataValue::ascii("Phoneco"));
    metadata.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
    metadata.exif.emplace();
    metadata.exif->set("FNumber", rationals({18, 10}));
    if (exifLocation) {
        metadata.gps.emplace();
        metadata.gps->set("GPSLatitudeRef", MetadataValue::ascii("N"));
        metadata.gps->set("GPSLatitude", rationals({59, 1, 54, 1, 30, 1}));
        metadata.gps->set("GPSLongitudeRef", MetadataValue::ascii("E"));
        metadata.gps->set("GPSLongitude", rationals({10, 1, 45, 1, 12, 1}));
    }
    metadata.xmp = xmpLocation ? locatedXMP : plainXMP;
    // The encode settings hold a pointer to the metadata, which has to live until the call
    // returns.
    const auto bytes = image_files::encodeToMemory(image, {format, SampleDepth::uint8, 0.9, &metadata});
    return folder.write(format == "avif" ? "photo.avif" : "photo.heic", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A text tag of the main Exif directory as the metadata library reads it.
std::string exiv2Tag(const fs::path& file, const std::string& key) {
    // This goes through the engine's own metadata reader, unlike exiftool and libheifExif. A
    // missing directory, a missing tag and a value that is not text all give an empty string.
    const ImageMetadata read = readImageMetadata(file);
    const MetadataValue* value = read.tiff ? read.tiff->find(key) : nullptr;
    return value && value->asText() ? *value->asText() : std::string();
}

// The span points into the local string, so the bytes stay alive while the items are listed and
// counted.
std::size_t metadataItemCount(const fs::path& file) {
    const std::string bytes = readFile(file);
    return heif::metadataItems(std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())).size();
}

bool canWrite(const std::string& format) {
    return image_files::canEncode(format);
}

class HeifFormatTest : public ::testing::TestWithParam<std::string> {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests below may encode in
    // their format without asking again.
    void SetUp() override {
        if (!canWrite(GetParam())) GTEST_SKIP() << "no " << (GetParam() == "avif" ? "AV1" : "HEVC") << " encoder in libheif";
    }
};

// The parameter is the engine's format name, "heif" or "avif"; the test names say HEIC for the
// first, after the files' extension and brand.
std::string formatName(const ::testing::TestParamInfo<std::string>& info) {
    return info.param == "avif" ? "AVIF" : "HEIC";
}

} // namespace

TEST_P(HeifFormatTest, WrittenFilesAreCodedAsNamedAndOtherToolsReadTheirExif) {
    TemporaryDirectory folder;
    const fs::path file = phonePhoto(folder, GetParam());
    const std::string bytes = readFile(file);
    const bool av1 = GetParam() == "avif";
    // The file type box comes first: four bytes of size, the letters ftyp, then the major brand at
    // byte 8.
    EXPECT_EQ(bytes.substr(8, 4), av1 ? "avif" : "heic") << "major brand";
    EXPECT_NE(bytes.find(av1 ? "av1C" : "hvcC"), std::string::npos) << "codec configuration";
    EXPECT_EQ(bytes.find(av1 ? "hvcC" : "av1C"), std::string::npos) << "the other codec";
    // The item starts with the offset of the TIFF header after that field.
    const std::string exif = itemData(bytes, 2);
    ASSERT_GE(exif.size(), 8u);
    const std::size_t tiff = 4 + be(exif, 0, 4);
    ASSERT_LT(tiff + 4, exif.size());
    // The length of 4 is spelled out because both byte-order marks contain a zero byte, where a
    // plain C string comparison would stop.
    EXPECT_TRUE(exif.compare(tiff, 4, "II*\0", 4) == 0 || exif.compare(tiff, 4, "MM\0*", 4) == 0) << "offset " << tiff;
    EXPECT_EQ(exiftool(file, "IFD0:Make"), "Phoneco");
    EXPECT_EQ(exiftool(file, "GPS:GPSLatitudeRef"), "North");
    EXPECT_EQ(exiv2Tag(file, "Make"), "Phoneco");
    EXPECT_TRUE(readImageMetadata(file).gps);
}

TEST_P(HeifFormatTest, GPSOnlyRemovesTheLocationFromExifAndXMPAndKeepsEverythingElse) {
    TemporaryDirectory folder;
    const fs::path source = phonePhoto(folder, GetParam());
    const std::string before = readFile(source);
    const fs::path out = folder / ("out" + source.extension().string());
    ASSERT_TRUE(EXIFStripper().containsGPS(source));

    EXIFStripper().stripMetadata(source, out, Option::stripGPSOnly, 0.9);
    EXPECT_EQ(readFile(source), before) << "the source was changed";
    EXPECT_FALSE(EXIFStripper().containsGPS(out));
    const std::string after = readFile(out);
    // The first four bytes of the file are the size of the file type box, so this compares that
    // whole box and nothing after it.
    EXPECT_EQ(after.substr(0, be(before, 0, 4)), before.substr(0, be(before, 0, 4))) << "file type and brands";
    // Checked first, since two files that both lack the box would compare equal below with two
    // empty strings. The coded image gets the same check further down.
    EXPECT_FALSE(boxOf(before, "colr").empty());
    EXPECT_EQ(boxOf(after, "colr"), boxOf(before, "colr")) << "colour profile";
    EXPECT_EQ(boxOf(after, "ipco"), boxOf(before, "ipco")) << "image properties";
    const std::uint32_t primary = primaryItem(before);
    EXPECT_FALSE(itemData(before, primary).empty());
    EXPECT_EQ(itemData(after, primary), itemData(before, primary)) << "coded image";
    EXPECT_EQ(pixelsOf(out), pixelsOf(source));
    // Other readers see the rest of the metadata and no location.
    EXPECT_EQ(exiftool(out, "IFD0:Make"), "Phoneco");
    EXPECT_EQ(exiftool(out, "XMP-dc:Creator"), "Ada Lens");
    EXPECT_EQ(exiftool(out, "GPS:all"), "");
    EXPECT_EQ(exiftool(out, "XMP-exif:all"), "");
    EXPECT_EQ(exiv2Tag(out, "Artist"), "Ada Lens");
    const ImageMetadata read = readImageMetadata(out);
    EXPECT_TRUE(read.exif && read.exif->contains("FNumber"));
    EXPECT_FALSE(read.gps);
    // Exif stores its tags as numbers, so these texts can come from the XMP packet alone.
    // Searching the raw file also catches an old packet that no item points to any more, which the
    // readers above would not show.
    for (const char* text : {"GPSLatitude", "59,54.5N"}) EXPECT_EQ(after.find(text), std::string::npos) << "left: " << text;
}

// Both options drop the XMP item. The second keeps the Exif item with the artist in it but without
// the make, so one metadata item stays. The artist stands in both the Exif and the XMP of the
// fixture, and the text search for it turns negative just when both copies are gone.
TEST_P(HeifFormatTest, StrippingEverythingRemovesTheItemsAndTheirBytes) {
    struct Case {
        std::string name;
        Option option;
        bool keepsArtist;
    };
    const Case cases[] = {
        {"everything", Option::stripEverything, false},
        {"all but the orientation", Option::stripAllExifExceptOrientation, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path source = phonePhoto(folder, GetParam());
        const std::string before = readFile(source);
        const fs::path out = folder / ("out" + source.extension().string());
        EXIFStripper().stripMetadata(source, out, c.option, 0.9);
        EXPECT_EQ(readFile(source), before);
        const std::string after = readFile(out);
        EXPECT_EQ(metadataItemCount(out), c.keepsArtist ? 1u : 0u);
        EXPECT_LT(after.size(), before.size());
        EXPECT_EQ(after.find("xmpmeta"), std::string::npos);
        EXPECT_EQ(after.find("Phoneco"), std::string::npos) << "the removed bytes are still in the file";
        EXPECT_EQ(after.find("Ada Lens") != std::string::npos, c.keepsArtist);
        EXPECT_FALSE(EXIFStripper().containsGPS(out));
        EXPECT_EQ(boxOf(after, "ipco"), boxOf(before, "ipco"));
        // The primary item is looked up separately in each file, because removing other items can
        // change where things lie. What has to match is the coded bytes it leads to.
        EXPECT_EQ(itemData(after, primaryItem(after)), itemData(before, primaryItem(before))) << "coded image";
        EXPECT_EQ(pixelsOf(out), pixelsOf(source));
        EXPECT_EQ(exiftool(out, "IFD0:Make"), "");
        EXPECT_EQ(exiftool(out, "IFD0:Artist"), c.keepsArtist ? "Ada Lens" : "");
        EXPECT_EQ(exiftool(out, "XMP:all"), "");
    }
}

// Writes through the pipeline with no format given, so the path is all that tells the two codecs
// apart. Both the brand and the item type are checked, as a file could carry the right brand over
// an image of the other codec.
TEST_P(HeifFormatTest, TheDestinationsExtensionChoosesTheCodec) {
    TemporaryDirectory folder;
    const fs::path file = folder / (GetParam() == "avif" ? "out.avif" : "out.heic");
    CoreImagePipeline::shared().write(Image(32, 24, 3), file, SampleDepth::uint8, 0.9);
    const std::string bytes = readFile(file);
    EXPECT_EQ(bytes.substr(4, 8), GetParam() == "avif" ? std::string("ftypavif") : std::string("ftypheic"));
    EXPECT_NE(bytes.find(GetParam() == "avif" ? "av01" : "hvc1"), std::string::npos) << "item type of the coded image";
}

INSTANTIATE_TEST_SUITE_P(Formats, HeifFormatTest, ::testing::Values("heif", "avif"), formatName);

// Exif and XMP carry the position independently, and one of them is enough for a yes. The case
// with both is covered by the stripping tests.
TEST(HeifMetadataTest, LocationIsSeenInTheExifItemAndInTheXMPItem) {
    if (!canWrite("heif")) GTEST_SKIP() << "no HEVC encoder";
    struct Case {
        std::string name;
        bool exif, xmp;
    };
    const Case cases[] = {{"Exif only", true, false}, {"XMP only", false, true}, {"neither", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path file = phonePhoto(folder, "heif", c.exif, c.xmp);
        EXPECT_EQ(EXIFStripper().containsGPS(file), c.exif || c.xmp);
    }
}

TEST(HeifMetadataTest, APayloadThatNoLongerFitsMovesToTheEndAndEveryOtherItemStaysPut) {
    if (!canWrite("heif")) GTEST_SKIP() << "no HEVC encoder";
    TemporaryDirectory folder;
    const fs::path source = phonePhoto(folder, "heif");
    const std::string before = readFile(source);
    // Both payloads outgrow the old ones: the artist alone takes 600 bytes, and the padded packet
    // is several hundred bytes longer than the one with the position. There is no make in the new
    // metadata, so finding one afterwards means old Exif is left over.
    ImageMetadata larger;
    larger.tiff.emplace();
    larger.tiff->set("Artist", MetadataValue::ascii(std::string(600, 'A')));
    larger.xmp = plainXMP + std::string(700, ' ');
    const auto rewritten = replaceImageMetadata(std::span(reinterpret_cast<const std::byte*>(before.data()), before.size()), larger).joined();
    const fs::path out = folder.write("larger.heic", std::string(reinterpret_cast<const char*>(rewritten.data()), rewritten.size()));
    const std::string after = readFile(out);
    // Each side resolves its own item table. Had the rewrite shifted the coded image without
    // correcting its offset, or written over part of it, these bytes would differ.
    EXPECT_EQ(itemData(after, primaryItem(after)), itemData(before, primaryItem(before)));
    EXPECT_EQ(pixelsOf(out), pixelsOf(source));
    EXPECT_EQ(exiftool(out, "IFD0:Artist"), std::string(600, 'A'));
    EXPECT_EQ(exiftool(out, "IFD0:Make"), "");
    EXPECT_EQ(exiftool(out, "XMP-dc:Creator"), "Ada Lens");
    EXPECT_EQ(exiv2Tag(out, "Artist"), std::string(600, 'A'));
    EXPECT_EQ(after.find("Phoneco"), std::string::npos);
}

namespace {

// Overwrites bytes in place, highest first, and never lengthens the string; the field has to lie
// inside it. A value wider than the field loses its upper bytes. For example 0x7FFF in two bytes
// becomes 7F FF.
void putBE(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * (size - 1 - i))) & 0xFF);
}

std::string beBytes(std::uint64_t value, std::size_t size) {
    std::string out(size, '\0');
    putBE(out, 0, value, size);
    return out;
}

// Gives the position of the size field. Unlike boxOf it does not check for a missing box, so it is
// for files known to hold the type.
std::size_t boxStart(const std::string& bytes, const std::string& type) {
    return bytes.find(type) - 4;
}

// A file written by libheif with its Exif item (id 2) moved into the meta
// box's item data (item locations of version 1, construction method 1), as
// other writers store it. The old bytes are zeroed.
std::string withExifInItemData(std::string bytes) {
    const std::string exif = itemData(bytes, 2);
    const std::string iloc = boxOf(bytes, "iloc");
    const std::size_t count = be(iloc, 14, 2);
    // How much the meta box grows, and so how far everything behind it moves: two bytes per item
    // for the construction method, eight for the header of the item data box, and the Exif itself.
    // With three items and 100 bytes of Exif that is 6 + 8 + 100 = 114.
    const std::size_t growth = 2 * count + 8 + exif.size();
    std::string entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 16 + i * 18; // id, data reference, base, 1 extent of offset and length
        const std::uint64_t id = be(iloc, at, 2), base = be(iloc, at + 4, 4), offset = be(iloc, at + 10, 4), length = be(iloc, at + 14, 4);
        if (id == 2) {
            // The zeros take exactly the old length, so the offsets read for the other items still
            // hold.
            bytes.replace(base + offset, length, std::string(length, '\0'));
            // Construction method 1 makes base and offset count from the start of the item data's
            // content. The Exif is the sole payload there, so both are 0.
            entries += beBytes(id, 2) + beBytes(1, 2) + beBytes(0, 2) + beBytes(0, 4) + beBytes(1, 2) + beBytes(0, 4) + beBytes(length, 4);
        } else {
            // These items stay in the file behind the meta box. Adding the growth to the base
            // moves them along while their extent offset remains as it was.
            entries += beBytes(id, 2) + beBytes(0, 2) + beBytes(0, 2) + beBytes(base + growth, 4) + beBytes(1, 2) + beBytes(offset, 4) + beBytes(length, 4);
        }
    }
    // The 16 bytes are the box header, version and flags, the two bytes of widths and the item
    // count. The widths repeat those the old entries were read with.
    const std::string newIloc = beBytes(16 + entries.size(), 4) + "iloc" + beBytes(0x01000000, 4) + "\x44\x40" + beBytes(count, 2) + entries;
    const std::size_t meta = boxStart(bytes, "meta"), metaSize = be(bytes, meta, 4);
    const std::size_t ilocAt = boxStart(bytes, "iloc");
    // Copies the rest of the meta box around the replaced table: from behind its header up to the
    // old iloc, then from the end of the old iloc to the end of the box. The item data is appended
    // last.
    std::string body = bytes.substr(meta + 8, ilocAt - meta - 8) + newIloc + bytes.substr(ilocAt + iloc.size(), meta + metaSize - ilocAt - iloc.size());
    body += beBytes(8 + exif.size(), 4) + "idat" + exif;
    return bytes.substr(0, meta) + beBytes(8 + body.size(), 4) + "meta" + body + bytes.substr(meta + metaSize);
}

} // namespace

TEST(HeifMetadataTest, ExifHeldInTheMetaBoxIsEditedThere) {
    if (!canWrite("heif")) GTEST_SKIP() << "no HEVC encoder";
    TemporaryDirectory folder;
    const std::string original = readFile(phonePhoto(folder, "heif"));
    const std::string bytes = withExifInItemData(original);
    const fs::path source = folder.write("item-data.heic", bytes);
    // libheif must accept the rebuilt file and find both make and position in it. Otherwise the
    // checks after stripping could succeed merely because the Exif was unreadable from the start.
    ASSERT_EQ(libheifExif(source), std::make_pair(std::string("Phoneco"), true)) << "the fixture is no valid file";
    ASSERT_EQ(pixelsOf(source), pixelsOf(folder / "photo.heic"));
    EXPECT_TRUE(EXIFStripper().containsGPS(source));
    struct Case {
        Option option;
        std::string make;
        std::string artist;
    };
    for (const Case& c : {Case{Option::stripGPSOnly, "Phoneco", "Ada Lens"}, Case{Option::stripEverything, "", ""},
                          Case{Option::stripAllExifExceptOrientation, "", "Ada Lens"}}) {
        SCOPED_TRACE(static_cast<int>(c.option));
        // The same output path serves all three options, so from the second on the stripper writes
        // over an existing file.
        const fs::path out = folder / "out.heic";
        EXIFStripper().stripMetadata(source, out, c.option, 0.9);
        EXPECT_EQ(readFile(source), bytes);
        EXPECT_FALSE(EXIFStripper().containsGPS(out));
        EXPECT_EQ(libheifExif(out), std::make_pair(c.make, false));
        // The packet survives just in the case that keeps the make, so the expected creator
        // follows from that column.
        EXPECT_EQ(exiftool(out, "XMP-dc:Creator"), c.make.empty() ? "" : "Ada Lens");
        // Read from the container itself: the metadata library misses Exif held in item data.
        EXPECT_EQ(exiv2Tag(out, "Artist"), c.artist);
        EXPECT_EQ(pixelsOf(out), pixelsOf(source));
        EXPECT_EQ(readFile(out).find("GPSLatitude"), std::string::npos);
    }
}

namespace {

// Damages a copy of a valid file.
struct DamageCase {
    std::string name;
    // Changes the bytes in place. The default kind and text below fit a broken structure, so a
    // case states its own just when it expects another error.
    std::function<void(std::string&)> damage;
    Kind kind = Kind::damagedMetadata;
    std::string text = "The HEIF container is damaged: ";
};

// Where the Exif item's extent length lies in libheif's item locations
// (version 0, 4-byte base offsets, offsets and lengths; item 2 second).
std::size_t exifLengthField(const std::string& bytes) {
    const std::size_t iloc = boxStart(bytes, "iloc");
    // Adds up to 48 bytes past the start of the box: 16 to the first entry, 18 for that entry,
    // then id, data reference, base, extent count and offset of the second. Counting back from
    // here, the offset is at -4, the base at -10 and the data reference at -12.
    return iloc + 16 + 18 + 2 + 2 + 4 + 2 + 4;
}

} // namespace

TEST(HeifMetadataTest, DamagedContainersGiveAClearErrorAndLeaveTheSourceAsItWas) {
    if (!canWrite("heif")) GTEST_SKIP() << "no HEVC encoder";
    const DamageCase cases[] = {
        {"truncated in the meta box", [](std::string& b) { b.resize(boxStart(b, "iprp") + 20); }},
        {"Exif extent past the end", [](std::string& b) { putBE(b, exifLengthField(b), 0x7FFFFFF0, 4); }},
        {"Exif item based past the end", [](std::string& b) { putBE(b, exifLengthField(b) - 10, 0xFFFFFF00, 4); }},
        {"Exif extent starting past the end", [](std::string& b) { putBE(b, exifLengthField(b) - 4, 0xFFFFFF00, 4); }},
        {"a box of size 0 inside the meta box", [](std::string& b) { putBE(b, boxStart(b, "hdlr"), 0, 4); }},
        {"a box of size 1 with a huge size", [](std::string& b) {
             // A size of 1 says that the real size follows the type in eight bytes. The eight
             // bytes are written over the start of the content, so the rest of the file keeps its
             // place.
             const std::size_t at = boxStart(b, "iinf");
             putBE(b, at, 1, 4);
             putBE(b, at + 8, 0xFFFFFFFFFFFFFF00ull, 8);
         }},
        {"sizes that wrap around to the start", [](std::string& b) {
             // Here room is made for the long size. Its value is the negative of the box's own
             // position, so position plus size comes to 0 in 64 bits. A reader that adds without
             // checking for overflow would be sent back to the first box and walk the file again.
             const std::size_t at = boxStart(b, "mdat");
             putBE(b, at, 1, 4);
             b.insert(at + 8, std::string(8, '\0'));
             putBE(b, at + 8, 0ull - at, 8);
         }},
        {"a box smaller than its header", [](std::string& b) { putBE(b, boxStart(b, "iloc"), 3, 4); }},
        {"an item list that claims more items", [](std::string& b) { putBE(b, boxStart(b, "iinf") + 12, 0x7FFF, 2); }},
        {"Exif item in another file", [](std::string& b) { putBE(b, exifLengthField(b) - 12, 1, 2); }, Kind::unsupportedFormat,
         "Unsupported format HEIF (item 2 is stored in another file): cannot write the metadata of damaged.heic"},
    };
    TemporaryDirectory folder;
    const std::string valid = readFile(phonePhoto(folder, "heif"));
    // Every damage is applied to a fresh copy and tried with all three options. The output must
    // not exist after any of them, so the error has to come before a destination file is left
    // behind.
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = valid;
        c.damage(bytes);
        const fs::path source = folder.write("damaged.heic", bytes);
        const fs::path out = folder / "out.heic";
        for (const Option option : {Option::stripGPSOnly, Option::stripAllExifExceptOrientation, Option::stripEverything}) {
            try {
                EXIFStripper().stripMetadata(source, out, option, 0.9);
                ADD_FAILURE() << "no error";
            } catch (const EXIFStripper::EXIFError& error) {
                EXPECT_EQ(error.kind(), c.kind) << error.what();
                EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
                EXPECT_NE(std::string(error.what()).find(source.filename().string()), std::string::npos) << error.what();
            }
            EXPECT_FALSE(fs::exists(out));
        }
        // The question about a position answers no for a file it cannot read, where stripping the
        // same file throws.
        EXPECT_FALSE(EXIFStripper().containsGPS(source));
        EXPECT_EQ(readFile(source), bytes) << "the source was changed";
    }
}
