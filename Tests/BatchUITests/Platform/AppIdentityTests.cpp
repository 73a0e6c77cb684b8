/*
 * Checks the Linux sources of the program's identity, processor count and time against the build,
 * the Foundation library and Qt's own clock.
 */
#include "BatchUI/Platform/Linux/LinuxAppIdentity.h"
#include "BatchUI/Platform/Linux/LinuxClock.h"
#include "BatchUI/Platform/Linux/LinuxProcessorCount.h"
#include "Foundation/Support/System.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessary::ui;

TEST(AppIdentity, NameVersionAndBuildComeFromTheBuild) {
    const LinuxAppIdentity identity;
    EXPECT_EQ(identity.name(), "Tessary");
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(identity.version()).hasMatch())
        << identity.version().toStdString();
    EXPECT_GE(identity.build(), 0);
}

TEST(AppIdentity, ABuildTreeIsToldFromAnInstall) {
    // This test program runs from the build tree.
    EXPECT_FALSE(LinuxAppIdentity().isInstalled());

    // Only the path matters here: an empty file in a bin folder is enough to count as an installed
    // program.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/prefix/bin"));
    QFile program(dir.path() + "/prefix/bin/tessary-desktop");
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    EXPECT_TRUE(LinuxAppIdentity(dir.path() + "/prefix/bin/tessary-desktop").isInstalled());

    // The cache file lies two folders above bin, so the search for a build tree has to climb past
    // the program's immediate parent. The same path that counted as installed a moment ago now
    // does not.
    QFile cache(dir.path() + "/CMakeCache.txt");
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.close();
    EXPECT_FALSE(LinuxAppIdentity(dir.path() + "/prefix/bin/tessary-desktop").isInstalled());
}

TEST(ProcessorCount, IsTheCommandLinesCount) {
    EXPECT_EQ(LinuxProcessorCount().activeProcessorCount(), tessary::activeProcessorCount());
    EXPECT_GE(LinuxProcessorCount().activeProcessorCount(), 1);
}

TEST(Clock, WallClockIsNowAndTheMonotonicClockNeverGoesBack) {
    const LinuxClock clock;
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = clock.now();
    // The reference time is taken first, so the difference cannot be negative unless the system
    // clock is set back between the reads; a second leaves room for a slow machine.
    EXPECT_LE(before.msecsTo(now), 1000);
    EXPECT_GE(before.msecsTo(now), 0);
    const auto first = clock.monotonic();
    // Equal readings pass, as two calls may fall within one tick.
    EXPECT_LE(first, clock.monotonic());
}
