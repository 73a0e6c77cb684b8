#include "AudioVideoEngine/Podcast/FFmpegRunnerProcess.h"

#include "Foundation/Support/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace tessary::detail {
namespace {

struct FileActionsDeleter {
    void operator()(posix_spawn_file_actions_t* actions) const { ::posix_spawn_file_actions_destroy(actions); }
};
struct SpawnAttrDeleter {
    void operator()(posix_spawnattr_t* attr) const { ::posix_spawnattr_destroy(attr); }
};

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

} // namespace

ChildProcessResult runChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    // Both ends close-on-exec from birth, so a child started by another
    // thread at the same moment never inherits them; only the dup2 copies
    // below (fds 1 and 2 of our own child) survive exec.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) failStart(errno, executable);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    posix_spawn_file_actions_t actionsStorage;
    if (const int rc = ::posix_spawn_file_actions_init(&actionsStorage); rc != 0) failStart(rc, executable);
    std::unique_ptr<posix_spawn_file_actions_t, FileActionsDeleter> actions(&actionsStorage);
    if (const int rc = ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO); rc != 0)
        failStart(rc, executable);
    if (const int rc = ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO); rc != 0)
        failStart(rc, executable);

    // The child starts with no blocked signals and SIGPIPE at its default,
    // whatever this process's threads block or ignore.
    posix_spawnattr_t attrStorage;
    if (const int rc = ::posix_spawnattr_init(&attrStorage); rc != 0) failStart(rc, executable);
    std::unique_ptr<posix_spawnattr_t, SpawnAttrDeleter> attr(&attrStorage);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(attr.get(), &noSignals);
    ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
    ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(executable.string());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argvStrings.size() + 1);
    for (auto& argument : argvStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (const int rc = ::posix_spawn(&pid, executable.c_str(), actions.get(), attr.get(), argv.data(), environ); rc != 0)
        failStart(rc, executable);
    // Only the child may hold the write end now, so the read below ends when
    // the child (and anything it handed the pipe to) is gone.
    writeEnd.reset();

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
