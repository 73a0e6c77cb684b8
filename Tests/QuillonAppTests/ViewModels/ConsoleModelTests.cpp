// The console on its own, without the rest of the view model: lines and
// their kinds in step, mirrored to the system log, trimmed past capacity.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/ViewModels/ConsoleModel.h"

namespace tessary::ui {
namespace {

using Kind = ConsoleModel::LogKind;

// The console's signals as text, in the order sent, each with the line count then.
struct Recorder {
    explicit Recorder(ConsoleModel& console) {
        QObject::connect(&console, &ConsoleModel::lineAppended, [this, &console](const QString& line) {
            seen.push_back(fmt::format("append {} ({})", line.toStdString(), console.lines().size()));
        });
        QObject::connect(&console, &ConsoleModel::linesRemoved, [this, &console](int count) {
            seen.push_back(fmt::format("remove {} ({})", count, console.lines().size()));
        });
        QObject::connect(&console, &ConsoleModel::linesChanged,
                         [this, &console] { seen.push_back(fmt::format("changed ({})", console.lines().size())); });
    }
    std::vector<std::string> seen;
};

TEST(ConsoleModel, LinesAndKindsStayInStepAndReachTheSystemLogAtTheirLevel) {
    SystemLogFake systemLog;
    ConsoleModel console(systemLog);
    Recorder recorder(console);
    console.log(QStringLiteral("Ingested 2 files."));
    console.log(QStringLiteral("Error: bad bytes"), Kind::failure);
    EXPECT_EQ(console.lines(), (QStringList{QStringLiteral("Ingested 2 files."), QStringLiteral("Error: bad bytes")}));
    EXPECT_EQ(console.kinds(), (QList<Kind>{Kind::note, Kind::failure}));
    EXPECT_EQ(systemLog.lines, (std::vector<SystemLogFake::Line>{
                                   {SystemLog::Level::notice, QStringLiteral("Ingested 2 files.")},
                                   {SystemLog::Level::error, QStringLiteral("Error: bad bytes")}}));
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"append Ingested 2 files. (1)", "changed (1)",
                                                        "append Error: bad bytes (2)", "changed (2)"}));

    recorder.seen.clear();
    console.clear();
    console.clear(); // nothing left to remove
    EXPECT_TRUE(console.lines().isEmpty());
    EXPECT_TRUE(console.kinds().isEmpty());
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"remove 2 (0)", "changed (0)", "changed (0)"}));
}

// The line past capacity is added first, then the oldest lines go, so a
// list following row by row sees every line.
TEST(ConsoleModel, PastCapacityTheOldestLinesGoAfterTheNewOneIsAdded) {
    SystemLogFake systemLog;
    ConsoleModel console(systemLog);
    for (int i = 0; i < ConsoleModel::capacity; ++i)
        console.log(QString::number(i), i % 2 ? Kind::failure : Kind::note);
    Recorder recorder(console);
    console.log(QStringLiteral("last"));
    EXPECT_EQ(recorder.seen,
              (std::vector<std::string>{fmt::format("append last ({})", ConsoleModel::capacity + 1),
                                        fmt::format("remove {} ({})", ConsoleModel::trim,
                                                    ConsoleModel::capacity + 1 - ConsoleModel::trim),
                                        fmt::format("changed ({})", ConsoleModel::capacity + 1 - ConsoleModel::trim)}));
    ASSERT_EQ(console.kinds().size(), console.lines().size());
    EXPECT_EQ(console.lines().front(), QString::number(ConsoleModel::trim));
    EXPECT_EQ(console.kinds().front(), Kind::note);
    EXPECT_EQ(console.kinds()[1], Kind::failure);
    EXPECT_EQ(console.lines().back(), QStringLiteral("last"));
}

} // namespace
} // namespace tessary::ui
