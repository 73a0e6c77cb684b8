/*
 * Writes preset bundles to JSON files, reads them back, and checks which files the reader accepts
 * and which error each refusal raises. Two helpers feed the tests: one builds a bundle in memory
 * for exporting, the other a valid JSON document that the decoding cases alter before it goes to
 * disk. Most tests build a new store for each call, so what an import returns has to come from the
 * file and not from an earlier export. The expected errors fall into three kinds: file system
 * errors for paths and size, decoding errors for content, and an encoding error for text that JSON
 * cannot hold.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <thread>
#include <nlohmann/json.hpp>

#include "BatchCore/Models/PresetStore.h"
#include "Foundation/Support/StrictJSON.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using namespace std::chrono_literals;
using tessary::testing::TemporaryDirectory;
using tessary::testing::readFile;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The default options include non-ASCII text, so the round trip also covers UTF-8 beyond plain
// letters. Callers pass their own map to test other option values.
ExportablePresetBundle sampleBundle(std::map<std::string, std::string> configuration = {
                                        {"namingPattern", "{address}_{index:02}"},
                                        {"portal", "zillow"},
                                        {"watermark.text", "Élan Realty — 2024"}}) {
    // The nanoseconds give the date a fraction that a double cannot hold exactly at this size,
    // which makes the round trip test precision as well.
    const Date exportedAt = kReferenceDate + 734567890s + 123456789ns;
    return ExportablePresetBundle("1.0", "com.quillon.estavuepro", "Listing set", "Estavue", "{name}_{index:02}",
                                  std::move(configuration), exportedAt);
}

// Holds each key the decoder requires, with a valid type, so a case that changes one thing fails
// for that reason alone.
json validFile() {
    return json{{"version", "1.0"},
                {"presetID", "com.quillon.gridforge"},
                {"presetName", "Unreal set"},
                {"verticalName", "Gridforge"},
                {"defaultNamingPattern", "{name}"},
                {"configuration", {{"profile", "unreal"}}},
                {"exportedAt", 86400.5}};
}

} // namespace

TEST(PresetStoreTest, ExportedBundleReadsBackFieldByField) {
    TemporaryDirectory dir;
    const auto bundle = sampleBundle();
    const auto file = dir / "Listing set.json";
    PresetStore::shared().exportBundle(bundle, file);

    const auto read = PresetStore::shared().importPreset(file);
    EXPECT_EQ(read.version(), bundle.version());
    EXPECT_EQ(read.presetID(), bundle.presetID());
    EXPECT_EQ(read.presetName(), bundle.presetName());
    EXPECT_EQ(read.verticalName(), bundle.verticalName());
    EXPECT_EQ(read.defaultNamingPattern(), bundle.defaultNamingPattern());
    EXPECT_EQ(read.configuration(), bundle.configuration());
    // Near 734567890 seconds, neighbouring doubles lie about 0.00000012 apart, so the date may
    // shift by less than a microsecond and exact equality would be too strict.
    EXPECT_NEAR(secondsSinceReferenceDate(read.exportedAt()), secondsSinceReferenceDate(bundle.exportedAt()), 1e-6);
}

TEST(PresetStoreTest, FileIsPrettyPrintedJSONInFieldOrderWithReferenceDateSeconds) {
    TemporaryDirectory dir;
    // One day plus half a second is 86400.5, which a double holds exactly, so the number in the
    // file can be compared without a tolerance.
    const Date secondDay = kReferenceDate + 86400s + 500ms;
    const ExportablePresetBundle bundle("1.0", "id", "n", "v", "{name}", {}, secondDay);
    PresetStore().exportBundle(bundle, dir / "p.json");
    const std::string text = readFile(dir / "p.json");

    EXPECT_NE(text.find("\n  \"presetID\""), std::string::npos) << text; // indented, one key per line
    // Key order is checked in the raw text because nlohmann's default object sorts its keys on
    // parsing. Starting from 0 also requires the first key to come after the opening brace.
    std::size_t previous = 0;
    for (const char* key : {"version", "presetID", "presetName", "verticalName", "defaultNamingPattern",
                            "configuration", "exportedAt"}) {
        const auto at = text.find(fmt::format("\"{}\"", key));
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
    const auto parsed = json::parse(text);
    // An empty map must appear as {} and not as null, since the decoder expects an object here.
    EXPECT_EQ(parsed["configuration"], json::object());
    EXPECT_TRUE(parsed["exportedAt"].is_number());
    EXPECT_DOUBLE_EQ(parsed["exportedAt"].get<double>(), 86400.5);
    EXPECT_TRUE(PresetStore().importPreset(dir / "p.json").configuration().empty());
}

TEST(PresetStoreTest, DecodingIsStrictAboutKeysAndTypes) {
    struct Case {
        const char* label;
        std::function<void(json&)> change;
        bool decodes;
    };
    const Case cases[] = {
        {"unchanged", [](json&) {}, true},
        {"extra key", [](json& j) { j["comment"] = "kept by a newer version"; }, true},
        {"other version text", [](json& j) { j["version"] = "9.9-beta"; }, true},
        {"empty configuration", [](json& j) { j["configuration"] = json::object(); }, true},
        {"integral date", [](json& j) { j["exportedAt"] = 0; }, true},
        {"no defaultNamingPattern", [](json& j) { j.erase("defaultNamingPattern"); }, false},
        {"no exportedAt", [](json& j) { j.erase("exportedAt"); }, false},
        {"no version", [](json& j) { j.erase("version"); }, false},
        {"text date", [](json& j) { j["exportedAt"] = "2024-03-05T14:30:00Z"; }, false},
        {"null date", [](json& j) { j["exportedAt"] = nullptr; }, false},
        {"date beyond any calendar", [](json& j) { j["exportedAt"] = 1e300; }, false},
        {"null name", [](json& j) { j["presetName"] = nullptr; }, false},
        {"numeric id", [](json& j) { j["presetID"] = 7; }, false},
        {"number among the options", [](json& j) { j["configuration"]["quality"] = 90; }, false},
        {"configuration as array", [](json& j) { j["configuration"] = json::array({"a"}); }, false},
        {"not an object", [](json& j) { j = json::array({1, 2}); }, false},
    };
    TemporaryDirectory dir;
    const auto file = dir / "preset.json";
    for (const auto& c : cases) {
        // Each case starts from a new valid document, so changes do not add up from one case to
        // the next.
        json j = validFile();
        c.change(j);
        dir.write("preset.json", j.dump(2));
        if (c.decodes) {
            EXPECT_NO_THROW(PresetStore().importPreset(file)) << c.label;
        } else {
            EXPECT_THROW(PresetStore().importPreset(file), JSONDecodingError) << c.label;
        }
    }

    const auto read = PresetStore().importPreset(dir.write("fields.json", validFile().dump()));
    EXPECT_EQ(read.presetID(), "com.quillon.gridforge");
    EXPECT_EQ(read.configuration(), (std::map<std::string, std::string>{{"profile", "unreal"}}));
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(read.exportedAt()), 86400.5);

    // A number no double holds is as broken as a missing brace.
    for (const char* text : {"", "not json", "{\"version\": \"1.0\"", "{} trailing", "{\"exportedAt\": 1e999}"}) {
        dir.write("broken.json", text);
        EXPECT_THROW(PresetStore().importPreset(dir / "broken.json"), JSONDecodingError) << text;
    }
}

TEST(PresetStoreTest, ExportReplacesTheWholeFileAndCreatesNoFolders) {
    TemporaryDirectory dir;
    // The filler is far longer than the exported bundle, which contains no '~', so a write that
    // did not truncate the old file would leave some behind.
    const auto file = dir.write("p.json", std::string(100000, '~'));
    PresetStore().exportBundle(sampleBundle(), file);
    EXPECT_EQ(readFile(file).find('~'), std::string::npos);
    EXPECT_NO_THROW(PresetStore().importPreset(file));

    EXPECT_THROW(PresetStore().exportBundle(sampleBundle(), dir / "missing" / "p.json"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // Text that cannot be JSON fails before anything is written.
    const auto bad = sampleBundle({{"name", "\xFF\xFE"}});
    EXPECT_THROW(PresetStore().exportBundle(bad, dir / "bad.json"), PresetEncodingError);
    // The one entry left is p.json: the failed exports left neither a partial bad.json nor a
    // temporary file next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PresetStoreTest, UnreadableFilesRaiseTheFileSystemError) {
    TemporaryDirectory dir;
    EXPECT_THROW(PresetStore().importPreset(dir / "absent.json"), fs::filesystem_error);
    // A directory exists but cannot be read as a preset, and it must raise the same error type as
    // an absent file.
    EXPECT_THROW(PresetStore().importPreset(dir.path()), fs::filesystem_error);
}

TEST(PresetStoreTest, FilesFarLargerThanAnyPresetAreRefused) {
    TemporaryDirectory dir;
    // Valid JSON, padded with white space past 16 MB.
    const std::string padded = validFile().dump() + std::string((std::size_t{16} << 20) + 1, ' ');
    // Trailing white space is legal in JSON, so only the size can cause the refusal. The exception
    // is caught by hand because its error code is checked too.
    try {
        PresetStore().importPreset(dir.write("huge.json", padded));
        FAIL() << "a 16 MB preset file was read";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_too_large);
    }
}

TEST(PresetStoreTest, SharedIsOneInstance) {
    PresetStore* seen = nullptr;
    // Joining before the comparison ensures that the pointer has been written, and taking it on
    // another thread would reveal an instance kept per thread.
    std::thread([&] { seen = &PresetStore::shared(); }).join();
    EXPECT_EQ(seen, &PresetStore::shared());
}
