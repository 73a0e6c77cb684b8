/*
 * Runs UpdateChecker against real HTTPS servers on the loopback address, with a fake identity,
 * clock and defaults store in place of the system's. A FeedServer answers with a prepared record
 * and counts the requests; run() starts a check, turns the event loop until it finishes and
 * returns the alerts it asked for. Two tables cover what a record leads to and when the background
 * check may run. The remaining tests cover the connection, the editions, destruction during a
 * fetch and the alert texts.
 */
#include <gtest/gtest.h>

#include "BatchUI/Updates/UpdateChecker.h"
#include "BatchUITests/Fakes/AppIdentityFake.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "BatchUITests/Updates/LoopbackHTTPSServer.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/LoopbackHTTPServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tessary;
using namespace tessary::ui;
using tessary::testing::LoopbackHTTPSServer;
using tessary::testing::ThrowawayCertificates;
using Kind = UpdateAlert::Kind;

namespace {

// The length is taken from the body, so a malformed record still arrives as a complete HTTP
// response and fails only when it is parsed.
std::string reply(std::string_view status, std::string_view body) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
                       body.size(), body);
}

std::string record(std::string_view version, long build, std::string_view url = "https://quillon.app/downloads/Tessary.tar.gz",
                   std::string_view extra = "") {
    // Doubled braces are literal ones in fmt. `extra` is pasted in as raw JSON and has to bring
    // its own leading comma, as in ,"notes":"".
    return fmt::format(R"({{"version":"{}","build":{},"url":"{}"{}}})", version, build, url, extra);
}

// Serves one edition's record; every other path is not found. Counts the
// requests for the record and can hold each answer back for a while.
class FeedServer {
public:
    // The callback captures `this` and runs on the server's thread. Since server_ is the last
    // member, the response, path, delay and counter exist before the first request can come in.
    FeedServer(const ThrowawayCertificates& certificates, std::string response, std::string path = "/downloads/Tessary.json",
               std::chrono::milliseconds delay = {})
        : response_(std::move(response)), path_(std::move(path)), delay_(delay),
          server_(certificates, [this](const std::string& request) { return answer(request); }) {}

    QString folder() const { return server_.folder(); }
    int requests() const { return requests_; }

private:
    std::string answer(const std::string& request) {
        // The space and HTTP/ after the path make the match exact: a longer name or an added query
        // gets the 404 and is not counted.
        if (!request.starts_with("GET " + path_ + " HTTP/")) return reply("404 Not Found", "");
        // Counted before the delay, so a test can see that a request has arrived while its answer
        // is still held back.
        ++requests_;
        if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
        return response_;
    }

    std::string response_;
    std::string path_;
    std::chrono::milliseconds delay_;
    // Written on the server's thread and read on the test's, hence atomic.
    std::atomic<int> requests_{0};
    LoopbackHTTPSServer server_; // last: stops serving before the rest goes
};

class UpdateCheckerTest : public ::testing::Test {
protected:
    // Making the certificates takes three openssl runs, so the tests of a suite share one set.
    static void SetUpTestSuite() { certificates_ = std::make_unique<ThrowawayCertificates>(); }
    static void TearDownTestSuite() { certificates_.reset(); }

    // The running program that the records are compared with: version 1.9, build 41. A test that
    // needs another identity changes it before it makes the checker.
    UpdateCheckerTest() {
        identity.appVersion = QStringLiteral("1.9");
        identity.buildNumber = 41;
    }

    // Hands over the throwaway authority's file, without which the checker would refuse the
    // server's certificate.
    UpdateFeedSource feed(const FeedServer& server, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
        return UpdateFeedSource{server.folder(), certificates_->caFile(), timeout};
    }

    std::unique_ptr<UpdateChecker> checker(const FeedServer& server, ProductEdition edition = ProductEdition::suite,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return std::make_unique<UpdateChecker>(edition, identity, clock, defaults, feed(server, timeout));
    }

    // Runs one check to its decision and returns the alerts it asked for.
    static std::vector<UpdateAlert> run(UpdateChecker& checker, bool onDemand) {
        std::vector<UpdateAlert> alerts;
        // The lambda writes to a local vector, so the connection is cut before returning. Without
        // that, a second run() on the same checker would call into a vector that is gone.
        const auto connection = QObject::connect(&checker, &UpdateChecker::alertRequested,
                                                 [&alerts](const UpdateAlert& alert) { alerts.push_back(alert); });
        // wait() counts only signals that come after it is called, so this relies on checkFinished
        // arriving through the event loop. A background check that the daily gate skips sends no
        // such signal, so callers pass false for onDemand only when the gate is open.
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        onDemand ? checker.checkNow() : checker.checkInBackground();
        // Twice the default time-out of 15 seconds, so a server that doesn't answer shows up as a
        // failed check first.
        EXPECT_TRUE(finished.wait(30'000)) << "the check never finished";
        QObject::disconnect(connection);
        return alerts;
    }

    // Seconds with a fraction, the unit of the stored time. Tests compare the two doubles for
    // exact equality, so both have to come from the same milliseconds divided by 1000.
    double nowSeconds() const { return static_cast<double>(clock.now().toMSecsSinceEpoch()) / 1000.0; }
    // Reads the suite edition's key only; a check by another edition leaves this empty.
    std::optional<double> storedTime() const { return defaults.doubleValue(QStringLiteral("updates.lastCheck.tessary")); }

    static std::unique_ptr<ThrowawayCertificates> certificates_;
    AppIdentityFake identity;
    ClockFake clock;
    UserDefaultsFake defaults;
};

std::unique_ptr<ThrowawayCertificates> UpdateCheckerTest::certificates_;

// ---- What a fetched record leads to -------------------------------------------

struct FeedCase {
    const char* name;
    // The whole raw HTTP response, status line included.
    std::string response;
    Kind onDemand;                // the alert the menu command shows
    bool offered;                 // `available` is set and the update alert shows, in the background too
    bool stored;                  // the fetch succeeded: its time is stored
    std::chrono::milliseconds delay{};
};

class UpdateCheckerFeedTest : public UpdateCheckerTest, public ::testing::WithParamInterface<FeedCase> {
protected:
    std::unique_ptr<UpdateChecker> checkerFor(const FeedServer& server) {
        // The slow case's server answers after 1.5 s; the others at once.
        return checker(server, ProductEdition::suite, GetParam().delay.count() > 0 ? std::chrono::milliseconds(300) : std::chrono::seconds(15));
    }
    // The time is stored for each record that was fetched and understood, even when it offers
    // nothing: the up-to-date and untrusted cases expect it too. Only a failed check leaves the
    // store empty, so that it doesn't use up the day.
    void expectStored() const {
        if (GetParam().stored)
            EXPECT_EQ(storedTime(), nowSeconds());
        else
            EXPECT_FALSE(storedTime()) << "a failed fetch stored its time";
    }
};

TEST_P(UpdateCheckerFeedTest, OnDemandAlwaysAnswersWithOneAlert) {
    const FeedServer server(*certificates_, GetParam().response, "/downloads/Tessary.json", GetParam().delay);
    const auto updates = checkerFor(server);
    // Connected before the check starts, so it would also catch a second, superfluous change
    // signal.
    QSignalSpy availableChanged(updates.get(), &UpdateChecker::availableChanged);
    const std::vector<UpdateAlert> alerts = run(*updates, true);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, GetParam().onDemand);
    EXPECT_EQ(updates->available().has_value(), GetParam().offered);
    EXPECT_EQ(availableChanged.size(), GetParam().offered ? 1 : 0);
    // One request also for the failures: a failed check is not tried again.
    EXPECT_EQ(server.requests(), 1);
    expectStored();
}

TEST_P(UpdateCheckerFeedTest, InTheBackgroundSpeaksOnlyOfAnOfferedUpdate) {
    const FeedServer server(*certificates_, GetParam().response, "/downloads/Tessary.json", GetParam().delay);
    const auto updates = checkerFor(server);
    // Nothing is stored yet, so the daily gate is open and the check really runs.
    const std::vector<UpdateAlert> alerts = run(*updates, false);
    if (GetParam().offered) {
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].kind, Kind::updateAvailable);
    } else {
        // Up to date, untrusted and failed all stay silent here, though the menu command reports
        // each of them.
        EXPECT_TRUE(alerts.empty()) << "the background check spoke: " << alerts[0].message.toStdString();
    }
    EXPECT_EQ(updates->available().has_value(), GetParam().offered);
    expectStored();
}

// The rows compare with version 1.9, build 41. Version parts count as numbers and come before the
// build: 1.10 with build 1 is newer, because 10 is more than 9, while 1.8 with build 900 is older.
// One untrusted host merely begins with the right name, and the other download has the right host
// but plain HTTP. The 404 and 500 replies carry a valid, newer record, so the status alone has to
// fail them. The slow server answers after 1500 ms, against a time-out of 300 ms.
INSTANTIATE_TEST_SUITE_P(
    Records, UpdateCheckerFeedTest,
    ::testing::Values(
        FeedCase{"NewerVersion", reply("200 OK", record("1.10", 1)), Kind::updateAvailable, true, true},
        FeedCase{"SameVersionHigherBuild", reply("200 OK", record("1.9", 42)), Kind::updateAvailable, true, true},
        FeedCase{"SameVersionAndBuild", reply("200 OK", record("1.9", 41)), Kind::upToDate, false, true},
        FeedCase{"OlderVersion", reply("200 OK", record("1.8", 900)), Kind::upToDate, false, true},
        FeedCase{"NewerWithUntrustedDownload", reply("200 OK", record("2.0", 1, "https://quillon.app.example.net/Tessary.tar.gz")),
                 Kind::untrustedDownload, false, true},
        FeedCase{"NewerWithPlainHTTPDownload", reply("200 OK", record("2.0", 1, "http://quillon.app/Tessary.tar.gz")),
                 Kind::untrustedDownload, false, true},
        FeedCase{"MalformedJSON", reply("200 OK", R"({"version":"2.0","build":1,)"), Kind::checkFailed, false, false},
        FeedCase{"RecordWithoutURL", reply("200 OK", R"({"version":"2.0","build":1})"), Kind::checkFailed, false, false},
        FeedCase{"NotFound", reply("404 Not Found", record("2.0", 1)), Kind::checkFailed, false, false},
        FeedCase{"ServerError", reply("500 Internal Server Error", record("2.0", 1)), Kind::checkFailed, false, false},
        FeedCase{"NoContentStatus", reply("204 No Content", ""), Kind::checkFailed, false, false},
        FeedCase{"SlowServerPastTheTimeOut", reply("200 OK", record("2.0", 1)), Kind::checkFailed, false, false,
                 std::chrono::milliseconds(1'500)}),
    tessary::testing::CaseName());

// ---- The connection ----------------------------------------------------------------

TEST_F(UpdateCheckerTest, ACertificateTheSystemDoesNotTrustFailsTheCheck) {
    // The record is valid and newer, so only the connection can make this check fail.
    const FeedServer server(*certificates_, reply("200 OK", record("2.0", 1)));
    // Built by hand instead of with checker(), because feed() would pass on the throwaway
    // authority's file.
    UpdateChecker updates(ProductEdition::suite, identity, clock, defaults, UpdateFeedSource{server.folder(), QString()});
    const std::vector<UpdateAlert> alerts = run(updates, true);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, Kind::checkFailed);
    // The handshake breaks off before the server reads a request, so the counter never moves.
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(UpdateCheckerTest, APlainHTTPFeedIsNeverAsked) {
    std::atomic<int> requests{0};
    // This server would answer with a valid, newer record. A checker that merely failed to read
    // the reply would still raise the count, so zero shows that the scheme is refused before
    // anything is sent.
    tessary::testing::LoopbackHTTPServer plain([&requests](const std::string&) {
        ++requests;
        return reply("200 OK", record("2.0", 1));
    });
    UpdateChecker updates(ProductEdition::suite, identity, clock, defaults,
                          UpdateFeedSource{QStringLiteral("http://127.0.0.1:%1/downloads/").arg(plain.port()), certificates_->caFile()});
    const std::vector<UpdateAlert> alerts = run(updates, true);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, Kind::checkFailed);
    EXPECT_EQ(requests, 0);
}

TEST_F(UpdateCheckerTest, EachEditionReadsItsOwnRecordAndKeepsItsOwnTime) {
    struct Edition {
        ProductEdition edition;
        std::string path;
        QString key;
    };
    // Each round has a server that knows only that edition's path. A checker asking for another
    // edition's record would get a 404, leaving the count at 0 and no time stored.
    for (const Edition& edition : {Edition{ProductEdition::suite, "/downloads/Tessary.json", "updates.lastCheck.tessary"},
                                   Edition{ProductEdition::estavue, "/downloads/EstavuePro.json", "updates.lastCheck.estavue"},
                                   Edition{ProductEdition::gridforge, "/downloads/GridforgeExpress.json", "updates.lastCheck.gridforge"},
                                   Edition{ProductEdition::castwell, "/downloads/Castwell.json", "updates.lastCheck.castwell"}}) {
        SCOPED_TRACE(edition.path);
        const FeedServer server(*certificates_, reply("200 OK", record("1.9", 41)), edition.path);
        const auto updates = checker(server, edition.edition);
        EXPECT_EQ(updates->lastCheckKey(), edition.key);
        // The alerts don't matter here; the request count and the stored time carry the result.
        run(*updates, true);
        EXPECT_EQ(server.requests(), 1);
        // The defaults store is shared by all rounds, and each key is looked up right after its
        // own edition's check.
        EXPECT_EQ(defaults.doubleValue(edition.key), nowSeconds());
    }
}

TEST_F(UpdateCheckerTest, TheProgramReadsTheBuildsFeed) {
    // No feed source is passed, so the checker takes the folder set for the build. No check is
    // started, so the test doesn't touch the network.
    UpdateChecker updates(ProductEdition::gridforge, identity, clock, defaults);
    EXPECT_EQ(UpdateChecker::buildFeedFolder(), QStringLiteral("https://quillon.app/downloads/"));
    EXPECT_EQ(updates.feedURL(), QStringLiteral("https://quillon.app/downloads/GridforgeExpress.json"));
}

// ---- The daily gate -------------------------------------------------------------------

struct GateCase {
    const char* name;
    // Subtracted from the clock's present time, so a negative number puts the stored time in the
    // future.
    std::optional<double> storedSecondsAgo; // none: nothing stored
    bool installed;
    bool checks;
};

class UpdateCheckerGateTest : public UpdateCheckerTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(UpdateCheckerGateTest, TheBackgroundCheckRunsAtMostOnceADay) {
    const FeedServer server(*certificates_, reply("200 OK", record("1.9", 41)));
    identity.installed = GetParam().installed;
    // For example, 86,400.5 stores a time one day and half a second before now, and -3,600 stores
    // one an hour ahead.
    if (GetParam().storedSecondsAgo) defaults.values.insert(QStringLiteral("updates.lastCheck.tessary"), nowSeconds() - *GetParam().storedSecondsAgo);
    const auto updates = checker(server);
    // Listens from before the background call, so it counts that check as well as the one run()
    // starts later.
    QSignalSpy finished(updates.get(), &UpdateChecker::checkFinished);
    updates->checkInBackground();
    if (GetParam().checks) {
        ASSERT_TRUE(finished.wait(30'000));
        EXPECT_EQ(server.requests(), 1);
        EXPECT_EQ(storedTime(), nowSeconds());
    } else {
        // A skipped check starts nothing: the menu command after it is the only request.
        run(*updates, true);
        // One finish in all, and it belongs to the menu command; a background check that had
        // started would have added its own.
        EXPECT_EQ(finished.size(), 1);
        EXPECT_EQ(server.requests(), 1);
    }
}

// The gate opens only after strictly more than a day: 86,400 seconds is still closed, 86,400.5 is
// open. A stored time in the future keeps it closed. A program that isn't installed doesn't check
// in the background even with nothing stored.
INSTANTIATE_TEST_SUITE_P(Gate, UpdateCheckerGateTest,
                         ::testing::Values(GateCase{"NothingStored", std::nullopt, true, true},
                                           GateCase{"ExactlyADayAgo", 86'400.0, true, false},
                                           GateCase{"HalfASecondMoreThanADayAgo", 86'400.5, true, true},
                                           GateCase{"AnHourAgo", 3'600.0, true, false},
                                           GateCase{"AnHourInTheFuture", -3'600.0, true, false},
                                           GateCase{"FromTheBuildTree", std::nullopt, false, false}),
                         tessary::testing::CaseName());

TEST_F(UpdateCheckerTest, TheGateOpensADayAfterTheLastSuccessfulFetch) {
    const FeedServer server(*certificates_, reply("200 OK", record("1.9", 41)));
    const auto updates = checker(server);
    // With nothing stored the gate is open, so this first check runs and stores the starting time.
    run(*updates, false);
    ASSERT_EQ(server.requests(), 1);
    // Exactly 24 hours later a background check would still be held back, as the gate table shows,
    // so the next request comes from the menu command alone.
    clock.advance(std::chrono::hours(24));
    updates->checkNow(); // the menu command ignores the gate and stores again
    // Listening only after checkNow() works because the finish is delivered by the event loop,
    // which doesn't turn until wait().
    QSignalSpy finished(updates.get(), &UpdateChecker::checkFinished);
    ASSERT_TRUE(finished.wait(30'000));
    EXPECT_EQ(server.requests(), 2);
    // The extra second takes the clock past the strict limit, measured from the menu check.
    clock.advance(std::chrono::hours(24) + std::chrono::seconds(1));
    run(*updates, false);
    EXPECT_EQ(server.requests(), 3) << "a day after the menu check the background check runs";
}

// ---- Going away mid-check -----------------------------------------------------------------

TEST_F(UpdateCheckerTest, ACheckerThatGoesMidFetchNeitherWaitsNorHearsTheAnswer) {
    // The server holds its answer back for two seconds, which leaves time to destroy the checker
    // while the fetch is waiting.
    const FeedServer server(*certificates_, reply("200 OK", record("2.0", 1)), "/downloads/Tessary.json", std::chrono::milliseconds(2'000));
    auto updates = checker(server);
    std::vector<UpdateAlert> alerts;
    QObject::connect(updates.get(), &UpdateChecker::alertRequested, [&alerts](const UpdateAlert& alert) { alerts.push_back(alert); });
    updates->checkNow();
    // Waits up to a second (50 times 20 ms) for the request to reach the server, so the checker
    // really goes in mid-fetch. The event loop isn't turned here, so the request has to go out
    // without it.
    for (int i = 0; i < 50 && server.requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QElapsedTimer timer;
    timer.start();
    updates.reset();
    // Well below the two seconds of the held answer, so a destructor that waited for the fetch
    // would show.
    EXPECT_LT(timer.elapsed(), 500) << "the checker waited for its worker";
    // Let the worker end and anything it might post arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(2'500));
    // Delivers whatever was posted during the sleep. The 2.5 seconds outlast the server's delay,
    // so a late answer would have come in by now.
    QCoreApplication::processEvents();
    EXPECT_TRUE(alerts.empty());
}

// ---- Alert texts ---------------------------------------------------------------------------

TEST_F(UpdateCheckerTest, TheUpdateAlertNamesTheEditionAndTheVersions) {
    // The download sits on a www subdomain, which is accepted like the bare domain.
    const FeedServer server(*certificates_, reply("200 OK", record("1.10", 3, "https://www.quillon.app/d/EstavuePro.tar.gz",
                                                                     R"(,"notes":"Faster <b>HDR</b> merges.")")),
                            "/downloads/EstavuePro.json");
    const auto updates = checker(server, ProductEdition::estavue);
    const std::vector<UpdateAlert> alerts = run(*updates, true);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Estavue Pro 1.10 is available"));
    // The notes come first, with their tags untouched, then a blank line and the fixed sentences
    // with the running version.
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral("Faster <b>HDR</b> merges.\n\nYou have 1.9. The download opens in your browser; install the new "
                             "version to replace this one."));
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Download", "Later"}));
    EXPECT_EQ(alerts[0].downloadURL, QStringLiteral("https://www.quillon.app/d/EstavuePro.tar.gz"));
    ASSERT_TRUE(updates->available());
    EXPECT_EQ(updates->available()->version(), "1.10");
}

TEST_F(UpdateCheckerTest, AlertTextsByCase) {
    // Only there to give checker() a feed; the alerts below are built directly, without a check.
    const FeedServer unused(*certificates_, "");
    identity.appVersion = QString(); // a program without a version compares as "0"
    identity.buildNumber = 0;
    const auto castwell = checker(unused, ProductEdition::castwell);
    const UpdateInfo withoutNotes = UpdateInfo::decode(record("1.0", 1, "https://quillon.app/Castwell.tar.gz"));
    const UpdateInfo emptyNotes = UpdateInfo::decode(record("1.0", 1, "https://quillon.app/Castwell.tar.gz", R"(,"notes":"")"));
    const UpdateInfo untrusted = UpdateInfo::decode(record("1.0", 1, "https://example.org/Castwell.tar.gz"));
    EXPECT_TRUE(withoutNotes.isNewer("0", 0));

    // Without a notes field the text starts with the fixed sentences. A field that is present but
    // has no text still brings the blank line, as the next check shows.
    EXPECT_EQ(castwell->updateAlert(withoutNotes).informativeText,
              QStringLiteral("You have 0. The download opens in your browser; install the new version to replace this one."));
    EXPECT_TRUE(castwell->updateAlert(emptyNotes).informativeText.startsWith(QStringLiteral("\n\nYou have 0.")));

    const UpdateAlert upToDate = castwell->upToDateAlert();
    EXPECT_EQ(upToDate.message, QStringLiteral("You're up to date"));
    EXPECT_EQ(upToDate.informativeText, QStringLiteral("Castwell 0 is the newest version."));
    EXPECT_EQ(upToDate.buttons, QStringList{"OK"});

    const UpdateAlert failure = castwell->failureAlert();
    EXPECT_EQ(failure.message, QStringLiteral("Couldn't check for updates"));
    EXPECT_EQ(failure.informativeText,
              QStringLiteral("The update server didn't answer. Check your internet connection and try again."));
    EXPECT_EQ(failure.buttons, QStringList{"OK"});

    const UpdateAlert refused = castwell->untrustedDownloadAlert(untrusted);
    EXPECT_EQ(refused.message, QStringLiteral("The update's download isn't trusted"));
    EXPECT_EQ(refused.informativeText,
              QStringLiteral("Castwell 1.0 is listed, but its download address is not on quillon.app, so it isn't offered. You have 0."));
    // The refused alert carries no address, so whatever shows it has no download to open.
    EXPECT_TRUE(refused.downloadURL.isEmpty());
    // The user must not be told that all is current when a newer version is listed but refused.
    EXPECT_FALSE(refused.message.contains(QStringLiteral("up to date")));
}

} // namespace
