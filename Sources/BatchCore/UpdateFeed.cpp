#include "BatchCore/UpdateFeed.h"

#include "BatchCore/Support/Text.h"

#include <array>
#include <curl/curl.h>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>

#include "BatchCore/Support/StrictJSON.h"

#ifndef TESSARY_DOWNLOAD_HOST
#define TESSARY_DOWNLOAD_HOST "quillon.app"
#endif

namespace tessary {

namespace {

struct EditionInfo {
    ProductEdition edition;
    std::string_view keyword;
    std::string_view displayName;
    std::string_view downloadName;
};

constexpr std::array<EditionInfo, 4> kEditions{{
    {ProductEdition::suite, "tessary", "Tessary", "Tessary"},
    {ProductEdition::estavue, "estavue", "Estavue Pro", "EstavuePro"},
    {ProductEdition::gridforge, "gridforge", "Gridforge Express", "GridforgeExpress"},
    {ProductEdition::castwell, "castwell", "Castwell", "Castwell"},
}};

const EditionInfo& info(ProductEdition edition) {
    for (const auto& entry : kEditions)
        if (entry.edition == edition) return entry;
    return kEditions.front();
}

struct CurlURLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// An absolute URL of any scheme, parsed the way the transfer would parse it.
CurlURL parseURL(const std::string& text) {
    CurlURL url(curl_url());
    if (!url) throw std::bad_alloc();
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
    return url;
}

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(owned.get());
}

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HTTPTransportError("The HTTPS client could not be initialised.");
    });
}

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters RFC 3986 allows anywhere in a URL. Parsers disagree about the
// rest (a browser reads "https://evil\@host/" as a path on evil, curl as
// user info on host), so a URL holding any other byte is never trusted.
bool isPlainURLText(std::string_view text) {
    constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    for (const char c : text) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c);
        if (!alphanumeric && allowed.find(c) == std::string_view::npos) return false;
    }
    return true;
}

} // namespace

const std::vector<ProductEdition>& allProductEditions() {
    static const std::vector<ProductEdition> editions{ProductEdition::suite, ProductEdition::estavue, ProductEdition::gridforge,
                                                      ProductEdition::castwell};
    return editions;
}

std::string_view keyword(ProductEdition edition) { return info(edition).keyword; }
std::string_view displayName(ProductEdition edition) { return info(edition).displayName; }
std::string_view downloadName(ProductEdition edition) { return info(edition).downloadName; }

std::optional<ProductEdition> productEditionFromKeyword(std::string_view text) {
    for (const auto& entry : kEditions)
        if (entry.keyword == text) return entry.edition;
    return std::nullopt;
}

// ---- Transport ---------------------------------------------------------------

CurlHTTPSession::CurlHTTPSession() { initialiseCurlOnce(); }

HTTPResponse CurlHTTPSession::get(const HTTPRequest& request) {
    initialiseCurlOnce();
    std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
    if (!handle) throw HTTPTransportError("The HTTPS client could not be initialised.");
    CURL* h = handle.get();

    HTTPResponse response;
    std::array<char, CURL_ERROR_SIZE> errorText{};
    const auto set = [&](auto option, auto value) {
        if (const CURLcode code = curl_easy_setopt(h, option, value); code != CURLE_OK)
            throw HTTPTransportError(fmt::format("The HTTPS client could not be set up: {}", curl_easy_strerror(code)));
    };
    set(CURLOPT_ERRORBUFFER, errorText.data());
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    // HTTPS only, for the first request and for every redirect.
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // Worker threads must not get SIGALRM from name lookups.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, &appendBody);
    set(CURLOPT_WRITEDATA, &response.body);

    if (const CURLcode code = curl_easy_perform(h); code != CURLE_OK) {
        const std::string detail = errorText[0] != '\0' ? std::string(errorText.data()) : std::string(curl_easy_strerror(code));
        throw HTTPTransportError(detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.statusCode = status;
    response.isHTTP = status != 0;
    return response;
}

// ---- The feed record -----------------------------------------------------------

UpdateFeedError::UpdateFeedError(std::optional<long> statusCode)
    : std::runtime_error(statusCode ? fmt::format("The update server sent a bad response (HTTP status {}).", *statusCode)
                                    : std::string("The update server sent a bad response.")),
      statusCode_(statusCode) {}

std::string_view UpdateInfo::downloadHost() { return TESSARY_DOWNLOAD_HOST; }

std::string UpdateInfo::feedURL(ProductEdition edition) {
    return fmt::format("https://{}/downloads/{}.json", downloadHost(), downloadName(edition));
}

UpdateInfo UpdateInfo::decode(std::string_view json) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& error) {
        // Syntax errors, and numbers too large for a double (out_of_range).
        throw JSONDecodingError(fmt::format("The update feed is not valid JSON: {}", error.what()));
    }
    json_fields::requireObject(document, "the update feed");

    UpdateInfo record;
    record.version_ = json_fields::string(document, "version");
    record.build_ = json_fields::integer(document, "build");
    record.url_ = json_fields::string(document, "url");
    if (!parseURL(record.url_)) throw JSONDecodingError("Expected a URL for key \"url\"");
    if (const auto notes = document.find("notes"); notes != document.end() && !notes->is_null()) {
        if (!notes->is_string()) throw JSONDecodingError("Expected a string for key \"notes\"");
        record.notes_ = notes->get<std::string>();
    }
    return record;
}

UpdateInfo UpdateInfo::fetch(ProductEdition edition, HTTPSession& session) {
    HTTPRequest request;
    request.url = feedURL(edition);
    request.timeout = std::chrono::seconds(15);
    const HTTPResponse response = session.get(request);
    if (!response.isHTTP) throw UpdateFeedError(std::nullopt);
    if (response.statusCode != 200) throw UpdateFeedError(response.statusCode);
    return decode(response.body);
}

bool UpdateInfo::isNewer(std::string_view version, std::int64_t build) const {
    const int order = compareVersionText(version_, version);
    if (order != 0) return order > 0;
    return build < build_;
}

bool UpdateInfo::isTrustedDownload() const {
    if (!isPlainURLText(url_)) return false;
    const CurlURL url = parseURL(url_);
    if (!url) return false;
    const auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    if (!scheme || *scheme != "https") return false;
    const auto host = urlPart(url.get(), CURLUPART_HOST);
    if (!host) return false;
    const std::string_view trusted = downloadHost();
    return *host == trusted || *host == fmt::format("www.{}", trusted);
}

int compareVersionText(std::string_view a, std::string_view b) { return numericCompare(a, b); }

} // namespace tessary
