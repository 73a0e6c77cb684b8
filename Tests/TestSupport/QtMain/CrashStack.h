#pragma once
// A test program that crashes on a build machine says where before it ends:
// the crash is rarely there again when somebody looks.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

namespace tessary::testing {

inline void printStackOnCrash() {
    void* warm[1];
    (void)::backtrace(warm, 1); // loads the unwinder now, not inside the handler
    struct sigaction action {};
    action.sa_handler = [](int signal) {
        static constexpr char heading[] = "\n*** the test program crashed; its stack:\n";
        (void)!::write(STDERR_FILENO, heading, sizeof heading - 1);
        void* frames[64];
        ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
        ::raise(signal); // the handler was reset: the program ends as it would have
    };
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

} // namespace tessary::testing
