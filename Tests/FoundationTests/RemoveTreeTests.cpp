// Clean-up of temporary folders from destructors: everything under the folder
// goes, nothing a link inside it points at does, and a folder already gone is
// no failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Foundation/Support/RemoveTree.h"
#include "TestSupport/TemporaryDirectory.h"

namespace fs = std::filesystem;

namespace tessary {
namespace {

TEST(RemoveTreeQuietly, TakesTheWholeFolderButNotWhatItsLinksPointAt) {
    testing::TemporaryDirectory dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "kept";

    const fs::path tree = dir / "work";
    fs::create_directories(tree / "a" / "b");
    std::ofstream(tree / "a" / "b" / "part.wav") << "x";
    fs::create_directory_symlink(outside, tree / "a" / "link");

    EXPECT_TRUE(removeTreeQuietly(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(RemoveTreeQuietly, AFolderAlreadyGoneIsNoFailure) {
    testing::TemporaryDirectory dir;
    EXPECT_TRUE(removeTreeQuietly(dir / "never-made"));
    static_assert(noexcept(removeTreeQuietly(fs::path())));
}

} // namespace
} // namespace tessary
