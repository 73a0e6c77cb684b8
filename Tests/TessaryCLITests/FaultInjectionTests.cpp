// The built program under the faults a real machine has: names that clash,
// outputs that would replace inputs, a full or read-only disk, inputs that
// vanish, signals in the middle of a batch, thousands of files and hostile
// names. Every case makes its own small inputs in a sandbox and checks that
// the inputs are byte for byte as they were and that no file under a final
// name is half-written.

#include "ProgramHarness.h"
#include "TmpfsMount.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/ImageFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <sys/mount.h>
#include <unistd.h>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ProgramResult;
using testing::RunningProgram;

// Reads the whole file into memory and returns the digest in lower-case hex. The padding to two
// digits matters: byte 0A must give "0a", so that 32 bytes always make 64 characters.
std::string sha256(const fs::path& file) {
    const std::string bytes = testing::readFile(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Every regular file below the folder with its digest.
std::map<fs::path, std::string> digests(const fs::path& folder) {
    // The path is the key, so comparing two of these maps finds files added, removed or renamed as
    // well as files whose content changed.
    std::map<fs::path, std::string> found;
    std::error_code error;
    // With an error code the walk ends instead of throwing: a folder that does not exist gives an
    // empty map, and an error on the way gives what was found up to there.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file()) found[it->path()] = sha256(it->path());
    return found;
}

// Holds folders as well as files, so an empty folder left behind counts as an entry. It does not
// throw when the walk fails, which matters because waitForOutputs comes through here, by way of
// filesIn, while the program is still writing.
std::set<fs::path> entriesBelow(const fs::path& folder) {
    std::set<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        found.insert(it->path());
    return found;
}

// `before` is the number of bytes that follow the tail. With 20 bytes, a 4-byte tail and before =
// 4, bytes 12 to 15 are compared. The size is checked first because the unsigned subtraction would
// wrap on shorter input.
bool endsWith(const std::string& bytes, std::string_view tail, std::size_t before = 0) {
    return bytes.size() >= tail.size() + before &&
           bytes.compare(bytes.size() - before - tail.size(), tail.size(), tail) == 0;
}

// No temporary file is left, and every file under a final name is whole:
// a PNG ends in its IEND chunk, a JPEG in its end marker, JSON parses.
void expectOnlyWholeFiles(const fs::path& folder) {
    for (const fs::path& entry : entriesBelow(folder)) {
        const std::string name = entry.filename().string();
        // Checked ahead of the file test, so a temporary folder with such a name is reported too.
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "temporary file left: " << entry;
        if (!fs::is_regular_file(entry)) continue;
        const std::string bytes = testing::readFile(entry);
        const std::string extension = entry.extension().string();
        if (extension == ".png") {
            // The IEND chunk has no data, so its type is followed by just the 4-byte checksum that
            // ends the file.
            EXPECT_TRUE(endsWith(bytes, "IEND", 4)) << "cut short: " << entry;
        } else if (extension == ".jpg") {
            EXPECT_TRUE(endsWith(bytes, "\xFF\xD9")) << "cut short: " << entry;
        } else if (extension == ".json") {
            // accept() answers false on bad JSON, where parse() would throw and end the test at
            // the first such file.
            EXPECT_TRUE(nlohmann::json::accept(bytes)) << "cut short: " << entry;
        }
    }
}

// Encoded once per kind and size, then copied: thousands of inputs stay cheap.
std::string encoded(int width, int height, const std::string& format, bool noise) {
    // Lives as long as the test process, so cases that run in one process share the pictures. It
    // has no lock: call this from the test's own thread only.
    static std::map<std::string, std::string> cache;
    // Each argument that changes the bytes has to be in the key; a new parameter left out here
    // would return the wrong picture.
    const std::string key = fmt::format("{}x{}.{}.{}", width, height, format, noise);
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    Image pixels(width, height, 3);
    auto samples = pixels.samples<std::uint8_t>();
    // The fixed seed gives the same noise on each run, so file sizes, and with them how many files
    // fit on a small disk, do not vary.
    std::mt19937 random(7);
    // The pattern stays within 0 to 250 and so fits a byte: sample 35 is 245 and sample 36 is 252
    // % 251 = 1.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>((i * 7) % 251);
    const auto bytes = image_files::encodeToMemory(pixels, {format, SampleDepth::uint8, 0.9, nullptr});
    return cache[key] = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One sandbox: inputs in in/, outputs in out/, the program's temporary
// folder in tmp/, and a home of its own.
class Sandbox {
public:
    Sandbox() {
        for (const char* folder : {"in", "out", "tmp", "home"}) fs::create_directories(dir / folder);
    }
    fs::path root() const { return dir.path(); }
    fs::path in() const { return dir / "in"; }
    fs::path out() const { return dir / "out"; }
    fs::path tmp() const { return dir / "tmp"; }

    // The path is taken relative to in/ and may hold folders, as in "walls/brick.png". Pictures of
    // the same size and kind are byte for byte the same, so only their names tell them apart.
    fs::path png(const fs::path& relative, int size = 8, bool noise = false) const {
        return dir.write(fs::path("in") / relative, encoded(size, size, "png", noise));
    }
    fs::path jpeg(const fs::path& relative) const { return dir.write(fs::path("in") / relative, encoded(32, 24, "jpeg", false)); }

    // The program's own path has to come first, as the argument vector starts with it. Both run()
    // and start() go through here.
    std::vector<std::string> command(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), TESSARY_PROGRAM);
        return arguments;
    }
    // HOME and XDG_CONFIG_HOME point into the sandbox, so the settings of whoever runs the tests
    // play no part. TMPDIR points to tmp/, where the signal tests look for leftovers.
    std::map<std::string, std::string> environment() const {
        return {{"HOME", (dir / "home").string()},
                {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
                {"LC_ALL", "C.UTF-8"},
                {"TMPDIR", tmp().string()}};
    }
    ProgramResult run(std::vector<std::string> arguments) const {
        return testing::runProgram(command(std::move(arguments)), root(), environment());
    }
    // Returns while the program is still running, so that a test can change files or send signals
    // before it calls wait(). run() is for cases that need only the result.
    std::unique_ptr<RunningProgram> start(std::vector<std::string> arguments) const {
        return std::make_unique<RunningProgram>(command(std::move(arguments)), root(), environment());
    }

    // Checks, at the end of a case, that the inputs are as they were.
    void rememberInputs() { inputs_ = digests(in()); }
    // Needs an earlier rememberInputs(); without it the remembered map is empty and each input
    // looks new. Files added to in/ fail the check as well, so it does not suit a run that writes
    // below in/.
    void expectInputsUnchanged(const std::set<fs::path>& except = {}) const {
        std::map<fs::path, std::string> now = digests(in());
        std::map<fs::path, std::string> before = inputs_;
        // The exempt files leave both maps. Taking them from one side only would itself be a
        // difference.
        for (const fs::path& file : except) {
            now.erase(file);
            before.erase(file);
        }
        EXPECT_EQ(now, before) << "an input changed";
    }

    // Public because some tests write outside in/, such as the leftover that the kill test plants
    // in out/.
    testing::TemporaryDirectory dir;

private:
    std::map<fs::path, std::string> inputs_;
};

nlohmann::json report(const ProgramResult& result) {
    // Shows both streams when the output is no JSON, since the reason is then often in standard
    // error.
    EXPECT_TRUE(nlohmann::json::accept(result.out)) << result.out << result.err;
    // With exceptions off, bad text gives a discarded value instead of a throw. A caller that goes
    // on to index the report should first make sure that it is an object.
    return nlohmann::json::parse(result.out, nullptr, false);
}

// The outputs a JSON run report lists, relative to the output folder.
std::set<std::string> reportedOutputs(const nlohmann::json& json, const fs::path& out) {
    // A set folds equal names into one, so two items that claim the same file show up as fewer
    // names than expected.
    std::set<std::string> names;
    for (const auto& item : json["items"])
        for (const auto& output : item["outputs"])
            names.insert(fs::path(output.get<std::string>()).lexically_relative(out).generic_string());
    return names;
}

// A plan already lists its outputs relative to the output folder, so they are taken as they stand
// and can be compared directly with reportedOutputs.
std::set<std::string> plannedOutputs(const nlohmann::json& json) {
    std::set<std::string> names;
    for (const auto& item : json["items"])
        for (const auto& output : item["outputs"]) names.insert(output.get<std::string>());
    return names;
}

// Each item's outputs by its source, as the run reports them and as the
// plan projects them.
std::map<std::string, std::set<std::string>> outputsByItem(const nlohmann::json& json, const std::optional<fs::path>& out) {
    // Pass the output folder for a run report, whose paths are made relative to it, and nullopt
    // for a plan, whose names already are.
    std::map<std::string, std::set<std::string>> names;
    for (const auto& item : json["items"]) {
        auto& mine = names[item["source"].get<std::string>()];
        for (const auto& output : item["outputs"])
            mine.insert(out ? fs::path(output.get<std::string>()).lexically_relative(*out).generic_string()
                            : output.get<std::string>());
    }
    // Indexing by source makes an entry even for an item with no outputs. Dropping those keeps a
    // source that one report lists with nothing and the other leaves out from counting as a
    // difference.
    std::erase_if(names, [](const auto& entry) { return entry.second.empty(); });
    return names;
}

// Names use forward slashes and are relative to the folder, as in the expected sets. Hidden files
// are included, which is why the kill test filters on a leading dot. A file renamed between the
// walk and the check here reads as not found and is passed over.
std::set<std::string> filesIn(const fs::path& out) {
    std::set<std::string> names;
    for (const fs::path& entry : entriesBelow(out))
        if (fs::is_regular_file(entry)) names.insert(entry.lexically_relative(out).generic_string());
    return names;
}

std::string diagnostics(const ProgramResult& result) {
    return "status " + std::to_string(result.status) + "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
}

// The effective user is what counts, both for the right to mount and for writing past permission
// bits.
bool isRoot() { return ::geteuid() == 0; }

using Mount = testing::TmpfsMount;

// ---------------------------------------------------------------------------
// Names that clash within one run.

struct CollisionCase {
    const char* name;
    // A function and not a list of files, because the table is built before any sandbox exists.
    std::function<void(Sandbox&)> makeInputs;
    std::vector<std::string> arguments; // "@IN" and "@OUT" stand for the folders
    std::set<std::string> outputs;      // relative to the output folder
    std::vector<std::string> warnings;  // in standard error
};
void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }

// Puts in the folders of this sandbox, whose paths are not known when the tables are built. "@IN"
// and "@OUT" must be the whole argument, while "@ROOT" may stand anywhere in it and is replaced
// once: "@ROOT/escaped_{name}" becomes the sandbox path followed by "/escaped_{name}".
std::vector<std::string> expand(std::vector<std::string> arguments, const Sandbox& box) {
    for (std::string& argument : arguments) {
        if (argument == "@IN") argument = box.in().string();
        if (argument == "@OUT") argument = box.out().string();
        if (const auto at = argument.find("@ROOT"); at != std::string::npos)
            argument.replace(at, 5, box.root().string());
    }
    return arguments;
}

class Collisions : public ::testing::TestWithParam<CollisionCase> {};

TEST_P(Collisions, NoOutputReplacesAnotherAndTheDryRunProjectsTheSameNames) {
    const CollisionCase& c = GetParam();
    Sandbox box;
    c.makeInputs(box);
    box.rememberInputs();
    const std::vector<std::string> arguments = expand(c.arguments, box);

    // The dry run comes first, while out/ is still empty, so its names cannot be influenced by
    // files of the real run.
    std::vector<std::string> dry = arguments;
    dry.insert(dry.end(), {"--dry-run", "--json"});
    const ProgramResult plan = box.run(dry);
    EXPECT_EQ(plan.status, 1) << diagnostics(plan); // the clash is still worth a non-zero status
    EXPECT_EQ(plannedOutputs(report(plan)), c.outputs) << plan.out;

    // Several at once, each item still gets the names the plan gave it,
    // whichever finishes first.
    std::vector<std::string> real = arguments;
    real.insert(real.end(), {"--json", "-j", "4"});
    const ProgramResult result = box.run(real);
    EXPECT_EQ(result.status, 0) << diagnostics(result);
    // The same set is asked of the plan, of the report and of the folder itself, so a file written
    // but not reported, or reported but not written, fails one of them.
    EXPECT_EQ(reportedOutputs(report(result), box.out()), c.outputs) << result.out;
    // The sets alone would still match if two items swapped names; comparing by source catches
    // that.
    EXPECT_EQ(outputsByItem(report(result), box.out()), outputsByItem(report(plan), std::nullopt)) << result.out;
    EXPECT_EQ(filesIn(box.out()), c.outputs);
    for (const std::string& warning : c.warnings) EXPECT_THAT(result.err, HasSubstr(warning));
    expectOnlyWholeFiles(box.out());
    box.expectInputsUnchanged();
}

// In the sprite case six frames make two sheets, each a PNG with its JSON. The number belongs to
// the pair: when the second sheet becomes "(2)", its JSON does too.
INSTANTIATE_TEST_SUITE_P(
    Table, Collisions,
    ::testing::Values(
        CollisionCase{"SpriteSequencesInTwoFolders",
                      [](Sandbox& box) {
                          // Same sequence and folder names: the folder joins the
                          // sheet's name and still does not tell the two apart.
                          for (const char* character : {"act1/hero", "act2/hero"})
                              for (int i = 1; i <= 3; ++i) box.png(fmt::format("{}/walk_{}.png", character, i));
                      },
                      {"texture", "@IN", "-o", "@OUT", "--set", "mode=sprite", "-p", "{name}_{index}"},
                      {"hero_walk_Atlas.png", "hero_walk_Atlas.json", "hero_walk_Atlas (2).png", "hero_walk_Atlas (2).json"},
                      {"tessary: warning: hero_walk_Atlas.png of ", "act2/hero/walk_1.png is also written by ",
                       "act1/hero/walk_1.png; writing hero_walk_Atlas (2).png instead"}},
        CollisionCase{"PhotoPatternWithoutIndex",
                      [](Sandbox& box) {
                          // The pattern holds nothing that differs between photos, so all three
                          // ask for "12 Oak St.jpg". The first keeps it, b.jpg gets "(2)" and
                          // c.jpg gets "(3)", and both warnings name a.jpg as the holder.
                          box.jpeg("a.jpg");
                          box.jpeg("b.jpg");
                          box.jpeg("c.jpg");
                      },
                      {"estavue", "@IN", "-o", "@OUT", "-p", "{address}", "--set", "address=12 Oak St", "--set",
                       "web=false", "--set", "straighten=false", "--set", "stripGPS=false"},
                      {"Print_Package/12 Oak St.jpg", "Print_Package/12 Oak St (2).jpg",
                       "Print_Package/12 Oak St (3).jpg"},
                      {"tessary: warning: 12 Oak St.jpg of b.jpg is also written by a.jpg; writing 12 Oak St (2).jpg "
                       "instead",
                       "12 Oak St.jpg of c.jpg is also written by a.jpg; writing 12 Oak St (3).jpg instead"}}),
    tessary::testing::CaseName());

// ---------------------------------------------------------------------------
// Outputs that would take the place of the run's own inputs.

TEST(FaultInjection, AnOutputThatWouldReplaceAnInputFailsItsItemAndTheInputStays) {
    Sandbox box;
    for (const char* name : {"rock.png", "wall.png"}) box.png(name, 12);
    box.rememberInputs();
    // The output folder is the input folder and the pattern is the bare name, so rock.png is asked
    // to become in/rock.png, its own source.
    const std::vector<std::string> arguments{"texture", box.in().string(), "-o", box.in().string(),
                                             "-p",      "{name}",          "--set", "mode=pot"};

    std::vector<std::string> dry = arguments;
    dry.push_back("--dry-run");
    const ProgramResult plan = box.run(dry);
    // The plan has to give the warning already, before a real run is tried.
    EXPECT_THAT(plan.out, HasSubstr("rock.png would replace a file this run reads")) << diagnostics(plan);

    const ProgramResult result = box.run(arguments);
    EXPECT_EQ(result.status, 1) << diagnostics(result);
    EXPECT_THAT(result.err, HasSubstr("rock.png: rock.png would replace " + (box.in() / "rock.png").string() +
                                      ", a file this run reads"));
    // Both textures clash with themselves, so nothing can succeed; the run still goes through the
    // second item after the first has failed.
    EXPECT_THAT(result.err, HasSubstr("0 succeeded, 2 failed"));
    box.expectInputsUnchanged();
    // The inputs' folder is also the output folder here, so a temporary file left by a refused
    // item would lie in it.
    expectOnlyWholeFiles(box.in());
}

// An output folder inside the input folder: a rerun walks the same inputs
// as the first run, never the earlier runs' outputs, also when each run
// writes into a dated folder of its own.
class OutputFolderInsideTheInputs : public ::testing::TestWithParam<bool> {};

TEST_P(OutputFolderInsideTheInputs, ARerunTakesTheSameFilesAsTheFirstRun) {
    Sandbox box;
    box.png("rock.png");
    box.png("walls/brick.png");
    // Kept by hand instead of through rememberInputs(), because the outputs land in in/packed and
    // expectInputsUnchanged() would take them for changes.
    const std::map<fs::path, std::string> inputs = digests(box.in());
    std::vector<std::string> arguments{"texture", "in", "-o", (box.in() / "packed").string(), "--set", "mode=pot",
                                       "--json"};
    if (GetParam()) arguments.push_back("--dated-folder");
    const std::set<std::string> expected{(box.in() / "rock.png").string(), (box.in() / "walls/brick.png").string()};
    // From the second run on, in/ also holds the textures of earlier runs. Were they picked up,
    // the set of sources would grow beyond the two files.
    for (int run = 1; run <= 3; ++run) {
        const ProgramResult result = box.run(arguments);
        EXPECT_EQ(result.status, 0) << "run " << run << "\n" << diagnostics(result);
        const nlohmann::json json = report(result);
        std::set<std::string> sources;
        for (const auto& item : json["items"]) sources.insert(item["source"].get<std::string>());
        EXPECT_EQ(sources, expected) << "run " << run;
    }
    // Makes sure that outputs really went below the inputs; otherwise the runs would prove
    // nothing.
    EXPECT_FALSE(filesIn(box.in() / "packed").empty());
    for (const auto& [file, digest] : inputs) EXPECT_EQ(sha256(file), digest) << file;
    expectOnlyWholeFiles(box.in());
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFolderInsideTheInputs, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "DatedFolder" : "PlainFolder";
                         });

TEST(FaultInjection, AnEmptyOutputFolderIsAUsageError) {
    Sandbox box;
    box.png("rock.png");
    box.rememberInputs();
    const ProgramResult result = box.run({"texture", "in", "-o", "", "-p", "{name}", "--set", "mode=pot"});
    EXPECT_EQ(result.status, 64) << diagnostics(result);
    EXPECT_THAT(result.err, HasSubstr("tessary: the output folder given with -o is empty"));
    // The sandbox root is the program's current folder, and an empty folder joined with "rock.png"
    // is a relative path that would end up there.
    EXPECT_FALSE(fs::exists(box.root() / "rock.png")) << "written into the current folder";
    EXPECT_EQ(filesIn(box.root() / "in"), std::set<std::string>{"rock.png"});
    box.expectInputsUnchanged();
}

// ---------------------------------------------------------------------------
// The output disk: full, or not writable.

TEST(FaultInjection, AFullDiskFailsTheItemsItCannotHoldAndTheBatchGoesOn) {
    if (!isRoot()) GTEST_SKIP() << "mounting a small file system needs root (CI runs as root)";
    Sandbox box;
    // Declared after the sandbox and so destroyed before it, while the folder it is mounted on
    // still exists.
    const Mount disk(box.out(), "size=256k,mode=0755");
    if (!disk.mounted()) GTEST_SKIP() << "could not mount a tmpfs: " << std::strerror(errno);
    // Noise does not compress: each 96 x 96 texture takes about 37 KB.
    for (int i = 0; i < 16; ++i) box.png(fmt::format("t{:02}.png", i), 96, true);
    // Sixteen textures of about 37 KB need some 590 KB and the disk holds 256 KB, so about six
    // fit. Both counts checked further down must therefore be above zero.
    box.rememberInputs();
    const ProgramResult result = box.run({"texture", "in", "-o", box.out().string(), "--set", "mode=pot",
                                          "--set", "pot=false", "-j", "2", "--json"});
    EXPECT_EQ(result.status, 1) << diagnostics(result);
    const nlohmann::json json = report(result);
    EXPECT_EQ(json["items"].size(), 16u);
    EXPECT_GT(json["succeeded"].get<int>(), 0) << result.out;
    EXPECT_GT(json["failed"].get<int>(), 0) << result.out;
    for (const auto& item : json["items"])
        if (item["status"] == "Failed") {
            EXPECT_THAT(item["message"].get<std::string>(), HasSubstr("No space left on device"));
        }
    // A write that ran out of space must leave neither a cut-short file under its final name nor
    // its temporary file.
    expectOnlyWholeFiles(box.out());
    box.expectInputsUnchanged();
}

TEST(FaultInjection, AnOutputFolderThatCannotBeWrittenRefusesTheRunWithItsCause) {
    Sandbox box;
    for (int i = 0; i < 3; ++i) box.png(fmt::format("t{}.png", i));
    box.rememberInputs();
    // Filled only for root; for other users it stays empty and the permission bits do the work.
    std::optional<Mount> readOnly;
    std::string cause = "Permission denied";
    if (isRoot()) {
        // Root writes through permission bits: a read-only file system stops it.
        readOnly.emplace(box.out(), "size=64k");
        if (!readOnly->mounted()) GTEST_SKIP() << "could not mount a tmpfs: " << std::strerror(errno);
        // Mounted writable first and then made read-only in a second step, through the remount
        // flag.
        ASSERT_EQ(::mount(nullptr, box.out().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        cause = "Read-only file system";
    } else {
        // Read and execute stay on, so the folder can still be opened and listed, and filesIn can
        // look into it afterwards.
        fs::permissions(box.out(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    const ProgramResult result = box.run({"texture", "in", "-o", box.out().string(), "--set", "mode=pot", "--json"});
    // Every item would fail alike: one usage error, before any file is read.
    EXPECT_EQ(result.status, 64) << diagnostics(result);
    // Even with --json there is no report, as the run is refused before it has items to report on.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tessary: the output folder " + box.out().string() + " can't be written to: " + cause + "\n");
    EXPECT_TRUE(filesIn(box.out()).empty());
    box.expectInputsUnchanged();
    if (!readOnly) fs::permissions(box.out(), fs::perms::owner_all, fs::perm_options::add);
}

// ---------------------------------------------------------------------------
// Inputs that change while the run goes.

TEST(FaultInjection, InputsDeletedOrCutShortDuringTheRunFailOnlyTheirItems) {
    Sandbox box;
    constexpr int count = 80;
    for (int i = 0; i < count; ++i) box.png(fmt::format("t{:03}.png", i), 160, true);
    // The last two by name. With one job they are still waiting when the first of 80 is done, so
    // the changes reach files that have not been read.
    const fs::path deleted = box.in() / fmt::format("t{:03}.png", count - 2);
    const fs::path truncated = box.in() / fmt::format("t{:03}.png", count - 1);
    box.rememberInputs();
    auto program = box.start({"texture", "in", "-o", box.out().string(), "--set", "mode=pot", "-j", "1"});
    // The progress line in standard error shows that the batch is under way and has listed its
    // inputs. Changing the files earlier could make them missing from the list instead.
    ASSERT_TRUE(program->waitForError("[1/80]")) << program->errorSoFar();
    fs::remove(deleted);
    // Forty bytes keep the 8-byte PNG signature and the 25-byte header chunk, 33 in all, and cut
    // the file 7 bytes into what follows. It still looks like a PNG but has no picture data.
    fs::resize_file(truncated, 40);
    const ProgramResult result = program->wait();
    EXPECT_EQ(result.status, 1) << diagnostics(result);
    EXPECT_THAT(result.err, HasSubstr("78 succeeded, 2 failed"));
    EXPECT_THAT(result.err, HasSubstr(deleted.filename().string() + ": "));
    EXPECT_THAT(result.err, HasSubstr(truncated.filename().string() + ": "));
    // One output per input that could be read: 80 - 2 = 78.
    EXPECT_EQ(filesIn(box.out()).size(), static_cast<std::size_t>(count - 2));
    expectOnlyWholeFiles(box.out());
    box.expectInputsUnchanged({deleted, truncated});
}

// ---------------------------------------------------------------------------
// Signals in the middle of a batch.

struct SignalCase {
    const char* name;
    std::vector<int> signals; // sent one after another
    // By shell convention 128 plus the signal's number: SIGINT is 2 and gives 130, SIGTERM is 15
    // and gives 143.
    int status;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public ::testing::TestWithParam<SignalCase> {};

// Waits until `count` outputs exist (true) or the time is up.
bool waitForOutputs(const fs::path& out, std::size_t count) {
    // 400 tries with 25 ms between them make about 10 seconds, plus the time the walks take.
    // Returning false lets the caller fail with an assertion instead of hanging.
    for (int tries = 0; tries < 400; ++tries) {
        if (filesIn(out).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST_P(Signals, StopStartingItemsReportWhatRanAndLeaveNothingHalfWritten) {
    const SignalCase& c = GetParam();
    Sandbox box;
    // Enough work that many items are still waiting when four outputs exist; with a short batch
    // the signal could come after the end.
    constexpr int count = 200;
    for (int i = 0; i < count; ++i) box.png(fmt::format("t{:03}.png", i), 128, true);
    box.rememberInputs();
    auto program = box.start({"texture", "in", "-o", box.out().string(), "--set", "mode=pot", "-j", "2", "--json"});
    ASSERT_TRUE(waitForOutputs(box.out(), 4));
    // The signals go out back to back, so in the InterruptTwice case the second can arrive while
    // the program is still handling the first.
    for (const int number : c.signals) program->signal(number);
    const ProgramResult result = program->wait();
    EXPECT_EQ(result.status, c.status) << diagnostics(result);
    // After a second signal no report is asked for, only the exit status and the state of the
    // folders.
    if (c.signals.size() == 1) {
        // The report of what ran: every file listed, the rest never started.
        const nlohmann::json json = report(result);
        EXPECT_EQ(json["items"].size(), static_cast<std::size_t>(count));
        const int done = json["succeeded"].get<int>() + json["failed"].get<int>();
        EXPECT_GT(done, 0);
        EXPECT_LT(done, count);
        // The four counts must add up to the number of inputs: with 10 done and 0 skipped, 190 are
        // not run.
        EXPECT_EQ(json["notRun"].get<int>(), count - done - json["skipped"].get<int>()) << "every file is counted";
        // An item that was in progress when the signal came must be in both or in neither:
        // finished and reported, or not on disk at all.
        EXPECT_EQ(reportedOutputs(json, box.out()), filesIn(box.out()));
    }
    expectOnlyWholeFiles(box.out());
    // Counts folders too, so even an empty working folder left in tmp/ fails the check.
    EXPECT_TRUE(entriesBelow(box.tmp()).empty()) << "temporary files left in the temporary folder";
    box.expectInputsUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Table, Signals,
                         ::testing::Values(SignalCase{"Interrupt", {SIGINT}, 130},
                                           SignalCase{"Terminate", {SIGTERM}, 143},
                                           SignalCase{"InterruptTwice", {SIGINT, SIGINT}, 130}),
                         tessary::testing::CaseName());

TEST(FaultInjection, AfterAKillARerunLeavesNoHalfWrittenOrTemporaryFile) {
    Sandbox box;
    constexpr int count = 200;
    for (int i = 0; i < count; ++i) box.png(fmt::format("t{:03}.png", i), 128, true);
    box.rememberInputs();
    // The same arguments serve the killed run and the rerun, so both aim at the same output names.
    const std::vector<std::string> arguments{"texture", "in", "-o", box.out().string(), "--set", "mode=pot", "-j", "4"};
    {
        auto program = box.start(arguments);
        ASSERT_TRUE(waitForOutputs(box.out(), 4));
        // SIGKILL cannot be caught, so the killed run has no chance to remove anything. Whatever
        // it leaves is for the rerun to deal with.
        program->signal(SIGKILL);
        EXPECT_EQ(program->wait().status, 128 + SIGKILL);
    }
    // Whatever carries a final name is whole; what was half-written is hidden.
    for (const std::string& name : filesIn(box.out()))
        if (name.front() != '.') {
            EXPECT_TRUE(endsWith(testing::readFile(box.out() / name), "IEND", 4)) << name;
        }
    // A leftover of a killed run, as it would be named.
    const pid_t ended = ::fork();
    // The child ends through _exit, which runs no exit handlers and does not flush output buffers
    // copied from the test process. Once it has been waited for, its number stands for a process
    // that has ended, which the leftover's name then carries.
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // The number sits between ".tmp-" and the random part, so for process 4242 the file is
    // ".t000_POT.tmp-4242-Ab12Cd.png". It is hidden and holds no valid PNG.
    box.dir.write(fmt::format("out/.t000_POT.tmp-{}-Ab12Cd.png", ended), "half");

    const ProgramResult rerun = box.run(arguments);
    EXPECT_EQ(rerun.status, 0) << diagnostics(rerun);
    EXPECT_THAT(rerun.err, HasSubstr("200 succeeded, 0 failed"));
    // Exactly one file per input: outputs of the killed run are not kept beside numbered copies,
    // and the planted leftover is gone.
    EXPECT_EQ(filesIn(box.out()).size(), static_cast<std::size_t>(count));
    expectOnlyWholeFiles(box.out());
    EXPECT_TRUE(entriesBelow(box.tmp()).empty()) << "the killed run's temporary folder is left";
    box.expectInputsUnchanged();
}

// ---------------------------------------------------------------------------
// Thousands of files, some with names that JSON and terminals trip over.

class ManyFiles : public ::testing::TestWithParam<int> {};

TEST_P(ManyFiles, EveryFileIsAccountedForInTheReport) {
    Sandbox box;
    // A quote, a backslash, a line break and a tab need escaping in JSON, and FF FE is not UTF-8
    // at all. Linux file names may hold any byte except a slash and NUL.
    const std::vector<std::string> awkward{"quote\"d.png", "back\\slash.png", "new\nline.png", "bad\xff\xfe.png",
                                           "tab\there.png"};
    for (const std::string& name : awkward) box.png(name, 4);
    // Fills up to 2000 together with the 5 awkward names, so i runs from 0 to 1994.
    for (int i = 0; static_cast<std::size_t>(i) + awkward.size() < 2000; ++i) box.png(fmt::format("f{:04}.png", i), 4);
    box.rememberInputs();
    const ProgramResult result = box.run(
        {"texture", "in", "-o", box.out().string(), "--set", "mode=pot", "-j", std::to_string(GetParam()), "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    const nlohmann::json json = report(result);
    // report() gives a discarded value for bad JSON, and indexing that by name would throw; this
    // stops the test with a plain failure first.
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["succeeded"], 2000);
    ASSERT_EQ(json["items"].size(), 2000u);
    std::set<std::string> sources;
    for (const auto& item : json["items"]) {
        EXPECT_EQ(item["status"], "Completed") << item.dump();
        EXPECT_EQ(item["outputs"].size(), 1u) << item.dump();
        sources.insert(fs::path(item["source"].get<std::string>()).filename().string());
    }
    // The set holds distinct names, so 2000 here means that no input was listed twice in place of
    // another.
    EXPECT_EQ(sources.size(), 2000u);
    // The name with FF is left out, since JSON cannot carry it as it is; it is looked up
    // separately with one U+FFFD for each of its two bad bytes.
    for (const std::string& name : awkward)
        if (name.find('\xff') == std::string::npos) {
            EXPECT_TRUE(sources.contains(name)) << name;
        }
    EXPECT_TRUE(sources.contains("bad\xEF\xBF\xBD\xEF\xBF\xBD.png")); // shown with replacement characters
    EXPECT_EQ(filesIn(box.out()).size(), 2000u);
    expectOnlyWholeFiles(box.out());
    box.expectInputsUnchanged();
}

// The same 2000 files with one worker, with a few and with many, so that an item lost or counted
// twice under load would show.
INSTANTIATE_TEST_SUITE_P(Jobs, ManyFiles, ::testing::Values(1, 8, 64),
                         [](const ::testing::TestParamInfo<int>& param) { return "j" + std::to_string(param.param); });

// ---------------------------------------------------------------------------
// Hostile naming patterns and settings.

struct HostileCase {
    const char* name;
    std::vector<std::string> arguments; // after the input and output folders
    // Chooses the command and its input: estavue with a JPEG when true, texture with a PNG when
    // false.
    bool photo = false;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileNames : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileNames, NothingIsWrittenOutsideTheOutputFolder) {
    const HostileCase& c = GetParam();
    Sandbox box;
    // The output folder lies two levels below out/, so a path that climbs out of it, such as
    // "../../rock", still ends inside the sandbox, where the comparison of entries can find it.
    fs::create_directories(box.out() / "deep" / "er");
    const fs::path out = box.out() / "deep" / "er";
    if (c.photo)
        box.jpeg("photo.jpg");
    else
        box.png("rock.png");
    box.rememberInputs();
    // Taken after the inputs and folders exist, so what is found later and is not in here was made
    // by the run.
    const std::set<fs::path> before = entriesBelow(box.root());
    std::vector<std::string> arguments{c.photo ? "estavue" : "texture", "in", "-o", out.string()};
    for (const std::string& argument : expand(c.arguments, box)) arguments.push_back(argument);
    arguments.push_back("--json");
    const ProgramResult result = box.run(arguments);
    // A hostile pattern may be turned into a usable name or may fail its item. A usage error or
    // death by a signal is accepted for none of the cases.
    EXPECT_TRUE(result.status == 0 || result.status == 1) << diagnostics(result);

    std::set<fs::path> added;
    // The whole sandbox is compared and not just out/, so something left in tmp/ or home/ counts
    // as written outside too.
    for (const fs::path& entry : entriesBelow(box.root()))
        if (!before.contains(entry)) added.insert(entry);
    // Works on the text of the path. Seen from out/deep/er, the entry out/x.png is "../../x.png"
    // and starts with "..", so it is outside, while a file in the folder is plain "x.png". An
    // empty result means that no relative path can be formed, as between a relative and an
    // absolute one, and counts as outside.
    const auto outside = [&](const fs::path& entry) {
        const fs::path relative = entry.lexically_normal().lexically_relative(out);
        return relative.empty() || *relative.begin() == "..";
    };
    for (const fs::path& entry : added) EXPECT_FALSE(outside(entry)) << "written outside the output folder: " << entry;
    const nlohmann::json json = report(result); // held: the loop must not walk a destroyed temporary
    for (const auto& item : json["items"])
        for (const auto& output : item["outputs"]) EXPECT_FALSE(outside(output.get<std::string>())) << output;
    expectOnlyWholeFiles(box.out());
    box.expectInputsUnchanged();
}

// The climbing patterns go up at least as far as out/: "a/../../../b/" cancels a and then leaves
// deep/er by two levels. The long names exceed the 255 bytes that common Linux file systems allow
// for one name, so they cannot be used as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileNames,
    ::testing::Values(
        HostileCase{"ParentFolderInThePattern", {"-p", "../../{name}", "--set", "mode=pot"}},
        HostileCase{"SlashesInThePattern", {"-p", "a/../../../b/{name}", "--set", "mode=pot"}},
        HostileCase{"AbsolutePathAsThePattern", {"-p", "@ROOT/escaped_{name}", "--set", "mode=pot"}},
        HostileCase{"ControlCharactersInThePattern", {"-p", "{name}\x01\x1b[2J\n\r\x7f", "--set", "mode=pot"}},
        HostileCase{"ThreeHundredByteName", {"-p", std::string(300, 'n') + "{name}", "--set", "mode=pot"}},
        HostileCase{"DotsAloneAsThePattern", {"-p", "..", "--set", "mode=pot"}},
        HostileCase{"ParentFolderInASetting",
                    {"-p", "{address}", "--set", "address=../../../escaped", "--set", "web=false"},
                    true},
        HostileCase{"AbsolutePathInASetting",
                    {"-p", "{address}", "--set", "address=@ROOT/escaped", "--set", "web=false"},
                    true},
        HostileCase{"ThreeHundredByteSetting",
                    {"-p", "{address}", "--set", "address=" + std::string(300, 'a'), "--set", "web=false"},
                    true}),
    tessary::testing::CaseName());

} // namespace
} // namespace tessary
