#include "AudioVideoEngine/Speech/LanguageModel.h"

#include "AudioVideoEngine/Speech/SpeechText.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>

namespace tessary::language_model {

namespace {

struct CurlURLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlFree> owned(raw);
    return std::string(raw);
}

bool isLoopbackHost(std::string host) {
    if (host == "localhost") return true;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
    return false;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    // A chat reply is small; a runaway answer is cut off rather than held.
    constexpr std::size_t limit = 16u << 20;
    if (body->size() + size * count > limit) return 0;
    body->append(data, size * count);
    return size * count;
}

std::string configuredURL() {
    const char* value = std::getenv(urlVariable);
    return value ? std::string(value) : std::string();
}

} // namespace

bool isLoopbackURL(std::string_view text) {
    std::unique_ptr<CURLU, CurlURLDeleter> url(curl_url());
    if (!url) return false;
    const std::string copy(text);
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return false;
    const auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return false;
    const auto host = urlPart(url.get(), CURLUPART_HOST);
    return host && isLoopbackHost(*host);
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

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::nullopt;
    std::unique_ptr<curl_slist, CurlListDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    std::string body;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, endpoint.c_str());
    // Only the loopback server checked above: no proxy from the environment,
    // no redirect elsewhere, no other protocol.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
    // A local model can take minutes on a long prompt, but a stalled server must not hold an export for ever.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 600L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(handle) != CURLE_OK) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return std::nullopt;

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
