#include <gtest/gtest.h>

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/LimitedChild.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

using namespace tessary;

// TGA and BMP files of a few bytes whose headers claim a picture of
// hundreds of megabytes: each must be refused as truncated before anything
// of the claimed size is allocated, so a damaged texture in a folder never
// costs a batch gigabytes of memory.

namespace {

void putLittle(std::string& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

constexpr int kClaimedSide = 16384; // 16384 × 16384: 768 MB as RGB, 1 GB as RGBA

std::string targaHeader(int type, int bits) {
    std::string h(18, '\0');
    h[2] = static_cast<char>(type);
    h[12] = h[14] = 0;
    h[13] = h[15] = static_cast<char>(kClaimedSide >> 8);
    h[16] = static_cast<char>(bits);
    h[17] = 0x20;
    return h;
}

std::string bmpHeaders(int bits) {
    const int paletteEntries = bits <= 8 ? 1 << bits : 0;
    std::string out = "BM";
    putLittle(out, 0, 4); // file size: unused by readers
    putLittle(out, 0, 4);
    putLittle(out, 14 + 40 + static_cast<std::uint64_t>(paletteEntries) * 4, 4);
    putLittle(out, 40, 4);
    putLittle(out, kClaimedSide, 4);
    putLittle(out, kClaimedSide, 4);
    putLittle(out, 1, 2);
    putLittle(out, static_cast<std::uint64_t>(bits), 2);
    out += std::string(24, '\0');
    out += std::string(static_cast<std::size_t>(paletteEntries) * 4, '\x40');
    return out;
}

std::string refusalInChild(const std::function<void()>& attempt) {
    return tessary::testing::refusalInLimitedChild<ImagePipelineError>(attempt, 256u << 20, 20, "decoded without an error");
}

struct ClaimCase {
    std::string name;
    std::string bytes;
    bool bmp;
    std::string expected;
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
    *os << c.name;
}

class TextureFileClaimsTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(TextureFileClaimsTest, HugeClaimInATinyFileIsRefusedAsTruncated) {
    const ClaimCase& c = GetParam();
    const auto bytes = std::as_bytes(std::span(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(refusalInChild([&] { c.bmp ? codecs::decodeBMP(bytes) : codecs::decodeTarga(bytes); }), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Claims, TextureFileClaimsTest,
    ::testing::Values(
        ClaimCase{"PlainTGA", targaHeader(2, 24) + std::string(30, '\x11'), false, "Truncated TGA data"},
        // One run of 128 pixels: a run-length file holds at least one packet per 128 pixels.
        ClaimCase{"RunLengthTGA", targaHeader(10, 32) + std::string("\xFF\x01\x02\x03\x04", 5), false, "Truncated TGA data"},
        ClaimCase{"GreyRunLengthTGA", targaHeader(11, 8) + std::string("\xFF\x10\xFF\x20", 4), false, "Truncated TGA data"},
        ClaimCase{"RGBBMP", bmpHeaders(24) + std::string(30, '\x22'), true, "Truncated BMP data"},
        ClaimCase{"PaletteBMP", bmpHeaders(8) + std::string(30, '\x01'), true, "Truncated BMP data"},
        ClaimCase{"BGRABMP", bmpHeaders(32) + std::string(30, '\x33'), true, "Truncated BMP data"}),
    tessary::testing::CaseName());

} // namespace
