/*
 * Checks how command-line arguments become an optional snapshot request. Table rows go through one
 * parameterised test that puts a program path ahead of the row's arguments, parses them, and
 * compares delay and size only when a request is expected. A separate test covers the picture path
 * and the names derived from it.
 */
#include "BatchUI/Snapshot/WindowSnapshotRequest.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

namespace tessary::ui {
namespace {

struct RequestCase {
    const char* name;
    QStringList arguments;
    bool on;
    // Rows that expect no request put 0 here; it is not compared, since the test returns before it
    // reads the delay.
    double delay;
    std::optional<QSizeF> size;
};

class SnapshotRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(SnapshotRequest, ReadsTheArguments) {
    const RequestCase& c = GetParam();
    QStringList arguments{QStringLiteral("/usr/bin/tessary-desktop")};
    arguments.append(c.arguments);
    const auto request = WindowSnapshotRequest::parse(arguments, QStringLiteral("/home/ana/shots"));
    ASSERT_EQ(request.has_value(), c.on);
    // When no request is expected and none came, the assertion above passes, so the body must stop
    // before it dereferences the empty optional.
    if (!request) return;
    EXPECT_DOUBLE_EQ(request->delaySeconds, c.delay);
    EXPECT_EQ(request->size, c.size);
}

const QString snapshot = QStringLiteral("--snapshot");
const QString delay = QStringLiteral("--snapshot-delay");
const QString size = QStringLiteral("--snapshot-size");
const QString shot = QStringLiteral("shot.png");

// A delay of 0.2 is raised to 0.5, while text that is no finite number gives the default 1.0 and
// leaves the request on. In the last row the first --snapshot-delay is the picture path and also
// the first match for the delay flag; its next argument is the second --snapshot-delay, which is
// no number, so the delay is 1.0 and the 2 is not reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotRequest,
    ::testing::Values(
        RequestCase{"NoSnapshotFlag", {}, false, 0, std::nullopt},
        RequestCase{"SnapshotAsTheLastArgument", {snapshot}, false, 0, std::nullopt},
        RequestCase{"DefaultDelay", {snapshot, shot}, true, 1.0, std::nullopt},
        RequestCase{"ShortDelayWaitsHalfASecond", {snapshot, shot, delay, QStringLiteral("0.2")}, true, 0.5, std::nullopt},
        RequestCase{"LongDelay", {snapshot, shot, delay, QStringLiteral("3")}, true, 3.0, std::nullopt},
        RequestCase{"DelayNotANumber", {snapshot, shot, delay, QStringLiteral("soon")}, true, 1.0, std::nullopt},
        RequestCase{"DelayWithALeadingBlank", {snapshot, shot, delay, QStringLiteral(" 3")}, true, 1.0, std::nullopt},
        RequestCase{"DelayWithoutValue", {snapshot, shot, delay}, true, 1.0, std::nullopt},
        RequestCase{"InfiniteDelayIsNoNumber", {snapshot, shot, delay, QStringLiteral("inf")}, true, 1.0, std::nullopt},
        RequestCase{"OnlyTheFirstDelayCounts", {snapshot, shot, delay, QStringLiteral("2"), delay, QStringLiteral("4")}, true,
                    2.0, std::nullopt},
        RequestCase{"Size", {snapshot, shot, size, QStringLiteral("1200x800")}, true, 1.0, QSizeF(1200, 800)},
        RequestCase{"SizeWithUpperCaseX", {snapshot, shot, size, QStringLiteral("1200X800")}, true, 1.0, QSizeF(1200, 800)},
        RequestCase{"SizeOfOneNumber", {snapshot, shot, size, QStringLiteral("1200")}, true, 1.0, std::nullopt},
        RequestCase{"SizeOfThreeNumbers", {snapshot, shot, size, QStringLiteral("1200x800x600")}, true, 1.0, std::nullopt},
        RequestCase{"ValueIsTheNextArgumentWhateverItLooksLike", {snapshot, QStringLiteral("--snapshot-delay"), delay, QStringLiteral("2")},
                    true, 1.0, std::nullopt}),
    tessary::testing::CaseName());

TEST(SnapshotRequest, NamesThePicturesBesideThePath) {
    const auto request = WindowSnapshotRequest::parse({QStringLiteral("p"), QStringLiteral("--snapshot"), QStringLiteral("shot.png")},
                                                      QStringLiteral("/home/ana/shots"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, QStringLiteral("/home/ana/shots/shot.png"));
    // The suffix goes between stem and extension, in the folder of the picture.
    EXPECT_EQ(request->sheetPath(), QStringLiteral("/home/ana/shots/shot-sheet.png"));
    EXPECT_EQ(request->materialPath(), QStringLiteral("/home/ana/shots/shot-3d.png"));
    EXPECT_EQ(request->optionsPath(), QStringLiteral("/home/ana/shots/shot-options.png"));

    // An absolute path ignores the folder argument. Without an extension the path is kept as
    // typed, but the derived name still ends in .png.
    const auto bare = WindowSnapshotRequest::parse({QStringLiteral("p"), QStringLiteral("--snapshot"), QStringLiteral("/tmp/shot")},
                                                   QStringLiteral("/home/ana"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->path, QStringLiteral("/tmp/shot"));
    EXPECT_EQ(bare->sheetPath(), QStringLiteral("/tmp/shot-sheet.png"));
}

} // namespace
} // namespace tessary::ui
