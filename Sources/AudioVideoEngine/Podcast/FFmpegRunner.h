#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessary {

// A failed FFmpeg run. what() is the user-facing description.
class FFmpegError : public std::exception {
public:
    enum class Kind { executionFailed, binaryNotFound };

    // FFmpeg ended with a non-zero status. `message` is the tail of its output
    // (the last three non-empty lines joined by " | ") and may be empty.
    // "FFmpeg failed (exit <code>)" plus ": <message>" when there is one.
    static FFmpegError executionFailed(std::int32_t exitCode, std::string message);
    // No usable executable; nothing was started.
    static FFmpegError binaryNotFound();

    Kind kind() const noexcept { return kind_; }
    // 0 for binaryNotFound.
    std::int32_t exitCode() const noexcept { return exitCode_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    FFmpegError(Kind kind, std::int32_t exitCode, std::string message, std::string description);

    Kind kind_;
    std::int32_t exitCode_;
    std::string message_;
    std::string description_;
};

// The one place that starts another program: the ffmpeg executable. Holds
// only the list of places to look; every call probes the file system again,
// so installing or removing ffmpeg takes effect at the next call. All calls
// are safe from any thread and several runs may go on at once.
class FFmpegRunner {
public:
    using FFmpegError = tessary::FFmpegError;

    // Receives ffmpeg's whole output (standard output and standard error
    // interleaved), once, after the process has ended; never with "".
    using LogHandler = std::function<void(const std::string& output)>;

    // In order: the copy shipped with the program (<exe dir>/../libexec/tessary/ffmpeg),
    // /usr/local/bin/ffmpeg, /usr/bin/ffmpeg. No PATH search, no setting.
    static std::vector<std::filesystem::path> defaultSearchList();

    // The process-wide runner over the default search list.
    static const FFmpegRunner& shared();

    explicit FFmpegRunner(std::vector<std::filesystem::path> searchList = defaultSearchList());

    const std::vector<std::filesystem::path>& searchList() const noexcept { return searchList_; }

    // The first candidate that is an existing non-directory file the current
    // user may execute. Whether it really is ffmpeg is not tested.
    std::optional<std::filesystem::path> locateFFmpegBinary() const;
    bool isFFmpegAvailable() const { return locateFFmpegBinary().has_value(); }

    // Runs ffmpeg with "-hide_banner", "-nostdin", "-loglevel", "error" and then
    // `arguments`, as an argument vector (never through a shell), and waits for
    // it. Standard input is /dev/null. Returns on status 0 whatever ffmpeg
    // printed. A child ended by a signal counts as status 128 + the signal.
    // The child runs in a process group of its own, so a terminal's Ctrl-C
    // leaves it to finish, and is killed when the program ends at once.
    //
    // Throws FFmpegError::binaryNotFound, FFmpegError::executionFailed (after
    // `onLog` has had the output), or std::system_error when the process
    // cannot be started (then `onLog` is not called). No time limit.
    void execute(const std::vector<std::string>& arguments, const LogHandler& onLog = nullptr) const;

private:
    std::vector<std::filesystem::path> searchList_;
};

} // namespace tessary
