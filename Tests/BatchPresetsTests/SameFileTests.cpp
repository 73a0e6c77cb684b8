#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchPresets/Support/SameFile.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// Every spelling and link that reaches one file is that file; anything that
// cannot be looked up is the same only as its own spelling.
TEST(SameFile, DecidesByTheFileWhenBothCanBeLookedUp) {
    TemporaryDirectory folder;
    const fs::path a = folder.write("maps/rock_AO.png", "a");
    const fs::path b = folder.write("maps/rock_Roughness.png", "b");
    fs::create_symlink(a, folder / "maps/link_AO.png");
    fs::create_directory_symlink(folder / "maps", folder / "linked");
    fs::create_hard_link(a, folder / "maps/hard_AO.png");
    fs::create_directories(folder / "maps/sub");
    fs::create_directories(folder / "locked");
    const fs::path lockedFile = folder.write("locked/rock_AO.png", "c");
    fs::permissions(folder / "locked", fs::perms::none);
    // A file inside a regular file cannot be looked up (not a folder).
    const fs::path throughFile = a / "inner.png";

    struct Case {
        const char* name;
        fs::path first, second;
        bool same;
    };
    const std::vector<Case> cases{
        {"same path", a, a, true},
        {"with ./", a, folder / "maps/./rock_AO.png", true},
        {"with ..", a, folder / "maps/sub/../rock_AO.png", true},
        {"relative to the working folder", a, fs::relative(a), true},
        {"symbolic link to the file", a, folder / "maps/link_AO.png", true},
        {"through a linked folder", a, folder / "linked/rock_AO.png", true},
        {"hard link", a, folder / "maps/hard_AO.png", true},
        {"different files", a, b, false},
        {"missing and existing", folder / "maps/gone.png", a, false},
        {"existing and missing", a, folder / "maps/gone.png", false},
        {"missing, two spellings", folder / "maps/gone.png", folder / "maps/sub/../gone.png", true},
        {"two missing files", folder / "maps/gone.png", folder / "maps/other.png", false},
        {"not a folder, same spelling", throughFile, throughFile, true},
        {"not a folder and the file it is in", throughFile, a, false},
        {"unreadable folder, two spellings", lockedFile, folder / "locked/./rock_AO.png", true},
        {"unreadable folder and another file", lockedFile, a, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sameFile(c.first, c.second), c.same);
        EXPECT_EQ(sameFile(c.second, c.first), c.same);
    }
    fs::permissions(folder / "locked", fs::perms::owner_all);
}

// With no working folder a relative path cannot be made absolute: two such
// paths are not thereby one file, and nothing throws.
TEST(SameFile, WithoutAWorkingFolderComparesThePathsAsGiven) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TemporaryDirectory folder;
    const fs::path gone = folder / "gone";
    fs::create_directories(gone);
    EXPECT_EXIT(
        {
            if (::chdir(gone.c_str()) != 0) std::_Exit(2);
            fs::remove(gone);
            const bool right = !sameFile("rock_AO.png", "rock_Roughness.png") && sameFile("rock_AO.png", "./rock_AO.png");
            std::_Exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tessary
