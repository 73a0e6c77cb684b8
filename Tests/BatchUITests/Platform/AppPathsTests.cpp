/*
 * Checks where the Linux build looks for its config, data, user folders, temporary files and
 * resources. The fixture gives every test an empty home in a temporary folder and points HOME at
 * it, so the real user's settings have no part in the result. Tests then change the environment or
 * write a user-dirs.dirs file and ask the same LinuxAppPaths object again. That works only because
 * the paths are worked out on each call and not when the object is built.
 */
#include "BatchUI/Platform/Linux/LinuxAppPaths.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/CaseName.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessary::ui;

namespace {

class AppPathsInFakeHome : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_.path() + "/home";
        // The .config folder must exist before writeUserDirs can create its file there.
        ASSERT_TRUE(QDir().mkpath(home_ + "/.config"));
        env_.set("HOME", home_.toStdString());
        // Values inherited from the desktop session would otherwise win over the HOME defaults the
        // tests expect.
        env_.unset("XDG_CONFIG_HOME");
        env_.unset("XDG_DATA_HOME");
    }
    // The file is closed, and so flushed, when f goes out of scope, which lets the test read it
    // back straight after this call.
    void writeUserDirs(const QByteArray& text) {
        QFile f(home_ + "/.config/user-dirs.dirs");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QTemporaryDir dir_;
    QString home_;
    tessary::testing::ScopedEnvironment env_;
    // Built before SetUp changes the environment, so an implementation that stored HOME in its
    // constructor would fail these tests.
    LinuxAppPaths paths_;
};

} // namespace

TEST_F(AppPathsInFakeHome, WithoutXDGVariablesEverythingIsUnderHome) {
    EXPECT_EQ(paths_.configDirectory(), home_ + "/.config/tessary");
    EXPECT_EQ(paths_.applicationSupportDirectory(), home_ + "/.local/share/Tessary");
    EXPECT_EQ(paths_.downloadsDirectory(), home_ + "/Downloads");
    EXPECT_EQ(paths_.documentsDirectory(), home_ + "/Documents");
}

TEST_F(AppPathsInFakeHome, XDGVariablesMoveConfigAndDataButRelativeOnesAreIgnored) {
    env_.set("XDG_CONFIG_HOME", (dir_.path() + "/cfg").toStdString());
    env_.set("XDG_DATA_HOME", (dir_.path() + "/data").toStdString());
    EXPECT_EQ(paths_.configDirectory(), dir_.path() + "/cfg/tessary");
    EXPECT_EQ(paths_.applicationSupportDirectory(), dir_.path() + "/data/Tessary");

    // A relative value counts as not set and gives the HOME default, rather than a path that
    // depends on the working directory.
    env_.set("XDG_CONFIG_HOME", "relative/cfg");
    env_.set("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(paths_.configDirectory(), home_ + "/.config/tessary");
    EXPECT_EQ(paths_.applicationSupportDirectory(), home_ + "/.local/share/Tessary");
}

// The user's folders as the desktop's user-dirs.dirs names them.
struct UserDirsCase {
    const char* name;
    const char* file;      // user-dirs.dirs text
    const char* downloads; // expected, relative to HOME unless it starts with "/"
    const char* documents;
};

// WithParamInterface adds the parameter to the existing fixture, whose base already is a Test;
// TestWithParam would bring in a second one.
class AppPathsUserDirs : public AppPathsInFakeHome, public ::testing::WithParamInterface<UserDirsCase> {};

TEST_P(AppPathsUserDirs, ReadsTheNamedFoldersOrFallsBack) {
    writeUserDirs(GetParam().file);
    // "Documents" becomes home plus "/Documents", while "/srv/docs" stays as it is.
    auto expected = [&](const QString& p) { return p.startsWith('/') ? p : home_ + "/" + p; };
    EXPECT_EQ(paths_.downloadsDirectory(), expected(QString::fromUtf8(GetParam().downloads)));
    EXPECT_EQ(paths_.documentsDirectory(), expected(QString::fromUtf8(GetParam().documents)));
}

// Each folder falls back by itself: in the disabled case only the download entry is present, and
// Documents still gets its default. A value of "$HOME/" names the home folder itself, which marks
// the entry as disabled, so the answer is Downloads and not the home folder.
INSTANTIATE_TEST_SUITE_P(
    Files, AppPathsUserDirs,
    ::testing::Values(
        UserDirsCase{"HomeRelative",
                     "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
                     "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n",
                     "Téléchargements", "Mes documents"},
        UserDirsCase{"Absolute", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n",
                     "/srv/incoming", "/srv/docs"},
        UserDirsCase{"DisabledFolderFallsBack", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "Downloads", "Documents"},
        UserDirsCase{"OtherKeysOnly", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "Downloads", "Documents"},
        UserDirsCase{"RelativeValueFallsBack", "XDG_DOWNLOAD_DIR=\"somewhere\"\n", "Downloads", "Documents"},
        UserDirsCase{"EmptyFile", "", "Downloads", "Documents"}),
    tessary::testing::CaseName());

TEST_F(AppPathsInFakeHome, TemporaryFolderFollowsTMPDIR) {
    env_.set("TMPDIR", dir_.path().toStdString());
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link or end in a slash.
    EXPECT_EQ(QDir(paths_.temporaryDirectory()).canonicalPath(), QDir(dir_.path()).canonicalPath());
}

TEST(AppPaths, TheTestProgramFindsTheBuildTreesResources) {
    // Tests run inside the build tree, which has the install's layout.
    const auto resources = LinuxAppPaths().resourcesDirectory();
    // Later lines dereference the optional, so the test has to stop here when nothing is found.
    ASSERT_TRUE(resources.has_value());
    EXPECT_TRUE(resources->endsWith("/share/tessary")) << resources->toStdString();
    EXPECT_TRUE(QDir(*resources).exists());
}
