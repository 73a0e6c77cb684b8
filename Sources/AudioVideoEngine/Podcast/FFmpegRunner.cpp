/*
 * Finds an ffmpeg executable in an ordered list of paths and runs it as a child process, turning a
 * missing binary or a non-zero status into an FFmpegError. The binary is looked up afresh on each
 * run, so one installed or removed in between is noticed. Output is decoded and logged before the
 * status is judged.
 */
#include "AudioVideoEngine/Podcast/FFmpegRunner.h"

#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "AudioVideoEngine/Podcast/FFmpegRunnerProcess.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

bool isExecutableFile(const fs::path& candidate) {
    // stat follows symbolic links, so a link to a program counts. Directories are ruled out here
    // because their execute bit means search permission and would pass the check below.
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

// Invalid sequences become U+FFFD; never fails.
std::string decodeUTF8(const std::string& bytes) {
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size()))).toUTF8String(text);
    return text;
}

// The last three non-empty lines, joined by " | ". Lines are not trimmed: a
// lone "\r" or a line of spaces counts.
std::string outputTail(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further newline, find returns npos and min turns it into the text's end.
        // "a\n\nb" gives "a", skips the empty line, gives "b", then start is 5, past size 4, and
        // the loop ends.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += " | ";
        joined += lines[i];
    }
    return joined;
}

} // namespace

FFmpegError::FFmpegError(Kind kind, std::int32_t exitCode, std::string message, std::string description)
    : kind_(kind), exitCode_(exitCode), message_(std::move(message)), description_(std::move(description)) {}

FFmpegError FFmpegError::executionFailed(std::int32_t exitCode, std::string message) {
    std::string description = fmt::format("FFmpeg failed (exit {})", exitCode);
    if (!message.empty()) description += ": " + message;
    // The description is built first, since the message is moved from here.
    return FFmpegError(Kind::executionFailed, exitCode, std::move(message), std::move(description));
}

FFmpegError FFmpegError::binaryNotFound() {
    return FFmpegError(Kind::binaryNotFound, 0, {},
                       "FFmpeg binary was not found. Please bundle it or install via 'sudo apt install ffmpeg'.");
}

std::vector<fs::path> FFmpegRunner::defaultSearchList() {
    std::vector<fs::path> list;
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // A program at /opt/x/bin/app yields /opt/x/libexec/tessary/ffmpeg. It goes first, so it wins
    // over the system paths; if the link can't be read, only those remain.
    if (!error && executable.is_absolute())
        list.push_back((executable.parent_path() / ".." / "libexec" / "tessary" / "ffmpeg").lexically_normal());
    list.emplace_back("/usr/local/bin/ffmpeg");
    list.emplace_back("/usr/bin/ffmpeg");
    return list;
}

const FFmpegRunner& FFmpegRunner::shared() {
    static const FFmpegRunner instance;
    return instance;
}

FFmpegRunner::FFmpegRunner(std::vector<fs::path> searchList) : searchList_(std::move(searchList)) {}

std::optional<fs::path> FFmpegRunner::locateFFmpegBinary() const {
    for (const auto& candidate : searchList_) {
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

void FFmpegRunner::execute(const std::vector<std::string>& arguments, const LogHandler& onLog) const {
    const auto binary = locateFFmpegBinary();
    if (!binary) throw FFmpegError::binaryNotFound();

    // -nostdin keeps ffmpeg from waiting on or consuming the parent's input.
    std::vector<std::string> fullArguments{"-hide_banner", "-nostdin", "-loglevel", "error"};
    fullArguments.insert(fullArguments.end(), arguments.begin(), arguments.end());

    const detail::ChildProcessResult run = detail::runChildProcess(*binary, fullArguments);
    const std::string text = decodeUTF8(run.output);
    // Must come before the throw: the handler gets the whole text, the exception only its last
    // three non-empty lines.
    if (!text.empty() && onLog) onLog(text);
    if (run.status != 0) throw FFmpegError::executionFailed(run.status, outputTail(text));
}

} // namespace tessary
