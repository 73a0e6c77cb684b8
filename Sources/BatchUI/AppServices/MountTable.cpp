/*
 * Turns the text of a mount table into a list of mounts in one forward pass. parse() trims the
 * text to its limit, cuts it into lines and steps through each with nextField(), which moves a
 * shared position along. Fields are split while still escaped and only the three that are kept go
 * through unescape(), so an escaped space cannot break a field in two. A line that does not fit is
 * skipped without stopping the rest.
 */
#include "BatchUI/AppServices/MountTable.h"

namespace tessary::ui::MountTable {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The next space-separated field of `line` from `position`; empty at the end.
std::string_view nextField(std::string_view line, std::size_t& position) {
    while (position < line.size() && line[position] == ' ') ++position;
    const std::size_t start = position;
    while (position < line.size() && line[position] != ' ') ++position;
    return line.substr(start, position - start);
}

} // namespace

std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // More than three characters from the backslash on means that all three digits can be read
        // without passing the end.
        if (field[i] == '\\' && field.size() - i > 3 && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits reach 511, more than a byte holds: "\040" is 4 * 8 = 32, a space,
            // while "\777" is kept as text.
            if (value <= 0xff) {
                out.push_back(static_cast<char>(value));
                // With the loop's own step this passes all four characters. Output is not scanned
                // again, so "\134040" becomes the plain text "\040" and not a space.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<Mount> parse(std::string_view text, const Limits& limits) {
    if (text.size() > limits.maxBytes) {
        // A line cut at the limit would name a wrong mount point: end at the last whole line.
        text = text.substr(0, limits.maxBytes);
        const std::size_t lastNewline = text.rfind('\n');
        // Without a newline inside the limit there is no whole line, and nothing is read.
        text = text.substr(0, lastNewline == std::string_view::npos ? 0 : lastNewline + 1);
    }
    std::vector<Mount> mounts;
    std::size_t lineStart = 0;
    while (lineStart < text.size() && mounts.size() < limits.maxMounts) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        // Moved on before any check, so that each "continue" below goes to the next line and not
        // round the same one.
        lineStart = lineEnd + 1;
        if (line.size() > limits.maxLineBytes) continue;

        // id, parent id, major:minor, root, mount point, options,
        // optional fields…, "-", type, source, super options.
        std::size_t position = 0;
        std::string_view fields[5];
        bool complete = true;
        for (auto& field : fields) {
            field = nextField(line, position);
            complete = complete && !field.empty();
        }
        // The sixth field, the options, must be present but its value is not used.
        if (!complete || nextField(line, position).empty()) continue;
        std::string_view field;
        // Passes over zero or more optional fields. It stops at "-" or, with an empty field, at
        // the end of the line, and the next check tells the two apart.
        while (!(field = nextField(line, position)).empty() && field != "-") {}
        if (field != "-") continue;
        const std::string_view type = nextField(line, position);
        const std::string_view source = nextField(line, position);
        if (type.empty() || source.empty()) continue;
        mounts.push_back({unescape(fields[4]), unescape(type), unescape(source)});
    }
    return mounts;
}

} // namespace tessary::ui::MountTable
