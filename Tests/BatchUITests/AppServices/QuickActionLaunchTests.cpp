/*
 * Checks the way from a command line to a handler. The arguments are first read into a request:
 * nothing, a quick action with a variant, or files to open. Routing then refuses an empty quick
 * action, offers other requests to a running instance through a callback, and delivers here if
 * that returns false. Delivery goes through the event loop, so the tests have to process events
 * before they can see a handler's work, or be sure that nothing happened.
 */
#include "BatchUI/AppServices/QuickActionCenter.h"
#include "BatchUI/AppServices/QuickActionLaunch.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace tessary::ui;
using Kind = LaunchRequest::Kind;

// ---- Reading the command line ---------------------------------------------

struct LaunchReadCase {
    const char* name;
    QStringList arguments; // after the program
    Kind kind;
    QString variant;
    // Absolute, cleaned paths, whatever form the arguments had.
    QStringList files;
};
void PrintTo(const LaunchReadCase& c, std::ostream* out) { *out << c.name; }

class QuickActionLaunchRead : public ::testing::TestWithParam<LaunchReadCase> {};

TEST_P(QuickActionLaunchRead, ReadsTheRequest) {
    const LaunchReadCase& c = GetParam();
    // The program's own path goes first, as in a real argument list, and must not turn up among
    // the files. The folder passed last is the base for relative paths.
    const LaunchRequest request =
        QuickActionLaunch::read(QStringList{"/opt/tessary/bin/tessary-desktop"} + c.arguments, "/home/ana/work");
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.variant, c.variant);
    EXPECT_EQ(request.files, c.files);
}

// The first "--" divides options from files, so anything after it is a file, even
// "--quick-action". Before it, the word after --quick-action is taken as the variant even if it
// looks like a flag, unless it is "--" itself, which leaves the variant empty. From
// /home/ana/work, "../b.jpg" becomes /home/ana/b.jpg. File URLs are decoded, so %20 becomes a
// space, and are accepted with no host or with localhost; URLs for other hosts or schemes are
// dropped, which can leave an open request with no files.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuickActionLaunchRead,
    ::testing::Values(
        LaunchReadCase{"PlainLaunch", {}, Kind::none, "", {}},
        LaunchReadCase{"OtherOptionsOnly", {"--show-setup"}, Kind::none, "", {}},
        LaunchReadCase{"QuickActionWithFiles",
                 {"--quick-action", "mls", "--", "/p/a.jpg", "/p/b c.jpg"},
                 Kind::quickAction,
                 "mls",
                 {"/p/a.jpg", "/p/b c.jpg"}},
        LaunchReadCase{"QuickActionWithoutVariant", {"--quick-action", "--", "/p/a.jpg"}, Kind::quickAction, "", {"/p/a.jpg"}},
        LaunchReadCase{"VariantThatLooksLikeAFlag",
                 {"--quick-action", "--show-setup", "--", "/p/a.jpg"},
                 Kind::quickAction,
                 "--show-setup",
                 {"/p/a.jpg"}},
        LaunchReadCase{"QuickActionWithNothingSelected", {"--quick-action", "unity", "--"}, Kind::quickAction, "unity", {}},
        LaunchReadCase{"FlagAfterTheSeparatorIsAFile",
                 {"--", "--quick-action", "mls"},
                 Kind::open,
                 "",
                 {"/home/ana/work/--quick-action", "/home/ana/work/mls"}},
        LaunchReadCase{"OpenFiles", {"--", "/p/a.jpg"}, Kind::open, "", {"/p/a.jpg"}},
        LaunchReadCase{"OpenNothing", {"--"}, Kind::open, "", {}},
        LaunchReadCase{"RelativePathsFromTheWorkingFolder",
                 {"--", "a.jpg", "../b.jpg", "./sub/../c.jpg"},
                 Kind::open,
                 "",
                 {"/home/ana/work/a.jpg", "/home/ana/b.jpg", "/home/ana/work/c.jpg"}},
        LaunchReadCase{"FileURLsBecomePaths",
                 {"--", "file:///p/a%20b.jpg", "file://localhost/p/c.jpg"},
                 Kind::open,
                 "",
                 {"/p/a b.jpg", "/p/c.jpg"}},
        LaunchReadCase{"WebAndRemoteURLsAreDropped",
                 {"--", "https://example.com/a.jpg", "file://elsewhere/p/a.jpg", "smb://nas/a.jpg"},
                 Kind::open,
                 "",
                 {}},
        LaunchReadCase{"PathsAreCleaned", {"--", "/p//x/../a.jpg"}, Kind::open, "", {"/p/a.jpg"}}),
    tessary::testing::CaseName());

// ---- Delivery and forwarding ----------------------------------------------

namespace {

// The clock is declared before the center because members are built in that order and the center
// is given the clock. The handlers capture this, so a harness must not be copied.
struct Harness {
    ClockFake clock;
    QuickActionCenter center{clock};
    QStringList runs, opens;
    Harness() {
        // Each run is recorded as variant, colon and files, for example "mls:/p/a.jpg".
        center.setHandlers([this](const QStringList& f, const QString& v) { runs << v + ":" + f.join(u','); },
                           [this](const QStringList& f) { opens << f.join(u','); });
    }
};

} // namespace

TEST(QuickActionLaunchDeliver, ARunArrivesAfterTheCallHasReturned) {
    Harness h;
    const LaunchRequest request{Kind::quickAction, "mls", {"/p/a.jpg"}};
    // An empty string means accepted; a refusal comes back as text for the user.
    EXPECT_EQ(QuickActionLaunch::deliver(request, h.center), QString());
    EXPECT_TRUE(h.runs.isEmpty()); // posted, not yet run
    QCoreApplication::processEvents();
    EXPECT_EQ(h.runs, QStringList{"mls:/p/a.jpg"});
}

TEST(QuickActionLaunchDeliver, AQuickActionWithoutFilesIsRefusedAndNothingRuns) {
    Harness h;
    const LaunchRequest request{Kind::quickAction, "mls", {}};
    EXPECT_EQ(QuickActionLaunch::deliver(request, h.center), QStringLiteral("No files were selected."));
    // A run posted by mistake would show only after the events are processed, so the checks below
    // need this first.
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.runs.isEmpty());
    EXPECT_TRUE(h.center.waitingRuns().empty());
}

TEST(QuickActionLaunchDeliver, AnOpenOfNothingStillReachesTheOpenHandler) {
    Harness h;
    EXPECT_EQ(QuickActionLaunch::deliver({Kind::open, "", {}}, h.center), QString());
    QCoreApplication::processEvents();
    // One empty entry shows the handler was called once with no files; an empty list would mean it
    // was never called. A quick action without files, by contrast, is refused.
    EXPECT_EQ(h.opens, QStringList{""});
}

TEST(QuickActionLaunchRoute, ARunningInstanceTakesTheRequest) {
    Harness h;
    std::vector<LaunchRequest> forwarded;
    const LaunchRequest request{Kind::quickAction, "unity", {"/p/a.png"}};
    // Returning true tells route() that another instance has taken the request.
    const auto route = QuickActionLaunch::route(
        request, [&](const LaunchRequest& r) { forwarded.push_back(r); return true; }, h.center);
    EXPECT_EQ(route, QuickActionLaunch::Route::forwarded);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0], request);
    // Gives a wrongly posted local run the chance to appear; without it the check below would pass
    // too easily.
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.runs.isEmpty());
}

TEST(QuickActionLaunchRoute, WithNoRunningInstanceItIsDeliveredHere) {
    Harness h;
    // False stands for no instance answering, so the request is delivered in this process, again
    // by way of the event loop.
    const auto route = QuickActionLaunch::route({Kind::quickAction, "unity", {"/p/a.png"}},
                                                [](const LaunchRequest&) { return false; }, h.center);
    EXPECT_EQ(route, QuickActionLaunch::Route::here);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.runs, QStringList{"unity:/p/a.png"});
}

TEST(QuickActionLaunchRoute, AnEmptyQuickActionIsRefusedBeforeAnythingIsForwarded) {
    Harness h;
    bool asked = false;
    QString refusal;
    // The lambda notes the call and returns true, so a forwarded request would show both in asked
    // and in the route.
    const auto route = QuickActionLaunch::route({Kind::quickAction, "mls", {}},
                                                [&](const LaunchRequest&) { return asked = true; }, h.center, &refusal);
    EXPECT_EQ(route, QuickActionLaunch::Route::refused);
    EXPECT_FALSE(asked);
    // The same text that deliver() returns, here handed back through the optional last argument.
    EXPECT_EQ(refusal, QStringLiteral("No files were selected."));
}

TEST(QuickActionLaunchRoute, APlainLaunchAsksNothing) {
    Harness h;
    bool asked = false;
    // A default request has nothing to pass on, so even the question of whether another instance
    // is running is left out.
    EXPECT_EQ(QuickActionLaunch::route({}, [&](const LaunchRequest&) { return asked = true; }, h.center),
              QuickActionLaunch::Route::nothing);
    EXPECT_FALSE(asked);
}
