// The watch session's decisions that need no watched folder: when held
// bracket frames may run, and its record of the files it has seen through.

#include "TessaryCLI/Watch/WatchSession.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

CaptureTiming at(double seconds, double exposure = 1.0 / 250) {
    return CaptureTiming{std::chrono::system_clock::time_point(std::chrono::milliseconds(
                             1'700'000'000'000 + static_cast<long long>(seconds * 1000))),
                         exposure};
}

struct BracketCase {
    const char* name;
    std::vector<CaptureTiming> held;
    std::vector<CaptureTiming> alsoCaptured; // photos of the session besides the held ones
    double quietSeconds;
    std::vector<bool> complete;
};

class CompleteBrackets : public ::testing::TestWithParam<BracketCase> {};

TEST_P(CompleteBrackets, RunOnlyWhenNoFrameCanJoin) {
    const BracketCase& c = GetParam();
    std::vector<CaptureTiming> captured = c.held;
    captured.insert(captured.end(), c.alsoCaptured.begin(), c.alsoCaptured.end());
    EXPECT_EQ(completeBrackets(c.held, captured, std::chrono::duration<double>(c.quietSeconds), 1500ms), c.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompleteBrackets,
    ::testing::Values(
        // Quiet for the grouping window alone is not enough: the next frame
        // may be on its way.
        BracketCase{"LoneFrameWhileTheNextMayStillCome", {at(0)}, {}, 4.0, {false}},
        BracketCase{"LoneFrameAfterTheWindowAndAQuietPeriod", {at(0)}, {}, 4.6, {true}},
        BracketCase{"FramesArrivingOutOfOrderStayTogether", {at(2), at(0), at(1)}, {}, 1.0, {false, false, false}},
        BracketCase{"APhotoTakenAfterTheWindowClosesTheChain", {at(0), at(1), at(2)}, {at(9)}, 0.0, {true, true, true}},
        BracketCase{"APhotoWithinTheWindowDoesNotClose", {at(0), at(1)}, {at(3.5)}, 0.0, {false, false}},
        BracketCase{"OnlyTheEarlierOfTwoChainsIsComplete", {at(0), at(1), at(20), at(21)}, {}, 0.0,
                    {true, true, false, false}},
        // A 30 s exposure keeps its bracket open for 33 s after it.
        BracketCase{"ALongExposureWaitsLonger", {at(0, 30)}, {at(20)}, 10.0, {false}},
        BracketCase{"ALongExposureAfterItsWindow", {at(0, 30)}, {at(34)}, 0.0, {true}}),
    tessary::testing::CaseName());

TEST(WatchRecord, KeepsEveryPathAndStateThroughAWriteAndRead) {
    testing::TemporaryDirectory dir;
    const fs::path file = dir / "state/folder.record";
    EXPECT_EQ(readWatchRecord(file), std::nullopt) << "no record yet";
    const std::map<std::string, bool> record{{"/w/plain.jpg", true},
                                             {"/w/tab\there.jpg", false},
                                             {"/w/line\nfeed%0A.jpg", true},
                                             {"/w/100%.jpg", false},
                                             {std::string("/w/bytes\xff.jpg"), true}};
    writeWatchRecord(file, record);
    EXPECT_EQ(readWatchRecord(file), record);

    dir.write("state/other.txt", "not a record\ndone\t/w/x.jpg\n");
    EXPECT_EQ(readWatchRecord(dir / "state/other.txt"), std::nullopt);
    // Grown past any real record (sparse, so the test writes little): not read.
    fs::resize_file(file, std::uintmax_t{300} << 20);
    EXPECT_EQ(readWatchRecord(file), std::nullopt);
}

} // namespace
} // namespace tessary
