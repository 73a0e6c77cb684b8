#include "TessaryCLI/Options/CommandLineOptions.h"

#include "BatchPresets/Support/SettingsText.h"

namespace tessary {

using ParseError = CommandLineOptions::ParseError;

ParseError ParseError::missingValue(std::string option) {
    const std::string message = option + " needs a value";
    return ParseError(Kind::missingValue, std::move(option), {}, message);
}

ParseError ParseError::unknownOption(std::string argument) {
    const std::string message = "unknown option " + argument;
    return ParseError(Kind::unknownOption, std::move(argument), {}, message);
}

ParseError ParseError::invalidValue(std::string option, std::string value) {
    const std::string message = "invalid value '" + value + "' for " + option;
    return ParseError(Kind::invalidValue, std::move(option), std::move(value), message);
}

ParseError ParseError::missingVertical() {
    return ParseError(Kind::missingVertical, {}, {}, "choose a vertical: estavue, texture or castwell");
}

ParseError ParseError::nothingToProcess() {
    return ParseError(Kind::nothingToProcess, {}, {}, "no files or folders given (or use --watch DIR)");
}

namespace {

// A whole decimal number with an optional sign from 1 to 256.
std::optional<int> jobCount(const std::string& text) {
    const auto value = settings_text::parseWholeNumber(text);
    if (!value || *value < 1 || *value > 256) return std::nullopt;
    return static_cast<int>(*value);
}

bool isAnyOf(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (text == word) return true;
    return false;
}

} // namespace

CommandLineOptions CommandLineOptions::parse(std::span<const std::string> arguments) {
    CommandLineOptions options;
    if (arguments.empty()) throw ParseError::missingVertical();
    const std::string& first = arguments.front();
    if (isAnyOf(first, {"help", "-h", "--help"})) {
        options.command = Command::help(arguments.size() > 1 ? std::optional<std::string>(arguments[1]) : std::nullopt);
        return options;
    }
    if (isAnyOf(first, {"version", "--version", "-V"})) {
        options.command = Command::version();
        return options;
    }

    std::vector<std::string> positional;
    bool separator = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (separator || !argument.starts_with('-') || argument == "-") {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            separator = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> inline_;
        if (argument.starts_with("--")) {
            if (const auto equals = argument.find('='); equals != std::string::npos) {
                name = argument.substr(0, equals);
                inline_ = argument.substr(equals + 1);
            }
        }
        auto value = [&]() -> std::string {
            if (inline_) return *inline_;
            if (i + 1 < arguments.size()) return arguments[++i];
            throw ParseError::missingValue(name);
        };

        if (name == "-o" || name == "--output") options.outputDirectory = value();
        else if (name == "-p" || name == "--pattern") options.pattern = value();
        else if (name == "--preset") options.presetFile = value();
        else if (name == "-w" || name == "--watch") options.watchFolder = value();
        else if (name == "-j" || name == "--jobs") {
            const std::string text = value();
            const auto jobs = jobCount(text);
            if (!jobs) throw ParseError::invalidValue(name, text);
            options.jobs = jobs;
        } else if (name == "-s" || name == "--set") {
            const std::string text = value();
            const auto equals = text.find('=');
            if (equals == std::string::npos || equals == 0) throw ParseError::invalidValue(name, text);
            options.settings.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (name == "-n" || name == "--dry-run") options.dryRun = true;
        else if (name == "--dated-folder") options.datedFolder = true;
        else if (name == "--json") options.json = true;
        else if (name == "-q" || name == "--quiet") options.quiet = true;
        else if (name == "-v" || name == "--verbose") options.verbose = true;
        else if (name == "-h" || name == "--help") {
            options.command =
                Command::help(positional.empty() ? std::nullopt : std::optional<std::string>(positional.front()));
            return options;
        } else {
            throw ParseError::unknownOption(argument);
        }
    }

    if (positional.empty()) throw ParseError::missingVertical();
    options.vertical = positional.front();
    options.inputs.assign(positional.begin() + 1, positional.end());
    if (options.inputs.empty() && !options.watchFolder) throw ParseError::nothingToProcess();
    return options;
}

std::map<std::string, std::string> CommandLineOptions::settingsDictionary() const {
    std::map<std::string, std::string> dictionary;
    for (const auto& [key, value] : settings) dictionary[key] = value;
    return dictionary;
}

} // namespace tessary
