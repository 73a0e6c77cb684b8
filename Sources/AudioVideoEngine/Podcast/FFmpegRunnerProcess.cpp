#include "AudioVideoEngine/Podcast/FFmpegRunnerProcess.h"

#include "Foundation/Support/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace tessary::detail {
namespace {

[[noreturn]] void failStart(int error, const std::filesystem::path& executable) {
    throw std::system_error(error, std::generic_category(), fmt::format("Cannot start {}", executable.filename().string()));
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Moves a descriptor above the standard three (keeping close-on-exec), so
// the child's dup2 calls onto 0, 1 and 2 never overwrite one another.
void keepAboveStandardStreams(FileDescriptor& fd, const std::filesystem::path& executable) {
    if (fd.get() > STDERR_FILENO) return;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) failStart(errno, executable);
    fd.reset(moved);
}

// Everything the child needs, made before it exists: between vfork and exec
// it only makes system calls, on memory it shares with this thread.
struct Launch {
    const char* path;
    char* const* argv;
    int input;
    int output;
    pid_t parent;
};

// Ends a child that could not become the program, its errno left in
// `failure` for the thread that started it.
[[noreturn]] void childFailed(volatile int* failure) {
    *failure = errno != 0 ? errno : ECHILD;
    ::_exit(127);
}

// The child's side, from vfork to exec. A failure leaves its errno in
// `failure` (this thread reads it once the child has exec'd or ended).
[[noreturn]] void becomeChild(const Launch& launch, volatile int* failure) {
    // A group of its own: a terminal's Ctrl-C reaches only the program's
    // group, and the program decides when its children stop.
    if (::setpgid(0, 0) != 0) childFailed(failure);
    // Killed when the thread that started it ends. That thread waits for the
    // child all its life, so this only happens when the program ends at once
    // (a second Ctrl-C, a kill, a crash): the child never writes on for nobody.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFailed(failure);
    if (::getppid() != launch.parent) ::_exit(127);
    // The program's handlers are of no use in another program, and a signal
    // sent to the old group before setpgid is dropped: ignoring a pending
    // signal discards it. SIGPIPE starts at its default even where ignored.
    for (int number = 1; number < NSIG; ++number) {
        if (number == SIGKILL || number == SIGSTOP) continue;
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) != 0) continue;
        const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                             (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (!handled && number != SIGPIPE) continue;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = SIG_IGN;
        ::sigaction(number, &action, nullptr);
        action.sa_handler = SIG_DFL;
        ::sigaction(number, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) childFailed(failure);
    if (::dup2(launch.input, STDIN_FILENO) < 0 || ::dup2(launch.output, STDOUT_FILENO) < 0 ||
        ::dup2(launch.output, STDERR_FILENO) < 0)
        childFailed(failure);
    ::execve(launch.path, launch.argv, environ);
    childFailed(failure);
}

// Starts the child with every signal blocked on this thread until it has
// its own handlers in place (a handler of the program's running in the
// child would act for the program). Returns its pid, or -1 with `error`.
pid_t startChild(const Launch& launch, int& error) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    volatile int failure = 0;
    const pid_t pid = ::vfork();
    if (pid == 0) becomeChild(launch, &failure);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        error = forkError;
        return -1;
    }
    if (failure != 0) {
        // vfork returns only once the child has exec'd or ended: it has ended.
        error = failure;
        reap(pid);
        return -1;
    }
    return pid;
}

} // namespace

ChildProcessResult runChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    // Both ends close-on-exec from birth, so a child started by another
    // thread at the same moment never inherits them; only the dup2 copies
    // (fds 1 and 2 of our own child) survive exec.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) failStart(errno, executable);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    // Never the program's input: in a process group of its own the child
    // would be stopped by a terminal it read.
    FileDescriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input.valid()) failStart(errno, executable);
    keepAboveStandardStreams(writeEnd, executable);
    keepAboveStandardStreams(input, executable);

    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(executable.string());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argvStrings.size() + 1);
    for (auto& argument : argvStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const Launch launch{executable.c_str(), argv.data(), input.get(), writeEnd.get(), ::getpid()};
    int error = 0;
    const pid_t pid = startChild(launch, error);
    if (pid < 0) failStart(error, executable);
    // Only the child may hold the write end now, so the read below ends when
    // the child (and anything it handed the pipe to) is gone.
    writeEnd.reset();
    input.reset();

    ChildProcessResult result;
    try {
        constexpr std::size_t chunk = 64 * 1024;
        for (;;) {
            const std::size_t used = result.output.size();
            result.output.resize(used + chunk);
            const ssize_t n = ::read(readEnd.get(), result.output.data() + used, chunk);
            result.output.resize(used + static_cast<std::size_t>(n > 0 ? n : 0));
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    } catch (...) {
        // Never leave a zombie: closing our end lets a writing child finish.
        readEnd.reset();
        reap(pid);
        throw;
    }
    readEnd.reset();
    result.status = reap(pid);
    return result;
}

} // namespace tessary::detail
