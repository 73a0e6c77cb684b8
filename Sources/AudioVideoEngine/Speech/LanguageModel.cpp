#include "AudioVideoEngine/Speech/LanguageModel.h"

#include "AudioVideoEngine/Speech/SpeechText.h"
#include "Foundation/Support/HttpClient.h"

#include <arpa/inet.h>
#include <nlohmann/json.hpp>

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

// A chat reply is small; a runaway answer is cut off rather than held.
constexpr std::size_t kMaxReplyBytes = 16u << 20;

std::string configuredURL() {
    const char* value = std::getenv(urlVariable);
    return value ? std::string(value) : std::string();
}

} // namespace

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

std::optional<std::string> ask(std::string_view baseURL, const std::string& instructions, const std::string& prompt) {
    if (unavailableReason(baseURL)) return std::nullopt;
    std::string endpoint(baseURL);
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    endpoint += "/chat/completions";

    std::string request;
    try {
        request = nlohmann::json{{"messages",
                                  nlohmann::json::array({{{"role", "system"}, {"content", instructions}},
                                                         {{"role", "user"}, {"content", prompt}}})}}
                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return std::nullopt;
    }

    http::Request transfer;
    transfer.url = endpoint;
    // Only the loopback server checked above: no proxy from the environment,
    // no redirect elsewhere, no other protocol.
    transfer.protocols = "http,https";
    transfer.useProxy = false;
    transfer.connectTimeout = std::chrono::seconds(5);
    // A local model can take minutes on a long prompt, but a stalled server must not hold an export for ever.
    transfer.timeout = std::chrono::seconds(600);
    transfer.headers = {"Content-Type: application/json"};
    transfer.postBody = std::move(request);
    transfer.maxBodyBytes = kMaxReplyBytes;
    std::string body;
    try {
        http::Response response = http::perform(transfer);
        if (response.statusCode != 200) return std::nullopt;
        body = std::move(response.body);
    } catch (const http::TransferError&) {
        return std::nullopt;
    }

    try {
        const auto reply = nlohmann::json::parse(body);
        const auto& content = reply.at("choices").at(0).at("message").at("content");
        if (!content.is_string()) return std::nullopt;
        const std::string text = content.get<std::string>();
        return std::string(speechtext::trim(text, speechtext::isWhiteSpaceOrLineBreak));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace tessary::language_model
