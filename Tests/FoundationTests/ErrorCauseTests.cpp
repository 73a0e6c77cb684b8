/*
 * Table tests for the two steps that turn a caught exception into text for a user: errorCause
 * reduces an exception pointer to a short reason, and withCause attaches that reason to a message.
 * An empty reason links them, as errorCause returns it for a null pointer and withCause then
 * leaves the message alone.
 */
#include <gtest/gtest.h>

#include "Foundation/Support/ErrorCause.h"
#include "TestSupport/CaseName.h"

#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

using namespace tessary;
namespace fs = std::filesystem;

namespace {

// An exception_ptr can hold any thrown type, so one table covers standard errors, a thrown int and
// no error at all.
struct CauseCase {
    const char* name;
    std::exception_ptr error;
    std::string expected;
};

class ErrorCauseTest : public ::testing::TestWithParam<CauseCase> {};

TEST_P(ErrorCauseTest, KeepsWhatAUserCanActOn) {
    EXPECT_EQ(errorCause(GetParam().error), GetParam().expected);
}

// For system errors the code's own message is expected, without the path or the "open" prefix that
// what() would add. bad_array_new_length derives from bad_alloc and shares its text.
INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorCauseTest,
    ::testing::Values(
        CauseCase{"FullDisk",
                  std::make_exception_ptr(fs::filesystem_error("cannot write", fs::path("/x/a.png"),
                                                               std::error_code(ENOSPC, std::generic_category()))),
                  "No space left on device"},
        CauseCase{"SystemError", std::make_exception_ptr(std::system_error(EACCES, std::generic_category(), "open")),
                  "Permission denied"},
        CauseCase{"OutOfMemory", std::make_exception_ptr(std::bad_alloc()), "out of memory"},
        CauseCase{"ArrayTooLarge", std::make_exception_ptr(std::bad_array_new_length()), "out of memory"},
        CauseCase{"OwnText", std::make_exception_ptr(std::runtime_error("Corrupt or truncated PNG data")),
                  "Corrupt or truncated PNG data"},
        CauseCase{"NotStandard", std::make_exception_ptr(42), "unknown error"},
        CauseCase{"Nothing", std::exception_ptr(), ""}),
    tessary::testing::CaseName());

struct JoinCase {
    const char* name;
    std::string message;
    std::string cause;
    std::string expected;
};

class WithCauseTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(WithCauseTest, FollowsTheMessagesOwnShape) {
    EXPECT_EQ(withCause(GetParam().message, GetParam().cause), GetParam().expected);
}

// A message ending in a full stop gets the cause as a new sentence, with its first letter raised;
// otherwise a colon joins them.
INSTANTIATE_TEST_SUITE_P(
    Messages, WithCauseTest,
    ::testing::Values(
        JoinCase{"PhraseTakesAColon", "Failed to finalize and write image to /x/a.jpg", "No space left on device",
                 "Failed to finalize and write image to /x/a.jpg: No space left on device"},
        JoinCase{"SentenceTakesASentence", "Failed to composite RGBA channels.", "out of memory",
                 "Failed to composite RGBA channels. Out of memory"},
        JoinCase{"NoCauseLeavesTheText", "Could not set up the audiogram video writer.", "",
                 "Could not set up the audiogram video writer."}),
    tessary::testing::CaseName());

} // namespace
