// Delivered photos are sRGB: pixels in any other colour space are converted
// and tagged sRGB. The colour library itself, driven directly, is the witness
// for the expected colours, bar the Adobe RGB figure cameras are known by.

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#include <lcms2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngineTests/ReferenceFixtures.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::displayP3;
using tessary::testing::profileBytes;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

using RGB = std::array<int, 3>;

// Builds a one-channel profile with a D50 white point and a plain 2.2 power curve. That curve
// differs from sRGB's own, so a grey value has to change slightly on its way to sRGB. The curve is
// freed here because the profile holds its own copy.
std::vector<std::uint8_t> greyProfile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    auto bytes = profileBytes(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

std::vector<std::uint8_t> sRGB() {
    return profileBytes(cmsCreate_sRGBProfile());
}

// Gives an empty string when the bytes do not open as a profile, which includes an empty profile,
// so callers can compare the result without a check first. The buffer starts out empty, so a
// profile without a description gives the same result.
std::string description(const std::vector<std::uint8_t>& profile) {
    cmsHPROFILE opened = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (opened == nullptr) return "";
    char text[256] = "";
    cmsGetProfileInfoASCII(opened, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(opened);
    return text;
}

// The colour in sRGB as the colour library converts it from `profile`.
RGB throughLibrary(const std::vector<std::uint8_t>& profile, const RGB& colour, bool grey) {
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE target = cmsCreate_sRGBProfile();
    // With a grey source the transform reads just the first byte of the input, so the other two do
    // not matter. The target is RGB either way, so three bytes come out.
    cmsHTRANSFORM transform = cmsCreateTransform(source, grey ? TYPE_GRAY_8 : TYPE_RGB_8, target, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    const std::uint8_t in[3] = {static_cast<std::uint8_t>(colour[0]), static_cast<std::uint8_t>(colour[1]), static_cast<std::uint8_t>(colour[2])};
    std::uint8_t out[3] = {};
    cmsDoTransform(transform, in, out, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    cmsCloseProfile(target);
    return {out[0], out[1], out[2]};
}

struct ColourCase {
    const char* name;
    RGB stored;                          // the flat colour in the file (grey: the first)
    bool grey;                           // a one-channel file
    // An empty function tests false, and the picture is then encoded without a profile.
    std::function<std::vector<std::uint8_t>()> profile; // embedded; none: untagged
    bool exifAdobeRGB;                   // Exif colour space uncalibrated, interoperability index R03
    // Called from the test body, so the colour library runs then and not while the cases are being
    // listed.
    std::function<RGB()> expected;       // in sRGB
    bool converted;                      // tagged sRGB afterwards (else untouched)
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const ColourCase& c, std::ostream* out) {
    *out << c.name;
}

class DeliveredInSRGB : public ::testing::TestWithParam<ColourCase> {};

} // namespace

TEST_P(DeliveredInSRGB, PixelsAreConvertedAndTaggedSRGB) {
    const ColourCase& c = GetParam();
    TemporaryDirectory folder;
    Image flat(48, 32, c.grey ? 1 : 3);
    auto samples = flat.samples<std::uint8_t>();
    // Samples are interleaved, so in a colour picture i % 3 picks the channel: sample 4 is the
    // green of pixel 1.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(c.stored[c.grey ? 0 : i % 3]);
    if (c.profile) flat.iccProfile = c.profile();
    const fs::path file = folder / "photo.jpg";
    image_files::encode(flat, file, {"jpeg", SampleDepth::uint8, 0.98, nullptr});
    // The tags are added once the JPEG exists, since Exiv2 edits the metadata of a file and leaves
    // its coded pixels alone. 0xFFFF says only that the colours are not sRGB; R03 is what names
    // Adobe RGB.
    if (c.exifAdobeRGB) {
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        image->exifData()["Exif.Photo.ColorSpace"] = std::uint16_t{0xFFFF};
        image->exifData()["Exif.Iop.InteroperabilityIndex"] = "R03";
        image->writeMetadata();
    }
    const CoreImagePipeline& pipeline = CoreImagePipeline::shared();
    const Image loaded = pipeline.readImage(file);
    const Image delivered = pipeline.inSRGB(loaded);
    // Stops the test here on any other layout, because the pixel offset below counts three samples
    // per pixel. A grey file must therefore come out as RGB too.
    ASSERT_EQ(delivered.channels(), 3);
    const RGB expected = c.expected();
    const auto pixel = delivered.row<std::uint8_t>(16).subspan(24 * 3, 3);
    // This is the pixel at column 24, row 16, the middle of the flat picture. Two levels of
    // tolerance leave room for JPEG loss and rounding.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pixel[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)], 2) << "channel " << k;
    if (c.converted) {
        EXPECT_EQ(description(delivered.iccProfile).substr(0, 4), "sRGB");
    } else {
        // Compared with what was loaded, so the check holds with or without an embedded profile.
        EXPECT_EQ(delivered.iccProfile, loaded.iccProfile);
    }
    // Written as a file, a colour picture never carries a grey profile.
    const auto written = pipeline.jpegData(loaded, 0.9);
    ASSERT_TRUE(written);
    const fs::path again = folder / "again.jpg";
    std::ofstream(again, std::ios::binary).write(reinterpret_cast<const char*>(written->data()), static_cast<std::streamsize>(written->size()));
    const std::vector<std::uint8_t> carried = pipeline.readImage(again).iccProfile;
    // An ICC header keeps its colour space signature in bytes 16 to 19, hence the length check
    // before the comparison. A file that carries no profile passes.
    EXPECT_FALSE(carried.size() >= 20 && std::memcmp(carried.data() + 16, "GRAY", 4) == 0) << "a grey profile in a colour file";
}

// In the first case, stored green 170 is (170 / 255)^2.2 = 0.41 in linear light, which sRGB
// encodes as 172. Red comes out negative, as this green lies outside sRGB, and is clipped to 0.
// The last two cases must keep their stored colour, an untagged file being taken as sRGB.
INSTANTIATE_TEST_SUITE_P(
    Sources, DeliveredInSRGB,
    ::testing::Values(
        ColourCase{"AdobeRGBByExifAlone", {40, 170, 60}, false, nullptr, true, [] { return RGB{0, 172, 44}; }, true},
        ColourCase{"DisplayP3Profile", {40, 170, 60}, false, displayP3, false,
                   [] { return throughLibrary(displayP3(), {40, 170, 60}, false); }, true},
        ColourCase{"GreyProfile", {90, 90, 90}, true, greyProfile, false, [] { return throughLibrary(greyProfile(), {90, 0, 0}, true); }, true},
        ColourCase{"SRGBProfile", {40, 170, 60}, false, sRGB, false, [] { return RGB{40, 170, 60}; }, false},
        ColourCase{"Untagged", {40, 170, 60}, false, nullptr, false, [] { return RGB{40, 170, 60}; }, false}),
    tessary::testing::CaseName());
