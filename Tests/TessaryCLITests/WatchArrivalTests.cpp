// How watch mode takes arrivals: only whole files, again after a failure once
// they change, inside new subfolders, after a restart, bracket by bracket; and
// how it ends when the folder goes. The program runs as a child process on a
// real watched folder.

#include "ProgramHarness.h"
#include "BatchCore/Engine/ItemNumbering.h"
#include "TestSupport/TemporaryDirectory.h"

#include "Foundation/Metadata/ImageMetadata.h"
#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramResult;
using testing::RunningProgram;

// A small texture whose pixels depend on `seed`.
std::string pngBytes(int side, int seed) {
    Image image(side, side, 3);
    for (int y = 0; y < side; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < side * 3; ++x) row[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + seed * 31) % 251);
    }
    const std::vector<std::byte> bytes = codecs::encodePNG(image, false);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// How many times each line pattern occurs in standard error.
long count(const std::string& text, const std::string& expression) {
    const std::regex pattern(expression);
    return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator());
}

// The numbered outputs in the output folder (the numbering record and the
// like are hidden files), each with its bytes.
std::map<std::string, std::string> numberedOutputs(const fs::path& out) {
    std::map<std::string, std::string> found;
    if (!fs::exists(out)) return found;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
            found[entry.path().filename().string()] = tessary::testing::readFile(entry.path());
    return found;
}

class WatchArrivalTest : public ::testing::Test {
protected:
    WatchArrivalTest() {
        fs::create_directories(dir / "w");
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "staging");
    }

    std::unique_ptr<RunningProgram> start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), TESSARY_PROGRAM);
        return std::make_unique<RunningProgram>(
            std::move(arguments), dir.path(),
            std::map<std::string, std::string>{{"HOME", (dir / "home").string()},
                                               {"XDG_DATA_HOME", (dir / "home/.local/share").string()}});
    }
    std::unique_ptr<RunningProgram> watchTextures(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"texture", "--watch", "w", "-o", "out", "--set", "mode=pot"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto program = start(std::move(arguments));
        EXPECT_TRUE(program->waitForError("Press Ctrl-C to stop.\n")) << program->errorSoFar();
        return program;
    }
    // Written beside the folder, then moved in whole.
    fs::path arrive(const std::string& name, const std::string& bytes) {
        const fs::path staged = dir / "staging" / fs::path(name).filename();
        std::ofstream(staged, std::ios::binary) << bytes;
        const fs::path target = dir / "w" / name;
        fs::create_directories(target.parent_path());
        fs::rename(staged, target);
        inputs[target] = bytes;
        return target;
    }
    // A file that arrives after everything else and waits until the program
    // has run it: by then the program has had its chance to take anything
    // that was whole and quiet earlier, so what it has not taken it will
    // not take.
    void arriveLastAndWait(RunningProgram& program, const std::string& name, const std::string& bytes,
                           const std::string& ranLine) {
        arrive(name, bytes);
        ASSERT_TRUE(program.waitForError(ranLine)) << program.errorSoFar();
    }
    ProgramResult stop(RunningProgram& program) {
        program.signal(SIGINT);
        return program.wait();
    }
    // Inputs unchanged, and no file of a run left under a temporary or
    // partial name in the output folder.
    void expectInputsKeptAndNoLeftovers() {
        for (const auto& [file, bytes] : inputs) EXPECT_EQ(tessary::testing::readFile(file), bytes) << file;
        if (!fs::exists(dir / "out")) return;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
            if (entry.path().filename() != ItemNumbering::recordFileName) { // the watch's numbering, kept on purpose
                EXPECT_THAT(entry.path().filename().string(), Not(::testing::StartsWith("."))) << entry.path();
            }
    }

    testing::TemporaryDirectory dir;
    std::map<fs::path, std::string> inputs;
};

// A copy that pauses longer than the quiet period, the file open all along,
// is taken once, whole, after its writer closes it.
TEST_F(WatchArrivalTest, AFileWrittenInPausesIsTakenOnceWhenWhole) {
    auto program = watchTextures();
    const std::string whole = pngBytes(256, 1);
    {
        std::ofstream out(dir / "w/big.png", std::ios::binary);
        const std::size_t chunk = whole.size() / 4 + 1;
        for (std::size_t at = 0; at < whole.size(); at += chunk) {
            out.write(whole.data() + at, static_cast<std::streamsize>(std::min(chunk, whole.size() - at)));
            out.flush();
            // Real pauses, longer than the program's quiet period: the file
            // must look settled to it while its writer still holds it open.
            if (at + chunk < whole.size()) std::this_thread::sleep_for(1700ms);
        }
    }
    inputs[dir / "w/big.png"] = whole;
    ASSERT_TRUE(program->waitForError("big.png -> 1 file\n")) << program->errorSoFar();
    // A second run, which must not come, would come before a later arrival's.
    arriveLastAndWait(*program, "after.png", pngBytes(8, 13), "after.png -> 1 file\n");
    const ProgramResult result = stop(*program);
    EXPECT_EQ(count(result.err, R"(\] big\.png)"), 1) << result.err;
    EXPECT_THAT(result.err, Not(HasSubstr("FAIL")));
    EXPECT_EQ(tessary::testing::readFile(dir / "out/big_POT_256x256.png").empty(), false);
    expectInputsKeptAndNoLeftovers();
}

// An incomplete file that fails is run again once it changes; files written
// into a subfolder after it arrived are run as well.
TEST_F(WatchArrivalTest, FailedFilesRunAgainWhenChangedAndSubfoldersAreFollowed) {
    auto program = watchTextures();
    const std::string whole = pngBytes(64, 2);
    arrive("late.png", whole.substr(0, whole.size() / 2));
    ASSERT_TRUE(program->waitForError("FAIL [1/1] late.png: ")) << program->errorSoFar();
    arrive("late.png", whole);

    arrive("shoot/first.png", pngBytes(32, 3));
    ASSERT_TRUE(program->waitForError("first.png -> 1 file\n")) << program->errorSoFar();
    arrive("shoot/second.png", pngBytes(16, 4));
    std::ofstream(dir / "staging/third.png", std::ios::binary) << pngBytes(8, 5);
    fs::create_directories(dir / "w/shoot/deeper");
    fs::rename(dir / "staging/third.png", dir / "w/shoot/deeper/third.png");
    inputs[dir / "w/shoot/deeper/third.png"] = pngBytes(8, 5);

    ASSERT_TRUE(program->waitForError("late.png -> 1 file\n")) << program->errorSoFar();
    ASSERT_TRUE(program->waitForError("second.png -> 1 file\n")) << program->errorSoFar();
    ASSERT_TRUE(program->waitForError("third.png -> 1 file\n")) << program->errorSoFar();
    const ProgramResult result = stop(*program);
    EXPECT_TRUE(fs::exists(dir / "out/late_POT_64x64.png"));
    EXPECT_TRUE(fs::exists(dir / "out/second_POT_16x16.png"));
    EXPECT_TRUE(fs::exists(dir / "out/third_POT_8x8.png"));
    EXPECT_EQ(count(result.err, R"(\] late\.png)"), 2) << "once failed, once whole";
    expectInputsKeptAndNoLeftovers();
}

// Files that were still waiting when the program stopped, and files that came
// while it was not running, are run at the next start; files seen through
// before are not.
TEST_F(WatchArrivalTest, WaitingFilesRunAfterARestart) {
    std::ofstream(dir / "w/old.png", std::ios::binary) << pngBytes(8, 6);
    inputs[dir / "w/old.png"] = pngBytes(8, 6);
    const std::string held = pngBytes(32, 7);
    {
        auto program = watchTextures();
        arrive("done.png", pngBytes(16, 8));
        ASSERT_TRUE(program->waitForError("done.png -> 1 file\n")) << program->errorSoFar();
        // Still open for writing when the program stops: never taken.
        const int writer = ::open((dir / "w/held.png").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, held.data(), held.size()), static_cast<ssize_t>(held.size()));
        // Quiet for as long as the later file once that has run.
        arriveLastAndWait(*program, "later.png", pngBytes(8, 14), "later.png -> 1 file\n");
        const ProgramResult first = stop(*program);
        ::close(writer);
        EXPECT_THAT(first.err, Not(HasSubstr("held.png")));
    }
    inputs[dir / "w/held.png"] = held;
    arrive("meanwhile.png", pngBytes(16, 9));

    auto program = watchTextures();
    ASSERT_TRUE(program->waitForError("held.png -> 1 file\n")) << program->errorSoFar();
    ASSERT_TRUE(program->waitForError("meanwhile.png -> 1 file\n")) << program->errorSoFar();
    const ProgramResult second = stop(*program);
    EXPECT_THAT(second.err, Not(HasSubstr("old.png")));
    EXPECT_THAT(second.err, Not(HasSubstr("done.png"))) << "seen through by the first session";
    expectInputsKeptAndNoLeftovers();
}

// The first watch of a folder leaves the files already there alone, and says
// so; a file that lands while the program starts (here while it runs the
// files it was named) is no such file: it has arrived, and runs.
TEST_F(WatchArrivalTest, FilesLandingWhileTheWatchStartsRunAndThoseAlreadyThereAreNamed) {
    for (const char* name : {"old.png", "older.png"}) {
        std::ofstream(dir / "w" / name, std::ios::binary) << pngBytes(8, 11);
        inputs[dir / "w" / name] = pngBytes(8, 11);
    }
    for (int i = 0; i < 20; ++i) {
        const fs::path file = dir / "named" / fmt::format("n{:02}.png", i);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << pngBytes(512, i);
    }
    auto program = start({"texture", "named", "--watch", "w", "-o", "out", "--set", "mode=pot", "-j", "1"});
    ASSERT_TRUE(program->waitForError("Gridforge Express: 20 files -> ")) << program->errorSoFar();
    arrive("landed.png", pngBytes(16, 12));
    ASSERT_TRUE(program->waitForError("Press Ctrl-C to stop.\n")) << program->errorSoFar();
    ASSERT_TRUE(program->waitForError("landed.png -> 1 file\n")) << program->errorSoFar();
    const ProgramResult first = stop(*program);
    const std::string leftAlone = "Leaving 2 files already in " + (dir / "w").string() +
                                  " alone; files that arrive from now on will run.\n";
    EXPECT_THAT(first.err, HasSubstr(leftAlone + "Watching " + (dir / "w").string())) << first.err;
    EXPECT_THAT(first.err, Not(HasSubstr("old.png")));
    EXPECT_TRUE(fs::exists(dir / "out/landed_POT_16x16.png"));

    // The next watch of the folder has nothing to leave alone: nothing to say.
    auto again = watchTextures();
    const ProgramResult second = stop(*again);
    EXPECT_THAT(second.err, Not(HasSubstr("Leaving"))) << second.err;
    EXPECT_THAT(second.err, Not(HasSubstr("old.png")));
    expectInputsKeptAndNoLeftovers();
}

// The output folder going bad during a watch fails that batch with its
// cause; the watch goes on and runs what arrives once the folder is back.
TEST_F(WatchArrivalTest, AnOutputFolderThatGoesBadFailsItsBatchAndTheWatchGoesOn) {
    auto program = watchTextures();
    std::ofstream(dir / "out") << "in the way";
    arriveLastAndWait(*program, "first.png", pngBytes(16, 1),
                      "tessary: the output folder " + (dir / "out").string() + " is a file\n");
    fs::remove(dir / "out");
    arriveLastAndWait(*program, "second.png", pngBytes(16, 2), "second.png -> 1 file\n");
    const ProgramResult result = stop(*program);
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_TRUE(fs::exists(dir / "out/second_POT_16x16.png"));
    EXPECT_FALSE(fs::exists(dir / "out/first_POT_16x16.png"));
    expectInputsKeptAndNoLeftovers();
}

TEST_F(WatchArrivalTest, FiveHundredFilesArrivingAtOnceAreAllRun) {
    auto program = watchTextures({"--json", "-j", "4"});
    constexpr int files = 500;
    for (int i = 0; i < files; ++i) std::ofstream(dir / "staging" / fmt::format("t{:03}.png", i), std::ios::binary) << pngBytes(4, i);
    for (int i = 0; i < files; ++i) {
        const std::string name = fmt::format("t{:03}.png", i);
        fs::rename(dir / "staging" / name, dir / "w" / name);
        inputs[dir / "w" / name] = pngBytes(4, i);
    }
    std::map<std::string, std::string> statuses;
    const auto allReported = [&](const std::string& out, const std::string&) {
        statuses.clear();
        std::size_t begin = 0;
        // A watch prints each report on a line of its own.
        for (std::size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1) {
            const auto report = nlohmann::json::parse(out.substr(begin, end - begin), nullptr, false);
            if (report.is_discarded()) continue;
            for (const auto& item : report["items"]) statuses[item["source"]] = item["status"];
        }
        return statuses.size() >= static_cast<std::size_t>(files);
    };
    ASSERT_TRUE(program->waitUntil(allReported, 120s)) << statuses.size() << " reported";
    stop(*program);
    for (const auto& [file, status] : statuses) EXPECT_EQ(status, "Completed") << file;
    EXPECT_EQ(numberedOutputs(dir / "out").size(), static_cast<std::size_t>(files));
    expectInputsKeptAndNoLeftovers();
}

TEST_F(WatchArrivalTest, ADeletedWatchedFolderEndsTheWatchWithStatus1) {
    auto program = watchTextures();
    arrive("one.png", pngBytes(8, 10));
    ASSERT_TRUE(program->waitForError("one.png -> 1 file\n")) << program->errorSoFar();
    fs::remove_all(dir / "w");
    ASSERT_TRUE(program->waitUntil([](const std::string&, const std::string& err) {
        return err.find("stopping") != std::string::npos;
    }, 10s)) << program->errorSoFar();
    const ProgramResult result = program->wait();
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("tessary: the watched folder " + (dir / "w").string() +
                                      " was deleted or moved away; stopping\n"));
    EXPECT_TRUE(fs::exists(dir / "out/one_POT_8x8.png"));
}

// Stopped in the middle of a batch and started again: the files that never
// ran number on from those that did, and no output of the first session is
// replaced.
TEST_F(WatchArrivalTest, ARestartedWatchNumbersOnAndReplacesNothing) {
    constexpr int files = 30;
    const std::vector<std::string> numbered{"-p", "t{index:02}", "-j", "1"};
    std::map<std::string, std::string> first;
    {
        auto program = watchTextures(numbered);
        for (int i = 0; i < files; ++i)
            std::ofstream(dir / "staging" / fmt::format("t{:03}.png", i), std::ios::binary) << pngBytes(512, i);
        for (int i = 0; i < files; ++i) {
            const std::string name = fmt::format("t{:03}.png", i);
            fs::rename(dir / "staging" / name, dir / "w" / name);
            inputs[dir / "w" / name] = pngBytes(512, i);
        }
        ASSERT_TRUE(program->waitForError("[9/30]")) << program->errorSoFar();
        const ProgramResult stopped = stop(*program);
        EXPECT_EQ(stopped.status, 130);
        EXPECT_THAT(stopped.err, HasSubstr(" not run (stopped).\n"));
        first = numberedOutputs(dir / "out");
    }
    ASSERT_GE(first.size(), 9u);
    ASSERT_LT(first.size(), static_cast<std::size_t>(files)) << "the batch ended before it was stopped";

    auto program = watchTextures(numbered);
    ASSERT_TRUE(program->waitForError("Done in")) << program->errorSoFar();
    const ProgramResult second = stop(*program);
    EXPECT_THAT(second.err, HasSubstr(fmt::format("Gridforge Express: {} files -> ", files - first.size()))) << second.err;
    const std::map<std::string, std::string> all = numberedOutputs(dir / "out");
    std::set<std::string> names, expected;
    for (const auto& [name, bytes] : all) names.insert(name);
    for (int i = 1; i <= files; ++i) expected.insert(fmt::format("t{:02}.png", i));
    EXPECT_EQ(names, expected) << second.err;
    for (const auto& [name, bytes] : first) {
        const auto now = all.find(name);
        ASSERT_NE(now, all.end()) << name;
        EXPECT_TRUE(now->second == bytes) << name << " was replaced by the restarted watch";
    }
    expectInputsKeptAndNoLeftovers();
}

// ---------------------------------------------------------------------------
// Photos: brackets and numbering.

std::string localExifTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

// A frame of one scene at `brightness`, taken at `taken` with 1/`denominator` s at f/8.
std::string photoBytes(const fs::path& staging, double brightness, std::chrono::system_clock::time_point taken,
                       int denominator) {
    Image image(160, 120, 3);
    for (int y = 0; y < 120; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < 160 * 3; ++x)
            row[x] = static_cast<std::uint8_t>(std::min(255.0, brightness * (60 + (x / 3 + y) % 120)));
    }
    ImageMetadata metadata;
    metadata.orientation = 1;
    metadata.exif.emplace();
    metadata.exif->set("DateTimeOriginal", MetadataValue::ascii(localExifTime(taken)));
    metadata.exif->set("FNumber", MetadataValue(MetadataType::rational, {8, 0, 0, 0, 1, 0, 0, 0}));
    metadata.exif->set("ExposureTime",
                       MetadataValue(MetadataType::rational, {1, 0, 0, 0, static_cast<std::uint8_t>(denominator), 0, 0, 0}));
    const fs::path file = staging / "frame.jpg";
    CoreImagePipeline::shared().write(image, file, SampleDepth::uint8, 0.9, metadata);
    std::string bytes = tessary::testing::readFile(file);
    fs::remove(file);
    return bytes;
}

// A tethered camera: three frames of a bracket taken a second apart, each
// arriving three seconds after the one before.
TEST_F(WatchArrivalTest, BracketFramesArrivingSecondsApartAreMergedAsOne) {
    auto program = start({"estavue", "--watch", "w", "-o", "out", "--set", "brackets=true", "--verbose"});
    ASSERT_TRUE(program->waitForError("Press Ctrl-C to stop.\n")) << program->errorSoFar();
    const auto taken = std::chrono::system_clock::now();
    const std::pair<const char*, std::pair<double, int>> frames[] = {{"a.jpg", {0.5, 250}}, {"b.jpg", {1.0, 60}}, {"c.jpg", {2.0, 15}}};
    int second = 0;
    for (const auto& [name, look] : frames) {
        // Real gaps between arrivals, longer than the quiet period, so each
        // frame is taken before the next one comes.
        if (second > 0) std::this_thread::sleep_for(3s);
        arrive(name, photoBytes(dir / "staging", look.first, taken + std::chrono::seconds(second++), look.second));
    }
    ASSERT_TRUE(program->waitForError("Done in")) << program->errorSoFar();
    // Time for a second batch, which must not come: another arrival would be
    // a photo, held for a bracket of its own longer than this.
    std::this_thread::sleep_for(1s);
    const ProgramResult result = stop(*program);
    EXPECT_THAT(result.err, HasSubstr("a: merged 3 exposures"));
    EXPECT_THAT(result.err, HasSubstr("Estavue Pro: 3 files -> "));
    EXPECT_EQ(count(result.err, R"(SKIP \[\d/3\] b\.jpg: b is merged into a\.jpg's bracket)"), 1) << result.err;
    EXPECT_EQ(count(result.err, R"(SKIP \[\d/3\] c\.jpg: c is merged into a\.jpg's bracket)"), 1) << result.err;
    EXPECT_EQ(count(result.err, "Done in"), 1) << result.err;
    expectInputsKeptAndNoLeftovers();
}

// Brackets merged in different batches of one watch never share a number.
TEST_F(WatchArrivalTest, BracketsOfLaterArrivalsNumberOn) {
    auto program = start({"estavue", "--watch", "w", "-o", "out", "--set", "brackets=true"});
    ASSERT_TRUE(program->waitForError("Press Ctrl-C to stop.\n")) << program->errorSoFar();
    const auto taken = std::chrono::system_clock::now() - 48h;
    for (const char* shoot : {"hall", "kitchen"}) {
        const auto start = taken + (std::string(shoot) == "hall" ? 0h : 1h);
        arrive(std::string(shoot) + "-1.jpg", photoBytes(dir / "staging", 0.5, start, 250));
        arrive(std::string(shoot) + "-2.jpg", photoBytes(dir / "staging", 1.0, start + 1s, 60));
        ASSERT_TRUE(program->waitForError(std::string(shoot) + "-1.jpg -> 2 files\n")) << program->errorSoFar();
    }
    stop(*program);
    EXPECT_TRUE(fs::exists(dir / "out/MLS_Web_Package/1042_Maple_Lane_01_Web.jpg"));
    std::size_t web = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "out/MLS_Web_Package")) ++web;
    EXPECT_EQ(web, 2u) << "the second bracket took the first one's name";
    expectInputsKeptAndNoLeftovers();
}

// A tethered shoot: each bracket's frames arrive one by one and are merged
// into one photo, which takes one number; the frames merged into it take
// none, so the listing is numbered 01, 02, 03 as one batch of it would be.
TEST_F(WatchArrivalTest, ABracketArrivingFrameByFrameTakesOneNumber) {
    auto program = start({"estavue", "--watch", "w", "-o", "out", "--set", "brackets=true"});
    ASSERT_TRUE(program->waitForError("Press Ctrl-C to stop.\n")) << program->errorSoFar();
    const auto taken = std::chrono::system_clock::now() - 48h;
    const std::pair<const char*, int> shoots[] = {{"hall", 3}, {"kitchen", 3}, {"porch", 1}};
    int hour = 0;
    for (const auto& [shoot, frames] : shoots) {
        const auto start = taken + std::chrono::hours(hour++);
        for (int frame = 0; frame < frames; ++frame) {
            // A frame a second after the one before, as a tethered camera
            // delivers them: the program must see real gaps between arrivals.
            if (frame > 0) std::this_thread::sleep_for(1s);
            arrive(fmt::format("{}-{}.jpg", shoot, frame + 1),
                   photoBytes(dir / "staging", 0.5 * (frame + 1), start + std::chrono::seconds(frame), 250 / (4 * frame + 1)));
        }
        ASSERT_TRUE(program->waitForError(std::string(shoot) + "-1.jpg -> 2 files\n")) << program->errorSoFar();
    }
    const ProgramResult result = stop(*program);
    EXPECT_EQ(count(result.err, R"(-1\.jpg's bracket)"), 4) << result.err;
    std::set<std::string> web;
    for (const auto& entry : fs::directory_iterator(dir / "out/MLS_Web_Package")) web.insert(entry.path().filename().string());
    EXPECT_EQ(web, (std::set<std::string>{"1042_Maple_Lane_01_Web.jpg", "1042_Maple_Lane_02_Web.jpg",
                                          "1042_Maple_Lane_03_Web.jpg"}))
        << result.err;
    expectInputsKeptAndNoLeftovers();
}

// Each arrival numbers on from the ones before, so none replaces another's
// outputs under the default pattern.
TEST_F(WatchArrivalTest, PhotosArrivingOneByOneNumberOn) {
    auto program = start({"estavue", "--watch", "w", "-o", "out"});
    ASSERT_TRUE(program->waitForError("Press Ctrl-C to stop.\n")) << program->errorSoFar();
    const auto now = std::chrono::system_clock::now();
    arrive("first.jpg", photoBytes(dir / "staging", 1.0, now - 24h, 60));
    ASSERT_TRUE(program->waitForError("first.jpg -> 2 files\n")) << program->errorSoFar();
    arrive("second.jpg", photoBytes(dir / "staging", 0.8, now - 23h, 60));
    ASSERT_TRUE(program->waitForError("second.jpg -> 2 files\n")) << program->errorSoFar();
    stop(*program);
    EXPECT_TRUE(fs::exists(dir / "out/MLS_Web_Package/1042_Maple_Lane_01_Web.jpg"));
    EXPECT_TRUE(fs::exists(dir / "out/MLS_Web_Package/1042_Maple_Lane_02_Web.jpg"));
    expectInputsKeptAndNoLeftovers();
}

// A pattern without {index}: a later arrival takes the next number rather
// than replacing what an earlier batch of the session wrote.
TEST_F(WatchArrivalTest, ALaterArrivalNeverReplacesAnEarlierOnesOutputs) {
    auto program = start({"estavue", "--watch", "w", "-o", "out", "-p", "listing"});
    ASSERT_TRUE(program->waitForError("Press Ctrl-C to stop.\n")) << program->errorSoFar();
    const auto now = std::chrono::system_clock::now();
    arrive("first.jpg", photoBytes(dir / "staging", 1.0, now - 24h, 60));
    ASSERT_TRUE(program->waitForError("first.jpg -> 2 files\n")) << program->errorSoFar();
    const std::string firstWeb = tessary::testing::readFile(dir / "out/MLS_Web_Package/listing.jpg");
    arrive("second.jpg", photoBytes(dir / "staging", 0.8, now - 23h, 60));
    ASSERT_TRUE(program->waitForError("second.jpg -> 2 files\n")) << program->errorSoFar();
    stop(*program);
    EXPECT_EQ(tessary::testing::readFile(dir / "out/MLS_Web_Package/listing.jpg"), firstWeb);
    EXPECT_TRUE(fs::exists(dir / "out/MLS_Web_Package/listing (2).jpg"));
    EXPECT_TRUE(fs::exists(dir / "out/Print_Package/listing (2).jpg"));
    EXPECT_THAT(program->errorSoFar(), ::testing::HasSubstr("writing listing (2).jpg instead"));
    expectInputsKeptAndNoLeftovers();
}

// A mono 16-bit recording of a tone.
std::string wavBytes(double seconds, double frequency) {
    constexpr int rate = 44100;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::string bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    bytes += "RIFF";
    put(36 + frames * 2, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(frames * 2, 4);
    for (std::uint32_t i = 0; i < frames; ++i)
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * frequency * i / rate))), 2);
    return bytes;
}

// Each recording that arrives gets the next episode number.
TEST_F(WatchArrivalTest, RecordingsArrivingOneByOneGetTheNextEpisodeNumbers) {
    auto program = start({"castwell", "--watch", "w", "-o", "out", "--set", "episode=7", "--set", "audiogram=false",
                          "--set", "rss=false"});
    ASSERT_TRUE(program->waitForError("Press Ctrl-C to stop.\n")) << program->errorSoFar();
    arrive("one.wav", wavBytes(1.0, 220));
    ASSERT_TRUE(program->waitForError("one.wav -> 1 file\n")) << program->errorSoFar();
    arrive("two.wav", wavBytes(1.0, 330));
    ASSERT_TRUE(program->waitForError("two.wav -> 1 file\n")) << program->errorSoFar();
    stop(*program);
    EXPECT_TRUE(fs::exists(dir / "out/Deep Code Podcast_07_one_Master_-16LUFS.wav"));
    EXPECT_TRUE(fs::exists(dir / "out/Deep Code Podcast_08_two_Master_-16LUFS.wav"));
    expectInputsKeptAndNoLeftovers();
}

// A recorder writes its header with placeholder sizes, streams the sound
// with pauses longer than the quiet period and fills in the sizes at the
// end: the master holds the whole recording.
TEST_F(WatchArrivalTest, ARecordingStillBeingWrittenIsTakenWhenItsWriterIsDone) {
    auto program = start({"castwell", "--watch", "w", "-o", "out", "--set", "audiogram=false", "--set", "rss=false",
                          "--set", "trimSilence=false"});
    ASSERT_TRUE(program->waitForError("Press Ctrl-C to stop.\n")) << program->errorSoFar();
    const std::string whole = wavBytes(3.0, 220);
    const std::size_t header = 44;
    const std::size_t second = (whole.size() - header) / 3;
    {
        std::fstream out(dir / "w/rec.wav", std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        std::string placeholder = whole.substr(0, header);
        for (const std::size_t at : {std::size_t(4), std::size_t(40)}) placeholder.replace(at, 4, "\xff\xff\xff\xff");
        out.write(placeholder.data(), static_cast<std::streamsize>(header));
        for (std::size_t at = header; at < whole.size(); at += second) {
            out.write(whole.data() + at, static_cast<std::streamsize>(std::min(second, whole.size() - at)));
            out.flush();
            // Real pauses, longer than the program's quiet period, with the
            // file open all along.
            std::this_thread::sleep_for(1800ms);
        }
        out.seekp(0);
        out.write(whole.data(), static_cast<std::streamsize>(header));
    }
    inputs[dir / "w/rec.wav"] = whole;
    ASSERT_TRUE(program->waitForError("rec.wav -> 1 file\n")) << program->errorSoFar();
    // A second run, which must not come, would come before a later arrival's.
    arriveLastAndWait(*program, "after.wav", wavBytes(1.0, 330), "after.wav -> 1 file\n");
    const ProgramResult result = stop(*program);
    EXPECT_EQ(count(result.err, R"(\] rec\.wav)"), 1) << result.err;
    const fs::path master = dir / "out/Deep Code Podcast_01_rec_Master_-16LUFS.wav";
    ASSERT_TRUE(fs::exists(master)) << result.err;
    // 24-bit mono at 44.1 kHz at least: three seconds take over 390,000 bytes.
    EXPECT_GT(fs::file_size(master), 390'000u);
    expectInputsKeptAndNoLeftovers();
}

// The episode number of an MP3's ID3 tag (its TRCK frame), or "".
std::string id3Track(const fs::path& mp3) {
    const std::string bytes = tessary::testing::readFile(mp3);
    const auto at = bytes.find("TRCK");
    if (at == std::string::npos || at + 11 > bytes.size()) return "";
    std::size_t size = 0;
    for (int i = 4; i < 8; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (size < 1 || at + 10 + size > bytes.size()) return "";
    std::string text = bytes.substr(at + 11, size - 1); // after the text encoding byte
    return text.substr(0, text.find('\0'));
}

// A recording whose header lands first fails, and runs again once the rest
// is there: it keeps the number it was first given, in its name and its tag,
// and the next recording takes the next one.
TEST_F(WatchArrivalTest, ARetriedRecordingKeepsItsNumberAndEpisode) {
    auto program = start({"castwell", "--watch", "w", "-o", "out", "--set", "episode=1", "--set", "audiogram=false",
                          "--set", "transcript=false"});
    ASSERT_TRUE(program->waitForError("Press Ctrl-C to stop.\n")) << program->errorSoFar();
    const std::string whole = wavBytes(1.0, 220);
    arrive("rec.wav", whole.substr(0, 44));
    ASSERT_TRUE(program->waitForError("FAIL [1/1] rec.wav: ")) << program->errorSoFar();
    arrive("rec.wav", whole);
    ASSERT_TRUE(program->waitForError("rec.wav -> 2 files\n")) << program->errorSoFar();
    arrive("next.wav", wavBytes(1.0, 330));
    ASSERT_TRUE(program->waitForError("next.wav -> 2 files\n")) << program->errorSoFar();
    const ProgramResult result = stop(*program);
    const std::map<std::string, std::string> outputs = numberedOutputs(dir / "out");
    std::set<std::string> names;
    for (const auto& [name, bytes] : outputs) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"Deep Code Podcast_01_rec_Master_-16LUFS.wav",
                                            "Deep Code Podcast_01_rec_RSS_192k.mp3",
                                            "Deep Code Podcast_02_next_Master_-16LUFS.wav",
                                            "Deep Code Podcast_02_next_RSS_192k.mp3"}))
        << result.err;
    EXPECT_EQ(id3Track(dir / "out/Deep Code Podcast_01_rec_RSS_192k.mp3"), "1");
    EXPECT_EQ(id3Track(dir / "out/Deep Code Podcast_02_next_RSS_192k.mp3"), "2");
    expectInputsKeptAndNoLeftovers();
}

} // namespace
} // namespace tessary
