/*
 * Runs one blocking HTTP transfer per call through libcurl and splits URLs with its parser. Each
 * transfer gets its own handle, filled from the request; while it runs, libcurl calls back into
 * appendBody to collect the body and checkStop to see whether to give up. Both report failure
 * through their return value, which perform turns into a TransferError afterwards.
 */
#include "Foundation/Support/HttpClient.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace tessary::http {

namespace {

void initialiseCurlOnce() {
    // If the initialisation throws, the flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw TransferError("The HTTPS client could not be initialised.");
    });
}

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlURLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Strings from curl_url_get belong to libcurl's allocator and must go back through curl_free.
struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

struct Body {
    std::string text;
    std::size_t limit;
    bool overLimit = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t bytes = size * count;
    // Compares with the room left, so no sum can overflow. The text never exceeds the limit, so
    // the subtraction cannot wrap: with a limit of 10 and 8 bytes held, a chunk of 3 is refused
    // whole.
    if (bytes > body->limit - body->text.size()) {
        body->overLimit = true;
        return 0; // a short count ends the transfer
    }
    body->text.append(data, bytes);
    return bytes;
}

bool stopped(const Request& request) { return everyTransferStopped() || request.stop.stop_requested(); }

// Called by libcurl at least once a second during a transfer; non-zero aborts it.
int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return stopped(*static_cast<const Request*>(user)) ? 1 : 0;
}

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    const std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(owned.get());
}

} // namespace

Response perform(const Request& request) {
    // Checked before any set-up, so a request already stopped opens no connection.
    if (stopped(request)) throw TransferError("The transfer was stopped.");
    initialiseCurlOnce();
    const std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
    if (!handle) throw TransferError("The HTTPS client could not be initialised.");
    CURL* h = handle.get();

    Body body{{}, request.maxBodyBytes};
    std::array<char, CURL_ERROR_SIZE> errorText{};
    const auto set = [&](auto option, auto value) {
        if (const CURLcode code = curl_easy_setopt(h, option, value); code != CURLE_OK)
            throw TransferError(fmt::format("The HTTPS client could not be set up: {}", curl_easy_strerror(code)));
    };
    // libcurl keeps a pointer to this list without copying it, so it must live until the transfer
    // ends.
    std::unique_ptr<curl_slist, CurlListDeleter> headers;
    for (const std::string& header : request.headers) {
        // Appending keeps the list's head; only the first append makes one.
        curl_slist* list = curl_slist_append(headers.get(), header.c_str());
        // On failure the earlier entries still belong to `headers` and are freed as the exception
        // leaves.
        if (list == nullptr) throw std::bad_alloc();
        if (!headers) headers.reset(list);
    }

    set(CURLOPT_ERRORBUFFER, errorText.data());
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    set(CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    set(CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    if (request.followRedirects) set(CURLOPT_MAXREDIRS, 10L);
    // The "*" matches every host, which also overrides proxies set in the environment.
    if (!request.useProxy) set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.caFile) set(CURLOPT_CAINFO, request.caFile->c_str());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.connectTimeout) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout->count()));
    // Aborts when the speed stays below 1 byte per second for this long. A time of 0 would switch
    // the check off, so it is raised to 1.
    if (request.stallLimit) {
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::chrono::seconds::rep>(request.stallLimit->count(), 1)));
    }
    // Worker threads must not get SIGALRM from name lookups.
    set(CURLOPT_NOSIGNAL, 1L);
    if (headers) set(CURLOPT_HTTPHEADER, headers.get());
    // The body is not copied either, so the request must stay unchanged during the transfer. Its
    // explicit size lets it contain zero bytes.
    if (request.postBody) {
        set(CURLOPT_POSTFIELDS, request.postBody->c_str());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postBody->size()));
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    set(CURLOPT_WRITEFUNCTION, &appendBody);
    set(CURLOPT_WRITEDATA, &body);
    // Always watched: the whole program's stop may come during any transfer.
    set(CURLOPT_XFERINFOFUNCTION, &checkStop);
    set(CURLOPT_XFERINFODATA, &request);
    set(CURLOPT_NOPROGRESS, 0L);

    // An oversized body surfaces as a generic write error, so the flag is looked at first to give
    // the real reason.
    if (const CURLcode code = curl_easy_perform(h); code != CURLE_OK) {
        if (body.overLimit) throw TransferError(fmt::format("The response is larger than {} bytes.", request.maxBodyBytes));
        if (code == CURLE_ABORTED_BY_CALLBACK) throw TransferError("The transfer was stopped.");
        throw TransferError(errorText[0] != '\0' ? std::string(errorText.data()) : std::string(curl_easy_strerror(code)));
    }
    Response response;
    // An HTTP error status is no transfer failure here: a 404 returns normally with its body, and
    // the caller has to check the code.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.statusCode);
    response.body = std::move(body.text);
    return response;
}

std::optional<URLParts> parseURL(const std::string& text) {
    const std::unique_ptr<CURLU, CurlURLDeleter> url(curl_url());
    if (!url) throw std::bad_alloc();
    // The flag admits schemes libcurl cannot transfer, so a parsed URL is not necessarily one
    // perform can fetch. Text without a scheme is refused, as no default is requested.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    return URLParts{std::move(*scheme), urlPart(url.get(), CURLUPART_HOST)};
}

} // namespace tessary::http
