/*
 * Checks that whole files are read up to a byte limit, and that a refusal carries the step, the
 * path and the errno value. Files of known size test the limit, a /proc file tests reading without
 * a stated size, and a missing file, a folder and a pipe test the other refusals.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "Foundation/Support/WholeFile.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

struct SizeCase {
    const char* name;
    std::size_t bytes;
    std::uintmax_t limit;
    bool accepted;
};

class WholeFileSizeTest : public ::testing::TestWithParam<SizeCase> {};

} // namespace

TEST_P(WholeFileSizeTest, ReadsEveryByteUpToTheLimitAndRefusesMore) {
    const SizeCase& c = GetParam();
    const TemporaryDirectory dir;
    std::string contents(c.bytes, '\0');
    // Steps of 7 pass through all 256 byte values before repeating, so the data holds zeros (i =
    // 73 gives 512, cut to 0) and bytes above 0x7F. Stopping at a zero or treating the file as
    // text would show.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + 1);
    const fs::path file = dir.write("data.bin", contents);
    if (c.accepted) {
        EXPECT_EQ(readWholeTextFile(file, c.limit), contents);
        const auto bytes = readWholeFile(file, c.limit);
        // Must hold before std::equal, which takes its length from `bytes` alone and would run
        // past the end of shorter contents.
        ASSERT_EQ(bytes.size(), contents.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), contents.begin(),
                               [](std::byte a, char b) { return a == static_cast<std::byte>(b); }));
    } else {
        try {
            readWholeFile(file, c.limit);
            FAIL() << "a file over the limit was read";
        } catch (const WholeFileError& error) {
            EXPECT_EQ(error.step(), WholeFileError::Step::tooLarge);
            EXPECT_EQ(error.code().value(), EFBIG);
            EXPECT_EQ(error.path1(), file);
        }
    }
}

// The limit is inclusive: 100,000 bytes pass a limit of 100,000 and one more is refused. An empty
// file passes even a limit of 0.
INSTANTIATE_TEST_SUITE_P(Sizes, WholeFileSizeTest,
                         ::testing::Values(SizeCase{"Empty", 0, 0, true}, SizeCase{"OneByteOverAZeroLimit", 1, 0, false},
                                           SizeCase{"ExactlyTheLimit", 100'000, 100'000, true},
                                           SizeCase{"OneByteOverTheLimit", 100'001, 100'000, false},
                                           SizeCase{"LargerThanOneReadChunk", 300'000, 1'000'000, true}),
                         tessary::testing::CaseName());

TEST(WholeFileTest, ReadsFilesWhoseStatedSizeIsZero) {
    // /proc files state no size; the content is read to its end all the same.
    const std::string status = readWholeTextFile("/proc/self/status", 1 << 20);
    EXPECT_NE(status.find("Name:"), std::string::npos);
    // A stated size of zero passes any check made beforehand, so the limit has to be applied to
    // the bytes actually read.
    EXPECT_THROW(readWholeTextFile("/proc/self/status", 10), WholeFileError);
}

TEST(WholeFileTest, FailuresNameTheStepTheFileAndTheCause) {
    const TemporaryDirectory dir;
    fs::create_directory(dir / "folder");
    // A plain open for reading would block on a pipe until a writer came, and the test would hang.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        fs::path file;
        WholeFileError::Step step;
        int cause;
    };
    // The pipe is refused at once: nobody ever writes to it.
    for (const Case& c : {Case{dir / "missing", WholeFileError::Step::opening, ENOENT},
                          Case{dir / "folder", WholeFileError::Step::notAFile, EISDIR},
                          Case{dir / "pipe", WholeFileError::Step::notAFile, EINVAL}}) {
        try {
            readWholeFile(c.file, 1 << 20);
            // Unlike FAIL, this does not return, so the remaining cases are still tried.
            ADD_FAILURE() << c.file << " was read";
        } catch (const WholeFileError& error) {
            EXPECT_EQ(error.step(), c.step) << c.file;
            EXPECT_EQ(error.code().value(), c.cause) << c.file;
            EXPECT_EQ(error.path1(), c.file);
        }
    }
}
