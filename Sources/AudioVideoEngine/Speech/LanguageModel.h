#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

// The local language model: a server on this computer that speaks the common
// chat-completions HTTP interface (llama.cpp's server, Ollama), named by
// TESSARY_LANGUAGE_MODEL_URL, for example http://127.0.0.1:8080/v1. Only
// loopback addresses are accepted, so a transcript never leaves the computer.
namespace tessary::language_model {

inline constexpr const char* urlVariable = "TESSARY_LANGUAGE_MODEL_URL";

// The address TESSARY_LANGUAGE_MODEL_URL names, "" when unset.
std::string configuredURL();

// Why the model cannot be used, read from the environment without touching
// the network; nothing when an address on this computer is set.
std::optional<std::string> unavailableReason();
// The same for a given address (empty = unset).
std::optional<std::string> unavailableReason(std::string_view url);

// True for http(s) URLs whose host is localhost, 127.0.0.0/8 or ::1.
bool isLoopbackURL(std::string_view url);

// How long one question may take. A local model answers a long prompt all
// at once after thinking, so the stall limit (less than a byte a second,
// the wait for the answer included) is generous; it still lets go of a dead
// or dripping server long before the total.
struct Limits {
    std::chrono::seconds stall{60};
    std::chrono::seconds total{600};
};

// The largest reply body taken, and the deepest nesting read from it. A
// chat reply is a few kilobytes a few levels deep; JSON nesting costs far
// more memory than its bytes, so both are bounded before anything is built.
inline constexpr std::size_t maxReplyBytes = std::size_t{1} << 20;
inline constexpr int maxReplyDepth = 32;

// Why a reply body gives no text; what() is a phrase to show in a log line.
class ReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of a chat-completions reply body: the first choice's message
// content, made plain (plainText below) and trimmed of white space. Throws
// ReplyError for a body over maxReplyBytes, nested deeper than maxReplyDepth,
// that is not JSON, or that holds no message text; never another exception
// apart from std::bad_alloc.
std::string replyText(std::string_view body);

// The questions of one piece of work to one server. Once a question's
// transfer fails (no connection, a stall, the time limit, a stop, here or
// for the whole process) every later one gets nothing without a request, so
// a dead server costs one wait rather than one per question. One thread at a
// time.
class Conversation {
public:
    explicit Conversation(std::string baseURL, std::stop_token stop = {}, Limits limits = {});

    // As ask() below; nothing at once after a failed transfer.
    std::optional<std::string> ask(const std::string& instructions, const std::string& prompt);
    bool broken() const noexcept { return broken_; }
    // Why the latest question that got nothing got nothing ("" while every
    // question has had an answer): a phrase for a log line, never the texts.
    const std::string& lastProblem() const noexcept { return lastProblem_; }

private:
    std::optional<std::string> failed(std::string problem);

    std::string baseURL_;
    std::stop_token stop_;
    Limits limits_;
    bool broken_ = false;
    std::string lastProblem_;
};

// Model text made safe to show and publish: C0 and C1 controls other than
// line feed and tab, and the direction embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069) are dropped; bytes that are no UTF-8
// become U+FFFD.
std::string plainText(std::string_view text);

// One chat request to the configured model: `instructions` as the system
// message, `prompt` as the user message, no sampling options. The reply text
// trimmed of white space, or nothing on any failure. Never logs its texts.
std::optional<std::string> ask(const std::string& instructions, const std::string& prompt);
// The same against a given base URL (refused unless it is loopback).
std::optional<std::string> ask(std::string_view baseURL, const std::string& instructions, const std::string& prompt);

} // namespace tessary::language_model
