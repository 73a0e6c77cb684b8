// Every reader of JSON from outside (a preset file, the update feed) takes a
// plain document, and refuses one larger than its limit or nested deeper than
// its limit: the deep one quickly and without building what the text
// describes.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "BatchCore/Models/PresetStore.h"
#include "BatchCore/UpdateFeed.h"
#include "Foundation/Support/StrictJSON.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/PeakMemory.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::TemporaryDirectory;

// A reader as the table drives it: a document it takes, and whether it takes
// a given text (its refusals are its own exceptions or an empty answer).
struct Reader {
    std::size_t maxBytes;
    std::function<json(const TemporaryDirectory&)> normal;
    std::function<bool(const TemporaryDirectory&, const std::string& text)> takes;
};

Reader presetReader() {
    return {std::size_t{1} << 20,
            [](const TemporaryDirectory&) {
                return json{{"version", "1.0"},         {"presetID", "com.quillon.gridforge"},
                            {"presetName", "Unreal"},   {"verticalName", "Gridforge"},
                            {"defaultNamingPattern", "{name}"}, {"configuration", {{"profile", "unreal"}}},
                            {"exportedAt", 86400.5}};
            },
            [](const TemporaryDirectory& dir, const std::string& text) {
                try {
                    PresetStore().importPreset(dir.write("preset.json", text));
                    return true;
                } catch (const JSONDecodingError&) {
                    return false;
                } catch (const fs::filesystem_error& error) {
                    EXPECT_EQ(error.code(), std::errc::file_too_large) << error.what();
                    return false;
                }
            }};
}

Reader updateFeedReader() {
    return {std::size_t{1} << 20,
            [](const TemporaryDirectory&) {
                return json{{"version", "1.4.2"}, {"build", 142}, {"url", "https://example.invalid/T.tar.gz"}};
            },
            [](const TemporaryDirectory&, const std::string& text) {
                try {
                    UpdateInfo::decode(text);
                    return true;
                } catch (const JSONDecodingError&) {
                    return false;
                }
            }};
}

enum class Shape { normal, deepNest, oversize };

struct LimitCase {
    const char* name;
    Reader (*reader)();
    Shape shape;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

// Nesting far past any limit (a quarter of a million levels), held under an
// extra key of the plain document so that only its depth is wrong.
std::string deeplyNested(const json& normal) {
    constexpr std::size_t levels = std::size_t{1} << 18;
    std::string text = normal.dump();
    text.pop_back();
    text += ",\"extra\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    return text;
}

// The plain document, padded with white space to one byte past the limit.
std::string oversize(const json& normal, std::size_t maxBytes) {
    std::string text = normal.dump();
    text.resize(maxBytes + 1, ' ');
    return text;
}

class JSONReaderLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(JSONReaderLimits, TakesPlainDocumentsAndRefusesDeepOrOversizeOnes) {
    const LimitCase& c = GetParam();
    TemporaryDirectory dir;
    const Reader reader = c.reader();
    const json normal = reader.normal(dir);
    switch (c.shape) {
    case Shape::normal: EXPECT_TRUE(reader.takes(dir, normal.dump(2))); break;
    case Shape::oversize: EXPECT_FALSE(reader.takes(dir, oversize(normal, reader.maxBytes))); break;
    case Shape::deepNest: {
        const std::string text = deeplyNested(normal);
        const testing::PeakMemory memory;
        EXPECT_FALSE(reader.takes(dir, text));
        // Built whole, the nest costs some 20 MB: refused before it is built.
        EXPECT_LT(memory.addedMB(), 8.0);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, JSONReaderLimits,
    ::testing::Values(LimitCase{"PresetNormal", presetReader, Shape::normal},
                      LimitCase{"PresetDeepNest", presetReader, Shape::deepNest},
                      LimitCase{"PresetOversize", presetReader, Shape::oversize},
                      LimitCase{"UpdateFeedNormal", updateFeedReader, Shape::normal},
                      LimitCase{"UpdateFeedDeepNest", updateFeedReader, Shape::deepNest},
                      LimitCase{"UpdateFeedOversize", updateFeedReader, Shape::oversize}),
    testing::CaseName());

} // namespace
} // namespace tessary
