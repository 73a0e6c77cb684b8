#pragma once

#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary {

// The parsed arguments of `tessary`. The parser only sorts words into a
// command, switches, option values and positional words; every text stays as
// typed. Checking verticals, files and --set keys is the run's business.
struct CommandLineOptions {
    class Command {
    public:
        enum class Kind { help, run, version };
        static Command help(std::optional<std::string> topic) { return Command(Kind::help, std::move(topic)); }
        static Command run() { return Command(Kind::run, std::nullopt); }
        static Command version() { return Command(Kind::version, std::nullopt); }
        Kind kind() const { return kind_; }
        const std::optional<std::string>& topic() const { return topic_; } // help only
        friend bool operator==(const Command&, const Command&) = default;

    private:
        Command(Kind kind, std::optional<std::string> topic) : kind_(kind), topic_(std::move(topic)) {}
        Kind kind_;
        std::optional<std::string> topic_;
    };

    // what() is the description printed after "tessary: ".
    class ParseError : public std::runtime_error {
    public:
        enum class Kind { missingValue, unknownOption, invalidValue, missingVertical, nothingToProcess };
        static ParseError missingValue(std::string option);   // "<option> needs a value"
        static ParseError unknownOption(std::string argument); // "unknown option <argument>"
        static ParseError invalidValue(std::string option, std::string value); // "invalid value '<value>' for <option>"
        static ParseError missingVertical();  // "choose a vertical: estavue, texture or castwell"
        static ParseError nothingToProcess(); // "no files or folders given (or use --watch DIR)"

        Kind kind() const noexcept { return kind_; }
        const std::string& option() const noexcept { return option_; }
        const std::string& value() const noexcept { return value_; }
        friend bool operator==(const ParseError& a, const ParseError& b) {
            return a.kind_ == b.kind_ && a.option_ == b.option_ && a.value_ == b.value_;
        }

    private:
        ParseError(Kind kind, std::string option, std::string value, const std::string& message)
            : std::runtime_error(message), kind_(kind), option_(std::move(option)), value_(std::move(value)) {}
        Kind kind_;
        std::string option_;
        std::string value_;
    };

    // One option of the command line: its names, its value's placeholder and
    // its line in the general help. Declared once; parse() and the help both
    // read the table.
    struct Switch {
        enum class Form { value, flag, help };
        std::string_view shortName; // empty when there is none
        std::string_view longName;
        Form form;
        std::string_view valueName; // for a value: the help's placeholder, "DIR"
        std::string_view help;      // empty: not listed in the help
        // Stores the value (a flag gets none). Throws ParseError naming `name`,
        // the option as typed. Empty for the help switch, which ends parsing.
        void (*store)(CommandLineOptions& options, const std::string& name, const std::string& value);
    };
    // Every option, in the order of the general help.
    static std::span<const Switch> switches();

    Command command = Command::run();
    std::optional<std::string> vertical;
    std::vector<std::string> inputs;
    std::optional<std::string> outputDirectory;
    std::optional<std::string> pattern;
    std::optional<int> jobs;
    std::optional<std::string> presetFile;
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<std::string> watchFolder;
    bool dryRun = false;
    bool datedFolder = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;

    // The arguments after the program's name. Throws ParseError (the first
    // faulty argument decides); never reads the file system.
    static CommandLineOptions parse(std::span<const std::string> arguments);

    // The --set pairs by key; a later pair for a key replaces an earlier one.
    std::map<std::string, std::string> settingsDictionary() const;

    friend bool operator==(const CommandLineOptions&, const CommandLineOptions&) = default;
};

} // namespace tessary
