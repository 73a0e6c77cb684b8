/*
 * Checks both ends of the system log port: the fake that other tests read back, and the Linux one
 * that hands lines to syslog. The fake has to keep lines unchanged and in order, since tests
 * search them. For the real log, only the mapping of levels and the fact that writing returns are
 * checked.
 */
#include "BatchUI/Platform/Linux/LinuxSystemLog.h"
#include "BatchUITests/Fakes/SystemLogFake.h"

#include <gtest/gtest.h>
#include <syslog.h>

using namespace tessary::ui;

TEST(SystemLog, TheFakeKeepsEveryLineWithItsLevelInOrder) {
    SystemLogFake log;
    // Writes go through the base class, the way the program's own code reaches a log.
    SystemLog& port = log;
    port.write(SystemLog::Level::notice, "[09:26:53] Starting batch");
    port.write(SystemLog::Level::error, "Error: cannot read a.jpg");
    port.write(SystemLog::Level::notice, "");
    EXPECT_EQ(log.lines, (std::vector<SystemLogFake::Line>{{SystemLog::Level::notice, "[09:26:53] Starting batch"},
                                                           {SystemLog::Level::error, "Error: cannot read a.jpg"},
                                                           {SystemLog::Level::notice, ""}}));
}

TEST(SystemLog, LevelsMapOntoSyslogPriorities) {
    EXPECT_EQ(LinuxSystemLog::priority(SystemLog::Level::debug), LOG_DEBUG);
    EXPECT_EQ(LinuxSystemLog::priority(SystemLog::Level::info), LOG_INFO);
    EXPECT_EQ(LinuxSystemLog::priority(SystemLog::Level::notice), LOG_NOTICE);
    EXPECT_EQ(LinuxSystemLog::priority(SystemLog::Level::error), LOG_ERR);
    EXPECT_EQ(LinuxSystemLog::priority(SystemLog::Level::fault), LOG_CRIT);
}

TEST(SystemLog, WritingWithoutASyslogDaemonDoesNotFail) {
    // Nothing is asserted: the test passes when each write returns, including the empty line and
    // the one of 100000 characters.
    LinuxSystemLog log;
    // Format directives and odd text are written as text, not read as a format.
    for (const char* line : {"%s%s%n%x", "two\nlines", "", "Zoë"})
        log.write(SystemLog::Level::notice, QString::fromUtf8(line));
    log.write(SystemLog::Level::fault, QString(100000, QLatin1Char('x')));
}
