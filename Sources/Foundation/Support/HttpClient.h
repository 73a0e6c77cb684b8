#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

// The program's one HTTP client (libcurl): the update feed and the local
// language model both go through it.
namespace tessary::http {

// A transfer that did not complete: no connection, time-out, TLS failure, a
// refused scheme or redirect, a body over the limit. what() is libcurl's own
// description where it gives one.
class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Request {
    std::string url;
    // The schemes allowed, for the request and for every redirect
    // (libcurl's list form: "https" or "http,https").
    std::string protocols = "https";
    bool followRedirects = false;
    // False: no proxy, whatever the environment names.
    bool useProxy = true;
    std::vector<std::string> headers; // "Name: value"
    // POST with this body; GET without.
    std::optional<std::string> postBody;
    std::chrono::milliseconds timeout{15'000};
    std::optional<std::chrono::milliseconds> connectTimeout;
    // Less than a byte a second for this long, the wait for the answer
    // included, fails the transfer: a server that stalls or drips is let go
    // long before `timeout`. None: only `timeout` bounds the transfer.
    std::optional<std::chrono::seconds> stallLimit;
    // Bytes come from outside: a longer body fails the transfer.
    std::size_t maxBodyBytes = 0;
    // The certificate authorities to trust, as a PEM file; none: the
    // system's. Only tests name one, for a server of their own.
    std::optional<std::string> caFile;
    // A stop request ends the transfer within a second, as a TransferError,
    // so a worker whose result nobody wants any more is not kept waiting;
    // one made before the call refuses it without a connection.
    std::stop_token stop;
};

struct Response {
    long statusCode = 0; // 0 when the transfer ended without an HTTP status line
    std::string body;
};

// Performs one request and waits for the whole response, with certificate
// and host verification on and no signals (safe on worker threads; each
// call has its own handle). Any final status, errors included, is a
// response; a failed transfer raises TransferError.
Response perform(const Request& request);

// Ends every transfer in progress within a second and refuses every later
// one without a connection, as TransferError ("The transfer was stopped."),
// whatever its own `stop` says: for a program that is
// stopping. Safe from any thread (not from a signal handler); for good.
void stopEveryTransfer();
bool everyTransferStopped();

struct URLParts {
    std::string scheme; // lower case
    std::optional<std::string> host;
};

// An absolute URL as a transfer would read it (schemes libcurl cannot fetch
// included); none when the text is not one.
std::optional<URLParts> parseURL(const std::string& text);

} // namespace tessary::http
