/*
 * Checks the language model client where a server is slow or its text is hostile, with sockets on
 * the loopback interface in place of a real model. The timing tests use a server that keeps
 * sending single bytes, so the connection never looks idle for long, and then count accepted
 * connections to show that no further question went out. The text tests follow one rule through
 * three layers: plainText alone, a scripted Ask feeding ShowNotesWriter, and a real HTTP reply. In
 * each, control characters go and the printable text around them stays.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "AudioVideoEngine/Speech/LanguageModel.h"
#include "AudioVideoEngine/Speech/ShowNotes.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/LoopbackHTTPServer.h"

using namespace tessary;
using namespace std::chrono_literals;

namespace {

// A loopback server that reads each request, promises a long answer and then
// sends one byte of it every `interval`, each connection on its own thread.
// After `lifetime` it lets every connection go and closes new ones at once,
// so even a client without limits ends in bounded time.
class DrippingServer {
public:
    // The deadline is fixed here, once, so the lifetime covers all connections together and does
    // not start afresh for a late one.
    explicit DrippingServer(std::chrono::milliseconds interval = 2s, std::chrono::milliseconds lifetime = 20s)
        : interval_(interval), end_(std::chrono::steady_clock::now() + lifetime) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which makes bind pick a free one, so tests
        // running side by side do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0)
            throw std::runtime_error("loopback server");
        // Reads back the port that bind picked; url() has nothing to report without it.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because the thread uses the listener at once and must find it bound and
        // listening.
        acceptor_ = std::jthread([this](std::stop_token stop) { accept(stop); });
    }
    // The order matters. A stop request cannot wake a thread blocked in accept4, so the shutdown
    // does that. The listener is closed only after the join, so its descriptor number cannot be
    // reused while the thread may still call accept4 on it.
    ~DrippingServer() {
        acceptor_.request_stop();
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        const std::lock_guard lock(mutex_);
        // Ask all of them first, so that their last waits overlap; clearing the vector alone would
        // stop and join one thread after another.
        for (auto& connection : connections_) connection.request_stop();
        connections_.clear(); // joins
    }
    DrippingServer(const DrippingServer&) = delete;
    DrippingServer& operator=(const DrippingServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    int connections() const { return accepted_.load(); }

private:
    void accept(std::stop_token stop) {
        while (!stop.stop_requested()) {
            // Blocks until a client comes or the destructor shuts the listener down; the error
            // from the latter ends the loop.
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            // Counted before anything is read, so even a connection that never sends a request
            // shows up in connections().
            ++accepted_;
            const std::lock_guard lock(mutex_);
            // The descriptor is copied into the thread, and drip closes it. The token is the new
            // thread's own, not the acceptor's.
            connections_.emplace_back([this, client](std::stop_token connectionStop) { drip(client, connectionStop); });
        }
    }

    // Reads up to the blank line that ends the request's headers, sends the response head, then
    // one space per interval until the client hangs up, a stop is asked for or the deadline
    // passes.
    void drip(int client, std::stop_token stop) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end_) {
            pollfd readable{client, POLLIN, 0};
            // The wait is cut into 100 ms pieces so that the deadline is still checked while the
            // client sends nothing.
            if (::poll(&readable, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // At one byte every 2 s, 100000 bytes would take 200000 s, so the client cannot reach the
        // end of this answer within any test.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the whole test process.
        bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
        auto next = std::chrono::steady_clock::now() + interval_;
        while (open && !stop.stop_requested() && std::chrono::steady_clock::now() < end_) {
            // Short naps rather than one sleep of a whole interval, so a stop is noticed after
            // about 50 ms.
            std::this_thread::sleep_for(50ms);
            if (std::chrono::steady_clock::now() < next) continue;
            next += interval_;
            open = ::send(client, " ", 1, MSG_NOSIGNAL) == 1;
        }
        ::close(client);
    }

    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point end_;
    int listener_ = -1;
    int port_ = 0;
    // Written by the acceptor thread and read by the test's thread, hence atomic.
    std::atomic<int> accepted_{0};
    // Guards connections_, which the acceptor thread fills and the destructor empties.
    std::mutex mutex_;
    std::vector<std::jthread> connections_;
    std::jthread acceptor_; // last: joined before the connections
};

// The segments start at 0, 60 and 120 and share one sentence.
std::vector<ShowNotesWriter::Segment> threeSegments() {
    std::vector<ShowNotesWriter::Segment> out;
    for (int i = 0; i < 3; ++i) out.push_back({60.0 * i, "Pricing tiers confuse new customers.", {}});
    return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// --- Stalls and stops -----------------------------------------------------

TEST(LanguageModelLimits, ADrippingServerIsLetGoAtTheStallLimitAndNotAskedAgain) {
    // The server would hold on for 20 s and the second limit is 60 s, so an end before 15 s can
    // only come from the 2 s limit.
    DrippingServer server;
    language_model::Conversation conversation(server.url(), {}, language_model::Limits{2s, 60s});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(conversation.ask("i", "p"));
    EXPECT_LT(secondsSince(started), 15) << "a byte every two seconds held the question";
    EXPECT_TRUE(conversation.broken());

    const auto again = std::chrono::steady_clock::now();
    // The first failure has marked the conversation as broken, so this question must fail at once
    // and without a new connection.
    EXPECT_FALSE(conversation.ask("i", "p"));
    EXPECT_LT(secondsSince(again), 1);
    EXPECT_EQ(server.connections(), 1) << "a question went out after one had failed";
}

TEST(LanguageModelLimits, AStopEndsTheQuestionInProgressAndNoOtherStarts) {
    DrippingServer server;
    std::stop_source stop;
    // Both limits are 60 s and the server lets go after 20 s; only the stop can explain an end
    // within 5 s.
    language_model::Conversation conversation(server.url(), stop.get_token(), language_model::Limits{60s, 60s});
    // Declared after the stop source, so it is joined before the source it refers to is destroyed.
    const std::jthread stopper([&stop] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    // The writer is free to ask again after a failed question. Since its questions all pass
    // through the one conversation, a count of 1 shows that none of them reached the server after
    // the stop.
    const auto notes = ShowNotesWriter::written(
        threeSegments(), 0, "", ShowNotes{}, {},
        [&](const std::string& instructions, const std::string& prompt) { return conversation.ask(instructions, prompt); });
    EXPECT_FALSE(notes);
    EXPECT_LT(secondsSince(started), 5) << "the stop was not seen";
    EXPECT_EQ(server.connections(), 1) << "questions went out after the stop";
}

// --- The model's text -----------------------------------------------------

struct TextCase {
    std::string name;
    std::string text;
    std::string expected;
    // Failure messages show the case's name, which keeps raw escape bytes out of the test log.
    friend void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }
};
class LanguageModelPlainText : public ::testing::TestWithParam<TextCase> {};
TEST_P(LanguageModelPlainText, DropsControlsAndDirectionOverrides) {
    EXPECT_EQ(language_model::plainText(GetParam().text), GetParam().expected);
}
// Only the control character itself is dropped: "\x1b[2J" leaves "[2J", which a terminal shows as
// plain text. The NUL case passes its length, as the literal would otherwise end at the NUL. In
// the last case the literal is split because "b" would be read as another hex digit, and the
// cut-off sequence e2 80 becomes one U+FFFD, not two.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageModelPlainText,
    ::testing::Values(
        TextCase{"PlainTextUnchanged", "Pricing tiers, caf\u00e9 \U0001F3A7 \u05E9\u05DC\u05D5\u05DD", "Pricing tiers, caf\u00e9 \U0001F3A7 \u05E9\u05DC\u05D5\u05DD"},
        TextCase{"LineFeedAndTabKept", "one\n\ttwo\n", "one\n\ttwo\n"},
        TextCase{"TerminalTitleSequence", "\x1b]0;owned\x07Title", "]0;ownedTitle"},
        TextCase{"ClearScreenAndColour", "\x1b[2J\x1b[31mred", "[2J[31mred"},
        TextCase{"CarriageReturnBackspaceAndBell", "a\r\nb\bc\x07", "a\nbc"},
        TextCase{"NulAndDelete", std::string("nul\0in\x7f", 7), "nulin"},
        TextCase{"C1Controls", "a\u0085b\u009b2Jc\u0080\u009f", "ab2Jc"},
        TextCase{"EmbeddingsAndOverrides", "\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "abcde"},
        TextCase{"Isolates", "\u2066a\u2067b\u2068c\u2069", "abc"},
        TextCase{"MarksThatOnlyHintDirectionStay", "a\u200Eb\u200Fc\u061C", "a\u200Eb\u200Fc\u061C"},
        TextCase{"NeighboursOfTheRangesStay", "\u2029\u202F\u2065\u206A", "\u2029\u202F\u2065\u206A"},
        TextCase{"BytesThatAreNoUTF8", "a\xff" "b\xe2\x80", "a\uFFFD" "b\uFFFD"}),
    tessary::testing::CaseName());

TEST(LanguageModelPlainText, ShowNotesCarryNoneOfTheModelsControls) {
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\u202E";
    // Tells the writer's questions apart by how their instructions begin; whatever matches neither
    // opening is answered as the request for titles.
    const ShowNotesWriter::Ask ask = [&](const std::string& instructions, const std::string&) -> std::optional<std::string> {
        if (instructions.starts_with("You help a podcast editor."))
            return "TOPIC: Pricing" + hostile + " tiers\nPOINT: Keep" + hostile + " tiers few.";
        if (instructions.starts_with("You write show notes"))
            return "The episode" + hostile + " explains pricing tiers clearly.";
        return "Tiers" + hostile + " That Sell\nPricing" + hostile + " Without Pain";
    };
    const auto notes = ShowNotesWriter::written(threeSegments(), 0, "Show", ShowNotes{}, {}, ask);
    ASSERT_TRUE(notes);
    const std::string markdown = notes->markdown("Show", "Episode");
    EXPECT_EQ(markdown.find('\x1b'), std::string::npos) << markdown;
    EXPECT_EQ(markdown.find('\x07'), std::string::npos) << markdown;
    EXPECT_EQ(markdown.find("\u202E"), std::string::npos) << markdown;
    // The leftovers "]0;owned" and "[2J" prove that the hostile text did reach these fields and
    // lost just its control characters.
    EXPECT_EQ(notes->summary, "The episode]0;owned[2J explains pricing tiers clearly.");
    EXPECT_EQ(notes->timestamps[0].title, "Pricing]0;owned[2J tiers");
    EXPECT_EQ(notes->titles[0], "Tiers]0;owned[2J That Sell");
}

TEST(LanguageModelPlainText, AServersReplyComesBackPlain) {
    tessary::testing::LoopbackHTTPServer server([](const std::string&) {
        // dump() writes the control bytes as JSON escapes, so they become real control characters
        // only once the client has parsed the body.
        const std::string body =
            nlohmann::json{{"choices", {{{"message", {{"content", "\x1b[2J Hello\u202E there\x07\r\n"}}}}}}}.dump();
        return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1";
    // The line end after "there" is trimmed as well. Both ways of asking, the free function and a
    // Conversation, must clean the reply alike.
    EXPECT_EQ(language_model::ask(url, "i", "p"), std::optional<std::string>("[2J Hello there"));
    EXPECT_EQ(language_model::Conversation(url).ask("i", "p"), std::optional<std::string>("[2J Hello there"));
}
