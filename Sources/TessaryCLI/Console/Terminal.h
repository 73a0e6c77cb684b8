#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tessary {

// What the tool writes to the terminal during a batch.
struct Console {
    bool quiet = false;   // no header, per-file lines, summary or log lines
    bool verbose = false; // engine log lines wanted
    bool progress = false; // a line as each file starts and moves on (for a terminal)
};

// Writes one line and its line feed to a file descriptor in one piece, under
// a lock shared by every writer of the process, so lines written from several
// threads never mix. Standard output and standard error share the lock.
void writeLine(int fd, std::string_view line);
// The same without escaping: for texts that are already complete (JSON, help).
void writeText(int fd, std::string_view text);

// Standard error, with control characters escaped (see terminalSafe).
void errorLine(std::string_view line);
// "tessary: <message>" and "tessary: warning: <message>" on standard error.
void printError(std::string_view message);
void printWarning(std::string_view message);

// A text as it may be shown on a terminal: C0 and C1 control characters,
// DEL and bytes that are not UTF-8 become \xNN (or \u00NN for C1), so a file
// name cannot move the cursor, recolour the terminal or fake a line.
std::string terminalSafe(std::string_view text);

// Pretty-printed with sorted keys and unescaped slashes, or on one line when
// `compact` (one document a line, for a stream of reports); texts that are
// not valid UTF-8 (file names) carry U+FFFD in place of the bad bytes (see
// putPath). "{}" when it cannot be written at all.
std::string jsonReportText(const nlohmann::json& value, bool compact = false);

// Whether the text is valid UTF-8 throughout.
bool isValidUTF8(std::string_view text);
// Sets `key` to the path's text and, for a name that is not valid UTF-8 (a
// file name may hold any bytes) and so shows U+FFFD in the report, also
// `key` + "Hex" to its exact bytes in lowercase hex, so a script can still
// find the file.
void putPath(nlohmann::json& object, const std::string& key, const std::string& path);
// The same for a list: `key` + "Hex" lists every entry's hex when any entry
// is not valid UTF-8.
void putPaths(nlohmann::json& object, const std::string& key, const std::vector<std::string>& paths);

// "~" and "~/..." from the home folder, then absolute against the current
// folder, "." and ".." removed, no trailing separator.
std::filesystem::path userPath(const std::string& typed);

} // namespace tessary
