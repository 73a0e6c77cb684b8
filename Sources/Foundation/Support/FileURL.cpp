/*
 * Converts between file system paths and file URLs. Encoding normalises the path by its text alone
 * and escapes it byte by byte; decoding checks the scheme and host, then undoes the escapes and
 * gives nothing for malformed input.
 */
#include "Foundation/Support/FileURL.h"

#include <cctype>
#include <fmt/format.h>

namespace tessary {

namespace {

bool isPathSafe(unsigned char c) {
    // Explicit ASCII ranges keep the result independent of the locale; bytes of 0x80 and above are
    // therefore escaped.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
        return true;
    default:
        return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string fileURLString(const std::filesystem::path& absolutePath, bool isDirectory) {
    std::string path = absolutePath.lexically_normal().string();
    if (isDirectory && (path.empty() || path.back() != '/')) path.push_back('/');
    std::string out = "file://";
    out.reserve(out.size() + path.size());
    // Unsigned, so a UTF-8 byte formats as two hex digits: "é" becomes %C3%A9 and a space %20.
    for (unsigned char c : path) {
        if (isPathSafe(c)) out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::optional<std::filesystem::path> pathFromFileURL(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != scheme[i]) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    // Removes 9 of the 10 characters matched, leaving the slash that starts the path. Another host
    // fails the next check.
    if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string decoded;
    decoded.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // A bare one would start a query or fragment; in a path from fileURLString they arrive as
        // %3F and %23.
        if (rest[i] == '?' || rest[i] == '#') return std::nullopt;
        if (rest[i] == '%') {
            if (i + 2 >= rest.size()) return std::nullopt;
            const int hi = hexValue(rest[i + 1]);
            const int lo = hexValue(rest[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            const char c = static_cast<char>(hi * 16 + lo);
            // A zero byte would cut the path short in system calls that take C strings.
            if (c == '\0') return std::nullopt;
            decoded.push_back(c);
            i += 2;
        } else {
            decoded.push_back(rest[i]);
        }
    }
    return std::filesystem::path(decoded);
}

} // namespace tessary
