#pragma once

#include <optional>
#include <string>

namespace tessary {

// The text of `tessary help [vertical]`: a vertical's options and defaults
// when the topic names one (aliases and any letter case), else the general
// usage text. Ends with a line feed.
std::string helpText(const std::optional<std::string>& topic);

// Writes helpText(topic) to standard output.
void printHelp(const std::optional<std::string>& topic);

} // namespace tessary
