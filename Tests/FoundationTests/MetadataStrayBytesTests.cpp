/*
 * Plants metadata behind stray bytes in a fixture JPEG and checks that replacing the metadata with
 * an empty set drops it while the picture data stays identical.
 */
#include <gtest/gtest.h>

#include "Foundation/Metadata/MetadataIO.h"
#include "TestSupport/JpegBytes.h"
#include "TestSupport/TemporaryDirectory.h"

#include <string>

using namespace tessary;
using tessary::testing::byteSpan;
using tessary::testing::jpegSegment;
namespace fs = std::filesystem;

// Stray bytes between segments end no walk: the decoder and the metadata
// library skip them, so metadata after them is still the file's metadata.
TEST(MetadataStrayBytesTest, ReplacingAllMetadataRemovesWhatFollowsStrayBytes) {
    const std::string photo = tessary::testing::readFile(fs::path(TESSARY_FIXTURES_DIR) / "photo.jpg");
    // The explicit lengths matter: built from a plain C string, the two zero bytes would give an
    // empty string.
    for (const std::string& stray : {std::string("\x43\x11\x2F", 3), std::string("\x00\x00", 2), std::string("\xFF\x00", 2)}) {
        std::string file = photo;
        // Offset 2 is just past the start-of-image marker. Length 17 keeps the embedded zero: 5 +
        // 1 + 11.
        file.insert(2, stray + jpegSegment(0xEC, std::string("Ducky\0camera data", 17)) + jpegSegment(0xFE, "shot from the roof"));
        const auto joined = replaceImageMetadata(byteSpan(file), ImageMetadata{}).joined();
        const std::string out(reinterpret_cast<const char*>(joined.data()), joined.size());
        EXPECT_EQ(out.find("Ducky"), std::string::npos) << "a maker segment after stray bytes was kept";
        EXPECT_EQ(out.find("shot from the roof"), std::string::npos) << "a comment after stray bytes was kept";
        // Compares from the start-of-scan marker to the end.
        EXPECT_EQ(out.substr(out.find("\xFF\xDA")), file.substr(file.find("\xFF\xDA"))) << "the picture must stay as it was";
    }
}
