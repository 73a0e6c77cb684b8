#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/JpegBytes.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

// Stray bytes between a JPEG's segments are skipped by the decoder, so the
// segments after them are part of the file: its colour profile, its size
// read from the header alone, and the check that its data can hold the
// picture its frame claims must all see them.

namespace {

using tessary::testing::byteSpan;

struct StrayCase {
    std::string name;
    std::string before; // the marker the stray bytes go in front of
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

// A small photo with a colour profile, as the JPEG writer makes it.
std::string profiledJPEG(const std::vector<std::uint8_t>& profile) {
    Image image(64, 48, 3);
    auto samples = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 37) % 251);
    image.iccProfile = profile;
    const std::vector<std::byte> encoded = codecs::encodeJPEG(image, 90);
    return {reinterpret_cast<const char*>(encoded.data()), encoded.size()};
}

std::string withStrayBytes(std::string jpeg, const std::string& marker) {
    const std::size_t at = jpeg.find(marker);
    EXPECT_NE(at, std::string::npos) << "no marker to put stray bytes before";
    jpeg.insert(at, std::string("\x00\x13\x37\x42", 4));
    return jpeg;
}

class JpegStrayBytes : public ::testing::TestWithParam<StrayCase> {};

TEST_P(JpegStrayBytes, TheSegmentsAfterThemCount) {
    std::vector<std::uint8_t> profile(300);
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7);
    const std::string file = withStrayBytes(profiledJPEG(profile), GetParam().before);

    EXPECT_EQ(codecs::decodeJPEG(byteSpan(file), {}).image.iccProfile, profile);

    TemporaryDirectory folder;
    const auto size = image_files::readPixelSize(folder.write("photo.jpg", file));
    EXPECT_TRUE(size.has_value()) << "no size from the header";
    EXPECT_EQ(size.value_or(image_files::PixelSize{}).width, 64);
    EXPECT_EQ(size.value_or(image_files::PixelSize{}).height, 48);

    // The same file claiming a picture far larger than its data can hold.
    std::string claimed = file;
    const std::size_t frame = claimed.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    claimed[frame + 5] = '\x1F'; // 8000 rows
    claimed[frame + 6] = '\x40';
    claimed[frame + 7] = '\x1F'; // 8000 columns
    claimed[frame + 8] = '\x40';
    try {
        (void)codecs::decodeJPEG(byteSpan(claimed), {});
        ADD_FAILURE() << "a file too short for its frame decoded";
    } catch (const ImagePipelineError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot hold a 8000 × 8000 picture"), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Places, JpegStrayBytes,
                         ::testing::Values(StrayCase{"BeforeTheProfile", "\xFF\xE2"}, StrayCase{"BeforeTheTables", "\xFF\xDB"},
                                           StrayCase{"BeforeTheFrame", "\xFF\xC0"}),
                         tessary::testing::CaseName());

} // namespace
