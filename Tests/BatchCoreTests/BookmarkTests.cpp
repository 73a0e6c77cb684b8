/*
 * Checks how bookmarks are saved to a JSON settings file, resolved back to paths, refreshed when
 * stale and refused when damaged. The fixture gives each test its own temporary directory, a store
 * bound to a settings file inside it, and a handler that collects log lines in a vector. Tests
 * drive the store through saves and resolves, then read the settings file directly to see what was
 * really written. Inode numbers tell one file from its replacement at the same path. The last test
 * goes without the fixture, because it needs a store that finds its own settings location.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "BatchCore/Watcher/SecurityScopedBookmarkManager.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::readFile;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

const std::string kKey(SecurityScopedBookmarkManager::userDefaultsKey);

// Follows symbolic links, so a link yields the inode of its target. If stat fails, the expectation
// records it and the zeroed struct makes the result 0.
std::uint64_t inodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return static_cast<std::uint64_t>(info.st_ino);
}

class BookmarkStoreTest : public ::testing::Test {
protected:
    // The folder for the settings file is deliberately not created here: tests that save without
    // calling writeSettings first also rely on saveBookmark to create it.
    BookmarkStoreTest() : settings(dir / "config" / "tessary" / "com.quillon.tessary.json"), store(settings) {
        fs::create_directories(dir / "Photos");
        dir.write("Photos/house.jpg", "first");
        store.setLogHandler([this](const std::string& line) { logged.push_back(line); });
    }

    nlohmann::json stored() const { return nlohmann::json::parse(readFile(settings)); }

    void writeSettings(const std::string& text) const {
        fs::create_directories(settings.parent_path());
        // The path is made relative because write takes paths relative to the temporary directory.
        dir.write(fs::relative(settings, dir.path()), text);
    }

    // Puts a new file at `path`. The old one lives on under another name, so
    // the file system cannot hand its inode number to the new one.
    void replaceFile(const fs::path& path, const std::string& contents) {
        fs::create_directories(dir / "kept");
        // Creating a hard link fails if the name exists, so each replacement uses a new number:
        // "kept/0", then "kept/1".
        fs::create_hard_link(path, dir / "kept" / std::to_string(replaced++));
        const auto fresh = dir.write("replacement.tmp", contents);
        // Renaming puts a different inode at the path; writing into the existing file would keep
        // the old inode and leave nothing stale to test.
        fs::rename(fresh, path);
    }
    int replaced = 0;

    // Must stay declared before settings and store, since members are initialised in declaration
    // order and both are built from it.
    TemporaryDirectory dir;
    fs::path settings;
    SecurityScopedBookmarkManager store;
    std::vector<std::string> logged;
};

} // namespace

TEST_F(BookmarkStoreTest, SaveThenResolveGivesTheItemSilentlyAndKeepsOtherSettings) {
    writeSettings(R"({"Tessary.state.v1":{"sidebar":true}})");
    // Resolving returns the canonical path, so the expected value must be canonical too, in case
    // the temporary directory is itself reached through a link.
    const fs::path folder = fs::canonical(dir / "Photos");
    fs::create_directory_symlink(folder, dir / "Link");

    store.saveBookmark(dir / "Photos/");  // stored without the trailing slash
    store.saveBookmark(dir / "Link");
    store.saveBookmark(folder / "house.jpg");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(store.resolveBookmark((dir / "Photos").string()), folder);
    EXPECT_EQ(store.resolveBookmark((dir / "Link").string()), folder);
    EXPECT_EQ(store.resolveBookmark((folder / "house.jpg").string()), folder / "house.jpg");
    // Lookup compares the path text exactly. The save dropped the slash, so asking with it finds
    // no entry.
    EXPECT_EQ(store.resolveBookmark((dir / "Photos/").string()), std::nullopt);
    EXPECT_EQ(store.resolveBookmark((dir / "never-saved").string()), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(logged.empty());

    const auto json = stored();
    EXPECT_EQ(json["Tessary.state.v1"], nlohmann::json({{"sidebar", true}}));
    // Entries are keyed by the path given, not by the item: Photos and Link lead to the same
    // folder yet count as two, and house.jpg is the third.
    EXPECT_EQ(json[kKey].size(), 3u);
    EXPECT_EQ(json[kKey][(dir / "Photos").string()]["inode"], inodeOf(folder));
    store.stopAccessing(folder);
}

TEST_F(BookmarkStoreTest, SavingAPathAgainKeepsOneEntryWithTheNewerBookmark) {
    const fs::path file = dir / "Photos/house.jpg";
    store.saveBookmark(file);
    const auto before = stored()[kKey][file.string()]["inode"].get<std::uint64_t>();
    replaceFile(file, "second");
    store.saveBookmark(file);

    const auto entries = stored()[kKey];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[file.string()]["inode"].get<std::uint64_t>(), before);
    EXPECT_EQ(entries[file.string()]["inode"].get<std::uint64_t>(), inodeOf(file));
}

TEST_F(BookmarkStoreTest, AStaleBookmarkResolvesAndIsSavedAgainUnderTheItemsPath) {
    const fs::path file = fs::canonical(dir / "Photos/house.jpg");
    fs::create_symlink(file, dir / "shortcut.jpg");
    store.saveBookmark(file);
    store.saveBookmark(dir / "shortcut.jpg");
    // Read before the replacement, because the shortcut's entry must still hold this number at the
    // end.
    const auto oldInode = inodeOf(file);
    replaceFile(file, "saved over by an editor");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(store.resolveBookmark(file.string()), file);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(stored()[kKey][file.string()]["inode"], inodeOf(file));

    // Asked under another path, the fresh bookmark goes under the item's own
    // path and the entry asked for stays as it was.
    replaceFile(file, "saved again");
    // Call the three successive files A, B and C. The shortcut's entry still says A, the file's
    // entry says B, and C is now on disk. Resolving the shortcut writes C under the file's path
    // and leaves A under the shortcut.
    EXPECT_EQ(store.resolveBookmark((dir / "shortcut.jpg").string()), file);
    const auto entries = stored()[kKey];
    EXPECT_EQ(entries[file.string()]["inode"], inodeOf(file));
    EXPECT_EQ(entries[(dir / "shortcut.jpg").string()]["inode"], oldInode);
}

TEST_F(BookmarkStoreTest, AnItemThatIsGoneGivesNoneWithOneLineAndTheEntryStays) {
    const fs::path file = dir / "Photos/house.jpg";
    store.saveBookmark(file);
    const std::string before = readFile(settings);
    fs::remove(file);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store.resolveBookmark(file.string()), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the line goes to the log, not to a stream";
    ASSERT_EQ(logged.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the reason after the last colon is left open.
    EXPECT_EQ(logged[0].rfind("Failed to resolve security-scoped bookmark: " + file.string() + ": ", 0), 0u) << logged[0];
    EXPECT_EQ(logged[0].find('\n'), std::string::npos);
    EXPECT_EQ(readFile(settings), before);

    // Without a handler the line is dropped; nothing is printed.
    store.setLogHandler({});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(store.resolveBookmark(file.string()), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(BookmarkStoreTest, StoredValuesOfTheWrongShapeResolveToNothingSilently) {
    const std::string path = (dir / "Photos").string();
    store.saveBookmark(path);
    // A valid entry, reused below beside a bad neighbour: one value of the wrong shape makes the
    // whole map unusable, even for the path whose own entry is good.
    const nlohmann::json good = stored()[kKey][path];
    const std::string cases[] = {
        "",
        "not json",
        "[1,2]",
        "{}",
        nlohmann::json{{kKey, "text"}}.dump(),
        nlohmann::json{{kKey, nlohmann::json::object()}}.dump(),
        nlohmann::json{{kKey, {{path, good}, {"/elsewhere", 5}}}}.dump(),
        nlohmann::json{{kKey, {{path, {{"path", path}, {"device", "1"}, {"inode", 2}}}}}}.dump(),
        nlohmann::json{{kKey, {{path, {{"path", path}, {"inode", 2}}}}}}.dump(),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        writeSettings(text);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(store.resolveBookmark(path), std::nullopt);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        // Unlike an item that is gone, unusable settings produce no log line.
        EXPECT_TRUE(logged.empty());
    }
    fs::remove(settings);
    EXPECT_EQ(store.resolveBookmark(path), std::nullopt);
}

TEST_F(BookmarkStoreTest, TheNextSaveReplacesAValueOfTheWrongShapeWhole) {
    const std::string folder = (dir / "Photos").string();
    // Neither value is a bookmark object, so the save drops both and writes a map with just the
    // new entry, while the unrelated "keep" setting survives.
    writeSettings(nlohmann::json{{kKey, {{"/elsewhere", 5}, {"/other", "bytes"}}}, {"keep", 1}}.dump());
    store.saveBookmark(folder);
    const auto json = stored();
    EXPECT_EQ(json["keep"], 1);
    ASSERT_EQ(json[kKey].size(), 1u);
    EXPECT_EQ(store.resolveBookmark(folder), fs::canonical(folder));
}

TEST_F(BookmarkStoreTest, SaveFailuresLeaveTheSettingsFileUntouched) {
    const std::string original = R"({"Tessary.state.v1":1})";
    writeSettings(original);
    EXPECT_THROW(store.saveBookmark(dir / "missing.jpg"), BookmarkError);
    EXPECT_EQ(readFile(settings), original);

    // A settings file that does not parse may hold settings worth mending by hand.
    const std::string damaged = R"({"Tessary.state.v1":1,)";
    writeSettings(damaged);
    EXPECT_THROW(store.saveBookmark(dir / "Photos"), BookmarkError);
    EXPECT_EQ(readFile(settings), damaged);
}

TEST(BookmarkStoreLocationTest, TheDefaultStoreUsesTheXDGConfigFolderOnEveryCall) {
    TemporaryDirectory dir;
    // Puts XDG_CONFIG_HOME back however the test ends.
    const tessary::testing::ScopedEnvironment home("XDG_CONFIG_HOME", (dir / "config").c_str());

    // Built only after the variable is set, so that the save lands in the temporary directory and
    // not in the user's real configuration.
    SecurityScopedBookmarkManager store;
    store.saveBookmark(dir.path());
    const auto file = dir / "config/tessary/com.quillon.tessary.json";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(nlohmann::json::parse(readFile(file))[kKey].contains(dir.path().string()));
    EXPECT_EQ(store.resolveBookmark(dir.path().string()), fs::canonical(dir.path()));
}
