// The runner on each vertical's real preset, with small generated files.
#include <gtest/gtest.h>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchPresetsTests/GridforgeTestSupport.h"
#include "BatchUI/Preview/PreviewRunner.h"
#include "BatchUITests/Preview/PreviewFixtures.h"
#include "ImageEngine/Render/MaterialScene.h"
#include "TestSupport/PhraseRecording.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::TemporaryDirectory;

// Every output exists, is not empty and lies in the run's "out" folder.
void expectWrittenInside(const PreviewRunner::Result& result) {
    // A fatal failure returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(result.folder);
    for (const fs::path& output : result.outputs) {
        EXPECT_TRUE(fs::is_regular_file(output)) << output;
        EXPECT_GT(fs::file_size(output), 0u) << output;
        // A path outside the folder becomes relative by climbing out of it: a file half.jpg beside
        // "out" gives "../half.jpg", while one inside gives "Web/room.jpg".
        EXPECT_FALSE(fs::relative(output, result.folder->path() / "out").string().starts_with("..")) << output;
    }
}

// --- Photos ------------------------------------------------------------------

struct PhotoCase {
    const char* label;
    // Copied into the preset; a bracket is merged only when this is set and the other exposures
    // are there.
    bool mergeBrackets;
    bool bracketed;       // the photo is the third of five exposures, else alone in its folder
    bool processedByLead; // before is the bracket's first frame
};
void PrintTo(const PhotoCase& c, std::ostream* out) { *out << c.label; }

class PreviewPhoto : public ::testing::TestWithParam<PhotoCase> {};

// Asking for a frame from the middle of a bracket must show the bracket's first frame as the
// picture before, with a note on the merge. Otherwise the photo asked for is its own before
// picture and there is no note.
TEST_P(PreviewPhoto, ABracketIsPreviewedThroughItsLead) {
    const PhotoCase& c = GetParam();
    TemporaryDirectory temporary;
    TemporaryDirectory inputs;
    fs::path source;
    fs::path lead;
    if (c.bracketed) {
        const std::vector<fs::path> frames = writeFiveFrameBracket(inputs / "shoot");
        // The third frame is asked for and the first expected, so a runner that simply passed the
        // source on would fail the merging case.
        source = frames[2];
        lead = frames[0];
    } else {
        source = writeBracketFrame(inputs / "shoot/hall.jpg", 10, 125, 1.0);
    }
    EstavuePreset preset;
    preset.mergeBrackets = c.mergeBrackets;

    const PreviewRunner::Result result =
        PreviewRunner::run(requestFor(preset, source, "{name}_{index:02}"), {.temporaryDirectory = temporary.path()});
    EXPECT_EQ(result.before, c.processedByLead ? lead : source);
    EXPECT_EQ(result.note, c.processedByLead ? std::optional<std::string>("Merged from 5 exposures.") : std::nullopt);
    EXPECT_FALSE(result.isAudio);
    ASSERT_FALSE(result.outputs.empty());
    expectWrittenInside(result);
    // Outputs are named after the frame that was processed: in the merging case after the lead,
    // not after the photo asked for.
    const std::string stem = result.before.stem().string();
    for (const fs::path& output : result.outputs) EXPECT_TRUE(output.filename().string().starts_with(stem)) << output;
}

// Each of the last two cases takes away one condition of the first: merging is off although five
// frames exist, or merging is on but the photo is alone.
INSTANTIATE_TEST_SUITE_P(
    Brackets, PreviewPhoto,
    ::testing::Values(PhotoCase{"TheThirdOfFiveExposuresIsReplacedByTheFirst", true, true, true},
                      PhotoCase{"WithoutMergingTheFrameStandsAlone", false, true, false},
                      PhotoCase{"APhotoOfNoBracketIsItself", true, false, false}),
    [](const auto& test) { return std::string(test.param.label); });

// --- Podcasts ------------------------------------------------------------------

struct Samples {
    double rate = 0;
    int channels = 0;
    // Holds the values of all channels together, so the length in seconds is the size divided by
    // channels and then by rate.
    std::vector<float> values;
};

// Reads the whole file into memory: the callback appends each chunk in the order it comes, and the
// format is what read() returns once it is through.
Samples readSamples(const fs::path& file) {
    Samples samples;
    const PCMStream::Format format =
        PCMStream::read(file, std::nullopt, std::nullopt, std::nullopt, [&](std::span<const float> chunk, std::int64_t) {
            samples.values.insert(samples.values.end(), chunk.begin(), chunk.end());
        });
    samples.rate = format.sampleRate;
    samples.channels = format.channels;
    return samples;
}

class PreviewPodcast : public ::testing::Test {
protected:
    TemporaryDirectory temporary;
    TemporaryDirectory inputs;
    PreviewRunner::Options options{.temporaryDirectory = temporary.path()};

    // The user's preset: an intro and an outro, every deliverable on.
    CastwellPreset usersPreset() const {
        // Everything the preview should leave out is switched on, so its absence from the outputs
        // is the runner's doing and not a default. The intro and outro last 2 seconds each, long
        // enough to show in the master's length.
        CastwellPreset preset;
        preset.introPath = tessary::testing::writePhraseRecording(inputs / "intro.wav", 2);
        preset.outroPath = tessary::testing::writePhraseRecording(inputs / "outro.wav", 2);
        preset.generateTranscripts = true;
        preset.generateAudiogram = true;
        preset.generateShowNotes = true;
        preset.socialClips = 2;
        return preset;
    }
};

TEST_F(PreviewPodcast, TheFirst45SecondsAreProcessedAsTheMasterAlone) {
    // Sixty seconds, longer than the excerpt, so that there is something to cut off. The second
    // dot in the name tests which part counts as the extension.
    const fs::path recording = tessary::testing::writePhraseRecording(inputs / "Episode 12.final.wav", 60);
    // The request is kept in a variable because its preset is inspected again after the run.
    const auto request = PreviewRequest(std::make_shared<CastwellPreset>(usersPreset()), recording, "{name}");

    const PreviewRunner::Result result = PreviewRunner::run(request, options);

    // The excerpt replaces the last extension only, in the preview folder.
    EXPECT_EQ(result.before, result.folder->path() / "Episode 12.final.wav");
    EXPECT_TRUE(result.isAudio);
    EXPECT_EQ(result.note, "First 45 seconds, without intro music.");
    const Samples source = readSamples(recording);
    const Samples excerpt = readSamples(result.before);
    // The comparison below uses the same index in both files, which holds only at an equal rate.
    ASSERT_EQ(excerpt.rate, source.rate);
    ASSERT_EQ(excerpt.channels, 1);
    // At 48,000 samples a second, for example, 45 seconds are 2,160,000 values, and one more or
    // less is allowed for rounding.
    EXPECT_NEAR(static_cast<double>(excerpt.values.size()), 45 * source.rate, 1);
    // Between the short fades the passage is the recording, sample for sample.
    const auto from = static_cast<std::size_t>(0.1 * source.rate);
    // Stops 0.1 s before the excerpt's end, which leaves out the closing fade and keeps the index
    // inside the excerpt.
    const auto to = static_cast<std::size_t>(44.9 * source.rate);
    std::size_t differing = 0;
    // Differences are counted and checked once, since an expectation for each sample could print
    // millions of failures.
    for (std::size_t n = from; n < to; ++n) differing += excerpt.values[n] != source.values[n];
    EXPECT_EQ(differing, 0u);

    // The master alone: no MP3, clips, audiogram, transcripts or notes.
    ASSERT_FALSE(result.outputs.empty());
    expectWrittenInside(result);
    for (const fs::path& output : result.outputs) EXPECT_EQ(output.extension(), ".wav") << output;
    const Samples master = readSamples(result.outputs.front());
    // With both 2 second pieces joined the master would last about 49 s, and with one of them
    // about 47 s; either is well outside the half second allowed.
    EXPECT_NEAR(static_cast<double>(master.values.size()) / master.channels / master.rate, 45, 0.5)
        << "neither intro nor outro is joined, nothing trimmed";

    // Only the runner's copy was changed.
    const auto& asked = dynamic_cast<const CastwellPreset&>(*request.preset);
    EXPECT_EQ(asked.introPath, inputs / "intro.wav");
    EXPECT_EQ(asked.outroPath, inputs / "outro.wav");
    EXPECT_TRUE(asked.generateTranscripts);
    EXPECT_TRUE(asked.generateAudiogram);
    EXPECT_TRUE(asked.generateShowNotes);
    EXPECT_EQ(asked.socialClips, 2);
}

// With 3 seconds there is nothing to cut, yet the excerpt is still a file in the preview folder
// and not the recording itself.
TEST_F(PreviewPodcast, ARecordingShorterThanTheExcerptIsTakenWhole) {
    const fs::path recording = tessary::testing::writePhraseRecording(inputs / "short.wav", 3);
    const PreviewRunner::Result result = PreviewRunner::run(requestFor(usersPreset(), recording), options);
    EXPECT_EQ(result.before, result.folder->path() / "short.wav");
    EXPECT_NEAR(PCMStream::format(result.before).durationSeconds, 3, 0.01);
    // The note keeps its wording whatever the length of the recording.
    EXPECT_EQ(result.note, "First 45 seconds, without intro music.");
    expectWrittenInside(result);
}

TEST_F(PreviewPodcast, ARecordingThatCannotBeReadEndsTheRunWithItsError) {
    // The text starts with the letters of a WAV file but has no complete header, so reading it
    // must fail.
    const fs::path broken = inputs.write("broken.wav", "RIFF, but nothing more");
    try {
        PreviewRunner::run(requestFor(usersPreset(), broken), options);
        FAIL() << "no error";
    } catch (const PCMStream::StreamError& error) {
        // Only a StreamError is caught, so an error of another type escapes and fails the test.
        // Its text must name the file that could not be read.
        EXPECT_TRUE(std::string(error.what()).find("broken.wav") != std::string::npos) << error.what();
    }
}

// --- Textures ------------------------------------------------------------------

TEST(PreviewTexture, APhotoBecomesAMaterialTheSheetCanShow) {
    TemporaryDirectory temporary;
    TemporaryDirectory inputs;
    const fs::path photo = tessary::testing::writeImage(tessary::testing::seamedNoise(300, 260, 7), inputs / "rock.png");
    GridforgePreset preset;
    // The mode is set by hand, because this test needs the one that makes a set of maps from a
    // single photo.
    preset.operationalMode = GridforgePreset::OperationalMode::photoToMaterial;

    const PreviewRunner::Result result =
        PreviewRunner::run(requestFor(preset, photo, preset.defaultNamingPattern()), {.temporaryDirectory = temporary.path()});
    EXPECT_EQ(result.before, photo);
    EXPECT_FALSE(result.isAudio);
    EXPECT_FALSE(result.note);
    expectWrittenInside(result);
    // The search is given the run's outputs as they are, so this also checks that the file names
    // written are ones MaterialScene recognises. The assertion must come before maps is
    // dereferenced.
    const auto maps = MaterialScene::find(result.outputs);
    ASSERT_TRUE(maps) << ::testing::PrintToString(result.outputs);
    // The name is the photo's stem, "rock", followed by the kind of map, as the preset's own
    // default pattern builds it.
    EXPECT_EQ(maps->baseColor.filename(), "rock_BaseColor.png");
    EXPECT_TRUE(maps->normal);
    EXPECT_TRUE(maps->roughness);
}

} // namespace
} // namespace tessary::ui::testing
