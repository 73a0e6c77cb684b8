/*
 * Sends requests through http::perform to servers on the loopback address and checks both sides:
 * the response or error the caller gets, and the request text the server saw. plainRequest gives a
 * request that works as it stands, and the tests then change the fields they are about.
 * CannedServer serves the tests that need an immediate answer; the stop test sets up a server that
 * holds its answer back. URL parsing is checked without a server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <string>

#include <fmt/format.h>

#include "Foundation/Support/HttpClient.h"
#include "TestSupport/LoopbackHTTPServer.h"

using namespace tessary;

namespace {

// Answers every request with one canned response and keeps the last request.
class CannedServer {
public:
    // The handler uses response_, mutex_ and request_, so all three are declared before server_
    // and exist when it starts to serve.
    explicit CannedServer(std::string response)
        : response_(std::move(response)), server_([this](const std::string& request) {
              std::lock_guard lock(mutex_);
              request_ = request;
              return response_;
          }) {}

    std::string url(const char* scheme = "http") const { return fmt::format("{}://127.0.0.1:{}/feed", scheme, server_.port()); }
    // Copies under the lock because the handler writes request_ while serving. The result is ""
    // until a request has come in.
    std::string lastRequest() {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    std::string response_;
    std::mutex mutex_;
    std::string request_;
    tessary::testing::LoopbackHTTPServer server_; // last: stops serving before the rest goes
};

std::string reply(const std::string& status, const std::string& body) {
    // The length is taken from the body itself, so the client knows where the body ends for each
    // size a test picks.
    return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status, body.size(), body);
}

http::Request plainRequest(const std::string& url) {
    http::Request request;
    request.url = url;
    request.protocols = "http";
    request.useProxy = false;
    request.maxBodyBytes = 1 << 20;
    return request;
}

} // namespace

TEST(HttpClientTest, AnyFinalStatusIsAResponseWithItsBody) {
    // A 404 must come back as a response with its body, not as a TransferError.
    for (const auto& [status, code] : {std::pair{"200 OK", 200L}, std::pair{"404 Not Found", 404L}}) {
        CannedServer server(reply(status, "{\"version\":\"1.0\"}"));
        const http::Response response = http::perform(plainRequest(server.url()));
        EXPECT_EQ(response.statusCode, code);
        EXPECT_EQ(response.body, "{\"version\":\"1.0\"}");
        EXPECT_TRUE(server.lastRequest().starts_with("GET /feed HTTP/1.1\r\n")) << server.lastRequest();
    }
}

TEST(HttpClientTest, PostsTheBodyWithTheGivenHeaders) {
    CannedServer server(reply("200 OK", "{}"));
    http::Request request = plainRequest(server.url());
    request.headers = {"Content-Type: application/json", "X-Probe: 1"};
    // No method is set anywhere: the body alone turns the request into a POST.
    request.postBody = "{\"messages\":[]}";
    http::perform(request);
    const std::string seen = server.lastRequest();
    EXPECT_TRUE(seen.starts_with("POST /feed HTTP/1.1\r\n")) << seen;
    EXPECT_NE(seen.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\r\nX-Probe: 1\r\n"), std::string::npos) << seen;
    EXPECT_TRUE(seen.ends_with("\r\n\r\n{\"messages\":[]}")) << seen;
}

TEST(HttpClientTest, ABodyOverTheLimitFailsTheTransfer) {
    CannedServer server(reply("200 OK", std::string(200'000, 'x')));
    http::Request request = plainRequest(server.url());
    // The limit is inclusive: 200,000 bytes pass at a limit of 200,000 and fail at 199,999.
    request.maxBodyBytes = 200'000;
    EXPECT_EQ(http::perform(request).body.size(), 200'000u);
    request.maxBodyBytes = 199'999;
    try {
        http::perform(request);
        FAIL() << "a body over the limit was kept";
    } catch (const http::TransferError& error) {
        EXPECT_STREQ(error.what(), "The response is larger than 199999 bytes.");
    }
}

TEST(HttpClientTest, SchemesOutsideTheAllowedListAreRefused) {
    CannedServer server(reply("200 OK", "{}"));
    http::Request request = plainRequest(server.url());
    request.protocols = "https";
    EXPECT_THROW(http::perform(request), http::TransferError);
    // An empty last request shows that the refusal came before the server was asked anything.
    EXPECT_EQ(server.lastRequest(), "");
}

TEST(HttpClientTest, ParsesURLsAsATransferWould) {
    // The scheme comes back in lower case while the host keeps its case, and neither the user nor
    // the port is part of the host.
    const auto parts = http::parseURL("HTTPS://user@Example.org:8443/a?b");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->host, "Example.org");
    // What stands before the @ is user information, so the host is the name after it.
    EXPECT_EQ(http::parseURL("https://host@elsewhere.net/")->host, "elsewhere.net");
    // Parsing does not judge the scheme; the request's protocols list does that when a transfer is
    // made.
    EXPECT_EQ(http::parseURL("gopher://old.example/")->scheme, "gopher");
    EXPECT_FALSE(http::parseURL("not a url"));
    EXPECT_FALSE(http::parseURL("/relative/path"));
}

TEST(HttpClientTest, AStopRequestEndsATransferThatWaitsForAnAnswer) {
    // Holds the handler back until the checks are done. The handler captures its own copy of the
    // shared future.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    tessary::testing::LoopbackHTTPServer server([released](const std::string&) {
        released.wait_for(std::chrono::seconds(20)); // never answers in time
        return reply("200 OK", "{}");
    });
    http::Request request = plainRequest(fmt::format("http://127.0.0.1:{}/feed", server.port()));
    request.timeout = std::chrono::seconds(60);
    std::stop_source stop;
    request.stop = stop.get_token();
    // Stops from a second thread, since perform blocks this one; the 200 ms let the transfer reach
    // its wait.
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        http::perform(request);
        ADD_FAILURE() << "a stopped transfer returned a response";
    } catch (const http::TransferError& error) {
        EXPECT_STREQ(error.what(), "The transfer was stopped.");
    }
    // Ten seconds lie below both the 20 s answer and the 60 s timeout, so neither of them can pass
    // for the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the stop was not seen";
    // Frees the handler before the server is destroyed at the end of the test; otherwise it could
    // wait out the rest of its 20 s.
    release.set_value();
}
