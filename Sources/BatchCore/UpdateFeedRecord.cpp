// The feed record read from bytes and over HTTPS, and whether its download
// is trusted: apart from the editions' names, because reading URLs links the
// HTTP client, which a program that only names editions does without.

#include "BatchCore/UpdateFeed.h"

#include "Foundation/Support/HttpClient.h"
#include "Foundation/Support/LimitedJSON.h"
#include "Foundation/Support/StrictJSON.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tessary {

namespace {

// A feed record is a few hundred bytes, one object of scalars.
constexpr JSONLimits kFeedLimits{std::size_t{1} << 20, 64};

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

CurlHTTPSession::CurlHTTPSession() = default;

HTTPResponse CurlHTTPSession::get(const HTTPRequest& request) {
    http::Request transfer;
    transfer.url = request.url;
    // HTTPS only, for the first request and for every redirect.
    transfer.protocols = "https";
    transfer.followRedirects = true;
    transfer.timeout = request.timeout;
    transfer.maxBodyBytes = kFeedLimits.maxBytes;
    http::Response got;
    try {
        got = http::perform(transfer);
    } catch (const http::TransferError& error) {
        throw HTTPTransportError(error.what());
    }
    HTTPResponse response;
    response.statusCode = got.statusCode;
    response.isHTTP = got.statusCode != 0;
    response.body = std::move(got.body);
    return response;
}

UpdateInfo UpdateInfo::decode(std::string_view json) {
    nlohmann::json document;
    try {
        document = parseLimitedJSON(json, kFeedLimits);
    } catch (const JSONDecodingError& error) {
        throw JSONDecodingError(fmt::format("The update feed is {}", error.what()));
    }
    json_fields::requireObject(document, "the update feed");

    UpdateInfo record;
    record.version_ = json_fields::string(document, "version");
    record.build_ = json_fields::integer(document, "build");
    record.url_ = json_fields::string(document, "url");
    if (!http::parseURL(record.url_)) throw JSONDecodingError("Expected a URL for key \"url\"");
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

bool UpdateInfo::isTrustedDownload() const {
    if (!isPlainURLText(url_)) return false;
    const auto url = http::parseURL(url_);
    if (!url || url->scheme != "https" || !url->host) return false;
    const std::string_view trusted = downloadHost();
    return *url->host == trusted || *url->host == fmt::format("www.{}", trusted);
}

} // namespace tessary
