#include "BatchUI/Platform/Linux/LinuxUserDefaults.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestSupport/CaseName.h"

using namespace tessary::ui;
namespace fs = std::filesystem;

// When the settings file is written: only when its text changes, on the
// store's own thread, and never lost when the store goes.

namespace {

// Each write replaces the file by a new one (a rename over it), so a file
// that was not written keeps its inode.
ino_t inodeOf(const fs::path& file) {
    struct stat info{};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

class SettingsWriting : public ::testing::Test {
protected:
    fs::path file() const { return fs::path(dir_.path().toStdString()) / "tessary" / "prefs.json"; }

    // A file written by an earlier launch: a string and a flag.
    void storeEarlierLaunch() {
        LinuxUserDefaults store(file());
        ASSERT_TRUE(store.setValue("folder", QStringLiteral("/srv/out")));
        ASSERT_TRUE(store.setValue("sound", true));
    }

    QTemporaryDir dir_;
};

struct UnchangedCase {
    const char* name;
    std::function<void(LinuxUserDefaults&)> change;
    friend void PrintTo(const UnchangedCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsWritingUnchanged : public SettingsWriting, public ::testing::WithParamInterface<UnchangedCase> {};

} // namespace

TEST_P(SettingsWritingUnchanged, TextEqualToTheFileIsNotWrittenAgain) {
    storeEarlierLaunch();
    const ino_t before = inodeOf(file());
    ASSERT_NE(before, 0u);
    {
        LinuxUserDefaults store(file());
        GetParam().change(store);
        EXPECT_TRUE(store.flush());
        EXPECT_TRUE(store.lastError().isEmpty()) << store.lastError().toStdString();
    }
    EXPECT_EQ(inodeOf(file()), before);
    LinuxUserDefaults reopened(file());
    EXPECT_EQ(reopened.stringValue("folder"), QStringLiteral("/srv/out"));
    EXPECT_EQ(reopened.boolValue("sound"), true);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SettingsWritingUnchanged,
    ::testing::Values(
        UnchangedCase{"SameValueAgain", [](LinuxUserDefaults& s) { ASSERT_TRUE(s.setValue("sound", true)); }},
        UnchangedCase{"EverySameValueTwice",
                      [](LinuxUserDefaults& s) {
                          for (int round = 0; round < 2; ++round) {
                              ASSERT_TRUE(s.setValue("folder", QStringLiteral("/srv/out")));
                              ASSERT_TRUE(s.setValue("sound", true));
                          }
                      }},
        UnchangedCase{"RemovingAKeyThatIsNotThere", [](LinuxUserDefaults& s) { ASSERT_TRUE(s.remove("never")); }}),
    tessary::testing::CaseName());

TEST_F(SettingsWriting, OneChangeIsWrittenAndReadBack) {
    storeEarlierLaunch();
    const ino_t before = inodeOf(file());
    {
        LinuxUserDefaults store(file());
        ASSERT_TRUE(store.setValue("sound", false));
        ASSERT_TRUE(store.flush());
        EXPECT_NE(inodeOf(file()), before);
    }
    EXPECT_EQ(LinuxUserDefaults(file()).boolValue("sound"), false);
}

// Changes pile up while the writer is busy; it writes the latest of them,
// and the store waits for that write when it goes.
TEST_F(SettingsWriting, TheLatestChangeIsOnDiskOnceTheStoreIsGone) {
    {
        LinuxUserDefaults store(file());
        for (qint64 count = 0; count <= 200; ++count) ASSERT_TRUE(store.setValue("count", count));
        // A large value, so its write is still going when the store goes.
        ASSERT_TRUE(store.setValue("large", QString(4 << 20, QLatin1Char('x'))));
    }
    LinuxUserDefaults reopened(file());
    EXPECT_TRUE(reopened.lastError().isEmpty()) << reopened.lastError().toStdString();
    EXPECT_EQ(reopened.integerValue("count"), 200);
    ASSERT_TRUE(reopened.stringValue("large"));
    EXPECT_EQ(reopened.stringValue("large")->size(), 4 << 20);
}

// The store answers with the new values at once, whatever the writer is doing.
TEST_F(SettingsWriting, ValuesHoldInMemoryBeforeTheyAreWritten) {
    LinuxUserDefaults store(file());
    ASSERT_TRUE(store.setValue("large", QString(4 << 20, QLatin1Char('y'))));
    ASSERT_TRUE(store.setValue("flag", true));
    EXPECT_EQ(store.boolValue("flag"), true);
    EXPECT_EQ(store.keys(), (QStringList{"flag", "large"}));
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(LinuxUserDefaults(file()).boolValue("flag"), true);
}

// A write that fails (here a file stands where the folder should be, which
// stops root as well) is told by flush() and lastError(); the change holds in
// memory and the next write, once it can, takes it along.
TEST_F(SettingsWriting, AFailedWriteIsToldAndTheNextOneCatchesUp) {
    const fs::path blocker = file().parent_path();
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "not a folder";

    LinuxUserDefaults store(file());
    EXPECT_TRUE(store.setValue("first", true));
    EXPECT_FALSE(store.flush());
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_EQ(store.boolValue("first"), true);

    fs::remove(blocker);
    ASSERT_TRUE(store.setValue("second", true));
    EXPECT_TRUE(store.flush());
    EXPECT_TRUE(store.lastError().isEmpty()) << store.lastError().toStdString();
    const LinuxUserDefaults reopened(file());
    EXPECT_EQ(reopened.boolValue("first"), true);
    EXPECT_EQ(reopened.boolValue("second"), true);
}
