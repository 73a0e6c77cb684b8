// What the runner hands a preset and what it hands back, with a stand-in
// preset that records its item and context.
#include <gtest/gtest.h>

#include <future>

#include "BatchUI/Preview/PreviewRunner.h"
#include "BatchUITests/Preview/PreviewFixtures.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::TemporaryDirectory;

// The source is plain text and no image, which is enough because a scripted preset takes the place
// of one that decodes photos.
class PreviewRunnerContext : public ::testing::Test {
protected:
    TemporaryDirectory temporary;
    TemporaryDirectory inputs;
    fs::path source = inputs.write("room.jpg", "not really a photo");
    // The processor count is fixed so that the 3 expected as maxConcurrentTasks comes from this
    // option and not from the machine.
    PreviewRunner::Options options{.temporaryDirectory = temporary.path(), .processorCount = 3};
};

TEST_F(PreviewRunnerContext, ThePresetGetsTheSourceAsTheOnlyItemOfARunIntoTheFoldersOutFolder) {
    ScriptedPreset preset(Script{});
    const PreviewRunner::Result result = PreviewRunner::run(requestFor(preset, source, "{name}_web"), options);

    // The record is reached through a pointer, so what the preset noted during the run can be read
    // from the test's own object.
    const Seen& seen = *preset.seen;
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.source, source);
    // Items are counted from 1, so the only item is number 1 of 1.
    EXPECT_EQ(seen.itemIndex, 1);
    EXPECT_EQ(seen.totalItems, 1);
    ASSERT_TRUE(seen.configuration);
    EXPECT_EQ(seen.configuration->outputDirectory, result.folder->path() / "out");
    EXPECT_EQ(seen.configuration->namingPattern, "{name}_web");
    EXPECT_EQ(seen.configuration->maxConcurrentTasks, 3);
    EXPECT_TRUE(seen.configuration->createSubfolders);
    EXPECT_FALSE(seen.configuration->overwriteExisting);
    EXPECT_FALSE(seen.configuration->deleteSourceAfterSuccess);
    EXPECT_TRUE(seen.configuration->customSettings.empty());
    // The preset makes the folders it writes into; one that writes nothing leaves none.
    EXPECT_FALSE(fs::exists(result.folder->path() / "out"));

    EXPECT_EQ(result.before, source);
    EXPECT_TRUE(result.outputs.empty());
    EXPECT_FALSE(result.isAudio);
    EXPECT_FALSE(result.note);
}

TEST_F(PreviewRunnerContext, ThePresetsLinesComeBackInOrderUnchangedFromAnyThread) {
    // An empty line and one that already starts with a time in brackets show that the runner
    // drops, trims and prefixes nothing.
    const std::vector<std::string> lines{"room: merged 3 exposures", "[12:00:01] kept as written", "", "room: done"};
    ScriptedPreset preset(Script{.lines = lines, .writes = {"Print/room.jpg", "Web/room.jpg"}});
    const PreviewRunner::Result result = PreviewRunner::run(requestFor(preset, source), options);
    EXPECT_EQ(result.log, lines);
    const fs::path out = result.folder->path() / "out";
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(result.outputs, (std::vector<fs::path>{out / "Print/room.jpg", out / "Web/room.jpg"}));
}

struct FailureCase {
    const char* label;
    Script script;
    const char* text;
    // Tells which catch clause must receive the error: the one for BatchSkip or the one for other
    // exceptions.
    bool isSkip;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class PreviewRunnerFailure : public PreviewRunnerContext, public ::testing::WithParamInterface<FailureCase> {};

// The error must keep its type as well as its text. Each clause checks isSkip, so a skip turned
// into a plain exception fails even when the words are the same.
TEST_P(PreviewRunnerFailure, ThePresetsErrorEndsTheRunUnchanged) {
    const FailureCase& c = GetParam();
    ScriptedPreset preset(c.script);
    try {
        PreviewRunner::run(requestFor(preset, source), options);
        // Reached only when run() returned; FAIL leaves the test body by a return, so neither
        // clause below catches it.
        FAIL() << "no error";
    } catch (const BatchSkip& skip) {
        EXPECT_TRUE(c.isSkip);
        EXPECT_EQ(skip.reason(), c.text);
    } catch (const std::exception& error) {
        EXPECT_FALSE(c.isSkip);
        EXPECT_STREQ(error.what(), c.text);
    }
    ASSERT_TRUE(previewWorkFinished());
    EXPECT_TRUE(entriesOf(temporary.path()).empty()) << "the folder goes with the failed run";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, PreviewRunnerFailure,
    ::testing::Values(FailureCase{"ASkip", Script{.lines = {"looked"}, .skip = "room is merged into hall.jpg's bracket"},
                                  "room is merged into hall.jpg's bracket", true},
                      FailureCase{"AFailure", Script{.writes = {"half.jpg"}, .error = "Could not decode room.jpg: truncated"},
                                  "Could not decode room.jpg: truncated", false}),
    [](const auto& test) { return std::string(test.param.label); });

// The preset itself ends without an error here. The stop arrives while it is held at the gate, and
// the run must still throw Cancelled in place of returning the finished result.
TEST_F(PreviewRunnerContext, AStopRequestedBeforeTheRunEndsDropsItsResult) {
    auto gate = std::make_shared<Gate>();
    ScriptedPreset preset(Script{.writes = {"room.jpg"}, .gate = gate});
    std::stop_source stop;
    // run() hands back its result directly and so lasts as long as the preset; it gets a thread of
    // its own, leaving this one free to request the stop and open the gate.
    auto run = std::async(std::launch::async, [&] { return PreviewRunner::run(requestFor(preset, source), options, stop.get_token()); });
    gate->entered.wait();
    // The stop must come before the gate opens, or the run could finish first and return a result.
    stop.request_stop();
    gate->open.count_down();
    // get() rethrows in this thread what the run threw in the other.
    EXPECT_THROW(run.get(), PreviewRunner::Cancelled);
    ASSERT_TRUE(previewWorkFinished());
    EXPECT_TRUE(entriesOf(temporary.path()).empty());
}

} // namespace
} // namespace tessary::ui::testing
