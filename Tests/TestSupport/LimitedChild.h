#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace tessary::testing {

// Runs `attempt` in a child process limited to `headroom` bytes of address
// space beyond what it starts with and to `seconds`, so a parser that
// allocates what a file claims fails instead of taking the machine. Returns
// the text of the `Refusal` it throws, `noError` when it returns, "other
// error: …" for any other exception, or how the child ended.
template <typename Refusal>
std::string refusalInLimitedChild(const std::function<void()>& attempt, std::size_t headroom, unsigned seconds,
                                  const std::string& noError) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        const rlimit limit{pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        alarm(seconds);
        std::string message;
        try {
            attempt();
            message = noError;
        } catch (const Refusal& error) {
            message = error.what();
        } catch (const std::exception& error) {
            message = std::string("other error: ") + error.what();
        }
        [[maybe_unused]] const auto written = write(pipeEnds[1], message.data(), message.size());
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return message;
}

// For an attempt in a limited child: takes every byte the allocator can
// still hand out, memory it kept from earlier work included, so that the
// attempt's own allocations are what fails, then gives `giveBack` bytes
// back (in 64 KB blocks) for small allocations. Hold the result for the
// attempt's length.
inline std::vector<std::unique_ptr<char[]>> takeFreeMemory(std::size_t giveBack) {
    std::vector<std::unique_ptr<char[]>> taken;
    taken.reserve((std::size_t{1} << 16) + 4096);
    for (const std::size_t block : {std::size_t{64} << 10, std::size_t{1} << 10, std::size_t{32}}) {
        try {
            while (taken.size() < taken.capacity()) taken.push_back(std::make_unique_for_overwrite<char[]>(block));
        } catch (const std::bad_alloc&) {
        }
    }
    for (std::size_t given = 0; given < giveBack && !taken.empty(); given += std::size_t{64} << 10) taken.erase(taken.begin());
    return taken;
}

} // namespace tessary::testing
