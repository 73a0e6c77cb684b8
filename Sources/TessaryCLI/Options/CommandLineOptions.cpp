/*
 * Reads the command line into a CommandLineOptions value or throws a ParseError with a message
 * ready to show. One table describes each switch: its names, its form, its help and the function
 * that stores its value; parse looks switches up there, and the help text lists the same entries.
 * parse first handles the help and version words, then walks the arguments once, storing switches
 * as it meets them and collecting the rest. Of those, the first becomes the vertical and the
 * others the inputs, so switches may stand before, between or after them.
 */
#include "TessaryCLI/Options/CommandLineOptions.h"

#include "BatchPresets/Support/SettingsText.h"

#include <array>

namespace tessary {

using ParseError = CommandLineOptions::ParseError;

ParseError ParseError::missingValue(std::string option) {
    // Built before the return, because the option is moved from there; the functions below do the
    // same.
    const std::string message = option + " needs a value";
    return ParseError(Kind::missingValue, std::move(option), {}, message);
}

ParseError ParseError::unknownOption(std::string argument) {
    const std::string message = "unknown option " + argument;
    return ParseError(Kind::unknownOption, std::move(argument), {}, message);
}

// The option is named as it was typed: "-j abc" gives "invalid value 'abc' for -j".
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

using Switch = CommandLineOptions::Switch;
using Form = Switch::Form;
using Options = CommandLineOptions;

// A whole decimal number with an optional sign from 1 to 256.
std::optional<int> jobCount(const std::string& text) {
    const auto value = settings_text::parseWholeNumber(text);
    // Checked before the cast, so a number outside 1 to 256 never reaches it; text that is no
    // whole number ends here too.
    if (!value || *value < 1 || *value > 256) return std::nullopt;
    return static_cast<int>(*value);
}

bool isAnyOf(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (text == word) return true;
    return false;
}

// The order here is the order of the help list. The array size must grow with a new entry. parse
// calls the store function of each value and flag entry, so only the help form may leave it null.
// A repeated switch replaces its earlier value, except --set, which adds to a list.
constexpr std::array<Switch, 12> switchTable{{
    {"-o", "--output", Form::value, "DIR", "where results go (default ~/Downloads/BatchOutput)",
     [](Options& o, const std::string&, const std::string& value) { o.outputDirectory = value; }},
    {"-p", "--pattern", Form::value, "PATTERN", "naming pattern, e.g. \"{address}_{index:02}_{size}\"",
     [](Options& o, const std::string&, const std::string& value) { o.pattern = value; }},
    {"-s", "--set", Form::value, "KEY=VALUE", "a preset option (repeatable); see `tessary help <vertical>`",
     [](Options& o, const std::string& name, const std::string& value) {
         // Split at the first equals sign, so "title=a=b" gives the key "title" and the value
         // "a=b". "title=" stores an empty value, while "title" and "=a" are refused for want of a
         // key or a sign.
         const auto equals = value.find('=');
         if (equals == std::string::npos || equals == 0) throw Options::ParseError::invalidValue(name, value);
         o.settings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
     }},
    {"", "--preset", Form::value, "FILE", "start from settings saved or exported in Tessary (.json)",
     [](Options& o, const std::string&, const std::string& value) { o.presetFile = value; }},
    {"-j", "--jobs", Form::value, "N", "files processed at once (default: number of cores)",
     [](Options& o, const std::string& name, const std::string& value) {
         const auto jobs = jobCount(value);
         if (!jobs) throw Options::ParseError::invalidValue(name, value);
         o.jobs = jobs;
     }},
    {"-n", "--dry-run", Form::flag, "", "list the files that would be written, change nothing",
     [](Options& o, const std::string&, const std::string&) { o.dryRun = true; }},
    {"-w", "--watch", Form::value, "DIR", "keep running and process files as they arrive in DIR",
     [](Options& o, const std::string&, const std::string& value) { o.watchFolder = value; }},
    {"", "--dated-folder", Form::flag, "", "put results in a dated subfolder of the output folder",
     [](Options& o, const std::string&, const std::string&) { o.datedFolder = true; }},
    {"", "--json", Form::flag, "", "print a machine-readable report on stdout",
     [](Options& o, const std::string&, const std::string&) { o.json = true; }},
    {"-q", "--quiet", Form::flag, "", "no progress output",
     [](Options& o, const std::string&, const std::string&) { o.quiet = true; }},
    {"-v", "--verbose", Form::flag, "", "show engine log lines",
     [](Options& o, const std::string&, const std::string&) { o.verbose = true; }},
    {"-h", "--help", Form::help, "", "", nullptr},
}};

// Names must match exactly, letter case included. The pointer leads into the static table and
// stays valid; null means no such switch.
const Switch* findSwitch(const std::string& name) {
    for (const Switch& option : switchTable)
        if (name == option.longName || (!option.shortName.empty() && name == option.shortName)) return &option;
    return nullptr;
}

} // namespace

std::span<const Switch> CommandLineOptions::switches() { return switchTable; }

CommandLineOptions CommandLineOptions::parse(std::span<const std::string> arguments) {
    CommandLineOptions options;
    if (arguments.empty()) throw ParseError::missingVertical();
    const std::string& first = arguments.front();
    // These words count only as the first argument. "help estavue" takes estavue as its topic, and
    // anything after that is ignored.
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
        // A lone "-" counts as an ordinary argument. After "--" everything does, so a file whose
        // name starts with a dash can be given.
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
            // Only long names take a value this way, cut at the first equals sign:
            // "--set=webMaxKB=1500" gives the name "--set" and the value "webMaxKB=1500". "-o=DIR"
            // is looked up whole and reported as unknown.
            if (const auto equals = argument.find('='); equals != std::string::npos) {
                name = argument.substr(0, equals);
                inline_ = argument.substr(equals + 1);
            }
        }
        const Switch* option = findSwitch(name);
        if (!option) throw ParseError::unknownOption(argument);
        switch (option->form) {
        case Form::help:
            // Returns at once, before the checks for a vertical and inputs, so "estavue -h" shows
            // that vertical's help and a bare "--json -h" the general text. Arguments after it are
            // not read.
            options.command =
                Command::help(positional.empty() ? std::nullopt : std::optional<std::string>(positional.front()));
            return options;
        case Form::flag:
            // A flag ignores an inline value: --json=no turns JSON on.
            option->store(options, name, {});
            break;
        case Form::value:
            // An inline value wins even when empty. Otherwise the next argument is taken as it
            // stands, leading dash or not, and the increment keeps the loop from reading it again.
            if (inline_) option->store(options, name, *inline_);
            else if (i + 1 < arguments.size()) option->store(options, name, arguments[++i]);
            else throw ParseError::missingValue(name);
            break;
        }
    }

    if (positional.empty()) throw ParseError::missingVertical();
    options.vertical = positional.front();
    options.inputs.assign(positional.begin() + 1, positional.end());
    // With a watch folder the inputs may be empty, as files arrive later.
    if (options.inputs.empty() && !options.watchFolder) throw ParseError::nothingToProcess();
    return options;
}

std::map<std::string, std::string> CommandLineOptions::settingsDictionary() const {
    std::map<std::string, std::string> dictionary;
    // A key given twice keeps its last value: "--set a=1 --set a=2" gives 2.
    for (const auto& [key, value] : settings) dictionary[key] = value;
    return dictionary;
}

} // namespace tessary
