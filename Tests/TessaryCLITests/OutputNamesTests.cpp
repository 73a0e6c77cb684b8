// The names a run gives its outputs and how its reports spell them: no
// pattern or option value makes a hidden file, and a name that is not UTF-8
// can still be found from the JSON report.

#include "ProgramHarness.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/ImageFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <set>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ProgramResult;

// Encodes an 8 by 8, three-channel image in memory, so its 192 samples need no fixture file. The
// samples follow i * 7 mod 251: sample 35 is 245 and sample 36 wraps to 1, so the picture is not
// one flat colour.
std::string smallPNG() {
    Image pixels(8, 8, 3);
    auto samples = pixels.samples<std::uint8_t>();
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 7) % 251);
    const auto bytes = image_files::encodeToMemory(pixels, {"png", SampleDepth::uint8, 0.9, nullptr});
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Each test gets its own directory tree, with the home folder inside it, so settings in the real
// home of whoever runs the tests are not picked up through HOME or XDG_CONFIG_HOME.
class Names : public ::testing::Test {
protected:
    Names() { fs::create_directories(dir / "home"); }
    // Takes the arguments by value because the program's own path has to go in front of them.
    // Relative names such as "in" and "out" refer to folders under dir.
    ProgramResult run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), TESSARY_PROGRAM);
        return testing::runProgram(std::move(arguments), dir.path(),
                                   {{"HOME", (dir / "home").string()},
                                    {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
                                    {"LC_ALL", "C.UTF-8"}});
    }
    static std::string diagnostics(const ProgramResult& r) {
        return fmt::format("status {}\nstdout:\n{}\nstderr:\n{}", r.status, r.out, r.err);
    }

    testing::TemporaryDirectory dir;
};

// ---------------------------------------------------------------------------
// No hidden outputs: a leading dot from a pattern or a value gives way.

struct HiddenCase {
    const char* name;
    // A bare file name; the test creates it under "in".
    const char* input;
    // Comes first on the command line; the test appends the input folder, the plan and JSON
    // switches and the output folder.
    std::vector<std::string> arguments;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of a dump of the struct's bytes.
void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class HiddenNames : public Names, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenNames, NoPlannedOutputStartsWithADot) {
    const HiddenCase& c = GetParam();
    // The content is plain text despite the image or audio extension, so the case only succeeds
    // while planning works from names alone.
    dir.write(fs::path("in") / c.input, "not read by a plan");
    std::vector<std::string> arguments = c.arguments;
    for (const char* extra : {"in", "-n", "--json", "-o", "out"}) arguments.emplace_back(extra);
    const ProgramResult result = run(arguments);
    ASSERT_EQ(result.status, 0) << diagnostics(result);
    const auto plan = nlohmann::json::parse(result.out);
    ASSERT_EQ(plan["items"].size(), 1u) << result.out;
    // An empty list would let the loop below pass without checking a single name.
    ASSERT_FALSE(plan["items"][0]["outputs"].empty()) << result.out;
    // Every component of the path is tested, not just the last, so a folder named after a value
    // such as ".Secret Show" is caught as well.
    for (const auto& output : plan["items"][0]["outputs"])
        for (const fs::path& part : fs::path(output.get<std::string>()))
            EXPECT_FALSE(part.string().starts_with(".")) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, HiddenNames,
    ::testing::Values(HiddenCase{"PhotoPattern", "house.jpg", {"estavue", "-p", ".{name}"}},
                      HiddenCase{"PhotoValue", "house.jpg", {"estavue", "--set", "address=.12 Oak", "-p", "{address}"}},
                      HiddenCase{"TexturePattern", "rock.png", {"texture", "--set", "mode=pot", "-p", ".{name}"}},
                      HiddenCase{"EpisodeShow", "talk.wav", {"castwell", "--set", "show=.Secret Show"}},
                      HiddenCase{"EpisodePattern", "talk.wav", {"castwell", "-p", "..{title}"}}),
    tessary::testing::CaseName());

// For rock.png the pattern ".{name}_x" expands to ".rock_x"; the dot becomes an underscore and the
// rest stays, giving "_rock_x.png". Comparing the whole set also fails on any extra file in the
// folder, dot files included.
TEST_F(Names, AWrittenOutputKeepsTheRestOfItsName) {
    dir.write("in/rock.png", smallPNG());
    const ProgramResult result = run({"texture", "in", "--set", "mode=pot", "-p", ".{name}_x", "-o", "out", "--json"});
    ASSERT_EQ(result.status, 0) << diagnostics(result);
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir / "out")) written.insert(entry.path().filename().string());
    EXPECT_EQ(written, std::set<std::string>{"_rock_x.png"});
}

// ---------------------------------------------------------------------------
// Names that are not UTF-8: JSON shows U+FFFD, and the bytes in hex beside.

std::optional<std::string> fromHex(const std::string& hex) {
    // Two digits make one byte, so an odd length cannot be a whole number of bytes.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // from_chars stops quietly at the first character that is not a digit: "4g" yields 4
        // without an error, and only the end pointer shows that one character was left over.
        if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// The exact path an entry's text and hex give, checked against each other.
std::string exactPath(const nlohmann::json& text, const nlohmann::json& hex) {
    EXPECT_TRUE(hex.is_string()) << hex;
    // EXPECT does not stop the function, and get would throw on a value that is not a string.
    // ASSERT is not usable here because it needs a function returning void.
    if (!hex.is_string()) return {};
    const auto bytes = fromHex(hex.get<std::string>());
    EXPECT_TRUE(bytes.has_value()) << hex;
    EXPECT_THAT(text.get<std::string>(), HasSubstr("\xEF\xBF\xBD"));
    return bytes.value_or("");
}

TEST_F(Names, AReportGivesTheExactBytesOfANameThatIsNotUTF8) {
    // 0xE9 opens a three-byte sequence in UTF-8, and no continuation bytes follow it, so the name
    // is invalid as UTF-8.
    const std::string latin1 = "caf\xE9";
    const fs::path input = dir.write(fs::path("in") / (latin1 + ".png"), smallPNG());
    dir.write("in/plain.png", smallPNG());
    const std::vector<std::string> options = {"texture", "in", "--set", "mode=pot", "-p", "{name}", "--json"};

    // The real run and the plan get separate output folders; with a shared one, the file written
    // by the first pass would make the plan look as if it had written something.
    for (const bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "plan" : "run");
        // The output folder's own name is not UTF-8 either.
        const fs::path out = dir / ("out-" + latin1 + (dryRun ? "-plan" : ""));
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"-o", out.string()});
        if (dryRun) arguments.emplace_back("-n");
        const ProgramResult result = run(arguments);
        ASSERT_EQ(result.status, 0) << diagnostics(result);
        // The parser rejects ill-formed UTF-8, so a raw 0xE9 byte in the report would already fail
        // here.
        const auto report = nlohmann::json::parse(result.out);
        EXPECT_EQ(exactPath(report["outputFolder"], report["outputFolderHex"]), out.string());
        ASSERT_EQ(report["items"].size(), 2u) << result.out;
        for (const auto& item : report["items"]) {
            // The items are told apart by source path, so their order in the report does not
            // matter.
            if (item["source"] == (dir / "in/plain.png").string()) {
                EXPECT_FALSE(item.contains("sourceHex")) << "a UTF-8 name needs no second spelling";
                continue;
            }
            EXPECT_EQ(exactPath(item["source"], item["sourceHex"]), input.string());
            ASSERT_EQ(item["outputs"].size(), 1u) << item;
            ASSERT_EQ(item["outputsHex"].size(), 1u) << item;
            const std::string output = exactPath(item["outputs"][0], item["outputsHex"][0]);
            EXPECT_EQ(fs::path(output).filename().string(), latin1 + ".png");
            // The decoded bytes must open the way to the real file after a run, while a plan must
            // leave nothing at that path.
            EXPECT_EQ(fs::exists(output), !dryRun) << output;
        }
    }
}

} // namespace
} // namespace tessary
