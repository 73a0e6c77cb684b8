/*
 * Lets http::perform meet a loopback server that holds its answer back, and checks how the waiting
 * ends: by the stall limit, by a late answer, or by a process-wide stop. SlowServer supplies the
 * delay and the request, and failure() folds the outcome into a string, where "" means a response
 * came. The stop test runs its transfers in a forked child, which sends one verdict back through a
 * pipe.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "Foundation/Support/HttpClient.h"
#include "TestSupport/LoopbackHTTPServer.h"

using namespace tessary;
using namespace std::chrono_literals;

namespace {

// A server that takes each request and answers only after `delay`.
class SlowServer {
public:
    explicit SlowServer(std::chrono::milliseconds delay)
        : server_([this, delay](const std::string&) {
              ++requests_;
              // Waits on a future instead of sleeping, so the destructor can cut the 20 s delay
              // short once a test has its result.
              released_.wait_for(delay);
              return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
          }) {}
    // Runs before the members are destroyed, so a handler still waiting is let go before server_
    // shuts down.
    ~SlowServer() { release_.set_value(); }

    http::Request request() const {
        http::Request request;
        request.url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/";
        request.protocols = "http";
        request.useProxy = false;
        request.maxBodyBytes = 1 << 10;
        // Far above the 10 s and 5 s bounds checked below, so this timeout cannot be what makes a
        // test pass.
        request.timeout = 60s;
        return request;
    }
    int requests() const { return requests_.load(); }

private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::atomic<int> requests_{0};
    tessary::testing::LoopbackHTTPServer server_; // last: stops serving before the rest goes
};

// What a failed transfer said, or "" when it returned a response.
std::string failure(const http::Request& request) {
    try {
        http::perform(request);
        return "";
    } catch (const http::TransferError& error) {
        return error.what();
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(HttpClientLimits, AServerThatSendsNothingIsLetGoAtTheStallLimit) {
    SlowServer server(20s);
    http::Request request = server.request();
    request.stallLimit = 2s;
    const auto started = std::chrono::steady_clock::now();
    // Any error text will do; the elapsed time is what tells the 2 s limit from the 20 s answer.
    EXPECT_NE(failure(request), "");
    EXPECT_LT(secondsSince(started), 10) << "the stall limit was not kept";
}

TEST(HttpClientLimits, ASlowAnswerWithinTheStallLimitArrives) {
    SlowServer server(500ms);
    http::Request request = server.request();
    request.stallLimit = 3s;
    EXPECT_EQ(failure(request), "");
}

// For good, so in a process of its own: the stop a stopping program makes
// ends the transfer under way and every later one, whatever their tokens.
TEST(HttpClientLimits, StoppingEveryTransferEndsTheOneUnderWayAndRefusesLaterOnes) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ends[0]);
        // Holds the first check that failed. A gtest failure recorded in the child would not reach
        // the parent, so the result travels as text.
        std::string verdict = "ok";
        {
            SlowServer server(20s);
            // Joined at the end of the block, before the server goes; the 300 ms let the first
            // transfer get under way.
            const std::jthread stopper([] {
                std::this_thread::sleep_for(300ms);
                http::stopEveryTransfer();
            });
            const auto started = std::chrono::steady_clock::now();
            const std::string first = failure(server.request());
            if (first != "The transfer was stopped.") verdict = "under way: \"" + first + "\"";
            else if (secondsSince(started) > 5) verdict = "the stop was seen late";
            else if (!http::everyTransferStopped()) verdict = "not marked stopped";
            else if (const std::string later = failure(server.request()); later != "The transfer was stopped.")
                verdict = "later: \"" + later + "\"";
            else if (server.requests() != 1) verdict = "a later transfer reached the server";
            [[maybe_unused]] const auto written = ::write(ends[1], verdict.data(), verdict.size());
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string verdict;
    char buffer[256];
    // Reads until end of file, which comes only because the parent closed its own write end. A
    // child that dies early leaves "", which is not "ok".
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) verdict.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(verdict, "ok");
    // The fork gave the child its own copy of memory, so its stop must not show here.
    EXPECT_FALSE(http::everyTransferStopped()) << "the test process itself was stopped";
}
