/*
 * Checks the update feed from its JSON text to the decision whether a record is newer and whether
 * its download may be offered. Records are made through the real decoder, so the version and URL
 * tables also pass through its validation. Fetching runs against a fake session that returns or
 * throws what a test supplies and keeps the requests for inspection. The curl session is used only
 * with URLs it must refuse.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "Foundation/Support/StrictJSON.h"
#include "BatchCore/UpdateFeed.h"

using namespace tessary;

namespace {

// Copied into a std::string so the tests can join it with literals; expectations follow the
// product's host instead of repeating it.
std::string host() { return std::string(UpdateInfo::downloadHost()); }

// Version and build are fixed, leaving the URL as the only thing that varies. A URL the decoder
// refuses throws JSONDecodingError here, before there is a record to ask.
UpdateInfo recordWithURL(const std::string& url) {
    return UpdateInfo::decode(nlohmann::json{{"version", "1.0"}, {"build", 1}, {"url", url}}.dump());
}

// The URL is always an acceptable one, so a version comparison cannot fail for a reason outside
// the version and build.
UpdateInfo recordWithVersion(const std::string& version, std::int64_t build) {
    return UpdateInfo::decode(nlohmann::json{{"version", version}, {"build", build}, {"url", "https://" + host() + "/x"}}.dump());
}

// Answers every request from a function and remembers what was asked.
class FakeSession : public HTTPSession {
public:
    explicit FakeSession(std::function<HTTPResponse()> answer) : answer_(std::move(answer)) {}
    // The request is stored before the answer runs, so it is kept even when the answer throws, and
    // such an exception goes straight on to the caller.
    HTTPResponse get(const HTTPRequest& request) override {
        requests.push_back(request);
        return answer_();
    }
    // Public so that tests can check the number of requests and their contents after a fetch.
    std::vector<HTTPRequest> requests;

private:
    std::function<HTTPResponse()> answer_;
};

HTTPResponse ok(std::string body) { return HTTPResponse{true, 200, std::move(body)}; }

// Its host is not the download host, yet fetching it is expected to succeed: fetch decodes the
// record and leaves the host check to isTrustedDownload.
const char* const kValidFeed = R"({"version":"1.4.2","build":142,"url":"https://example.invalid/T.tar.gz","notes":"Faster exports"})";

} // namespace

// Rows that decode share version, build and URL, so the loop can check these as constants and take
// only the notes from the table.
TEST(UpdateFeedDecodingTest, AcceptsWellFormedFeedsAndRejectsEverythingElse) {
    struct Case {
        const char* json;
        bool decodes;
        std::optional<std::string> notes;
    };
    // Missing notes and null notes both give no value, and an unknown key is ignored. The other
    // fields are strict about type: the build may be neither the text "12" nor the fraction 142.5,
    // and the URL may not be null, empty or free text.
    const Case cases[] = {
        {R"({"version":"1.4.2","build":142,"url":"https://h/x","notes":"Fixes"})", true, "Fixes"},
        {R"({"version":"1.4.2","build":142,"url":"https://h/x"})", true, std::nullopt},
        {R"({"version":"1.4.2","build":142,"url":"https://h/x","notes":null})", true, std::nullopt},
        {R"({"version":"1.4.2","build":142,"url":"https://h/x","extra":[1,2]})", true, std::nullopt},
        {R"({"version":"1.4.2","build":"12","url":"https://h/x"})", false, std::nullopt},
        {R"({"version":1.4,"build":142,"url":"https://h/x"})", false, std::nullopt},
        {R"({"build":142,"url":"https://h/x"})", false, std::nullopt},
        {R"({"version":"1.4.2","url":"https://h/x"})", false, std::nullopt},
        {R"({"version":"1.4.2","build":142})", false, std::nullopt},
        {R"({"version":"1.4.2","build":142,"url":null})", false, std::nullopt},
        {R"({"version":"1.4.2","build":142,"url":""})", false, std::nullopt},
        {R"({"version":"1.4.2","build":142,"url":"not a url"})", false, std::nullopt},
        {R"({"version":"1.4.2","build":142,"url":"https://h/x","notes":7})", false, std::nullopt},
        {R"({"version":"1.4.2","build":142.5,"url":"https://h/x"})", false, std::nullopt},
        {R"(["version","1.4.2"])", false, std::nullopt},
        {"", false, std::nullopt},
        {"{", false, std::nullopt},
        // A number past a double's range is refused as bad JSON, not let through as the parser's own error.
        {R"({"version":"1.4.2","build":1e999,"url":"https://h/x"})", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.decodes) {
            const UpdateInfo info = UpdateInfo::decode(c.json);
            EXPECT_EQ(info.version(), "1.4.2");
            EXPECT_EQ(info.build(), 142);
            EXPECT_EQ(info.url(), "https://h/x");
            EXPECT_EQ(info.notes(), c.notes);
        } else {
            // The exact exception type matters, because callers and the fetch tests rely on every
            // decoding failure arriving as JSONDecodingError, including those the JSON parser
            // finds first.
            EXPECT_THROW(UpdateInfo::decode(c.json), JSONDecodingError);
        }
    }
}

// The order of keys has no effect, and null notes equal absent ones. Empty notes are a value of
// their own, so they make the records differ.
TEST(UpdateFeedDecodingTest, EqualityComparesEveryFieldIncludingAbsentNotes) {
    const auto base = UpdateInfo::decode(R"({"version":"1.0","build":1,"url":"https://h/x"})");
    EXPECT_EQ(base, UpdateInfo::decode(R"({"url":"https://h/x","build":1,"version":"1.0","notes":null})"));
    EXPECT_NE(base, UpdateInfo::decode(R"({"version":"1.0","build":1,"url":"https://h/x","notes":""})"));
    EXPECT_NE(base, UpdateInfo::decode(R"({"version":"1.0","build":2,"url":"https://h/x"})"));
    EXPECT_NE(base, UpdateInfo::decode(R"({"version":"1.0","build":1,"url":"https://h/y"})"));
}

TEST(ProductEditionTest, FeedLocationsAndKeywords) {
    const std::string h = host();
    EXPECT_EQ(UpdateInfo::feedURL(ProductEdition::suite), "https://" + h + "/downloads/Tessary.json");
    EXPECT_EQ(UpdateInfo::feedURL(ProductEdition::estavue), "https://" + h + "/downloads/EstavuePro.json");
    EXPECT_EQ(UpdateInfo::feedURL(ProductEdition::gridforge), "https://" + h + "/downloads/GridforgeExpress.json");
    EXPECT_EQ(UpdateInfo::feedURL(ProductEdition::castwell), "https://" + h + "/downloads/Castwell.json");

    // The count is checked first, since the round trip below would pass without testing anything
    // on an empty list.
    ASSERT_EQ(allProductEditions().size(), 4u);
    for (const ProductEdition edition : allProductEditions()) EXPECT_EQ(productEditionFromKeyword(keyword(edition)), edition);
    EXPECT_EQ(displayName(ProductEdition::gridforge), "Gridforge Express");
    // Neither the suite's feed name nor its enumerator name is a keyword, and unknown text gives
    // no edition rather than a default one.
    EXPECT_FALSE(productEditionFromKeyword("Tessary"));
    EXPECT_FALSE(productEditionFromKeyword("suite"));
    EXPECT_FALSE(productEditionFromKeyword(""));
}

TEST(UpdateFeedFetchTest, SendsOneBoundedRequestForTheEditionsFeedAndDecodesA200) {
    FakeSession session([] { return ok(kValidFeed); });
    const UpdateInfo info = UpdateInfo::fetch(ProductEdition::castwell, session);
    EXPECT_EQ(info, UpdateInfo::decode(kValidFeed));
    // An ASSERT, because the lines below index the first request and must not run if there is
    // none.
    ASSERT_EQ(session.requests.size(), 1u);
    EXPECT_EQ(session.requests[0].url, UpdateInfo::feedURL(ProductEdition::castwell));
    EXPECT_EQ(session.requests[0].timeout, std::chrono::seconds(15));
}

// Other success codes such as 204 and 206 are refused like the failures, and the error carries the
// status that came back.
TEST(UpdateFeedFetchTest, AnyResponseButExactly200IsABadServerResponse) {
    for (const long status : {201L, 204L, 206L, 301L, 304L, 404L, 500L}) {
        SCOPED_TRACE(status);
        // The body is a valid feed each time, so only the status can be the cause of the error.
        FakeSession session([status] { return HTTPResponse{true, status, kValidFeed}; });
        try {
            UpdateInfo::fetch(ProductEdition::suite, session);
            // ADD_FAILURE records the failure and lets the loop go on to the remaining statuses,
            // where FAIL would leave the test.
            ADD_FAILURE() << "no error";
        } catch (const UpdateFeedError& error) {
            EXPECT_EQ(error.statusCode(), status);
        }
    }
    // With the first field false the response is not an HTTP one, so the error must hold no status
    // at all, not the 0 given here.
    FakeSession notHTTP([] { return HTTPResponse{false, 0, kValidFeed}; });
    try {
        UpdateInfo::fetch(ProductEdition::suite, notHTTP);
        ADD_FAILURE() << "no error";
    } catch (const UpdateFeedError& error) {
        EXPECT_FALSE(error.statusCode());
    }
}

TEST(UpdateFeedFetchTest, BodyAndTransportFailuresReachTheCallerUnchanged) {
    FakeSession empty([] { return ok(""); });
    EXPECT_THROW(UpdateInfo::fetch(ProductEdition::suite, empty), JSONDecodingError);
    FakeSession textBuild([] { return ok(R"({"version":"1","build":"12","url":"https://h/x"})"); });
    EXPECT_THROW(UpdateInfo::fetch(ProductEdition::suite, textBuild), JSONDecodingError);

    // The return type is spelled out because a body that only throws would be deduced as void, and
    // the lambda would then not fit the session's function type.
    FakeSession offline([]() -> HTTPResponse { throw HTTPTransportError("Operation timed out after 15000 milliseconds"); });
    try {
        UpdateInfo::fetch(ProductEdition::suite, offline);
        ADD_FAILURE() << "no error";
    } catch (const HTTPTransportError& error) {
        EXPECT_STREQ(error.what(), "Operation timed out after 15000 milliseconds");
    }
}

TEST(CurlHTTPSessionTest, RefusesEveryTransferThatIsNotHTTPS) {
    // Refused before any name lookup, so nothing reaches the network.
    CurlHTTPSession session;
    for (const char* url : {"http://tessary.invalid/feed.json", "ftp://tessary.invalid/feed.json", "file:///etc/hostname"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(session.get(HTTPRequest{url}), HTTPTransportError);
    }
}

TEST(UpdateVersionTest, ComparesVersionsNumericallyThenBuilds) {
    struct Case {
        const char* record;
        std::int64_t recordBuild;
        const char* running;
        std::int64_t runningBuild;
        bool newer;
    };
    // Versions are compared first: "1.4.2" with build 900 loses to "1.4.10" with build 1, because
    // 2 is less than 10. The build counts only when the versions are equal, as in "2.0" with 41
    // against 40, and equal builds are not newer. A version that continues past the other is
    // greater, so "1.2.0" beats "1.2".
    const Case cases[] = {
        {"1.10", 1, "1.9", 1, true},
        {"1.9", 1, "1.10", 1, false},
        {"10.0", 1, "9.9", 1, true},
        {"2.0", 41, "2.0", 40, true},
        {"2.0", 41, "2.0", 41, false},
        {"2.0", 41, "2.0", 42, false},
        {"1.2.0", 1, "1.2", 1, true},
        {"1.2", 1, "1.2.0", 1, false},
        {"1.4.2", 900, "1.4.10", 1, false},
        {"1.01", 2, "1.1", 1, true}, // digit runs equal by value: the build decides
        {"1.01", 1, "1.1", 1, false},
        {"1.99999999999999999999", 1, "1.99999999999999999998", 1, true}, // beyond 64 bits
        {"2.0b", 1, "2.0a", 1, true},
        {"1.0B", 1, "1.0a", 1, false}, // case-sensitive: capitals sort first
        {"", 5, "", 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} ({}) vs {} ({})", c.record, c.recordBuild, c.running, c.runningBuild));
        EXPECT_EQ(recordWithVersion(c.record, c.recordBuild).isNewer(c.running, c.runningBuild), c.newer);
    }
}

TEST(UpdateTrustTest, OnlyHTTPSOnTheDownloadHostOrItsWwwFormIsTrusted) {
    const std::string h = host();
    struct Case {
        std::string url;
        bool trusted;
    };
    const Case cases[] = {
        {"https://" + h + "/downloads/Tessary-1.4.2.tar.gz", true},
        {"https://www." + h + "/downloads/Tessary-1.4.2.tar.gz", true},
        {"https://" + h + ":8443/downloads/x", true},
        {"https://" + h + "/", true},
        {"http://" + h + "/downloads/x", false},
        {"ftp://" + h + "/downloads/x", false},
        {"https://evil" + h + "/x", false},            // merely ends with the host
        {"https://beta." + h + "/x", false},           // another subdomain
        {"https://www.www." + h + "/x", false},
        {"https://" + h + ".evil.example/x", false},
        {"https://evil.example/" + h + "/x", false},
        {"https://" + h + "@evil.example/x", false},  // user info, real host elsewhere
        {"https://" + h + ":443@evil.example/x", false},
        {"https://evil.example#@" + h + "/x", false},
        {"https://evil.example/?next=https://" + h + "/", false},
        {"https://evil.example\\@" + h + "/x", false}, // a browser's host is evil.example
        {"https://evil.example @" + h + "/x", false},
        {"https://evil.example%5C@" + h + "/x", true},    // encoded: user info for every parser
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Reset for each row, so a result cannot carry over from the row before.
        bool trusted = false;
        try {
            // Decoding and the host check are one step here, so the table need not say which of
            // the two turns a URL down.
            trusted = recordWithURL(c.url).isTrustedDownload();
        } catch (const JSONDecodingError&) {
            trusted = false; // not even a URL: never offered
        }
        EXPECT_EQ(trusted, c.trusted);
    }
}
