/*
 * Checks how files and folders given to a run become a sorted list of absolute paths without
 * repeats, and how a folder's visible entries are walked. Each test lays out files in a fresh
 * temporary directory, calls FileIngest::expand or FileIngest::walkVisible on the real file system
 * and compares the paths that come back. A location named directly and an entry met during a walk
 * follow different rules for links and for the output folder, so several tests try both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "BatchCore/Engine/FileIngest.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

const std::set<std::string> kPhotos{"jpg", "jpeg"};

// Paths relative to the folder, for readable expectations.
std::vector<std::string> relativeTo(const fs::path& base, const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    // Works on the text alone and follows no link, so a file reached through "alias-of-in" stays
    // "alias-of-in/a.jpg" in the expectations.
    for (const auto& p : paths) out.push_back(p.lexically_relative(base).string());
    return out;
}

using Names = std::vector<std::string>;

} // namespace

// Sixteen files go in and thirteen come out: "c.txt", "sub/notes" and "raw.jpg.bak" drop out, the
// last because its final extension is what counts. Digits sort by their value, so "img2" comes
// before "img10" and "img19" before "img100"; a plain character sort would put "img100" ahead of
// "img2".
TEST(FileIngestTest, WalksFoldersKeepsAllowedFilesInFileManagerOrder) {
    TemporaryDirectory dir;
    for (const char* name : {"img10.jpg", "b.JPG", "c.txt", "IMG1.jpg", "sub/d.jpeg", "img2.jpg", "a.jpg", "img100.jpg",
                             "sub/deeper/e.Jpeg", "sub/notes", "raw.jpg.bak", "img19.jpg", "Ärger 2.jpg", "Ärger 10.jpg",
                             "Éclair 10.jpg", "éclair 2.jpg"})
        dir.write(name, "x");
    fs::create_directory(dir / "empty.jpg"); // a folder with a photo's name is no photo

    // Accented letters sort with their base letters, as the user's locale
    // orders them: US English here (ctest runs the tests in the C locale, which
    // counts as US English).
    EXPECT_EQ(relativeTo(dir.path(), FileIngest::expand({dir.path()}, kPhotos)),
              (Names{"a.jpg", "Ärger 2.jpg", "Ärger 10.jpg", "b.JPG", "éclair 2.jpg", "Éclair 10.jpg", "IMG1.jpg",
                     "img2.jpg", "img10.jpg", "img19.jpg", "img100.jpg", "sub/d.jpeg", "sub/deeper/e.Jpeg"}));
}

// The extension is the part after the last dot, without the dot: "c.tar.gz" answers to "gz" and
// not to "tar.gz". An empty set admits nothing, unlike a set that holds the empty string.
TEST(FileIngestTest, ExtensionSetIsMatchedExactly) {
    TemporaryDirectory dir;
    for (const char* name : {"a.jpg", "b.JPG", "README", "c.tar.gz", "d."}) dir.write(name, "x");
    struct Case {
        std::set<std::string> allowed;
        Names expected;
    };
    const Case cases[] = {
        {{"jpg"}, {"a.jpg", "b.JPG"}},
        {{"JPG"}, {}}, // only the file's extension is lower-cased
        {{".jpg"}, {}},
        {{""}, {"d.", "README"}}, // "" admits files without an extension
        {{"gz"}, {"c.tar.gz"}},
        {{"tar.gz"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        auto found = relativeTo(dir.path(), FileIngest::expand({dir.path()}, c.allowed));
        // An empty set has no first element to read, so that row gets a label of its own.
        EXPECT_EQ(found, c.expected) << (c.allowed.empty() ? "(none)" : *c.allowed.begin());
    }
}

TEST(FileIngestTest, HiddenNamesAreDroppedAndHiddenFoldersNeverEntered) {
    TemporaryDirectory dir;
    const auto dotFile = dir.write("shots/.secret.jpg", "x");
    dir.write("shots/.cache/inside.jpg", "x");
    dir.write("shots/seen.jpg", "x");
    const auto visibleInHidden = dir.write(".config/given.jpg", "x");

    // Named directly or found in a walk, a dot file stays out.
    EXPECT_EQ(relativeTo(dir.path(), FileIngest::expand({dir / "shots", dotFile}, kPhotos)), (Names{"shots/seen.jpg"}));
    // A hidden folder handed over on purpose is walked; its visible files count.
    EXPECT_EQ(FileIngest::expand({dir / ".config"}, kPhotos), (std::vector<fs::path>{visibleInHidden}));
    // Hiding goes by the entry's own name, not by the folders above it, so "given.jpg" passes
    // although ".config" is hidden.
    EXPECT_EQ(FileIngest::expand({visibleInHidden}, kPhotos), (std::vector<fs::path>{visibleInHidden}));

    EXPECT_TRUE(FileIngest::isHiddenName(".x"));
    EXPECT_TRUE(FileIngest::isHiddenName(".."));
    EXPECT_FALSE(FileIngest::isHiddenName("x.y"));
    EXPECT_FALSE(FileIngest::isHiddenName(""));
}

TEST(FileIngestTest, EachFileAppearsOnceInStandardForm) {
    TemporaryDirectory dir;
    const auto a = dir.write("in/a.jpg", "x");
    const auto b = dir.write("in/sub/b.jpg", "x");
    const std::vector<fs::path> given{
        a,
        dir / "in" / "sub" / ".." / "a.jpg",
        dir / "in" / "." / "sub" / "b.jpg",
        dir / "in",
        dir / "in/",
        a,
        dir / "in" / "nothing-here.jpg",
        "",
    };
    // Comparing paths resolves nothing, so "in/./sub/b.jpg" would differ from b. A match on these
    // two entries proves the standard form as well as the removal of repeats.
    EXPECT_EQ(FileIngest::expand(given, kPhotos), (std::vector<fs::path>{a, b}));
    EXPECT_TRUE(FileIngest::expand({}, kPhotos).empty());
    EXPECT_TRUE(FileIngest::expand({dir / "absent", dir / "absent.jpg"}, kPhotos).empty());
}

TEST(FileIngestTest, RelativeLocationsComeBackAbsolute) {
    TemporaryDirectory dir;
    const auto a = dir.write("rel/a.jpg", "x");
    // The working directory belongs to the whole process. It is put back before the first ASSERT,
    // which leaves the test on failure and would let later tests start in the wrong place.
    const auto saved = fs::current_path();
    fs::current_path(dir.path());
    const auto found = FileIngest::expand({"rel", "./rel/../rel/a.jpg"}, kPhotos);
    fs::current_path(saved);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].is_absolute());
    // Compares the files, not their spelling: the system may report the working directory with its
    // links resolved, unlike dir.path().
    EXPECT_TRUE(fs::equivalent(found[0], a));
    EXPECT_EQ(found[0].filename(), "a.jpg");
    EXPECT_EQ(found[0].lexically_normal(), found[0]);
}

TEST(FileIngestTest, LinksToFoldersAreNeverEnteredSoLoopsEnd) {
    TemporaryDirectory dir;
    const auto photo = dir.write("tree/a.jpg", "x");
    dir.write("elsewhere/far.jpg", "x");
    fs::create_directory_symlink(dir / "tree", dir / "tree" / "loop");     // tree/loop -> tree
    fs::create_directory_symlink("..", dir / "tree" / "up");               // tree/up -> its parent
    fs::create_directory_symlink(dir / "elsewhere", dir / "tree" / "far"); // out of the tree
    fs::create_symlink(dir / "tree" / "ping.jpg", dir / "tree" / "pong.jpg");
    fs::create_symlink(dir / "tree" / "pong.jpg", dir / "tree" / "ping.jpg"); // a file link loop
    fs::create_symlink(photo, dir / "tree" / "alias.jpg");

    // "alias.jpg" leads to a real photo and is still left out: the walk takes up neither links to
    // files nor links to folders.
    EXPECT_EQ(relativeTo(dir.path(), FileIngest::expand({dir / "tree"}, kPhotos)), (Names{"tree/a.jpg"}));
    // Given directly, a link is followed once, and the path keeps its link.
    EXPECT_EQ(relativeTo(dir.path(), FileIngest::expand({dir / "tree" / "far", dir / "tree" / "alias.jpg",
                                                         dir / "tree" / "ping.jpg"},
                                                        kPhotos)),
              (Names{"tree/alias.jpg", "tree/far/far.jpg"}));
    // The link is entered because it is the starting point; the same link met inside it,
    // "tree/loop/loop", is not, so the walk ends.
    EXPECT_EQ(relativeTo(dir.path(), FileIngest::expand({dir / "tree" / "loop"}, kPhotos)), (Names{"tree/loop/a.jpg"}));
}

TEST(FileIngestTest, UnreadableFoldersArePassedOver) {
    TemporaryDirectory dir;
    dir.write("in/ok.jpg", "x");
    dir.write("in/locked/kept-out.jpg", "x");
    fs::permissions(dir / "in" / "locked", fs::perms::none);
    const auto found = relativeTo(dir.path(), FileIngest::expand({dir / "in"}, kPhotos));
    fs::permissions(dir / "in" / "locked", fs::perms::owner_all);
    // Kept apart from the exact list because it holds for root too, who also finds "kept-out.jpg".
    EXPECT_NE(std::find(found.begin(), found.end(), "in/ok.jpg"), found.end());
    if (::geteuid() != 0) { // root reads everything
        EXPECT_EQ(found, (Names{"in/ok.jpg"}));
    }
}

TEST(FileIngestTest, WalkVisitsVisibleEntriesWithTheirOwnTypes) {
    TemporaryDirectory dir;
    dir.write("w/a.jpg", "x");
    dir.write("w/sub/b.txt", "x");
    dir.write("w/.hidden/c.jpg", "x");
    dir.write("w/.d.jpg", "x");
    fs::create_directory_symlink(dir / "w", dir / "w" / "sub" / "back");

    std::map<std::string, fs::file_type> seen;
    FileIngest::walkVisible(dir / "w", [&](const fs::path& p, fs::file_type type) {
        // The insertion fails for a name already present, so a second visit to an entry shows up
        // here instead of vanishing in the map.
        EXPECT_TRUE(seen.emplace(p.lexically_relative(dir / "w").string(), type).second) << p;
    });
    EXPECT_EQ(seen, (std::map<std::string, fs::file_type>{{"a.jpg", fs::file_type::regular},
                                                           {"sub", fs::file_type::directory},
                                                           {"sub/b.txt", fs::file_type::regular},
                                                           {"sub/back", fs::file_type::symlink}}));

    int visits = 0;
    FileIngest::walkVisible(dir / "absent", [&](const fs::path&, fs::file_type) { ++visits; });
    EXPECT_EQ(visits, 0);
}

TEST(FileIngestTest, AFolderWalkLeavesOutTheRunsOutputFolder) {
    TemporaryDirectory dir;
    dir.write("in/a.jpg", "x");
    dir.write("in/out/a.jpg", "last run's output");
    dir.write("in/out/sub/b.jpg", "last run's output");
    dir.write("in/outside.jpg", "x"); // shares the output folder's name as a prefix only
    fs::create_directory_symlink(dir / "in" / "out", dir / "alias-of-out");
    fs::create_directory_symlink(dir / "in", dir / "alias-of-in");
    struct Case {
        const char* name;
        std::vector<fs::path> locations;
        fs::path leaveOut;
        Names expected;
    };
    // The folder is left out when a walk reaches it from above. When the location given is that
    // folder, or lies inside it, its files are kept. The second row passes through "in/sub", which
    // does not exist, so the path has to be reduced without finding every part of it on the disk.
    const Case cases[] = {
        {"the output folder inside the folder walked", {dir / "in"}, dir / "in" / "out", {"in/a.jpg", "in/outside.jpg"}},
        {"spelled another way", {dir / "in"}, dir / "in" / "." / "sub" / ".." / "out" / "", {"in/a.jpg", "in/outside.jpg"}},
        {"given through a link", {dir / "in"}, dir / "alias-of-out", {"in/a.jpg", "in/outside.jpg"}},
        {"the folder walked given through a link",
         {dir / "alias-of-in"},
         dir / "in" / "out",
         {"alias-of-in/a.jpg", "alias-of-in/outside.jpg"}},
        {"the output folder is the folder given", {dir / "in" / "out"}, dir / "in" / "out", {"in/out/a.jpg", "in/out/sub/b.jpg"}},
        {"the output folder through a link is the folder given", {dir / "alias-of-out"}, dir / "in" / "out",
         {"alias-of-out/a.jpg", "alias-of-out/sub/b.jpg"}},
        {"a file inside it named directly", {dir / "in" / "out" / "a.jpg"}, dir / "in" / "out", {"in/out/a.jpg"}},
        {"a folder inside it given", {dir / "in" / "out" / "sub"}, dir / "in" / "out", {"in/out/sub/b.jpg"}},
        {"no output folder", {dir / "in"}, {}, {"in/a.jpg", "in/out/a.jpg", "in/out/sub/b.jpg", "in/outside.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(relativeTo(dir.path(), FileIngest::expand(c.locations, kPhotos, nullptr, c.leaveOut)), c.expected);
    }
}
