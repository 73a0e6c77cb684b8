// Castwell on a full disk: each failure names the file the user would look
// for (the deliverable, or the episode whose working audio did not fit) and
// keeps the system's own cause.

#include "ProgramHarness.h"
#include "TmpfsMount.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <sys/mount.h>
#include <unistd.h>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramResult;

// Eight seconds of a 16-bit mono tone that wavers, loud enough to measure.
std::string toneWAV() {
    constexpr int rate = 44100;
    constexpr int frames = rate * 8;
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    bytes += "RIFF";
    put(36 + frames * 2, 4);
    bytes += "WAVEfmt ";
    for (const auto& [value, size] : {std::pair{16, 4}, {1, 2}, {1, 2}, {rate, 4}, {rate * 2, 4}, {2, 2}, {16, 2}})
        put(static_cast<std::uint32_t>(value), size);
    bytes += "data";
    put(frames * 2, 4);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double level = 0.3 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * t));
        const auto sample = static_cast<std::int16_t>(32767 * level * std::sin(2 * std::numbers::pi * 220 * t));
        put(static_cast<std::uint16_t>(sample), 2);
    }
    return bytes;
}

using Mount = testing::TmpfsMount;

enum class FullDisk { output, temporary };

struct FullDiskCase {
    const char* name;
    FullDisk full;
    const char* size; // of the full file system: what fits before the write that fails
    std::vector<std::string> settings;
    const char* names; // what the message must name: a deliverable's ending, or "" for the temporary folder
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class EpisodeFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(EpisodeFullDisk, TheMessageNamesTheUsersFileAndKeepsTheCause) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root (CI runs as root)";
    const FullDiskCase& c = GetParam();
    testing::TemporaryDirectory dir;
    for (const char* folder : {"in", "out", "tmp", "home"}) fs::create_directories(dir / folder);
    dir.write("in/talk.wav", toneWAV());
    const Mount disk(dir / (c.full == FullDisk::output ? "out" : "tmp"), fmt::format("size={},mode=0755", c.size));
    if (!disk.mounted()) GTEST_SKIP() << "could not mount a tmpfs: " << std::strerror(errno);

    std::vector<std::string> arguments{TESSARY_PROGRAM, "castwell", "in", "-o", (dir / "out").string(), "--json",
                                       "-p", "{title}", "--set", "transcript=false", "--set", "captions=false"};
    for (const std::string& setting : c.settings) arguments.insert(arguments.end(), {"--set", setting});
    const ProgramResult result = testing::runProgram(
        arguments, dir.path(),
        {{"HOME", (dir / "home").string()}, {"LC_ALL", "C.UTF-8"}, {"TMPDIR", (dir / "tmp").string()}});
    ASSERT_EQ(result.status, 1) << result.out << result.err;
    const auto report = nlohmann::json::parse(result.out);
    ASSERT_EQ(report["items"].size(), 1u);
    const std::string message = report["items"][0]["message"];
    EXPECT_THAT(message, HasSubstr("No space left on device"));
    EXPECT_THAT(message, Not(HasSubstr("Input/output error")));
    EXPECT_THAT(message, Not(HasSubstr(".tmp-"))) << "names a file being written, not the user's";
    if (*c.names != '\0') {
        EXPECT_THAT(message, HasSubstr(std::string("talk") + c.names));
    } else {
        // The working audio is no file of the user's: the episode and the
        // folder that is full are.
        EXPECT_THAT(message, HasSubstr("talk.wav"));
        EXPECT_THAT(message, HasSubstr((dir / "tmp").string()));
        for (const char* working : {"episode.wav", "rss.mp3", "Castwell-"}) EXPECT_THAT(message, Not(HasSubstr(working)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Deliverables, EpisodeFullDisk,
    ::testing::Values(
        FullDiskCase{"Master", FullDisk::output, "256k", {}, "_Master_-16LUFS.wav"},
        FullDiskCase{"Audiogram", FullDisk::output, "256k", {"master=false", "rss=false"}, "_Audiogram.mp4"},
        // Tagged by ffmpeg and given its comment frame, then copied into place.
        FullDiskCase{"RSSMaster", FullDisk::output, "128k", {"master=false", "audiogram=false"}, "_RSS_192k.mp3"},
        FullDiskCase{"WhisperReference", FullDisk::output, "64k",
                     {"master=false", "rss=false", "audiogram=false", "whisper=true"}, "_WhisperRef_16k.wav"},
        FullDiskCase{"Chapters", FullDisk::output, "4k",
                     {"master=false", "rss=false", "audiogram=false", "chapters=manual", "chapterList=0:00 One; 0:04 Two"},
                     "_Chapters.txt"},
        FullDiskCase{"WorkingAudio", FullDisk::temporary, "256k", {}, ""},
        // The episode's 24-bit working audio (1.06 MB) fits; the MP3 that
        // ffmpeg encodes beside it does not, and ffmpeg still ends well.
        FullDiskCase{"WorkingRSSMaster", FullDisk::temporary, "1100k", {"master=false", "audiogram=false"}, ""}),
    tessary::testing::CaseName());

} // namespace
} // namespace tessary
