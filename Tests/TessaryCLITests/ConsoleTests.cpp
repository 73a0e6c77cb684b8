/*
 * Checks the text the command-line program shows and the helpers around it: escaping for
 * terminals, JSON output, path handling, the choice of files in watch mode, the work loop, the
 * search for the resource folder and both forms of a dry-run plan. The tests call the functions
 * directly and compare what they return, without starting the program. Those that need files build
 * a tree in a TemporaryDirectory of their own, so no state passes between them. The plan tests
 * feed hand-made reports to planText and planJSON, which must treat control characters
 * differently: the text escapes them, the JSON gives them back once parsed.
 */
#include "TessaryCLI/Console/Terminal.h"
#include "TessaryCLI/Plan/PlanPrinter.h"
#include "TessaryCLI/Watch/WatchMode.h"
#include "TessaryCLI/Watch/RunLoop.h"
#include "Foundation/Support/ResourceLocation.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>

namespace tessary {
namespace {
namespace fs = std::filesystem;

// Both strings are built from C literals, so a NUL byte would end them early; a case with NUL
// needs a std::string made with an explicit length.
struct SafeCase {
    const char* name;
    std::string text;
    std::string shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a dump of the
// object's bytes.
void PrintTo(const SafeCase& c, std::ostream* os) { *os << c.name; }

class TerminalSafety : public ::testing::TestWithParam<SafeCase> {};

TEST_P(TerminalSafety, EscapesWhatCouldDriveTheTerminal) { EXPECT_EQ(terminalSafe(GetParam().text), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalSafety,
    ::testing::Values(SafeCase{"Plain", "photo 01.jpg", "photo 01.jpg"},
                      SafeCase{"Accents", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xA7.wav", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xA7.wav"},
                      SafeCase{"EscapeSequence", "a\x1b[2Jb", "a\\x1B[2Jb"},
                      SafeCase{"LineBreaks", "a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
                      SafeCase{"Delete", "a\x7f", "a\\x7F"},
                      SafeCase{"C1Control", "a\xC2\x9B" "31m", "a\\u009B31m"},
                      SafeCase{"InvalidBytes", "bad\xff\xfe.wav", "bad\\xFF\\xFE.wav"},
                      SafeCase{"TruncatedSequence", "x\xE2\x80", "x\\xE2\\x80"},
                      SafeCase{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
                      SafeCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"}),
    tessary::testing::CaseName());

TEST(JSONReportText, ReplacesBadBytesInsteadOfFailing) {
    nlohmann::json value;
    value["source"] = std::string("/in/bad\xff.wav");
    value["path"] = "a/b";
    const std::string text = jsonReportText(value);
    EXPECT_NE(text, "{}");
    // The byte FF becomes U+FFFD, which is EF BF BD in UTF-8. By default nlohmann's dump() throws
    // on such a byte.
    EXPECT_EQ(nlohmann::json::parse(text)["source"], "/in/bad\xEF\xBF\xBD.wav");
    EXPECT_NE(text.find("\"a/b\""), std::string::npos) << "slashes stay unescaped";
    // "source" was assigned first, so this order cannot come from insertion.
    EXPECT_LT(text.find("\"path\""), text.find("\"source\"")) << "keys sorted";
}

TEST(UserPath, ExpandsTildeAndMakesAbsolute) {
    const char* home = std::getenv("HOME");
    // Building an fs::path from a null pointer is undefined, so the test has to stop here when
    // HOME is unset.
    ASSERT_NE(home, nullptr);
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(userPath("~"), fs::path(home).lexically_normal());
    // The trailing slash must go: fs::path holds "In/" and "In" to be different, as the first ends
    // in an empty component.
    EXPECT_EQ(userPath("~/In/"), (fs::path(home) / "In").lexically_normal());
    // The ".." is resolved in the text of the path, as no folder named a is created here.
    EXPECT_EQ(userPath("a/../b"), cwd / "b");
    EXPECT_EQ(userPath("/x/./y/"), fs::path("/x/y"));
    EXPECT_EQ(userPath("~other"), cwd / "~other") << "only the user's own home is expanded";
}

TEST(IsInside, ComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    // "/w/output" begins with the characters of "/w/out" but differs in its second component, so a
    // plain prefix test would get it wrong. A folder counts as inside itself.
    for (const Case& c : {Case{"/w/out/a.wav", "/w/out", true}, Case{"/w/out", "/w/out", true},
                          Case{"/w/output/a.wav", "/w/out", false}, Case{"/w/a.wav", "/w/out", false},
                          Case{"/w/out/a.wav", "/w/out/", true}, Case{"/w", "/w/out", false}})
        EXPECT_EQ(isInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(WatchedArrivals, LeavesLinksAndOwnOutputAlone) {
    testing::TemporaryDirectory dir;
    const auto real = dir.write("w/take.wav", "RIFF");
    dir.write("w/out/result.wav", "RIFF");
    dir.write("w/sub/inner.wav", "RIFF");
    dir.write("w/notes.txt", "x");
    const auto outside = dir.write("private/secret.wav", "RIFF");
    // Both links lead to a .wav that exists, so neither the extension nor a missing target can be
    // what keeps secret.wav out of the result.
    fs::create_symlink(outside, dir / "w/link.wav");
    fs::create_directory_symlink(dir / "private", dir / "w/linkdir");
    const std::vector<fs::path> entries{real, dir / "w/out", dir / "w/sub", dir / "w/notes.txt", dir / "w/link.wav",
                                        dir / "w/linkdir"};
    const auto files = watchedArrivals(entries, {"wav"}, dir / "w/out");
    // The result does not follow the order of the entries: real is passed first, yet sub/inner.wav
    // comes before it, as the paths sort.
    EXPECT_EQ(files, (std::vector<fs::path>{dir / "w/sub/inner.wav", real}));
}

TEST(WatchedArrivals, DropsOutputInsideAnArrivedFolder) {
    testing::TemporaryDirectory dir;
    dir.write("w/batch/out/result.wav", "RIFF");
    const auto kept = dir.write("w/batch/take.wav", "RIFF");
    // Here the output folder lies below the only entry, so checking the entries alone is not
    // enough; the files found inside them have to be checked too.
    EXPECT_EQ(watchedArrivals({dir / "w/batch"}, {"wav"}, dir / "w/batch/out"), std::vector<fs::path>{kept});
}

TEST(RunLoop, RunsPostedWorkInOrderOnItsThreadUntilStopped) {
    RunLoop loop;
    std::vector<int> seen;
    // run() is called on this thread, so the posted work is expected here and not on the thread
    // that posts it. That is also why seen and onOwner need no lock.
    const auto owner = std::this_thread::get_id();
    bool onOwner = true;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&, i] {
                seen.push_back(i);
                onOwner = onOwner && std::this_thread::get_id() == owner;
            });
        // The poster may get here before run() has even begun. Work posted before stop() must
        // still run, or fewer than 100 numbers are seen.
        loop.stop();
    });
    loop.run();
    poster.join();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(onOwner);
}

TEST(ResourceLocation, FindsShareBesideBin) {
    testing::TemporaryDirectory dir;
    dir.write("prefix/bin/tessary", "");
    // The program file alone is not enough: there is no result until the share folder exists.
    EXPECT_EQ(resourceDirectory(dir / "prefix/bin/tessary"), std::nullopt);
    fs::create_directories(dir / "prefix/share/tessary");
    EXPECT_EQ(resourceDirectory(dir / "prefix/bin/tessary"), fs::canonical(dir / "prefix/share/tessary"));
    fs::create_directories(dir / "links");
    // The links folder has no share folder beside it, so a search that starts from the link's own
    // path finds nothing.
    fs::create_symlink(dir / "prefix/bin/tessary", dir / "links/tessary");
    EXPECT_EQ(resourceDirectory(dir / "links/tessary"), fs::canonical(dir / "prefix/share/tessary"))
        << "found from the program itself, not from a link to it";
}

// Plans written by hand: the printer's forms, whatever the planner projects.
SimulatedItemReport report(const fs::path& source, std::vector<std::string> entries, std::vector<std::string> warnings = {}) {
    // The id is new on each call, so no expected text can contain it.
    return SimulatedItemReport{UUID::random(), source, std::move(entries), "/out", std::move(warnings)};
}

TEST(PlanText, ListsEntriesWarningsAndCounts) {
    const std::string collision = "a.jpg is also written by b.jpg";
    const std::vector<SimulatedItemReport> plan{report("/in/one.jpg", {"web/a.jpg"}),
                                                report("/in/two.jpg", {"web/a.jpg"}, {collision})};
    const std::string text = planText(plan, "/out/set");
    // The last count is of entries and not of distinct names: web/a.jpg is planned twice and
    // counts as 2.
    EXPECT_EQ(text, "Dry run: nothing is written. Output folder: /out/set\n"
                    "one.jpg\n"
                    "  -> web/a.jpg\n"
                    "two.jpg\n"
                    "  -> web/a.jpg\n"
                    "  !  a.jpg is also written by b.jpg\n"
                    "2 source files, 2 output files.\n");
}

TEST(PlanText, EmptyPlansAndItemsWithoutEntries) {
    EXPECT_EQ(planText({}, "/o"), "Dry run: nothing is written. Output folder: /o\n0 source files, 0 output files.\n");
    // The item without entries still gets its line and counts as a source, while both output files
    // come from y.wav: 0 + 2 = 2.
    EXPECT_EQ(planText({report("/in/x.wav", {}), report("/in/y.wav", {"y.wav", "Transcript (when speech is available)"})}, "/o"),
              "Dry run: nothing is written. Output folder: /o\nx.wav\ny.wav\n  -> y.wav\n"
              "  -> Transcript (when speech is available)\n2 source files, 2 output files.\n");
    EXPECT_NE(planText({report("/in/x.wav", {"x.wav"})}, "/o").find("1 source files, 1 output files."), std::string::npos)
        << "the words stay plural";
}

TEST(PlanText, EscapesControlCharactersButJSONKeepsThem) {
    const std::vector<SimulatedItemReport> plan{report("/in/ev\x1bil.wav", {"ev\x1bil.wav"}, {"w\x07"})};
    const std::string text = planText(plan, "/o");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("ev\\x1Bil.wav"), std::string::npos);
    EXPECT_NE(text.find("  !  w\\x07"), std::string::npos);
    const auto json = nlohmann::json::parse(planJSON(plan, "/o"));
    EXPECT_EQ(json["items"][0]["source"], "/in/ev\x1bil.wav");
}

TEST(PlanJSON, MembersSortedSlashesPlainBadBytesReplaced) {
    const std::vector<SimulatedItemReport> plan{report("/in/a.jpg", {"web/a.jpg", "print/a.tif"}, {"w"}),
                                                report("/in/b\xff.jpg", {})};
    const std::string text = planJSON(plan, "/out/dir");
    EXPECT_NE(text.find("\"/out/dir\""), std::string::npos);
    EXPECT_NE(text.find("\"web/a.jpg\""), std::string::npos);
    EXPECT_LT(text.find("\"items\""), text.find("\"outputFolder\""));
    EXPECT_LT(text.find("\"outputs\""), text.find("\"source\""));
    EXPECT_LT(text.find("\"source\""), text.find("\"warnings\""));
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["outputFolder"], "/out/dir");
    ASSERT_EQ(json["items"].size(), 2u);
    // A braced list of plain strings makes a JSON array. Members are sorted by key, but array
    // elements keep the order given: web before print.
    EXPECT_EQ(json["items"][0]["outputs"], (nlohmann::json{"web/a.jpg", "print/a.tif"}));
    EXPECT_EQ(json["items"][0]["warnings"], (nlohmann::json{"w"}));
    // An item without warnings has an empty array and not a missing member, so readers need no
    // special case.
    EXPECT_EQ(json["items"][1]["warnings"], nlohmann::json::array());
    EXPECT_EQ(json["items"][1]["source"], "/in/b\xEF\xBF\xBD.jpg");
    EXPECT_EQ(nlohmann::json::parse(planJSON({}, "/o"))["items"], nlohmann::json::array());
}

} // namespace
} // namespace tessary
