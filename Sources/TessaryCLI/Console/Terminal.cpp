/*
 * Writes text to file descriptors and prepares what is shown or reported. Messages for standard
 * error pass from printError or printWarning through errorLine, which escapes them, to writeLine
 * and writeText, where the shared lock is taken. The JSON helpers put hex beside paths that are
 * not valid UTF-8, since jsonReportText replaces their bad bytes.
 */
#include "TessaryCLI/Console/Terminal.h"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Foundation/Support/UserDirectories.h"
#include "Foundation/Support/Utf8.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

// Made on first use, so the lock exists even for a writer that runs during static initialisation.
std::mutex& outputLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

void writeText(int fd, std::string_view text) {
    const std::lock_guard lock(outputLock());
    // A write may take less than asked; the rest goes out under the same lock, so no other
    // thread's text lands in between.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return; // a closed pipe or full disk: nothing better to do with a report line
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void writeLine(int fd, std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    writeText(fd, whole);
}

void errorLine(std::string_view line) { writeLine(STDERR_FILENO, terminalSafe(line)); }

void printError(std::string_view message) { errorLine(fmt::format("tessary: {}", message)); }

void printWarning(std::string_view message) { errorLine(fmt::format("tessary: warning: {}", message)); }

std::string terminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto sequence = utf8::sequenceAt(text, i);
        const std::size_t length = sequence ? sequence->length : 0;
        // A byte that starts no valid sequence is escaped alone, and reading goes on at the next
        // byte.
        if (length == 0) {
            out += fmt::format("\\x{:02X}", c);
            ++i;
        } else if (length == 1 && (c < 0x20 || c == 0x7F)) {
            out += fmt::format("\\x{:02X}", c);
            ++i;
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string jsonReportText(const nlohmann::json& value, bool compact) {
    try {
        // The library's default handler would throw on bad UTF-8 and lose the whole report.
        return value.dump(compact ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return "{}";
    }
}

bool isValidUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = utf8::sequenceAt(text, i);
        if (!sequence) return false;
        i += sequence->length;
    }
    return true;
}

namespace {
std::string hexBytes(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return hex;
}
} // namespace

void putPath(nlohmann::json& object, const std::string& key, const std::string& path) {
    object[key] = path;
    if (!isValidUTF8(path)) object[key + "Hex"] = hexBytes(path);
}

void putPaths(nlohmann::json& object, const std::string& key, const std::vector<std::string>& paths) {
    object[key] = paths;
    if (std::all_of(paths.begin(), paths.end(), [](const std::string& path) { return isValidUTF8(path); })) return;
    // Valid entries get hex too, so an index means the same path in both lists.
    nlohmann::json hex = nlohmann::json::array();
    for (const std::string& path : paths) hex.push_back(hexBytes(path));
    object[key + "Hex"] = std::move(hex);
}

fs::path userPath(const std::string& typed) {
    fs::path path(typed);
    if (typed == "~" || typed.starts_with("~/")) {
        // The slash after "~" is dropped as well, because joining "/a" would replace the home
        // folder instead of extending it. Without a home folder the "~" stays as typed.
        if (const auto home = homeDirectory()) path = *home / (typed.size() > 2 ? typed.substr(2) : std::string());
    }
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    fs::path normal = absolute.lexically_normal();
    // /a/b/ has an empty file name, so its parent /a/b is taken; the root has no relative part and
    // stays "/".
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

} // namespace tessary
