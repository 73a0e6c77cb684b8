#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Internal to the FFmpeg runner (and its tests): starting one child process.

namespace tessary::detail {

struct ChildProcessResult {
    // The exit status, or 128 + the signal number when a signal ended it.
    int status = 0;
    // Everything the child wrote to standard output and standard error, in
    // arrival order, as raw bytes.
    std::string output;
};

// Starts `executable` with `arguments` (argv[0] is the executable's path) and
// the current environment, with one close-on-exec pipe as its standard output
// and standard error and /dev/null as its standard input; reads that pipe to
// its end while the child runs, then reaps the child. The child leads a
// process group of its own (a terminal's Ctrl-C does not reach it), starts
// with no blocked signals and every signal at its default, and is killed if
// the calling thread ends first (the program ending at once). Throws
// std::system_error when the child cannot be started.
ChildProcessResult runChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

} // namespace tessary::detail
