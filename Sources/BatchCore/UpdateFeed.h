#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// The editions the maker publishes, each with an update feed of its own.
enum class ProductEdition { suite, estavue, gridforge, castwell };

// Every edition, in id order (0 to 3).
const std::vector<ProductEdition>& allProductEditions();
// The edition's keyword: "tessary", "estavue", "gridforge", "castwell".
std::string_view keyword(ProductEdition edition);
// The edition's shown name, e.g. "Estavue Pro".
std::string_view displayName(ProductEdition edition);
// The stem of the edition's feed and download names, e.g. "EstavuePro".
std::string_view downloadName(ProductEdition edition);
// The edition with exactly this keyword (case-sensitive), if any.
std::optional<ProductEdition> productEditionFromKeyword(std::string_view text);

// ---- Transport -------------------------------------------------------------

struct HTTPRequest {
    std::string url;
    std::chrono::milliseconds timeout{15'000};
};

struct HTTPResponse {
    // False when the transfer ended without an HTTP status line.
    bool isHTTP = true;
    long statusCode = 0;
    std::string body;
};

// A transfer that did not complete: no connection, time-out, TLS failure, a
// refused scheme or redirect. what() is the transport's own description.
class HTTPTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Performs one GET request and waits for the whole response. Implementations
// raise HTTPTransportError when the transfer fails; any final status,
// including errors, is a response. Tests inject their own.
class HTTPSession {
public:
    virtual ~HTTPSession() = default;
    virtual HTTPResponse get(const HTTPRequest& request) = 0;
};

// libcurl with certificate and host verification on, HTTPS only for the
// request and every redirect (a redirect elsewhere fails the transfer), no
// cache and no added headers. Safe to use from several threads at once: each
// request has its own handle.
class CurlHTTPSession final : public HTTPSession {
public:
    CurlHTTPSession();
    HTTPResponse get(const HTTPRequest& request) override;
};

// ---- The feed record ---------------------------------------------------------

// The final response was not an HTTP 200 (any other status, other 2xx
// included, or no HTTP response at all).
class UpdateFeedError : public std::runtime_error {
public:
    explicit UpdateFeedError(std::optional<long> statusCode);
    std::optional<long> statusCode() const noexcept { return statusCode_; }

private:
    std::optional<long> statusCode_;
};

// One update feed document: the newest version of an edition, its build,
// where to download it and optional release notes.
class UpdateInfo {
public:
    // The host name of the maker's download server: feeds are fetched from it
    // and only downloads on it (or its www. form) are trusted. Set at build
    // time with -DTESSARY_DOWNLOAD_HOST="host".
    static std::string_view downloadHost();

    // "https://<download host>/downloads/<downloadName>.json"
    static std::string feedURL(ProductEdition edition);

    // Decodes a feed document: "version" (string), "build" (integer) and "url"
    // (string holding an absolute URL) are required, "notes" is a string, null
    // or absent; other keys are ignored. Raises JSONDecodingError otherwise.
    static UpdateInfo decode(std::string_view json);

    // GETs the edition's feed on the session with a 15-second time-out.
    // Transport errors pass through unchanged; a final status other than
    // exactly 200 raises UpdateFeedError; a body that does not decode raises
    // JSONDecodingError. Blocks: call it off the interface thread.
    static UpdateInfo fetch(ProductEdition edition, HTTPSession& session);

    const std::string& version() const { return version_; }
    std::int64_t build() const { return build_; }
    const std::string& url() const { return url_; }
    const std::optional<std::string>& notes() const { return notes_; }

    // True when this version is greater than `version` (digit runs compared
    // by value, so 1.10 > 1.9, and 1.2.0 > 1.2), or equal with a higher build.
    bool isNewer(std::string_view version, std::int64_t build) const;

    // True when url is https on exactly the download host or its www. form,
    // judged by a real URL parser (so https://host@elsewhere/ is elsewhere).
    bool isTrustedDownload() const;

    bool operator==(const UpdateInfo&) const = default;

private:
    UpdateInfo() = default;

    std::string version_;
    std::int64_t build_ = 0;
    std::string url_;
    std::optional<std::string> notes_;
};

// Numeric text comparison: runs of ASCII digits compare by value, every other
// character by its code point; a text that is a prefix of the other is
// smaller. Case-sensitive and locale-free. Returns <0, 0 or >0.
int compareVersionText(std::string_view a, std::string_view b);

} // namespace tessary
