/*
 * Carries signals from the handler to an ordinary thread through a pipe held in file-level
 * variables. The constructor opens the pipe and starts the thread before it installs the handlers,
 * so a handler finds a valid descriptor. The destructor restores the default actions first, then
 * ends the thread and closes the pipe.
 */
#include "TessaryCLI/Program/Interruption.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace tessary {

namespace {

// The self-pipe: the handler only writes the signal's number into it. Plain
// handlers rather than a blocked mask, so child processes (ffmpeg) start with
// the usual signal behaviour.
int wakeRead = -1;
int wakeWrite = -1;

extern "C" void onSignalReceived(int number) {
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto written = ::write(wakeWrite, &byte, 1);
    errno = savedErrno;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

Interruption::Interruption(std::function<void(int)> onSignal, std::function<void()> beforeStopping)
    : onSignal_(std::move(onSignal)), beforeStopping_(std::move(beforeStopping)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot create the signal pipe");
    wakeRead = fds[0];
    wakeWrite = fds[1];
    thread_ = std::thread([this] { wait(); });
    setHandler(onSignalReceived);
}

Interruption::~Interruption() {
    setHandler(SIG_DFL);
    // No signal has the number 0, so this byte can tell wait() to return.
    const unsigned char stop = 0;
    [[maybe_unused]] const auto written = ::write(wakeWrite, &stop, 1);
    thread_.join();
    ::close(wakeRead);
    ::close(wakeWrite);
    wakeRead = wakeWrite = -1;
}

int Interruption::exitStatus() const {
    const int number = signal_.load();
    return number == 0 ? 0 : 128 + number;
}

void Interruption::wait() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(wakeRead, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == 0) return;
        int expected = 0;
        // Succeeds only while signal_ is 0. After SIGINT stores 2, a SIGTERM fails here and exits
        // with 128 + 15 = 143. The second byte is read once onSignal_ has returned, so that
        // callback must not block.
        if (signal_.compare_exchange_strong(expected, byte)) {
            onSignal_(byte);
        } else {
            // Asked twice: stop now, leaving no temporary file behind.
            if (beforeStopping_) beforeStopping_();
            ::_exit(128 + byte);
        }
    }
}

} // namespace tessary
