/*
 * Sends chat questions to a model server on the local machine and turns each reply into plain,
 * trimmed text. The free ask functions go through a Conversation made for one question.
 * Conversation::ask checks the address, encodes the messages, performs the transfer and hands the
 * body to replyText, which parses it within limits and cleans the message with plainText. Handled
 * failures become an empty optional, with a phrase left in lastProblem_. A transfer error also
 * sets broken_, which nothing clears, so that object sends no further request.
 */
#include "AudioVideoEngine/Speech/LanguageModel.h"

#include "AudioVideoEngine/Speech/SpeechText.h"
#include "Foundation/Support/HttpClient.h"
#include "Foundation/Support/LimitedJSON.h"
#include "Foundation/Support/Utf8.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tessary::language_model {

namespace {

bool isLoopbackHost(std::string host) {
    if (host == "localhost") return true;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
    return false;
}

} // namespace

std::string configuredURL() {
    const char* value = std::getenv(urlVariable);
    return value ? std::string(value) : std::string();
}

bool isLoopbackURL(std::string_view text) {
    const auto url = http::parseURL(std::string(text));
    if (!url || (url->scheme != "http" && url->scheme != "https")) return false;
    return url->host && isLoopbackHost(*url->host);
}

std::optional<std::string> unavailableReason(std::string_view url) {
    if (url.empty()) return "written show notes need a local language model (set TESSARY_LANGUAGE_MODEL_URL)";
    if (!isLoopbackURL(url)) return "the language model address must be on this computer";
    return std::nullopt;
}

std::optional<std::string> unavailableReason() { return unavailableReason(configuredURL()); }

std::optional<std::string> ask(const std::string& instructions, const std::string& prompt) {
    return ask(configuredURL(), instructions, prompt);
}

Conversation::Conversation(std::string baseURL, std::stop_token stop, Limits limits)
    : baseURL_(std::move(baseURL)), stop_(std::move(stop)), limits_(limits) {}

// Stores the reason and yields the empty result together, so a failing branch of ask can return
// through it in one statement.
std::optional<std::string> Conversation::failed(std::string problem) {
    lastProblem_ = std::move(problem);
    return std::nullopt;
}

std::optional<std::string> Conversation::ask(const std::string& instructions, const std::string& prompt) {
    // Tested before broken_, so an unusable address is reported with its own reason and does not
    // mark the conversation as broken.
    if (const auto reason = unavailableReason(baseURL_)) return failed(*reason);
    if (broken_) return std::nullopt; // the problem that broke it stands
    // Trailing slashes are removed so that a base ending in "/v1" and one ending in "/v1/" both
    // give "/v1/chat/completions".
    std::string endpoint(baseURL_);
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    endpoint += "/chat/completions";

    std::string request;
    try {
        // The replace handler writes U+FFFD for bytes that are not UTF-8. With the default
        // handler, one bad byte in a transcript would make dump throw and lose the question.
        request = nlohmann::json{{"messages",
                                  nlohmann::json::array({{{"role", "system"}, {"content", instructions}},
                                                         {{"role", "user"}, {"content", prompt}}})}}
                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return failed("the question for the language model could not be encoded");
    }

    http::Request transfer;
    transfer.url = endpoint;
    // Only the loopback server checked above: no proxy from the environment,
    // no redirect elsewhere, no other protocol.
    transfer.protocols = "http,https";
    transfer.useProxy = false;
    transfer.connectTimeout = std::chrono::seconds(5);
    // A local model can take minutes on a long prompt, but a stalled server must not hold an export for ever.
    transfer.timeout = limits_.total;
    transfer.stallLimit = limits_.stall;
    transfer.stop = stop_;
    transfer.headers = {"Content-Type: application/json"};
    transfer.postBody = std::move(request);
    // A runaway answer is cut off rather than held.
    transfer.maxBodyBytes = maxReplyBytes;
    std::string body;
    try {
        http::Response response = http::perform(transfer);
        // A server that answers with an error status is still alive, so broken_ stays false and
        // the next question is sent.
        if (response.statusCode != 200)
            return failed(fmt::format("the language model answered with HTTP status {}", response.statusCode));
        body = std::move(response.body);
    } catch (const http::TransferError& error) {
        // Dead, stalled or stopped: the next question would only wait again.
        broken_ = true;
        return failed(fmt::format("no answer from the language model: {}", error.what()));
    }

    try {
        return replyText(body);
    } catch (const ReplyError& error) {
        return failed(fmt::format("the language model's reply could not be read: {}", error.what()));
    }
}

std::string replyText(std::string_view body) {
    nlohmann::json reply;
    try {
        reply = parseLimitedJSON(body, {maxReplyBytes, maxReplyDepth});
    } catch (const JSONDecodingError& error) {
        throw ReplyError(error.what());
    }
    // Looked up without at(), so a reply of another shape is a ReplyError,
    // never the JSON library's own exception.
    const nlohmann::json* content = nullptr;
    // Each level's type is tested before the next lookup, and content stays null if a step does
    // not fit. A "content" that is JSON null is found but fails the string test below.
    if (reply.is_object()) {
        const auto choices = reply.find("choices");
        if (choices != reply.end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
            const auto message = choices->front().find("message");
            if (message != choices->front().end() && message->is_object()) {
                const auto text = message->find("content");
                if (text != message->end()) content = &*text;
            }
        }
    }
    if (!content || !content->is_string()) throw ReplyError("it holds no message text");
    // Controls are dropped before trimming, since a control character at either end would
    // otherwise shield the white space behind it.
    const std::string text = plainText(content->get_ref<const std::string&>());
    return std::string(speechtext::trim(text, speechtext::isWhiteSpaceOrLineBreak));
}

std::optional<std::string> ask(std::string_view baseURL, const std::string& instructions, const std::string& prompt) {
    return Conversation(std::string(baseURL)).ask(instructions, prompt);
}

std::string plainText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = utf8::sequenceAt(text, i);
        if (!sequence) {
            utf8::append(out, U'\uFFFD');
            // ICU's maximal subpart: a truncated sequence is one replacement.
            UChar32 ignored;
            std::int32_t length = 0;
            // The window of at most four bytes covers the longest UTF-8 sequence and keeps the
            // length within 32 bits. For E2 82 followed by "A", length becomes 2, so one U+FFFD is
            // written and "A" is read next.
            U8_NEXT(text.data() + i, length, static_cast<std::int32_t>(std::min<std::size_t>(text.size() - i, 4)), ignored);
            (void)ignored;
            // Advancing by at least one byte guarantees that the loop ends.
            i += static_cast<std::size_t>(std::max<std::int32_t>(length, 1));
            continue;
        }
        const char32_t c = sequence->codePoint;
        const bool control = (c < 0x20 && c != U'\n' && c != U'\t') || (c >= 0x7F && c <= 0x9F);
        const bool direction = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (!control && !direction) out.append(text.substr(i, sequence->length));
        i += sequence->length;
    }
    return out;
}

} // namespace tessary::language_model

