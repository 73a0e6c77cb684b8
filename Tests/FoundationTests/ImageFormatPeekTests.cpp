// The format a file shows is decided from its first imageFormatPeekBytes
// bytes alone: the decoders read no more, and the metadata editors, which
// hold the whole file, must take it for the same format.

#include <gtest/gtest.h>

#include "Foundation/Support/ImageFormat.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace tessary {
namespace {
namespace fs = std::filesystem;

std::span<const std::byte> bytesOf(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// A file type box with these brands, then zeros up to 200 bytes.
std::string fileType(const std::string& major, const std::vector<std::string>& compatible) {
    std::string brands;
    for (const std::string& brand : compatible) brands += brand;
    const std::size_t size = 16 + brands.size();
    std::string file = std::string{0, 0, 0, static_cast<char>(size)} + "ftyp" + major + std::string(4, '\0') + brands;
    file.resize(200, '\0');
    return file;
}

// `count` compatible brands that name no format, then `last`.
std::vector<std::string> after(std::size_t count, const std::string& last) {
    std::vector<std::string> brands(count, "isom");
    brands.push_back(last);
    return brands;
}

struct PeekCase {
    const char* name;
    std::string file;
    ImageFormat format; // what both the whole file and its peek show
};

void PrintTo(const PeekCase& c, std::ostream* out) { *out << c.name; }

class ImageFormatPeek : public ::testing::TestWithParam<PeekCase> {};

TEST_P(ImageFormatPeek, TheWholeFileAndItsPeekShowTheSameFormat) {
    const PeekCase& c = GetParam();
    const auto whole = bytesOf(c.file);
    const auto peek = whole.first(imageFormatPeekBytes);
    EXPECT_EQ(imageFormatName(imageFormatOfBytes(whole)), imageFormatName(c.format));
    EXPECT_EQ(imageFormatName(imageFormatOfBytes(peek)), imageFormatName(c.format));
    EXPECT_EQ(hasHeifBrand(whole), c.format == ImageFormat::heif);
    EXPECT_EQ(hasHeifBrand(peek), c.format == ImageFormat::heif);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageFormatPeek,
    ::testing::Values(
        // As phones and cameras write them: the brand that decides comes first.
        PeekCase{"iPhoneHEIC", fileType("heic", {"mif1", "MiHE", "MiPr", "miaf", "MiHB", "heic"}), ImageFormat::heif},
        PeekCase{"AndroidHEIC", fileType("heic", {"mif1", "heic"}), ImageFormat::heif},
        PeekCase{"AVIF", fileType("avif", {"avif", "mif1", "miaf", "MA1B"}), ImageFormat::heif},
        PeekCase{"CameraHIF", fileType("heix", {"mif1", "heix", "miaf"}), ImageFormat::heif},
        PeekCase{"CanonCR3", fileType("crx ", {"crx ", "isom"}), ImageFormat::raw},
        // The last compatible brand that ends within the peek still counts;
        // the next one is past what the decoders read.
        PeekCase{"BrandEndingAtThePeeksEnd", fileType("isom", after(11, "heic")), ImageFormat::heif},
        PeekCase{"BrandPastThePeek", fileType("isom", after(12, "heic")), ImageFormat::unknown},
        PeekCase{"CameraBrandPastThePeek", fileType("isom", after(12, "crx ")), ImageFormat::unknown}),
    [](const ::testing::TestParamInfo<PeekCase>& row) { return std::string(row.param.name); });

// A file the fuzzer found: a box stating 114 bytes whose HEIF brand lies
// past the first 64; the metadata editors took it for HEIF, the decoders
// for no image.
TEST(ImageFormatPeekReproducer, ABrandPastThePeekDecidesNothing) {
    const std::string file = testing::readFile(fs::path(TESSARY_REPRODUCERS_DIR) / "fuzz_image_headers" /
                                               "heif-brand-past-64-bytes.heic");
    ASSERT_GT(file.size(), imageFormatPeekBytes);
    const auto whole = bytesOf(file);
    EXPECT_EQ(imageFormatOfBytes(whole), imageFormatOfBytes(whole.first(imageFormatPeekBytes)));
    EXPECT_EQ(hasHeifBrand(whole), hasHeifBrand(whole.first(imageFormatPeekBytes)));
    EXPECT_FALSE(hasHeifBrand(whole));
}

} // namespace
} // namespace tessary
