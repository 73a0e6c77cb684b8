#include <gtest/gtest.h>

#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/CoreImagePipeline.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

using namespace tessary;

// TGA and BMP files of a few bytes whose headers claim a picture of
// hundreds of megabytes: each must be refused as truncated before anything
// of the claimed size is allocated, so a damaged texture in a folder never
// costs a batch gigabytes of memory.

namespace {

void putLittle(std::string& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

constexpr int kClaimedSide = 16384; // 16384 × 16384: 768 MB as RGB, 1 GB as RGBA

std::string targaHeader(int type, int bits) {
    std::string h(18, '\0');
    h[2] = static_cast<char>(type);
    h[12] = h[14] = 0;
    h[13] = h[15] = static_cast<char>(kClaimedSide >> 8);
    h[16] = static_cast<char>(bits);
    h[17] = 0x20;
    return h;
}

std::string bmpHeaders(int bits) {
    const int paletteEntries = bits <= 8 ? 1 << bits : 0;
    std::string out = "BM";
    putLittle(out, 0, 4); // file size: unused by readers
    putLittle(out, 0, 4);
    putLittle(out, 14 + 40 + static_cast<std::uint64_t>(paletteEntries) * 4, 4);
    putLittle(out, 40, 4);
    putLittle(out, kClaimedSide, 4);
    putLittle(out, kClaimedSide, 4);
    putLittle(out, 1, 2);
    putLittle(out, static_cast<std::uint64_t>(bits), 2);
    out += std::string(24, '\0');
    out += std::string(static_cast<std::size_t>(paletteEntries) * 4, '\x40');
    return out;
}

// Runs `attempt` in a child limited to 256 MB of address space beyond what
// it starts with; returns the child's error text, or how it ended otherwise.
std::string refusalInChild(const std::function<void()>& attempt) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        const rlimit limit{pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (256u << 20), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        alarm(20);
        std::string message;
        try {
            attempt();
            message = "decoded without an error";
        } catch (const ImagePipelineError& error) {
            message = error.what();
        } catch (const std::exception& error) {
            message = std::string("other error: ") + error.what();
        }
        [[maybe_unused]] const auto written = write(pipeEnds[1], message.data(), message.size());
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return message;
}

struct ClaimCase {
    std::string name;
    std::string bytes;
    bool bmp;
    std::string expected;
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
    *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<ClaimCase>& param) {
    return param.param.name;
}

class TextureFileClaimsTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(TextureFileClaimsTest, HugeClaimInATinyFileIsRefusedAsTruncated) {
    const ClaimCase& c = GetParam();
    const auto bytes = std::as_bytes(std::span(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(refusalInChild([&] { c.bmp ? codecs::decodeBMP(bytes) : codecs::decodeTarga(bytes); }), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Claims, TextureFileClaimsTest,
    ::testing::Values(
        ClaimCase{"PlainTGA", targaHeader(2, 24) + std::string(30, '\x11'), false, "Truncated TGA data"},
        // One run of 128 pixels: a run-length file holds at least one packet per 128 pixels.
        ClaimCase{"RunLengthTGA", targaHeader(10, 32) + std::string("\xFF\x01\x02\x03\x04", 5), false, "Truncated TGA data"},
        ClaimCase{"GreyRunLengthTGA", targaHeader(11, 8) + std::string("\xFF\x10\xFF\x20", 4), false, "Truncated TGA data"},
        ClaimCase{"RGBBMP", bmpHeaders(24) + std::string(30, '\x22'), true, "Truncated BMP data"},
        ClaimCase{"PaletteBMP", bmpHeaders(8) + std::string(30, '\x01'), true, "Truncated BMP data"},
        ClaimCase{"BGRABMP", bmpHeaders(32) + std::string(30, '\x33'), true, "Truncated BMP data"}),
    caseName);

} // namespace
