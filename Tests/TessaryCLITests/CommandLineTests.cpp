/*
 * Tests how the command line is parsed and what the help text says. One table feeds a single
 * parameterized test, where a row gives either the error it must raise or a check to run on the
 * parsed options. The other tests mostly build the expected lines from the program's own switches,
 * keys and preset defaults, so a new option is covered without new text here. A few fixed lines
 * and counts pin down the layout and the number of entries.
 */
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Registry/Vertical.h"
#include "TessaryCLI/Help/HelpText.h"
#include "TessaryCLI/Options/CommandLineOptions.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tessary {
namespace {

using Options = CommandLineOptions;
using Error = CommandLineOptions::ParseError;

// Splits at runs of white space and knows no quotes, so an empty argument or one with a space
// cannot be written this way. "--set address= a" gives three words.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// A row needs an error or a check. Failing rows pass nullptr as the check and successful ones
// leave the error out; a row with neither would call an empty function, which throws.
struct ParseCase {
    ParseCase(const char* name_, std::vector<std::string> arguments_, std::function<void(const Options&)> check_,
              std::string error_ = {})
        : name(name_), arguments(std::move(arguments_)), check(std::move(check_)), error(std::move(error_)) {}

    // Kept as a pointer, so it has to be a string literal or something else that lives as long as
    // the tests.
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(const Options&)> check; // set: parses
    std::string error;                         // set: the ParseError text
};

class CommandLineParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParsing, SortsArguments) {
    const auto& c = GetParam();
    // The error decides the branch, so a check given beside it would never run.
    if (!c.error.empty()) {
        try {
            (void)Options::parse(c.arguments);
            // Reached when parse returns normally. An exception of another type passes the catch
            // below and is reported by gtest as a failure.
            FAIL() << "expected: " << c.error;
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
        return;
    }
    // Outside the try, so an unexpected ParseError fails the test.
    c.check(Options::parse(c.arguments));
}

Options::Command help(std::optional<std::string> topic) { return Options::Command::help(std::move(topic)); }

// The names follow gtest's rule for test names: unique, and made of letters, digits or
// underscores. Errors quote the option as it was typed, so the job rows expect -j or --jobs to
// match their input. The limits show there too: 0 and 257 are refused, while +4 and 256 pass.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineParsing,
    ::testing::Values(
        ParseCase{"Empty", {}, nullptr, "choose a vertical: estavue, texture or castwell"},
        ParseCase{"OnlySwitches", words("-n -q"), nullptr, "choose a vertical: estavue, texture or castwell"},
        ParseCase{"VerticalAlone", words("estavue"), nullptr, "no files or folders given (or use --watch DIR)"},
        ParseCase{"WatchWithoutInputs", words("estavue --watch ~/In"), [](const Options& o) {
                      // The watched folder takes the place of the inputs that the row before is
                      // refused for lacking. The "~" stays as written.
                      EXPECT_EQ(o.watchFolder, "~/In");
                      EXPECT_TRUE(o.inputs.empty());
                  }},
        ParseCase{"HelpTopic", words("help texture"), [](const Options& o) { EXPECT_EQ(o.command, help("texture")); }},
        ParseCase{"ShortHelpTopic", words("-h texture"), [](const Options& o) { EXPECT_EQ(o.command, help("texture")); }},
        ParseCase{"HelpAlone", words("help"), [](const Options& o) { EXPECT_EQ(o.command, help(std::nullopt)); }},
        ParseCase{"HelpTopicLooksLikeAnOption", words("help --json"),
                  [](const Options& o) { EXPECT_EQ(o.command, help("--json")); }},
        ParseCase{"HelpLaterTakesTheVertical", words("estavue -v --help photo.jpg --frob"),
                  [](const Options& o) {
                      // Help ends the parsing: the unknown --frob after it raises no error, while
                      // the -v before it stays set. The topic is the vertical already read, not
                      // the file name that follows.
                      EXPECT_EQ(o.command, help("estavue"));
                      EXPECT_TRUE(o.verbose);
                  }},
        ParseCase{"HelpBeforeAnyWord", words("--help estavue"),
                  [](const Options& o) { EXPECT_EQ(o.command, help("estavue")); }},
        ParseCase{"HelpSwitchBeforeAnyWord", words("-v --help"), [](const Options& o) { EXPECT_EQ(o.command, help(std::nullopt)); }},
        ParseCase{"VersionOnlyFirst", words("estavue --version"), nullptr, "unknown option --version"},
        ParseCase{"CapitalVFirst", words("-V estavue"),
                  [](const Options& o) { EXPECT_EQ(o.command, Options::Command::version()); }},
        ParseCase{"MissingValue", words("estavue -o"), nullptr, "-o needs a value"},
        ParseCase{"ValueLooksLikeAnOption", words("estavue -o -n a.jpg"), [](const Options& o) {
                      // An option that needs a value takes the next argument whatever it looks
                      // like, so -n becomes the directory and dry run stays off.
                      EXPECT_EQ(o.outputDirectory, "-n");
                      EXPECT_FALSE(o.dryRun);
                      EXPECT_EQ(o.inputs, std::vector<std::string>{"a.jpg"});
                  }},
        ParseCase{"InlineValue", words("estavue --output=out a"), [](const Options& o) { EXPECT_EQ(o.outputDirectory, "out"); }},
        ParseCase{"EmptyInlineValue", words("estavue --output= a"), [](const Options& o) { EXPECT_EQ(o.outputDirectory, ""); }},
        ParseCase{"UnknownLongWithValue", words("estavue --frob=1 a"), nullptr, "unknown option --frob=1"},
        ParseCase{"ShortOptionsAreNotSplit", words("estavue -o=out a"), nullptr, "unknown option -o=out"},
        ParseCase{"NoBundling", words("estavue -nq a"), nullptr, "unknown option -nq"},
        ParseCase{"JobsZero", words("estavue -j 0 a"), nullptr, "invalid value '0' for -j"},
        ParseCase{"JobsTooMany", words("estavue --jobs 257 a"), nullptr, "invalid value '257' for --jobs"},
        ParseCase{"JobsWord", words("estavue -j abc a"), nullptr, "invalid value 'abc' for -j"},
        ParseCase{"JobsNegative", words("estavue -j -3 a"), nullptr, "invalid value '-3' for -j"},
        ParseCase{"JobsEmptyInline", words("estavue --jobs= a"), nullptr, "invalid value '' for --jobs"},
        ParseCase{"JobsBounds", words("estavue -j +4 --jobs 256 a"), [](const Options& o) { EXPECT_EQ(o.jobs, 256); }},
        ParseCase{"SetEmptyValue", words("estavue --set address= a"), [](const Options& o) {
                      // Stops the check here if the list is empty, before the first element is
                      // read.
                      ASSERT_EQ(o.settings.size(), 1u);
                      EXPECT_EQ(o.settings[0], (std::pair<std::string, std::string>{"address", ""}));
                  }},
        ParseCase{"SetValueWithEquals", words("estavue -s a=b=c x"), [](const Options& o) {
                      // The split is at the first "=", so a=b=c gives the key a and the value b=c.
                      EXPECT_EQ(o.settings[0], (std::pair<std::string, std::string>{"a", "b=c"}));
                  }},
        ParseCase{"SetWithoutKey", words("estavue --set =x a"), nullptr, "invalid value '=x' for --set"},
        ParseCase{"SetWithoutEquals", words("estavue --set flag a"), nullptr, "invalid value 'flag' for --set"},
        ParseCase{"SetRepeats", words("estavue --set k=1 --set k=2 a"), [](const Options& o) {
                      // The list keeps both pairs, while in the dictionary the later one wins.
                      EXPECT_EQ(o.settings.size(), 2u);
                      EXPECT_EQ(o.settingsDictionary().at("k"), "2");
                  }},
        ParseCase{"SwitchIgnoresInlineValue", words("estavue --json=no a"), [](const Options& o) { EXPECT_TRUE(o.json); }},
        ParseCase{"SeparatorAndDash", words("estavue -- -weird-name.jpg"), [](const Options& o) {
                      // After "--" a leading dash no longer makes an option.
                      EXPECT_EQ(o.inputs, std::vector<std::string>{"-weird-name.jpg"});
                  }},
        ParseCase{"LoneDashIsAFile", words("estavue -"), [](const Options& o) { EXPECT_EQ(o.inputs, std::vector<std::string>{"-"}); }},
        ParseCase{"LastOutputWins", words("estavue -o a -o b x"), [](const Options& o) { EXPECT_EQ(o.outputDirectory, "b"); }},
        ParseCase{"EverythingAtOnce",
                  words("castwell ep.wav -p {show} --preset p.json -n --dated-folder -q -v ep2.wav"),
                  [](const Options& o) {
                      EXPECT_EQ(o.vertical, "castwell");
                      // Inputs may stand before, between and after options. The words after -p and
                      // --preset are values and must not turn up here.
                      EXPECT_EQ(o.inputs, (std::vector<std::string>{"ep.wav", "ep2.wav"}));
                      EXPECT_EQ(o.pattern, "{show}");
                      EXPECT_EQ(o.presetFile, "p.json");
                      // Quiet and verbose may both be set; neither clears the other.
                      EXPECT_TRUE(o.dryRun && o.datedFolder && o.quiet && o.verbose);
                      EXPECT_EQ(o.command, Options::Command::run());
                  }}),
    tessary::testing::CaseName());

// Keeps empty lines, which the tests below need to find the end of a section and to count rows. A
// newline at the very end adds no further line.
std::vector<std::string> lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(HelpText, AnyTopicThatNamesNoVerticalGivesTheGeneralText) {
    const std::string general = helpText(std::nullopt);
    EXPECT_TRUE(general.starts_with("tessary: run Tessary's pipelines from a terminal, scripts or cron.\n"));
    // "--json" is also the topic the parser yields for "help --json", so that command prints the
    // general text.
    for (const char* topic : {"nonsense", "", "--json"}) EXPECT_EQ(helpText(topic), general) << topic;
}

// Each option's line: its names and value placeholder, then its help from the
// 27th character on; the help switch is not listed.
TEST(HelpText, EveryOptionIsListedWithItsHelp) {
    const auto rows = lines(helpText(std::nullopt));
    const auto start = std::find(rows.begin(), rows.end(), "OPTIONS");
    ASSERT_NE(start, rows.end());
    auto row = start + 1;
    // Walks the switches and the printed rows in step, so the help has to list them in the table's
    // order.
    for (const auto& option : Options::switches()) {
        // The help switch has no row, so the row stays where it is for the next switch.
        if (option.form == Options::Switch::Form::help) {
            EXPECT_TRUE(option.help.empty());
            continue;
        }
        ASSERT_NE(row, rows.end());
        // Four blanks stand in for a missing short name, as "-j, " is four characters, which keeps
        // the long names in line.
        const std::string names = (option.shortName.empty() ? "    " : std::string(option.shortName) + ", ") +
                                  std::string(option.longName) +
                                  (option.valueName.empty() ? "" : " " + std::string(option.valueName));
        // The subtraction below is unsigned and would wrap to a huge count for a longer name.
        // Staying under 24 also leaves at least one space before the help.
        ASSERT_LT(names.size(), 24u) << names;
        EXPECT_EQ(*row, "  " + names + std::string(24 - names.size(), ' ') + std::string(option.help));
        ++row;
    }
    EXPECT_EQ(*row, "");
    // The rows begin one after the heading, so the distance less one is the number of switches
    // listed. Adding a switch means raising this count.
    EXPECT_EQ(row - start - 1, 11);
}

// Each name of an option, and a long name's inline value, parse alike.
TEST(CommandLineSwitches, EveryNameOfAnOptionParsesAlike) {
    for (const auto& option : Options::switches()) {
        if (option.form == Options::Switch::Form::help) continue;
        // A value each option accepts: --jobs wants a number, while k=v has the key and "=" that
        // --set asks for and is plain text to the others.
        const std::string value = option.longName == "--jobs" ? "4" : "k=v";
        const std::string longName(option.longName);
        std::vector<std::string> separate{"estavue", longName};
        if (option.form == Options::Switch::Form::value) separate.push_back(value);
        // Without an input the parser would refuse the line.
        separate.push_back("a");
        const Options parsed = Options::parse(separate);
        // Compares with a run that lacks the option. Otherwise an option that parsed but changed
        // nothing would pass the comparisons below.
        EXPECT_NE(parsed, Options::parse(std::vector<std::string>{"estavue", "a"})) << longName;
        if (!option.shortName.empty()) {
            auto shortForm = separate;
            // Index 1 is where the long name was put, right after the vertical.
            shortForm[1] = option.shortName;
            EXPECT_EQ(Options::parse(shortForm), parsed) << option.shortName;
        }
        if (option.form == Options::Switch::Form::value) {
            EXPECT_EQ(Options::parse(std::vector<std::string>{"estavue", longName + "=" + value, "a"}), parsed)
                << longName;
        }
    }
}

// Every key of every vertical, with its help and, when it has one, the
// default its preset writes.
TEST(HelpText, EveryOptionKeyIsListedWithItsDefault) {
    // Builds each expected line from the codec's keys and the encoded default preset, then looks
    // for it among the rows. The order of the rows is not checked.
    for (const auto value : Vertical::allCases) {
        const Vertical vertical(value);
        const auto rows = lines(helpText(std::string(vertical.rawValue())));
        const auto options = PresetSettingsCodec::options(vertical);
        const auto defaults = PresetSettingsCodec::encode(*vertical.defaultPreset());
        // The longest key sets the width of the column for the whole vertical.
        std::size_t width = 0;
        for (const auto& option : options) width = std::max(width, option.key.size());
        for (const auto& option : options) {
            const std::string key(option.key);
            // With a longest key of 12 characters, "mode" is followed by 12 + 2 - 4 = 10 spaces.
            std::string expected = "  " + key + std::string(width + 2 - key.size(), ' ') + std::string(option.help);
            // Reading with at() throws for a key the encoder does not write, so each listed key
            // needs an encoded value, even an empty one.
            if (!defaults.at(key).empty()) expected += "  [default: " + defaults.at(key) + "]";
            EXPECT_NE(std::find(rows.begin(), rows.end(), expected), rows.end()) << expected;
        }
    }
}

TEST(HelpText, VerticalHelpListsOptionsWithDefaults) {
    // Capitals still find the vertical. The topics "real-estate" and "podcast" further down are
    // other words that lead to one.
    const std::string text = helpText("TEXTURE");
    std::istringstream lines(text);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    // Stops before the fixed indexes below could read past the end.
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[0], "Gridforge Express (texture)");
    EXPECT_EQ(rows[3], "File types: exr, jpeg, jpg, png, tga, tif, tiff");
    EXPECT_EQ(rows[4], "Default naming pattern: {name}_{profile}_{pot}");
    EXPECT_EQ(rows[6], "Options (use --set key=value):");
    // The longest key ("evenLighting", "makeNormal"... 12 characters) plus two spaces.
    EXPECT_EQ(rows[7], "  mode          channel | normal | height | pot | sprite | tiling | seamless | material  [default: channel]");
    // Rows 0 to 7 end with the first option; 18 more complete the text, so a line added or dropped
    // fails here.
    EXPECT_EQ(rows.size(), 8u + 18u);

    // The searches include the newline at both ends and so match a whole line. Extra text after
    // the help, such as a default part, would make them fail.
    const std::string photo = helpText("real-estate");
    EXPECT_NE(photo.find("\n  watermarkOpacity  Watermark opacity 0.1-1.0  [default: 0.85]\n"), std::string::npos);
    // An empty default shows no default part.
    EXPECT_NE(photo.find("\n  watermark         Path to a PNG/JPEG logo (empty for none)\n"), std::string::npos);
    // The heading has 19 characters and its newline makes 20.
    EXPECT_EQ(helpText("podcast").substr(0, 20), "Castwell (castwell)\n");
}

} // namespace
} // namespace tessary
