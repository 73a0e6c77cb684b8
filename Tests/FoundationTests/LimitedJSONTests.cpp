// The one reader of JSON from outside: the document nlohmann-json would
// build, within a size and a depth limit, refused as it reads.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "Foundation/Support/LimitedJSON.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/PeakMemory.h"

namespace tessary {
namespace {
using nlohmann::json;

constexpr JSONLimits kLimits{128, 3};

struct LimitCase {
    const char* name;
    std::string text;
    std::optional<std::string> refusal; // a part of the error's text; none when taken
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class LimitedJSONCases : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitedJSONCases, TakesWhatIsWithinTheLimitsAsNlohmannReadsIt) {
    const LimitCase& c = GetParam();
    if (!c.refusal) {
        EXPECT_EQ(parseLimitedJSON(c.text, kLimits), json::parse(c.text));
        return;
    }
    try {
        parseLimitedJSON(c.text, kLimits);
        ADD_FAILURE() << "taken";
    } catch (const JSONDecodingError& error) {
        EXPECT_NE(std::string(error.what()).find(*c.refusal), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, LimitedJSONCases,
    ::testing::Values(
        LimitCase{"ThreeLevelsOfArrays", "[[[1, 2]], []]", std::nullopt},
        LimitCase{"ThreeLevelsMixed", R"({"a": [{"b": null}], "c": {}})", std::nullopt},
        LimitCase{"ScalarsAtTheTop", "-12.5e3", std::nullopt},
        LimitCase{"EveryKindOfValue", R"({"s":"\u00e9","t":true,"f":false,"n":null,"i":-3,"u":18446744073709551615,"d":0.25})",
                  std::nullopt},
        LimitCase{"RepeatedKeyTakesTheLast", R"({"a": 1, "a": [2]})", std::nullopt},
        LimitCase{"ExactlyTheSizeLimit", "[" + std::string(126, ' ') + "]", std::nullopt},
        LimitCase{"FourLevelsOfArrays", "[[[[]]]]", "nested deeper than 3 levels"},
        LimitCase{"FourLevelsMixed", R"({"a": [{"b": {}}]})", "nested deeper than 3 levels"},
        LimitCase{"DeepButUnclosed", std::string(60, '['), "nested deeper than 3 levels"},
        LimitCase{"OneByteOverTheSizeLimit", "[" + std::string(127, ' ') + "]", "larger than 128 bytes"},
        LimitCase{"NotJSON", "{\"a\": }", "not valid JSON"},
        LimitCase{"Empty", "", "not valid JSON"},
        LimitCase{"TrailingText", "[] x", "not valid JSON"},
        LimitCase{"NumberTooLargeForADouble", "1e400", "not valid JSON"}),
    testing::CaseName());

// nlohmann's own parser callback could stop at a depth too, but its reader
// scans the enclosing array after each object: a quarter of a megabyte of
// "{}," took seconds, and the 16 MB a settings file may hold, hours.
TEST(LimitedJSON, ALongArrayOfObjectsReadsInLinearTime) {
    std::string text = "[{}";
    while (text.size() < (std::size_t{1} << 18)) text += ",{}";
    text += "]";
    const auto start = std::chrono::steady_clock::now();
    const json document = parseLimitedJSON(text, {std::size_t{1} << 20, 64});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(document.size(), (text.size() - 1) / 3);
    EXPECT_LT(took.count(), 0.5);
}

// Refused where it goes too deep: the rest of a large nest is never built.
TEST(LimitedJSON, ADeepNestIsRefusedWithoutBuildingIt) {
    const std::string text = std::string(std::size_t{4} << 20, '[') + std::string(std::size_t{4} << 20, ']');
    const testing::PeakMemory memory;
    EXPECT_THROW(parseLimitedJSON(text, {std::size_t{16} << 20, 64}), JSONDecodingError);
    EXPECT_LT(memory.addedMB(), 4.0);
}

} // namespace
} // namespace tessary
