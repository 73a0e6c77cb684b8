// The process-wide stop of HttpClient.h, in a file of its own: the program
// sets it on Ctrl-C without linking the HTTP client (and libcurl) itself.
#include "Foundation/Support/HttpClient.h"

#include <atomic>

namespace tessary::http {

namespace {
std::atomic<bool> everyTransferStop{false};
} // namespace

void stopEveryTransfer() { everyTransferStop.store(true); }

bool everyTransferStopped() { return everyTransferStop.load(); }

} // namespace tessary::http
