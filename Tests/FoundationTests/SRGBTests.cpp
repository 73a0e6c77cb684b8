/*
 * Pins the sRGB transfer curve and the luma weights to known values, in double and in float.
 */
#include <gtest/gtest.h>

#include "Foundation/Support/SRGB.h"

namespace srgb = tessary::srgb;

TEST(SRGBTest, CurveMeetsItsReferencePointsInBothPrecisions) {
    EXPECT_EQ(srgb::toLinear(0.0), 0.0);
    EXPECT_DOUBLE_EQ(srgb::toLinear(1.0), 1.0);
    EXPECT_NEAR(srgb::toLinear(0.5), 0.214041, 1e-6);
    EXPECT_NEAR(srgb::toLinear(0.5f), 0.214041f, 1e-6f);
    EXPECT_DOUBLE_EQ(srgb::toLinear(0.04), 0.04 / 12.92); // the straight segment
    EXPECT_NEAR(srgb::toEncoded(0.214041), 0.5, 1e-6);
    EXPECT_NEAR(srgb::toEncoded(0.214041f), 0.5f, 1e-6f);
    // Below the threshold encoding only multiplies: 0.003 becomes 0.03876.
    EXPECT_DOUBLE_EQ(srgb::toEncoded(0.003), 0.003 * 12.92);
    // The segments meet: no visible step at either threshold.
    EXPECT_NEAR(srgb::toLinear(srgb::kDecodeThreshold), srgb::kEncodeThreshold, 1e-7);
    EXPECT_NEAR(srgb::toEncoded(srgb::kEncodeThreshold), srgb::kDecodeThreshold, 1e-6);
}

TEST(SRGBTest, EncodingUndoesDecodingAtEveryByteLevel) {
    // Covers the 256 values an 8-bit channel can hold, for example 51 / 255 = 0.2.
    for (int level = 0; level <= 255; ++level) {
        const double encoded = level / 255.0;
        EXPECT_NEAR(srgb::toEncoded(srgb::toLinear(encoded)), encoded, 1e-12) << level;
        // Float carries about seven significant digits, hence the wider tolerance.
        EXPECT_NEAR(srgb::toEncoded(srgb::toLinear(static_cast<float>(encoded))), static_cast<float>(encoded), 1e-5f) << level;
    }
}

// A pure channel at 1 returns its own weight, and white returns their sum: 0.2126 + 0.7152 +
// 0.0722 = 1 for Rec. 709.
TEST(SRGBTest, LumaWeightsSumToOneAndFollowTheirStandards) {
    EXPECT_FLOAT_EQ(srgb::rec601Luma(1.0f, 1.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(srgb::rec601Luma(1.0f, 0.0f, 0.0f), 0.299f);
    EXPECT_FLOAT_EQ(srgb::rec601Luma(0.0f, 1.0f, 0.0f), 0.587f);
    EXPECT_DOUBLE_EQ(srgb::rec709Luminance(1.0, 1.0, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(srgb::rec709Luminance(0.0, 0.0, 1.0), 0.0722);
    EXPECT_FLOAT_EQ(srgb::rec709Luminance(0.0f, 1.0f, 0.0f), 0.7152f);
}
