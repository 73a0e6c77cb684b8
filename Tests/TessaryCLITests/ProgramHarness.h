/*
 * Starts a child process with posix_spawnp and collects what it prints through two pipes, each
 * drained by its own thread into a shared result. The mutex guards that result and the count of
 * closed streams while the readers run, and the condition variable wakes a test that waits for
 * certain output. A test may look at partial output or send signals first, then calls wait once to
 * reap the child, join the readers and take the final result. Destruction without that call kills
 * and reaps the child.
 */
#pragma once

// Runs the built `tessary` as a child process (no shell) with its standard
// output and standard error gathered apart.

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tessary::testing {

struct ProgramResult {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

class RunningProgram {
public:
    // `arguments[0]` is the program; `environment` entries replace or add
    // variables of the test's own environment.
    RunningProgram(std::vector<std::string> arguments, const std::filesystem::path& workingDirectory,
                   const std::map<std::string, std::string>& environment = {}) {
        int outPipe[2], errPipe[2];
        // Close-on-exec keeps these descriptors out of other children started meanwhile; a stray
        // copy of a write end would hold back end of file. The dup2 copies at 1 and 2 don't carry
        // the flag, so this child keeps them.
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

        std::map<std::string, std::string> variables;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const auto equals = entry.find('=');
            if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        for (const auto& [key, value] : environment) variables[key] = value;
        std::vector<std::string> envStrings;
        for (const auto& [key, value] : variables) envStrings.push_back(key + "=" + value);
        std::vector<char*> envp;
        // The pointers lead into envStrings, so that vector must be complete before this loop and
        // stay unchanged until the spawn.
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);

        const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        // The parent's write ends must go too: while it held them, the readers would never see end
        // of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        if (spawned != 0) {
            ::close(outPipe[0]);
            ::close(errPipe[0]);
            throw std::runtime_error("cannot start " + arguments[0]);
        }
        outReader_ = std::thread([this, fd = outPipe[0]] { gather(fd, result_.out); });
        errReader_ = std::thread([this, fd = errPipe[0]] { gather(fd, result_.err); });
    }
    ~RunningProgram() {
        if (!waited_) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until standard error holds `text` (true) or the time is up.
    bool waitForError(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // Two closed streams also end the wait, so a child that exits early doesn't cost the full
        // limit. The text is therefore searched again afterwards to tell a match from an ended
        // child.
        return changed_.wait_for(lock, limit, [&] { return result_.err.find(text) != std::string::npos || closed_ == 2; }) &&
               result_.err.find(text) != std::string::npos;
    }
    // Waits until the output gathered so far satisfies `done` (true) or the time is up.
    bool waitUntil(const std::function<bool(const std::string& out, const std::string& err)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(result_.out, result_.err) || closed_ == 2; }) &&
               done(result_.out, result_.err);
    }
    std::string errorSoFar() {
        const std::lock_guard lock(mutex_);
        return result_.err;
    }

    void signal(int number) { ::kill(pid_, number); }

    ProgramResult wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        waited_ = true;
        // Joining before the result is read makes it complete and lets it be read without the
        // lock. A second call would throw here, as the threads are no longer joinable.
        outReader_.join();
        errReader_.join();
        // A child ended by SIGTERM (15) gives 143, as a shell reports it.
        result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result_;
    }

private:
    void gather(int fd, std::string& into) {
        char buffer[4096];
        for (;;) {
            // The blocking read runs without the lock, so a silent stream holds up neither the
            // other reader nor a waiting test.
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            const std::lock_guard lock(mutex_);
            into.append(buffer, static_cast<std::size_t>(got));
            changed_.notify_all();
        }
        ::close(fd);
        const std::lock_guard lock(mutex_);
        ++closed_;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    bool waited_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    int closed_ = 0;
    ProgramResult result_;
    std::thread outReader_;
    std::thread errReader_;
};

inline ProgramResult runProgram(std::vector<std::string> arguments, const std::filesystem::path& workingDirectory,
                                const std::map<std::string, std::string>& environment = {}) {
    RunningProgram program(std::move(arguments), workingDirectory, environment);
    return program.wait();
}

} // namespace tessary::testing
