// The built program where memory is scarce: under an address-space limit
// items fail with a sentence about memory and the run goes on to its
// summary, never aborting; and a small file whose header states a picture
// of gigabytes is refused before it is decoded, with one sentence in every
// vertical.

#include "ProgramHarness.h"
#include "TestSupport/TemporaryDirectory.h"

#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/ImageFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramResult;

struct MeasuredRun {
    int status = -1;
    std::string output; // standard output and standard error together
    double peakMB = 0;
};

// Runs the program with its output in a file and reads the peak resident
// memory of that one child from wait4.
MeasuredRun runMeasured(const std::vector<std::string>& arguments, const fs::path& folder) {
    const fs::path log = folder / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    MeasuredRun run;
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = testing::readFile(log);
    run.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

// Small ramps, large enough for every texture mode, whose edges do not
// meet (so none tiles already).
void writeTextures(const testing::TemporaryDirectory& dir, int count) {
    for (int i = 0; i < count; ++i) {
        Image pixels(64, 64, 3);
        auto samples = pixels.samples<std::uint8_t>();
        for (std::size_t s = 0; s < samples.size(); ++s) {
            const std::size_t x = s / 3 % 64, y = s / 3 / 64;
            samples[s] = static_cast<std::uint8_t>(x * 2 + y + static_cast<std::size_t>(i) * 5 + s % 3);
        }
        const auto bytes = image_files::encodeToMemory(pixels, {"png", SampleDepth::uint8, std::nullopt, nullptr});
        dir.write(fmt::format("in/t{}.png", i), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
}

// ---------------------------------------------------------------------------
// Threads and blocks that cannot be had

// Address-space limits from where nothing works to where everything does:
// on the way, worker threads cannot start and the codecs' buffers cannot be
// had. Every run ends with its summary and status 1 or 0 (never an abort,
// 134), every item has its line, and a failure for want of memory says so.
TEST(ScarceMemory, AnAddressSpaceLimitFailsItemsAndTheRunGoesOn) {
    testing::TemporaryDirectory dir;
    writeTextures(dir, 4);
    for (const char* mode : {"pot", "seamless"}) {
        bool sawMemoryFailure = false;
        for (int megabytes = 256; megabytes <= 400; megabytes += 16) {
            fs::remove_all(dir / "out");
            const ProgramResult result = testing::runProgram(
                {"prlimit", fmt::format("--as={}", std::int64_t{megabytes} << 20), TESSARY_PROGRAM, "texture", "in", "--set",
                 fmt::format("mode={}", mode), "-j", "1", "-o", "out"},
                dir.path());
            const std::string both = result.out + result.err;
            const std::string where = fmt::format("{} at {} MB: {}", mode, megabytes, both);
            if (result.status == 127 || both.find("error while loading shared libraries") != std::string::npos)
                continue; // too little for the loader to start the program at all
            ASSERT_THAT(result.status, ::testing::AnyOf(0, 1)) << where;
            EXPECT_THAT(both, HasSubstr("Done in")) << where;
            for (int i = 0; i < 4; ++i) {
                const std::string name = fmt::format("t{}.png", i);
                const bool ok = both.find(fmt::format("OK   [{}/4] {}", i + 1, name)) != std::string::npos;
                const bool failed = both.find(fmt::format("FAIL [{}/4] {}:", i + 1, name)) != std::string::npos;
                EXPECT_TRUE(ok || failed) << name << " has no line; " << where;
            }
            if (result.status == 1) {
                EXPECT_THAT(both, HasSubstr("Not enough memory")) << where;
                sawMemoryFailure = true;
            }
        }
        EXPECT_TRUE(sawMemoryFailure) << mode << ": no limit was tight enough to fail an item";
    }
}

// ---------------------------------------------------------------------------
// Decompression bombs

constexpr int kBombSide = 23000; // 529 megapixels, under the cap on pixels

// `rows` rows of `rowBytes` zero bytes, each after `lead` zero bytes (a PNG
// row's filter byte), deflated into one zlib stream.
std::string deflatedZeros(std::size_t rows, std::size_t rowBytes) {
    z_stream stream{};
    deflateInit(&stream, 9);
    const std::vector<unsigned char> zeros(std::size_t{1} << 20, 0);
    std::string out;
    std::array<unsigned char, 1 << 16> buffer{};
    std::size_t left = rows * rowBytes;
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t take = std::min(left, zeros.size());
        left -= take;
        stream.next_in = const_cast<unsigned char*>(zeros.data());
        stream.avail_in = static_cast<uInt>(take);
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = buffer.size();
            deflate(&stream, flush);
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

void bigEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
}

void pngChunk(std::string& out, const char* type, const std::string& data) {
    bigEndian32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    out += typed;
    bigEndian32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// An all-black grey PNG of kBombSide² pixels: about 500 KB on disk. Its rows
// of zeros (filter byte included) inflate exactly to what the header states.
const std::string& pngBomb() {
    static const std::string file = [] {
        std::string ihdr;
        bigEndian32(ihdr, kBombSide);
        bigEndian32(ihdr, kBombSide);
        ihdr += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, deflate, no interlace
        std::string png = "\x89PNG\r\n\x1a\n";
        pngChunk(png, "IHDR", ihdr);
        pngChunk(png, "IDAT", deflatedZeros(kBombSide, kBombSide + 1));
        pngChunk(png, "IEND", "");
        return png;
    }();
    return file;
}

void littleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// The same picture as a TIFF with one deflated strip.
const std::string& tiffBomb() {
    static const std::string file = [] {
        const std::string strip = deflatedZeros(kBombSide, kBombSide);
        struct Entry {
            std::uint16_t tag, type;
            std::uint32_t value;
        };
        constexpr std::uint16_t shortType = 3, longType = 4;
        constexpr std::uint32_t stripAt = 8 + 2 + 9 * 12 + 4;
        const Entry entries[] = {{256, longType, kBombSide}, {257, longType, kBombSide}, {258, shortType, 8},
                                 {259, shortType, 8},        {262, shortType, 1},        {273, longType, stripAt},
                                 {277, shortType, 1},        {278, longType, kBombSide}, {279, longType, static_cast<std::uint32_t>(strip.size())}};
        std::string tiff = "II*";
        tiff += '\0';
        littleEndian(tiff, 8, 4);
        littleEndian(tiff, 9, 2);
        for (const Entry& entry : entries) {
            littleEndian(tiff, entry.tag, 2);
            littleEndian(tiff, entry.type, 2);
            littleEndian(tiff, 1, 4);
            littleEndian(tiff, entry.value, 4);
        }
        littleEndian(tiff, 0, 4);
        return tiff + strip;
    }();
    return file;
}

struct BombCase {
    const char* name;
    const std::string& (*bytes)();
    std::vector<std::string> command; // the vertical and its options
};

// Under a 3 GB address space the process's budget is under 2 GB, less than
// the 529-megapixel picture needs: the file is refused at once with the
// shared sentence, the process stays small, and the other file is made.
TEST(ScarceMemory, ADecompressionBombIsRefusedBeforeItIsDecoded) {
    const BombCase cases[] = {
        {"bomb.png", pngBomb, {"estavue"}},
        {"bomb.tif", tiffBomb, {"estavue"}},
        {"bomb.png", pngBomb, {"texture", "--set", "mode=pot"}},
        {"bomb.tif", tiffBomb, {"texture", "--set", "mode=seamless"}},
    };
    for (const BombCase& bomb : cases) {
        testing::TemporaryDirectory dir;
        writeTextures(dir, 1);
        dir.write(fs::path("in") / bomb.name, bomb.bytes());
        std::vector<std::string> arguments = {"prlimit", "--as=3000000000", TESSARY_PROGRAM};
        arguments.insert(arguments.end(), bomb.command.begin(), bomb.command.end());
        arguments.insert(arguments.end(), {"in", "-j", "2", "-o", "out"});
        const MeasuredRun run = runMeasured(arguments, dir.path());
        const std::string where = fmt::format("{} in {}: {}", bomb.name, bomb.command.front(), run.output);
        EXPECT_EQ(run.status, 1) << where;
        EXPECT_THAT(run.output, ::testing::ContainsRegex(fmt::format(
                                    "FAIL \\[[12]/2\\] {0}: {0} would need [0-9.]+ GB to decode, more than this computer "
                                    "can give one file \\([0-9.]+ (GB|MB)\\)",
                                    bomb.name)))
            << where;
        EXPECT_THAT(run.output, ::testing::ContainsRegex("OK   \\[[12]/2\\] t0.png")) << where;
        EXPECT_THAT(run.output, HasSubstr("Done in")) << where;
        // Decoded, the picture alone would take 529 MB as grey and more than
        // 1.5 GB as the RGB the pipelines work on.
        EXPECT_LT(run.peakMB, 300.0) << where;
    }
}

} // namespace
} // namespace tessary
