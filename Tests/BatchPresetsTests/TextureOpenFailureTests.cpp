// A texture that cannot be opened fails with the reader's own cause after
// the file's name, so a user can tell a locked file from a damaged one, a
// picture too large for any image, or a machine short of memory.

#include "BatchPresetsTests/GridforgeTestSupport.h"
#include "Foundation/Support/MemoryBudget.h"
#include "TestSupport/LimitedChild.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessary {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Mode = GridforgePreset::OperationalMode;

void bigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& data) {
    bigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    bigEndian(png, static_cast<std::uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// An 8-bit RGB PNG of the given sides whose pixels are all black; `rows` of
// them are actually coded (none: a header alone).
std::string blackPNG(std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    bigEndian(header, width);
    bigEndian(header, height);
    header += std::string{8, 2, 0, 0, 0}; // depth 8, RGB, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    if (rows > 0) {
        z_stream stream{};
        deflateInit(&stream, Z_BEST_COMPRESSION);
        std::vector<Bytef> row(std::size_t{width} * 3 + 1, 0); // filter byte 0, then black
        std::string coded;
        std::vector<Bytef> out(1 << 16);
        for (std::uint32_t y = 0; y < rows; ++y) {
            stream.next_in = row.data();
            stream.avail_in = static_cast<uInt>(row.size());
            const int flush = y + 1 == rows ? Z_FINISH : Z_NO_FLUSH;
            do {
                stream.next_out = out.data();
                stream.avail_out = static_cast<uInt>(out.size());
                deflate(&stream, flush);
                coded.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        chunk(png, "IDAT", coded);
    }
    chunk(png, "IEND", "");
    return png;
}

struct OpenFailure {
    const char* name;                                  // the file's name, also the row's
    std::function<std::string(const fs::path&)> make;  // writes the file; an empty answer, or why the row is skipped
    const char* cause;                                 // part of the reader's own text
    bool underScarceMemory = false;
};

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

const OpenFailure kFailures[] = {
    {"locked.png",
     [](const fs::path& file) -> std::string {
         testing::writeGrey(file, 8, 8, 128);
         fs::permissions(file, fs::perms::none);
         if (::geteuid() == 0) return "root reads a file without read permission";
         return {};
     },
     "Cannot open the file: Permission denied"},
    {"huge.png",
     [](const fs::path& file) -> std::string {
         writeFile(file, blackPNG(60000, 60000, 0));
         return {};
     },
     "The image is 60000 × 60000 pixels, more than the 536 megapixels an image may have"},
    {"damaged.png",
     [](const fs::path& file) -> std::string {
         // A whole picture's header and only its first rows.
         writeFile(file, blackPNG(64, 64, 8));
         return {};
     },
     "Corrupt or truncated PNG data"},
    {"wide.png",
     [](const fs::path& file) -> std::string {
         // 8000 × 8000 RGB: 192 MB of pixels, more than the child may take.
         writeFile(file, blackPNG(8000, 8000, 8000));
         // The budget is sized here, from the machine, before the child is
         // limited: the reader is admitted and its allocation fails.
         if (MemoryBudget::shared().total() < std::uint64_t{1} << 30)
             return "this machine's decode budget refuses the picture before it is allocated";
         return {};
     },
     "Not enough memory", true},
};

void PrintTo(const OpenFailure& row, std::ostream* out) { *out << row.name; }

class TextureOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(TextureOpenFailure, NamesTheFileAndTheReadersCause) {
    const OpenFailure& row = GetParam();
    testing::TemporaryDirectory dir;
    const fs::path file = dir / row.name;
    if (const std::string skip = row.make(file); !skip.empty()) GTEST_SKIP() << skip;
    const GridforgePreset preset = testing::presetIn(Mode::powerOfTwoEnforce);

    std::string failed;
    if (row.underScarceMemory) {
        failed = testing::refusalInLimitedChild<std::runtime_error>(
            [&] {
                const auto outcome = testing::runItem(preset, file, dir / "out");
                if (outcome.failed) throw std::runtime_error(*outcome.failed);
            },
            std::size_t{100} << 20, 60, "no failure");
    } else {
        const auto outcome = testing::runItem(preset, file, dir / "out");
        ASSERT_TRUE(outcome.failed) << "no failure";
        failed = *outcome.failed;
        EXPECT_TRUE(testing::filesUnder(dir / "out").empty());
    }
    EXPECT_THAT(failed, StartsWith(std::string("Failed to open texture image at ") + row.name + ": "));
    EXPECT_THAT(failed, HasSubstr(row.cause));
}

INSTANTIATE_TEST_SUITE_P(Causes, TextureOpenFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<OpenFailure>& row) {
                             std::string name = row.param.name;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
} // namespace tessary
