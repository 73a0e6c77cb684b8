// The built program, run as a child process on files made in a temporary
// folder: exit statuses, what goes to which stream, and the report forms.

#include "ProgramHarness.h"
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngineTests/SkyScenes.h"
#include "TessaryCLI/Program/TessaryCLI.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <functional>
#include <regex>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::ProgramResult;

// What the episode pipeline says of the unreadable a.wav (the decoder's reason follows).
constexpr const char* kUnreadable = "Could not read audio from a.wav: ";

// Gives each test its own folder with small inputs and a home folder inside it, so that runs don't
// touch the real home or each other's files.
class ProgramFixture {
public:
    ProgramFixture() {
        // Four bytes under a .wav name: enough to be picked as a castwell input by its ending, too
        // little to decode. Runs that process it therefore end with status 1, which many cases
        // below count on.
        dir.write("a.wav", "RIFF");
        dir.write("photo.jpg", "jpeg");
        dir.write("notes.txt", "text");
        fs::create_directories(dir / "empty");
        fs::create_directories(dir / "home");
    }
    // The arguments leave out the program's own path, which is put in front here. Relative paths
    // among them start from the fixture's folder, the child's working directory.
    ProgramResult run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), TESSARY_PROGRAM);
        return testing::runProgram(std::move(arguments), dir.path(), environment());
    }
    std::map<std::string, std::string> environment() const {
        // These replace the same variables of the test's environment and leave the others in
        // place. Both home settings lead into the temporary folder, and the fixed locale keeps the
        // run independent of the machine's.
        return {{"HOME", (dir / "home").string()}, {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
                {"LC_ALL", "C.UTF-8"}};
    }
    // A preset file as the desktop program exports it.
    fs::path presetFile(const char* name, Vertical vertical, PresetSettingsCodec::Settings values,
                        std::string pattern) const {
        const auto preset = PresetSettingsCodec::makePreset(vertical, values, false);
        auto bundle = PresetSettingsCodec::bundle("Saved", *preset, std::move(pattern));
        std::map<std::string, std::string> configuration = bundle.configuration();
        // The raw values are laid over the bundle's own configuration, so a key such as "bogus",
        // which no preset knows, still reaches the file.
        for (const auto& [key, value] : values) configuration[key] = value; // unknown keys too
        // The bundle is built anew with the widened configuration; its other parts are carried
        // over unchanged.
        const ExportablePresetBundle withExtras(bundle.version(), bundle.presetID(), bundle.presetName(),
                                                bundle.verticalName(), bundle.defaultNamingPattern(), configuration,
                                                bundle.exportedAt());
        PresetStore::shared().exportBundle(withExtras, dir / name);
        return dir / name;
    }

    // Public so that tests can add files and build expected paths. It is declared as a plain
    // member, so the folder lives as long as the fixture.
    testing::TemporaryDirectory dir;
};

// One row of the table: the arguments after the program name, the expected exit status and a check
// of the two streams. The check also receives the fixture's folder, because its path differs from
// run to run.
struct ProgramCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::function<void(const ProgramResult&, const fs::path& dir)> check;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

std::string dirText(const fs::path& dir, const char* relative) { return (dir / relative).string(); }

class ProgramRuns : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramRuns, StatusAndStreams) {
    // A new fixture for each case: some runs create "out", and others assert that it is absent.
    const ProgramFixture fixture;
    const ProgramCase& c = GetParam();
    const ProgramResult result = fixture.run(c.arguments);
    // Both streams go into the failure message, since a wrong status alone seldom tells why the
    // child ended that way.
    EXPECT_EQ(result.status, c.status) << "stdout:\n" << result.out << "\nstderr:\n" << result.err;
    // An empty function would throw when called, so a row may leave the check out.
    if (c.check) c.check(result, fixture.dir.path());
}

const std::string kHint = "Run 'tessary help' for usage.\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramRuns,
    ::testing::Values(
        ProgramCase{"NoArguments", {}, 64,
                    [](const ProgramResult& r, const fs::path&) {
                        EXPECT_EQ(r.out, "");
                        // Mistakes in the form of the command line end with the hint; compare
                        // UnknownVertical, whose message stands alone.
                        EXPECT_EQ(r.err, "tessary: choose a vertical: estavue, texture or castwell\n" + kHint);
                    }},
        ProgramCase{"UnknownOption", {"castwell", "--bogus", "a.wav"}, 64,
                    [](const ProgramResult& r, const fs::path&) {
                        EXPECT_EQ(r.err, "tessary: unknown option --bogus\n" + kHint);
                    }},
        ProgramCase{"UnknownVertical", {"video", "a.mp4"}, 64,
                    [](const ProgramResult& r, const fs::path&) {
                        EXPECT_EQ(r.out, "");
                        EXPECT_EQ(r.err, "tessary: unknown vertical 'video'; use estavue, texture or castwell\n")
                            << "no hint after a set-up error";
                    }},
        ProgramCase{"Version", {"version"}, 0,
                    [](const ProgramResult& r, const fs::path&) {
                        EXPECT_EQ(r.out, std::string("tessary ") + TESSARY_PROJECT_VERSION + "\n");
                        EXPECT_EQ(r.err, "");
                    }},
        ProgramCase{"VersionSwitch", {"-V", "whatever"}, 0,
                    [](const ProgramResult& r, const fs::path&) { EXPECT_THAT(r.out, StartsWith("tessary ")); }},
        ProgramCase{"Help", {"help"}, 0,
                    [](const ProgramResult& r, const fs::path&) {
                        EXPECT_THAT(r.out, StartsWith("tessary: run Tessary's pipelines"));
                        EXPECT_EQ(r.err, "");
                    }},
        ProgramCase{"HelpOfAVertical", {"help", "TEXTURE"}, 0,
                    [](const ProgramResult& r, const fs::path&) {
                        // The vertical's name is matched without regard to case, and its heading
                        // shows the lower-case form.
                        EXPECT_THAT(r.out, StartsWith("Gridforge Express (texture)\n"));
                    }},
        ProgramCase{"HelpAfterVertical", {"estavue", "--help", "--bogus"}, 0,
                    [](const ProgramResult& r, const fs::path&) {
                        // The help request wins over the unknown option after it, which on its own
                        // would give status 64.
                        EXPECT_THAT(r.out, StartsWith("Estavue Pro (estavue)\n"));
                    }},
        ProgramCase{"FailingItem", {"castwell", "a.wav", "-o", "out"}, 1,
                    [](const ProgramResult& r, const fs::path& dir) {
                        // A plain run reports progress and failures on standard error and leaves
                        // standard output empty.
                        EXPECT_EQ(r.out, "");
                        EXPECT_THAT(r.err, StartsWith("Castwell: 1 file -> " + dirText(dir, "out") + "\n"));
                        // The leading newline pins the FAIL line to the start of a line. The
                        // decoder's reason is left open because kUnreadable stops just before it.
                        EXPECT_THAT(r.err, HasSubstr(std::string("\nFAIL [1/1] a.wav: ") + kUnreadable));
                        // The elapsed time varies, so the pattern fixes just its form, such as
                        // "0.3s". The summary must be the last thing written.
                        EXPECT_TRUE(std::regex_search(
                            r.err, std::regex(R"(\nDone in \d+\.\ds: 0 succeeded, 1 failed, 0 skipped\.\n$)")));
                        EXPECT_TRUE(fs::is_directory(dir / "out")) << "the queue makes the output folder";
                    }},
        ProgramCase{"AliasOfAVertical", {"photos", "photo.jpg", "-o", "out"}, 1,
                    [](const ProgramResult& r, const fs::path&) {
                        // The alias "photos" leads to the same vertical as "estavue", and the
                        // heading uses its display name. The status is 1 because photo.jpg holds
                        // the text "jpeg" and no picture.
                        EXPECT_THAT(r.err, StartsWith("Estavue Pro: 1 file -> "));
                    }},
        ProgramCase{"Quiet", {"castwell", "a.wav", "-q", "-o", "out"}, 1,
                    [](const ProgramResult& r, const fs::path&) {
                        EXPECT_EQ(r.out, "");
                        // Even the failure line is silenced here, so the exit status alone tells a
                        // script that an item failed.
                        EXPECT_EQ(r.err, "");
                    }},
        ProgramCase{"JSON", {"castwell", ".", "--json", "-v", "-o", "out"}, 1,
                    [](const ProgramResult& r, const fs::path& dir) {
                        EXPECT_EQ(r.err, "") << "--json is quiet, also with --verbose";
                        // Parsing the whole of standard output also proves that nothing but the
                        // report was written there; parse throws on extra text.
                        const auto json = nlohmann::json::parse(r.out);
                        EXPECT_EQ(json["preset"], "Castwell");
                        EXPECT_EQ(json["outputFolder"], dirText(dir, "out"));
                        EXPECT_EQ(json["succeeded"], 0);
                        EXPECT_EQ(json["failed"], 1);
                        EXPECT_EQ(json["skipped"], 0);
                        EXPECT_TRUE(json["durationSeconds"].is_number());
                        // The folder also holds photo.jpg and notes.txt, but a scan of "." takes
                        // only files of the vertical's types, which leaves a.wav. The assertion
                        // stops the case before items[0] is read from an empty array.
                        ASSERT_EQ(json["items"].size(), 1u);
                        // The input was given as ".", yet the report names the full path without a
                        // "./" part.
                        EXPECT_EQ(json["items"][0]["source"], dirText(dir, "a.wav"));
                        EXPECT_EQ(json["items"][0]["status"], "Failed");
                        EXPECT_THAT(json["items"][0]["message"].get<std::string>(), StartsWith(kUnreadable));
                        // A failed item still carries the outputs key, as an empty array rather
                        // than null, so readers of the report can loop over it.
                        EXPECT_EQ(json["items"][0]["outputs"], nlohmann::json::array());
                    }},
        ProgramCase{"Verbose", {"castwell", "a.wav", "-v", "-o", "out"}, 1,
                    [](const ProgramResult& r, const fs::path&) {
                        // Verbose log lines are indented by two spaces and begin with a time in
                        // brackets, which the pattern matches by form.
                        EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\n  \[\d\d:\d\d:\d\d\] Starting batch job)")))
                            << r.err;
                    }},
        ProgramCase{"Jobs", {"castwell", "a.wav", "-v", "-j", "2", "-o", "out"}, 1,
                    [](const ProgramResult& r, const fs::path&) { EXPECT_THAT(r.err, HasSubstr("Max concurrency: 2\n")); }},
        ProgramCase{"JobsClampedWithAWarning", {"castwell", "a.wav", "-v", "-j", "256", "-o", "out"}, 1,
                    [](const ProgramResult& r, const fs::path&) {
                        // The limit is asked of the library in the test's own process instead of
                        // being written down, so the case isn't tied to one number.
                        const int allowed = BatchConfiguration::clampConcurrency(256);
                        EXPECT_THAT(r.err, StartsWith("tessary: warning: -j 256 is more than twice the "));
                        EXPECT_THAT(r.err, HasSubstr(fmt::format("running {} files at once\n", allowed)));
                        // The warning and the batch's own log must name the same number, which
                        // shows that the clamped value was really used.
                        EXPECT_THAT(r.err, HasSubstr(fmt::format("Max concurrency: {}\n", allowed)));
                    }},
        ProgramCase{"MissingInputsWarnThenRun", {"castwell", "gone1.wav", "a.wav", "gone2.wav", "-o", "out"}, 1,
                    [](const ProgramResult& r, const fs::path& dir) {
                        // The warnings keep the order of the command line and come before the
                        // batch's heading, though a.wav stood between the two missing files. The
                        // heading counts 1 file: missing inputs are not part of the batch.
                        EXPECT_THAT(r.err, StartsWith("tessary: warning: " + dirText(dir, "gone1.wav") +
                                                      " doesn't exist\ntessary: warning: " + dirText(dir, "gone2.wav") +
                                                      " doesn't exist\nCastwell: 1 file -> "));
                    }},
        ProgramCase{"OnlyMissingInputs", {"estavue", "~/gone.jpg", "notes.txt"}, 64,
                    [](const ProgramResult& r, const fs::path& dir) {
                        // No shell runs here, so the program itself turns "~" into the fixture's
                        // HOME. notes.txt exists and gets no warning, but its type isn't among
                        // those listed, so nothing is left to run and the status is 64.
                        EXPECT_EQ(r.err, "tessary: warning: " + dirText(dir, "home/gone.jpg") +
                                             " doesn't exist\n"
                                             "tessary: no Estavue Pro files found (types: arw, cr2, cr3, dng, heic, "
                                             "jpeg, jpg, nef, png, tif, tiff)\n");
                    }},
        ProgramCase{"StrictSetBeforeInputs", {"castwell", "gone.wav", "--set", "bogus=1"}, 64,
                    [](const ProgramResult& r, const fs::path&) {
                        // The bad key is reported before the inputs are looked at; otherwise the
                        // warning about gone.wav would come first.
                        EXPECT_THAT(r.err, StartsWith("tessary: Unknown option 'bogus'. Options: "));
                        EXPECT_THAT(r.err, Not(HasSubstr("doesn't exist")));
                    }},
        ProgramCase{"InvalidSetValue", {"castwell", "a.wav", "--set", "episode=many"}, 64,
                    [](const ProgramResult& r, const fs::path&) {
                        EXPECT_THAT(r.err, StartsWith("tessary: Invalid value 'many' for 'episode'"));
                    }},
        ProgramCase{"MissingPresetFile", {"castwell", "a.wav", "--preset", "none.json"}, 64,
                    [](const ProgramResult& r, const fs::path&) {
                        // The text after the prefix is left open; what matters is a usage error
                        // with nothing on standard output.
                        EXPECT_THAT(r.err, StartsWith("tessary: "));
                        EXPECT_EQ(r.out, "");
                    }},
        ProgramCase{"DryRunOfAnEmptyFolder", {"castwell", "empty", "--dry-run", "-o", "out"}, 0,
                    [](const ProgramResult& r, const fs::path& dir) {
                        // The plan is the result of a dry run and so goes to standard output. An
                        // empty folder is no error: both counts are 0 and the status is 0.
                        EXPECT_EQ(r.out, "Dry run: nothing is written. Output folder: " + dirText(dir, "out") +
                                             "\n0 source files, 0 output files.\n");
                        EXPECT_EQ(r.err, "");
                        EXPECT_FALSE(fs::exists(dir / "out")) << "a dry run writes nothing";
                    }},
        ProgramCase{"DryRunText", {"castwell", ".", "-n", "-q", "-v", "-o", "out", "--watch", "nowhere"}, 0,
                    [](const ProgramResult& r, const fs::path& dir) {
                        // The quiet switch doesn't silence the plan, which was asked for. The file
                        // is listed by its name relative to the input folder.
                        EXPECT_THAT(r.out, StartsWith("Dry run: nothing is written. Output folder: " +
                                                      dirText(dir, "out") + "\na.wav\n"));
                        // The number of planned output files is left open, so a change to the
                        // pipeline's outputs doesn't break this case.
                        EXPECT_THAT(r.out, HasSubstr("\n1 source files, "));
                        // The watch folder "nowhere" doesn't exist, which in a real run gives
                        // status 64, as WatchFolderMissingAfterInputs shows.
                        EXPECT_EQ(r.err, "") << "--watch is ignored in a dry run";
                    }},
        ProgramCase{"DryRunJSON", {"castwell", "a.wav", "--dry-run", "--json", "-o", "out"}, 0,
                    [](const ProgramResult& r, const fs::path& dir) {
                        const auto json = nlohmann::json::parse(r.out);
                        EXPECT_EQ(json["outputFolder"], dirText(dir, "out"));
                        ASSERT_EQ(json["items"].size(), 1u);
                        EXPECT_EQ(json["items"][0]["source"], dirText(dir, "a.wav"));
                        // In a dry run each item has outputs and warnings in place of a status;
                        // both are arrays, and their contents are not fixed here.
                        EXPECT_TRUE(json["items"][0]["outputs"].is_array());
                        EXPECT_TRUE(json["items"][0]["warnings"].is_array());
                    }},
        ProgramCase{"DatedFolder", {"castwell", "empty", "-n", "--json", "--dated-folder", "-o", "out"}, 0,
                    [](const ProgramResult& r, const fs::path& dir) {
                        const std::string folder = nlohmann::json::parse(r.out)["outputFolder"];
                        // The match must cover the whole path: "out", then a subfolder made of a
                        // date, a four-digit time and the preset's name, parted by spaces.
                        EXPECT_TRUE(std::regex_match(
                            folder, std::regex(dirText(dir, "out") + R"(/\d{4}-\d\d-\d\d \d{4} Castwell)")))
                            << folder;
                    }},
        ProgramCase{"DefaultOutputFolder", {"castwell", "empty", "-n", "--json"}, 0,
                    [](const ProgramResult& r, const fs::path& dir) {
                        // Without -o the output goes below the home folder, which is the fixture's
                        // own; the real Downloads folder is not involved.
                        EXPECT_EQ(nlohmann::json::parse(r.out)["outputFolder"], dirText(dir, "home/Downloads/BatchOutput"));
                    }},
        ProgramCase{"WatchFolderMissingAfterInputs", {"castwell", "a.wav", "-w", "nowhere", "-o", "out"}, 64,
                    [](const ProgramResult& r, const fs::path& dir) {
                        // The named inputs are processed first and the watch folder is checked
                        // after the batch. The usage error then decides the status: 64, not the 1
                        // of the failed item.
                        EXPECT_THAT(r.err, HasSubstr("FAIL [1/1] a.wav"));
                        EXPECT_THAT(r.err, ::testing::EndsWith("failed, 0 skipped.\ntessary: watch folder " +
                                                               dirText(dir, "nowhere") + " doesn't exist\n"));
                    }},
        // An output folder that is a file fails the run once, before any file is read.
        ProgramCase{"OutputFolderIsAFile", {"castwell", "a.wav", "-o", "notes.txt"}, 64,
                    [](const ProgramResult& r, const fs::path& dir) {
                        EXPECT_EQ(r.out, "");
                        EXPECT_EQ(r.err, "tessary: the output folder " + dirText(dir, "notes.txt") + " is a file\n");
                        // The file in the folder's place must keep its contents.
                        EXPECT_EQ(testing::readFile(dir / "notes.txt"), "text");
                    }},
        ProgramCase{"OutputFolderIsAFileDryRun", {"castwell", "a.wav", "-n", "--json", "-o", "notes.txt"}, 64,
                    [](const ProgramResult& r, const fs::path& dir) {
                        // A dry run refuses the same output path as a real one, and no JSON is
                        // written, so a script must look at the status before it parses.
                        EXPECT_EQ(r.out, "");
                        EXPECT_EQ(r.err, "tessary: the output folder " + dirText(dir, "notes.txt") + " is a file\n");
                    }},
        ProgramCase{"OutputFolderIsAFileWatch", {"castwell", "--watch", "empty", "-o", "notes.txt"}, 64,
                    [](const ProgramResult& r, const fs::path& dir) {
                        // The output folder is checked before watching begins; otherwise this run
                        // would keep waiting for files and never end by itself.
                        EXPECT_EQ(r.err, "tessary: the output folder " + dirText(dir, "notes.txt") + " is a file\n");
                    }},
        ProgramCase{"OutputFolderInsideAFile", {"castwell", "a.wav", "-o", "notes.txt/episodes"}, 64,
                    [](const ProgramResult& r, const fs::path& dir) {
                        // The message names both the folder asked for and the part of its path
                        // that is a file, here the parent notes.txt.
                        EXPECT_EQ(r.err, "tessary: the output folder " + dirText(dir, "notes.txt/episodes") +
                                             " cannot be made: " + dirText(dir, "notes.txt") + " is a file\n");
                    }},
        ProgramCase{"WatchFolderIsAFile", {"castwell", "--watch", "notes.txt", "--json"}, 64,
                    [](const ProgramResult& r, const fs::path& dir) {
                        // A file in the watch folder's place is reported in the same words as a
                        // missing one, and --json adds no report to an error.
                        EXPECT_EQ(r.out, "");
                        EXPECT_EQ(r.err, "tessary: watch folder " + dirText(dir, "notes.txt") + " doesn't exist\n");
                    }}),
    tessary::testing::CaseName());

TEST(ProgramPresetFiles, MismatchedVerticalIsAUsageError) {
    const ProgramFixture fixture;
    // With no values and an empty pattern the file is a valid castwell preset, so the vertical is
    // the one thing wrong with it.
    fixture.presetFile("cast.json", Vertical::castwell, {}, "");
    const ProgramResult r = fixture.run({"estavue", "photo.jpg", "--preset", "cast.json"});
    EXPECT_EQ(r.status, 64);
    // The two checks leave the preset's own description in the middle open and fix the file name
    // and the vertical it was wanted for.
    EXPECT_THAT(r.err, StartsWith("tessary: cast.json is a "));
    EXPECT_THAT(r.err, ::testing::EndsWith(" preset, not Estavue Pro\n"));
}

TEST(ProgramPresetFiles, MatchingFileRuns) {
    const ProgramFixture fixture;
    // The unknown key "bogus" is refused when given with --set, but a preset file may carry it.
    fixture.presetFile("cast.json", Vertical::castwell, {{"show", "Night Shift"}, {"bogus", "1"}}, "{show}");
    const ProgramResult r = fixture.run({"castwell", "a.wav", "--preset", "cast.json", "-o", "out", "-q"});
    // Status 1 comes from the unreadable a.wav and shows that the run got past the preset; a
    // rejected preset would give 64.
    EXPECT_EQ(r.status, 1) << r.err << "\nan unknown key inside a preset file is skipped without a word";
    EXPECT_EQ(r.err, "");
}

// The order of the preset's sources, looked at in the process.
TEST(PresetForRun, FileThenSetThenPattern) {
    // The fixture serves here to write preset files; presetForRun is called directly, as the
    // choice it returns can't be seen from the program's output.
    const ProgramFixture fixture;
    const fs::path file =
        fixture.presetFile("cast.json", Vertical::castwell, {{"show", "From File"}, {"host", "Ann"}}, "{show}_{ep}");
    CommandLineOptions options;
    options.presetFile = file.string();
    // The first entry competes with the file's "show"; the second tries to set the naming pattern
    // by a route that must have no effect.
    options.settings = {{"show", "Typed"}, {"namingPattern", "ignored"}};
    auto choice = presetForRun(Vertical::castwell, options);
    // Encoding the chosen preset back into key and value pairs lets the test read single settings.
    auto settings = PresetSettingsCodec::encode(*choice.preset);
    EXPECT_EQ(settings["show"], "Typed") << "--set wins over the file";
    // The file's host survives because --set replaces just the keys it names, not the file's whole
    // configuration.
    EXPECT_EQ(settings["host"], "Ann");
    EXPECT_EQ(choice.namingPattern, "{show}_{ep}") << "--set namingPattern changes nothing";

    // An empty pattern given on purpose differs from none given: the first is used as it is, the
    // second lets the file's pattern through.
    options.pattern = "";
    EXPECT_EQ(presetForRun(Vertical::castwell, options).namingPattern, "") << "-p wins, even empty";

    // An empty pattern in a preset file counts as none, unlike an empty -p, and the vertical's
    // default pattern takes its place.
    const fs::path emptyPattern = fixture.presetFile("plain.json", Vertical::castwell, {}, "");
    CommandLineOptions plain;
    plain.presetFile = emptyPattern.string();
    EXPECT_EQ(presetForRun(Vertical::castwell, plain).namingPattern,
              Vertical(Vertical::castwell).defaultPreset()->defaultNamingPattern());
}

TEST(ProgramInputs, LinksInsideFoldersAreNamedWhenSkipped) {
    const ProgramFixture fixture;
    const fs::path& dir = fixture.dir.path();
    fs::create_directories(dir / "linked" / "deeper");
    // Links that should be reported sit at two depths, so the warning has to gather them from the
    // whole tree and not from the top folder alone.
    fs::create_symlink(dir / "a.wav", dir / "linked" / "b.wav");
    fs::create_symlink(dir / "a.wav", dir / "linked" / "deeper" / "c.wav");
    fs::create_symlink(dir / "notes.txt", dir / "linked" / "notes.txt"); // not a castwell file: no word
    fs::create_symlink(dir / "a.wav", dir / "linked" / ".hidden.wav");   // hidden: no word
    const ProgramResult two = fixture.run({"castwell", "linked", "-n", "-o", "out"});
    // Skipped links are no failure, even though nothing else in the folder can be processed.
    EXPECT_EQ(two.status, 0);
    // Of the four links two are counted: those with a castwell type and a visible name. They come
    // in one warning with full paths, not one line each.
    EXPECT_EQ(two.err, "tessary: warning: 2 links inside folders skipped (links are not followed): " +
                           (dir / "linked/b.wav").string() + ", " + (dir / "linked/deeper/c.wav").string() + "\n");

    // A link named on the command line is taken as it is.
    const ProgramResult named = fixture.run({"castwell", "linked/b.wav", "-n", "-o", "out"});
    // The same link that was skipped inside its folder draws no warning when it is the input
    // itself.
    EXPECT_EQ(named.err, "");
}

TEST(ProgramNames, NonUTF8NamesKeepTheJSONAndControlCharactersAreEscaped) {
    const ProgramFixture fixture;
    // The byte FF can't occur in valid UTF-8, so this name can't be put into JSON unchanged.
    fixture.dir.write("bad\xff.wav", "RIFF");
    // Escape followed by "[2J" clears a terminal's screen when it is printed raw.
    fixture.dir.write("evil\x1b[2J.wav", "RIFF");
    const ProgramResult json = fixture.run({"castwell", ".", "--json", "-o", "out"});
    EXPECT_EQ(json.status, 1);
    const auto report = nlohmann::json::parse(json.out);
    // The two new files and the fixture's a.wav make three; one missing would mean that a name had
    // been dropped.
    ASSERT_EQ(report["items"].size(), 3u);
    std::vector<std::string> sources;
    for (const auto& item : report["items"]) sources.push_back(item["source"]);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, which stands for the bad
    // byte in the report.
    EXPECT_THAT(sources, ::testing::Contains(fixture.dir.path().string() + "/bad\xEF\xBF\xBD.wav"));
    EXPECT_THAT(sources, ::testing::Contains(fixture.dir.path().string() + "/evil\x1b[2J.wav")) << "JSON keeps them";

    const ProgramResult text = fixture.run({"castwell", ".", "-o", "out"});
    // No raw escape character may reach the console text, wherever in it the name appears.
    EXPECT_EQ(text.err.find('\x1b'), std::string::npos);
    // The doubled backslash is one in the output: the user sees the four characters \x1B in place
    // of the control character. The byte FF is shown in the same way, where JSON had the
    // replacement character.
    EXPECT_THAT(text.err, HasSubstr("evil\\x1B[2J.wav: "));
    EXPECT_THAT(text.err, HasSubstr("bad\\xFF.wav: "));
    // The dry run's plan goes to the other stream, so its escaping is checked on its own.
    const ProgramResult plan = fixture.run({"castwell", ".", "-n", "-o", "out"});
    EXPECT_EQ(plan.out.find('\x1b'), std::string::npos);
    EXPECT_THAT(plan.out, HasSubstr("\nevil\\x1B[2J.wav\n"));
}

// Scripts tell the statuses apart by the help's last line.
TEST(ProgramHelp, ExitStatusLineNamesEveryStatus) {
    const ProgramFixture fixture;
    const ProgramResult help = fixture.run({"help"});
    EXPECT_EQ(help.status, 0);
    // 130 and 143 are 128 plus the signal numbers of SIGINT (2) and SIGTERM (15). The line must
    // stay the very last of the help.
    EXPECT_THAT(help.out, ::testing::EndsWith("\nExit status: 0 success, 1 some files failed, 64 usage error, "
                                              "70 broken installation, 130/143 interrupted.\n"));
}

// A developer's debug lines go to standard error, whatever the console says,
// so standard output keeps exactly one JSON report per batch.
TEST(ProgramStreams, SkyDebugLinesLeaveTheJSONReportWhole) {
    const ProgramFixture fixture;
    // A real picture, unlike the fixture's photo.jpg, so the run gets as far as the sky step and
    // completes with status 0.
    image_files::encode(sky_scenes::overcastHouse(160, 120).image(), fixture.dir / "house.png",
                        {"png", SampleDepth::uint8, std::nullopt, nullptr});
    // A copy of the fixture's variables with one more added. fixture.run takes no variables, so
    // the runs below call runProgram directly.
    std::map<std::string, std::string> environment = fixture.environment();
    environment["QN_SKY_DEBUG"] = "1";
    // Both switches silence the usual progress text, yet the debug line must still appear on
    // standard error.
    for (const char* console : {"--json", "-q"}) {
        SCOPED_TRACE(console);
        const ProgramResult result = testing::runProgram(
            {TESSARY_PROGRAM, "estavue", "house.png", "--set", "sky=blue", console, "-o", "out"}, fixture.dir.path(),
            environment);
        EXPECT_EQ(result.status, 0) << result.err;
        // The text stops after the first decimal of the coverage, so small numeric differences in
        // the later digits don't fail the test.
        EXPECT_THAT(result.err, HasSubstr("SKYDEBUG stranded 0.00 coverage 0.3"));
        // The view compares characters; two const char pointers would compare addresses.
        if (std::string_view(console) == "-q") {
            EXPECT_EQ(result.out, "");
            continue;
        }
        // The check fails if anything stands before or after the report, such as a debug line on
        // the wrong stream. It stops the test with the output shown, where parse below would
        // throw.
        ASSERT_TRUE(nlohmann::json::accept(result.out)) << result.out;
        EXPECT_EQ(nlohmann::json::parse(result.out)["items"][0]["status"], "Completed");
    }
}

} // namespace
} // namespace tessary
