// The walk over the ID3v2.3 tag of a tagged episode takes no more memory
// than the file holds, whatever size its header states.

#include "AudioVideoEngine/Podcast/ID3TagInjector.h"
#include "TestSupport/PeakMemory.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(ID3Walk, ATagStatingMoreThanTheFileHoldsIsRefusedWithoutTakingItsSize) {
    testing::TemporaryDirectory dir;
    // States a tag of 2^28 - 1 bytes (the syncsafe maximum) over a few bytes.
    const auto source = dir.write("tagged.mp3", std::string("ID3\x03\0\0\x7F\x7F\x7F\x7F", 10) + "TIT2short");
    const testing::PeakMemory memory;
    try {
        id3::copyWithCommentFrame(source, dir / "out.mp3", "Notes");
        ADD_FAILURE() << "a tag cut short was copied";
    } catch (const ID3TagInjector::TagError& error) {
        EXPECT_EQ(error.kind(), ID3TagInjector::TagError::Kind::taggingFailed);
    }
    EXPECT_LT(memory.addedMB(), 16.0);
}

TEST(ID3Walk, FramesAreKeptAndTheCommentFollowsThem) {
    testing::TemporaryDirectory dir;
    const std::string frame = std::string("TIT2\0\0\0\x03\0\0\0Ep", 13);
    const std::string tag = std::string("ID3\x03\0\0\0\0\0", 9) + static_cast<char>(frame.size() + 4) + frame +
                            std::string(4, '\0');
    const auto source = dir.write("tagged.mp3", tag + "AUDIO");
    id3::copyWithCommentFrame(source, dir / "out.mp3", "Hi");
    const std::string out = testing::readFile(dir / "out.mp3");
    ASSERT_GE(out.size(), 10 + frame.size());
    EXPECT_EQ(out.substr(10, frame.size()), frame);
    EXPECT_EQ(out.substr(10 + frame.size(), 4), "COMM");
    EXPECT_EQ(out.substr(out.size() - 5), "AUDIO");
}

// A file with nothing after its tag (or nothing at all) still gets its
// comment: an empty copy is not a failed write.
TEST(ID3Walk, NothingAfterTheTagStillTakesTheComment) {
    testing::TemporaryDirectory dir;
    const std::string tagOnly = std::string("ID3\x03\0\0\0\0\0\x04", 10) + std::string(4, '\0');
    for (const std::string& content : {std::string(), tagOnly}) {
        const auto source = dir.write("tagged.mp3", content);
        id3::copyWithCommentFrame(source, dir / "out.mp3", "Hi");
        const std::string out = testing::readFile(dir / "out.mp3");
        ASSERT_GE(out.size(), 14u) << content.size();
        EXPECT_EQ(out.substr(0, 3), "ID3");
        EXPECT_EQ(out.substr(10, 4), "COMM");
    }
}

} // namespace
} // namespace tessary
