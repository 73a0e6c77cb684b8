#pragma once
#include <QString>
#include <optional>

namespace tessary::ui {

// The command the settings window offers for making the command-line tool
// `tessary` reachable from a terminal: a link in ~/.local/bin, which needs no
// root and is on the default path of most distributions.
namespace CommandLineInstall {

// The tool's name, beside tessary-desktop in the build's and the install's bin.
inline constexpr const char* toolName = "tessary";

// `text` quoted for a POSIX shell: inside single quotes, where nothing but
// the quote itself is special; each ' becomes '\''.
QString shellQuoted(const QString& text);

// "mkdir -p ~/.local/bin && ln -sf '<toolDirectory>/tessary' ~/.local/bin/tessary".
// None when the folder is not absolute or its path holds a control
// character: a line break would end the pasted command early and run the
// rest as a command of its own.
std::optional<QString> command(const QString& toolDirectory);

// The first executable `tessary` that a shell with this PATH would run (the
// link it finds, not its target), or none. Empty and relative entries are
// skipped: they name the shell's current folder, which says nothing about
// an install. Looks at the file system.
std::optional<QString> installedTool(const QString& searchPath);

} // namespace CommandLineInstall
} // namespace tessary::ui
