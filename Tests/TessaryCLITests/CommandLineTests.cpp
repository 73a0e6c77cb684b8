#include "TessaryCLI/Help/HelpText.h"
#include "TessaryCLI/Options/CommandLineOptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tessary {
namespace {

using Options = CommandLineOptions;
using Error = CommandLineOptions::ParseError;

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

struct ParseCase {
    ParseCase(const char* name_, std::vector<std::string> arguments_, std::function<void(const Options&)> check_,
              std::string error_ = {})
        : name(name_), arguments(std::move(arguments_)), check(std::move(check_)), error(std::move(error_)) {}

    const char* name;
    std::vector<std::string> arguments;
    std::function<void(const Options&)> check; // set: parses
    std::string error;                         // set: the ParseError text
};

class CommandLineParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParsing, SortsArguments) {
    const auto& c = GetParam();
    if (!c.error.empty()) {
        try {
            (void)Options::parse(c.arguments);
            FAIL() << "expected: " << c.error;
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
        return;
    }
    c.check(Options::parse(c.arguments));
}

Options::Command help(std::optional<std::string> topic) { return Options::Command::help(std::move(topic)); }

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineParsing,
    ::testing::Values(
        ParseCase{"Empty", {}, nullptr, "choose a vertical: estavue, texture or castwell"},
        ParseCase{"OnlySwitches", words("-n -q"), nullptr, "choose a vertical: estavue, texture or castwell"},
        ParseCase{"VerticalAlone", words("estavue"), nullptr, "no files or folders given (or use --watch DIR)"},
        ParseCase{"WatchWithoutInputs", words("estavue --watch ~/In"), [](const Options& o) {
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
                      ASSERT_EQ(o.settings.size(), 1u);
                      EXPECT_EQ(o.settings[0], (std::pair<std::string, std::string>{"address", ""}));
                  }},
        ParseCase{"SetValueWithEquals", words("estavue -s a=b=c x"), [](const Options& o) {
                      EXPECT_EQ(o.settings[0], (std::pair<std::string, std::string>{"a", "b=c"}));
                  }},
        ParseCase{"SetWithoutKey", words("estavue --set =x a"), nullptr, "invalid value '=x' for --set"},
        ParseCase{"SetWithoutEquals", words("estavue --set flag a"), nullptr, "invalid value 'flag' for --set"},
        ParseCase{"SetRepeats", words("estavue --set k=1 --set k=2 a"), [](const Options& o) {
                      EXPECT_EQ(o.settings.size(), 2u);
                      EXPECT_EQ(o.settingsDictionary().at("k"), "2");
                  }},
        ParseCase{"SwitchIgnoresInlineValue", words("estavue --json=no a"), [](const Options& o) { EXPECT_TRUE(o.json); }},
        ParseCase{"SeparatorAndDash", words("estavue -- -weird-name.jpg"), [](const Options& o) {
                      EXPECT_EQ(o.inputs, std::vector<std::string>{"-weird-name.jpg"});
                  }},
        ParseCase{"LoneDashIsAFile", words("estavue -"), [](const Options& o) { EXPECT_EQ(o.inputs, std::vector<std::string>{"-"}); }},
        ParseCase{"LastOutputWins", words("estavue -o a -o b x"), [](const Options& o) { EXPECT_EQ(o.outputDirectory, "b"); }},
        ParseCase{"EverythingAtOnce",
                  words("castwell ep.wav -p {show} --preset p.json -n --dated-folder -q -v ep2.wav"),
                  [](const Options& o) {
                      EXPECT_EQ(o.vertical, "castwell");
                      EXPECT_EQ(o.inputs, (std::vector<std::string>{"ep.wav", "ep2.wav"}));
                      EXPECT_EQ(o.pattern, "{show}");
                      EXPECT_EQ(o.presetFile, "p.json");
                      EXPECT_TRUE(o.dryRun && o.datedFolder && o.quiet && o.verbose);
                      EXPECT_EQ(o.command, Options::Command::run());
                  }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(HelpText, GeneralTextByteForByte) {
    const std::string expected =
        "tessary: run Tessary's pipelines from a terminal, scripts or cron.\n\n"
        "USAGE\n"
        "  tessary <vertical> [options] <files or folders\u2026>\n"
        "  tessary help [vertical]        list the options of a vertical\n"
        "  tessary version\n\n"
        "VERTICALS\n"
        "  estavue       Real estate photos: merge brackets, straighten, strip GPS, watermark, MLS/Zillow/Airbnb + print sets\n"
        "  texture       Game textures: engine channel packing, normal maps, sprite sheets, power-of-two, tiling check\n"
        "  castwell      Podcasts: clean-up, loudness, filler-word removal, chapters, transcripts, RSS file, audiogram\n\n"
        "OPTIONS\n"
        "  -o, --output DIR        where results go (default ~/Downloads/BatchOutput)\n"
        "  -p, --pattern PATTERN   naming pattern, e.g. \"{address}_{index:02}_{size}\"\n"
        "  -s, --set KEY=VALUE     a preset option (repeatable); see `tessary help <vertical>`\n"
        "      --preset FILE       start from settings saved or exported in Tessary (.json)\n"
        "  -j, --jobs N            files processed at once (default: number of cores)\n"
        "  -n, --dry-run           list the files that would be written, change nothing\n"
        "  -w, --watch DIR         keep running and process files as they arrive in DIR\n"
        "      --dated-folder      put results in a dated subfolder of the output folder\n"
        "      --json              print a machine-readable report on stdout\n"
        "  -q, --quiet             no progress output\n"
        "  -v, --verbose           show engine log lines\n\n"
        "ENVIRONMENT\n"
        "  TESSARY_LANGUAGE_MODEL_URL   castwell: a language model server on this computer (OpenAI-style API,\n"
        "                               e.g. http://127.0.0.1:8080/v1) writes the show notes; without it they are a draft\n\n"
        "EXAMPLES\n"
        "  tessary estavue ~/Shoots/OakSt --set address=\"12 Oak St\" --set webMaxKB=1500\n"
        "  tessary texture ~/Assets/Bricks -o ~/Assets/Packed --set mipmaps=true\n"
        "  tessary castwell episode42.wav --set show=\"Pellow Radio\" --set episode=42\n"
        "  tessary estavue --watch ~/Dropbox/Incoming -o ~/Dropbox/Ready --preset ~/luxury.json\n\n"
        "Exit status: 0 success, 1 some files failed, 64 usage error, 70 broken installation, 130/143 interrupted.\n";
    for (const std::optional<std::string>& topic :
         {std::optional<std::string>(), std::optional<std::string>("nonsense"), std::optional<std::string>(""),
          std::optional<std::string>("--json")})
        EXPECT_EQ(helpText(topic), expected);
}

TEST(HelpText, VerticalHelpListsOptionsWithDefaults) {
    const std::string text = helpText("TEXTURE");
    std::istringstream lines(text);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[0], "Gridforge Express (texture)");
    EXPECT_EQ(rows[3], "File types: exr, jpeg, jpg, png, tga, tif, tiff");
    EXPECT_EQ(rows[4], "Default naming pattern: {name}_{profile}_{pot}");
    EXPECT_EQ(rows[6], "Options (use --set key=value):");
    // The longest key ("evenLighting", "makeNormal"... 12 characters) plus two spaces.
    EXPECT_EQ(rows[7], "  mode          channel | normal | height | pot | sprite | tiling | seamless | material  [default: channel]");
    EXPECT_EQ(rows.size(), 8u + 18u);

    const std::string photo = helpText("real-estate");
    EXPECT_NE(photo.find("\n  watermarkOpacity  Watermark opacity 0.1-1.0  [default: 0.85]\n"), std::string::npos);
    // An empty default shows no default part.
    EXPECT_NE(photo.find("\n  watermark         Path to a PNG/JPEG logo (empty for none)\n"), std::string::npos);
    EXPECT_EQ(helpText("podcast").substr(0, 20), "Castwell (castwell)\n");
}

} // namespace
} // namespace tessary
