#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/Metadata/HeifContainer.h"
#include "Foundation/Support/ImageFormat.h"
#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/JpegBytes.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

// The decoders and the metadata editors tell a HEIF-family file by the same
// brands: the major brand or a compatible one, before Canon's camera brand.

namespace {

using tessary::testing::byteSpan;

// A file type box with these brands, and a little after it.
std::string fileType(const std::string& major, const std::vector<std::string>& compatible) {
    std::string brands;
    for (const std::string& brand : compatible) brands += brand;
    const std::size_t size = 16 + brands.size();
    return std::string{0, 0, 0, static_cast<char>(size)} + "ftyp" + major + std::string(4, '\0') + brands + std::string(40, '\0');
}

struct BrandCase {
    std::string name;
    std::string file;
    std::string format; // the name of the format the decoders take it for
};

void PrintTo(const BrandCase& c, std::ostream* os) {
    *os << c.name;
}

class HeifBrands : public ::testing::TestWithParam<BrandCase> {};

TEST_P(HeifBrands, DecodersAndMetadataAgree) {
    const BrandCase& c = GetParam();
    EXPECT_EQ(imageFormatName(imageFormatOfBytes(byteSpan(c.file))), c.format);
    EXPECT_EQ(heif::isHeifFile(byteSpan(c.file)), c.format == "heif");
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeifBrands,
    ::testing::Values(BrandCase{"HEIC", fileType("heic", {"mif1", "heic"}), "heif"},
                      BrandCase{"AVIF", fileType("avif", {"avif", "mif1", "miaf"}), "heif"},
                      BrandCase{"ImageCollection", fileType("mif1", {"heic"}), "heif"},
                      BrandCase{"MIAFMajor", fileType("miaf", {"mif1"}), "heif"},
                      BrandCase{"SecondEditionMajor", fileType("mif2", {"mif2"}), "heif"},
                      BrandCase{"SequenceWithAStill", fileType("hevc", {"hevc"}), "heif"},
                      BrandCase{"GenericMajorHEIFCompatible", fileType("isom", {"isom", "mif1", "heic"}), "heif"},
                      BrandCase{"CanonCR3", fileType("crx ", {"crx ", "isom"}), "raw"},
                      BrandCase{"MP4Video", fileType("isom", {"isom", "avc1", "mp41"}), ""},
                      BrandCase{"QuickTime", fileType("qt  ", {"qt  "}), ""},
                      BrandCase{"CutInsideTheMajorBrand", std::string("\0\0\0\x18" "ftypme", 10), ""}),
    tessary::testing::CaseName());

// A HEIC whose major brand is a generic one still decodes: libheif reads
// any file that lists a HEIF brand as compatible.
TEST(HeifBrandsTest, AGenericMajorBrandStillDecodes) {
    if (!image_files::canEncode("heif")) GTEST_SKIP() << "no HEVC encoder";
    TemporaryDirectory folder;
    Image image(32, 24, 3);
    auto samples = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i % 200);
    const fs::path file = folder / "photo.heic";
    image_files::encode(image, file, {"heif", SampleDepth::uint8, 0.9, nullptr});
    std::string bytes = tessary::testing::readFile(file);
    ASSERT_EQ(bytes.substr(4, 4), "ftyp");
    bytes.replace(8, 4, "isom");
    const std::string compatible = bytes.substr(16, tessary::testing::readFile(file)[3] - 16);
    ASSERT_TRUE(compatible.find("heic") != std::string::npos || compatible.find("mif1") != std::string::npos) << compatible;
    folder.write("photo.heic", bytes);
    const image_files::Decoded decoded = image_files::read(file);
    EXPECT_EQ(decoded.format, "heif");
    EXPECT_EQ(decoded.image.width(), 32);
    EXPECT_EQ(decoded.image.height(), 24);
}

} // namespace
