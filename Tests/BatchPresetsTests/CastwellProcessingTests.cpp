/*
 * Checks how a podcast preset becomes an export request, and whether a real run writes the files
 * that were planned for it. The table test applies changes to a default preset, maps it to a
 * request and inspects the fields without exporting anything. The run test plans first, processes
 * a recording in a temporary folder, compares the two sets of names and then plans again over the
 * results. The last test gives the pipeline a recording that does not exist and expects an
 * ordinary error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TestSupport/PhraseRecording.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "BatchCore/Models/BatchSkip.h"
#include "BatchPresets/Castwell/CastwellExport.h"
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "PlannerFixtures.h"

namespace tessary {
namespace {

using namespace plannertest;
using testing::TemporaryDirectory;


// Each row pairs a function that changes the preset with one that checks the request, so a row
// needs to name only the fields it is about.
TEST(CastwellProcessing, RequestMappingByTable) {
    struct Case {
        const char* name;
        std::function<void(CastwellPreset&)> set;
        std::int64_t index;
        std::function<void(const MultiFormatExportRequest&)> check;
    };
    // Declared before the table because the first row's check captures it by reference and runs
    // later, in the loop.
    const fs::path out = "/out/run";
    const std::vector<Case> cases{
        {"defaults",
         [](CastwellPreset&) {}, 1,
         [&](const MultiFormatExportRequest& r) {
             EXPECT_EQ(r.sourcePath, fs::path("/in/Interview_Raw.wav"));
             EXPECT_EQ(r.destinationDirectory, out);
             // The default pattern puts show, two-digit episode and file name together. The name
             // keeps its underscore here, whereas the title below has it turned into a space.
             EXPECT_EQ(r.baseFileName, "Deep Code Podcast_01_Interview_Raw");
             EXPECT_EQ(r.metadata.title, "Interview Raw");
             EXPECT_EQ(r.metadata.artist, "Studio Master");
             EXPECT_EQ(r.metadata.podcastName, "Deep Code Podcast");
             EXPECT_EQ(r.metadata.episodeNumber, 1);
             EXPECT_EQ(r.metadata.seasonNumber, std::nullopt);
             EXPECT_EQ(r.metadata.showNotes, "Exported with Castwell. Loudness normalized to -16 LUFS.");
             // This is the year passed in by the loop, so the expectation does not depend on the
             // clock.
             EXPECT_EQ(r.metadata.releaseYear, 2031);
             EXPECT_EQ(r.metadata.artworkPath, std::nullopt);
             EXPECT_TRUE(r.generateMaster);
             EXPECT_TRUE(r.generateRSSMaster);
             EXPECT_FALSE(r.generateWhisperReference);
             EXPECT_TRUE(r.generateAudiogram);
             EXPECT_EQ(r.targetLUFS, (LoudnessTarget{-16, -1, 11, false}));
             EXPECT_EQ(r.cleanup, CastwellPreset::defaultCleanup());
             EXPECT_EQ(r.introPath, std::nullopt);
             EXPECT_TRUE(r.generateTranscripts);
             EXPECT_TRUE(r.captionAudiogram);
             EXPECT_EQ(r.audiogramAspect, AudiogramGenerator::AspectRatio::square);
             EXPECT_EQ(r.audiogramSeconds, 45.0);
             EXPECT_EQ(r.audiogramClip, ClipChoice::automatic());
             EXPECT_FALSE(r.removeFillers);
             EXPECT_EQ(r.chapters, ChapterSetting::off());
             // Compared with the current locale instead of a literal, so the row holds on machines
             // with other language settings.
             EXPECT_EQ(r.transcriptLocale, currentLocaleIdentifier());
             EXPECT_FALSE(r.generateShowNotes);
             EXPECT_EQ(r.socialClips, 0);
             EXPECT_EQ(r.socialClipSeconds, 40.0);
             EXPECT_FALSE(r.revealClip);
         }},
        {"ACX target, room tone and comment",
         [](CastwellPreset& p) {
             // The custom target is set after the standard on purpose: the request must still ask
             // for -20, which shows that the ACX standard overrides the field. ACX also brings its
             // own comment and a full second of room tone.
             p.setLoudnessStandard(CastwellPreset::LoudnessStandard::acx);
             p.targetLUFS = -12;
         },
         1,
         [](const MultiFormatExportRequest& r) {
             EXPECT_EQ(r.targetLUFS, (LoudnessTarget{-20, -3.5, 11, true}));
             EXPECT_EQ(r.cleanup.roomToneSeconds, 1.0);
             EXPECT_EQ(r.metadata.showNotes, "Exported with Castwell for Audible / ACX.");
         }},
        {"ATSC ceiling", [](CastwellPreset& p) { p.setLoudnessStandard(CastwellPreset::LoudnessStandard::atsc); }, 1,
         [](const MultiFormatExportRequest& r) { EXPECT_EQ(r.targetLUFS, (LoudnessTarget{-24, -2, 11, false})); }},
        {"third item of episode 12", [](CastwellPreset& p) { p.episodeNumber = 12; }, 3,
         [](const MultiFormatExportRequest& r) {
             // The preset's number belongs to the first item, so the third gets 12 + 3 - 1 = 14,
             // and the file name uses the same number as the metadata.
             EXPECT_EQ(r.metadata.episodeNumber, 14);
             EXPECT_EQ(r.baseFileName, "Deep Code Podcast_14_Interview_Raw");
         }},
        {"manual chapters with an empty list stay manual",
         [](CastwellPreset& p) { p.chapterMode = CastwellPreset::ChapterMode::manual; }, 1,
         [](const MultiFormatExportRequest& r) { EXPECT_EQ(r.chapters, ChapterSetting::manual("")); }},
        {"automatic chapters", [](CastwellPreset& p) { p.chapterMode = CastwellPreset::ChapterMode::automatic; }, 1,
         [](const MultiFormatExportRequest& r) { EXPECT_EQ(r.chapters, ChapterSetting::automatic()); }},
        {"every other option",
         [](CastwellPreset& p) {
             // The values differ from the defaults checked in the first row, so a field that was
             // not carried over would show up as its default.
             p.introPath = "/m/in.wav";
             p.outroPath = "/m/out.wav";
             p.artworkPath = "/m/cover.jpg";
             p.generateWhisperReference = true;
             p.captionAudiogram = false;
             p.audiogramAspect = AudiogramGenerator::AspectRatio::vertical;
             p.audiogramSeconds = 30;
             p.audiogramClip = ClipChoice::at(62.5);
             p.removeFillerWords = true;
             p.chapterMode = CastwellPreset::ChapterMode::manual;
             p.chapterList = "0:00 Intro; 5:30 Interview";
             p.generateShowNotes = true;
             p.socialClips = 3;
             p.socialClipSeconds = 25;
             p.revealClip = true;
             p.cleanup.noiseGate = true;
         },
         1,
         [](const MultiFormatExportRequest& r) {
             EXPECT_EQ(r.introPath, fs::path("/m/in.wav"));
             EXPECT_EQ(r.outroPath, fs::path("/m/out.wav"));
             EXPECT_EQ(r.metadata.artworkPath, fs::path("/m/cover.jpg"));
             EXPECT_TRUE(r.generateWhisperReference);
             EXPECT_FALSE(r.captionAudiogram);
             EXPECT_EQ(r.audiogramAspect, AudiogramGenerator::AspectRatio::vertical);
             EXPECT_EQ(r.audiogramSeconds, 30.0);
             EXPECT_EQ(r.audiogramClip, ClipChoice::at(62.5));
             EXPECT_TRUE(r.removeFillers);
             EXPECT_EQ(r.chapters, ChapterSetting::manual("0:00 Intro; 5:30 Interview"));
             EXPECT_TRUE(r.generateShowNotes);
             EXPECT_EQ(r.socialClips, 3);
             EXPECT_EQ(r.socialClipSeconds, 25.0);
             EXPECT_TRUE(r.revealClip);
             EXPECT_TRUE(r.cleanup.noiseGate);
             // Turning on the noise gate leaves the rest of the cleanup alone, and without the ACX
             // standard the room tone stays at 0.3 seconds.
             EXPECT_EQ(r.cleanup.roomToneSeconds, 0.3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new preset for each row keeps one row's changes out of the next.
        CastwellPreset preset;
        c.set(preset);
        const BatchItem item(fs::path("/in/Interview_Raw.wav"));
        // The pattern is read after the row has changed the preset, so it is the one that preset
        // would offer.
        c.check(castwell::exportRequest(preset, item, configuration(out, preset.defaultNamingPattern()), c.index, 4, 2031));
    }
}

// The callbacks keep references to both vectors and the mutex, so these must outlive the returned
// context and any work that still reports to it.
ProcessingContext contextFor(const BatchConfiguration& config, std::int64_t index, std::int64_t total,
                             std::vector<std::string>& progress, std::vector<std::string>& lines, std::mutex& lock) {
    return ProcessingContext(
        UUID(), config, index, total,
        [&](double, const std::optional<std::string>& text) {
            // One mutex guards both vectors, so reports may come from several threads. A report
            // without text is stored as an empty string, which means that every call leaves an
            // entry.
            std::lock_guard guard(lock);
            progress.push_back(text.value_or(""));
        },
        [&](const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        });
}

// The strongest check of the planner: what it projects is what a run writes.
TEST(CastwellProcessing, RunWritesExactlyWhatThePlanProjects) {
    TemporaryDirectory folder;
    const fs::path recording = tessary::testing::writePhraseRecording(folder / "in/Interview_Raw.wav");
    CastwellPreset preset;
    // The options select a mix of outputs: transcripts and captions are off, the reference file
    // and manual chapters are on, and the audiogram is three seconds taken from the start.
    preset.setLoudnessStandard(CastwellPreset::LoudnessStandard::acx);
    preset.generateTranscripts = false;
    preset.generateWhisperReference = true;
    preset.captionAudiogram = false;
    preset.audiogramSeconds = 3;
    preset.audiogramClip = ClipChoice::start();
    preset.chapterMode = CastwellPreset::ChapterMode::manual;
    // Entries are separated by a line break here and by a semicolon in the table above.
    preset.chapterList = "0:00 Intro\n0:05 Talk";
    preset.revealClip = true;
    const auto config = configuration(folder / "out", "{show}_{ep:02}_{title}");

    const BatchItem item(recording);
    // Planned before the run, while the output folder holds nothing from it, which is why no
    // warnings are expected.
    const auto reports = OutputPlanner::plan(preset, {item}, config, true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].warnings.empty());
    // Sets make the comparison independent of the order in which files are planned or written.
    const std::set<std::string> planned(reports[0].projectedFileNames.begin(), reports[0].projectedFileNames.end());

    std::vector<std::string> progress, lines;
    std::mutex lock;
    // The vectors and the lock are locals declared just above, so they are still alive when the
    // callbacks run during processing.
    const auto written = preset.process(item, contextFor(config, 1, 1, progress, lines, lock));
    std::set<std::string> actual;
    for (const auto& file : written) {
        EXPECT_TRUE(fs::exists(file)) << file;
        // Paths are cut down to the part below the output folder, because the projected names are
        // relative to it; a file in a subfolder keeps that folder in its name.
        actual.insert(file.lexically_relative(folder / "out").string());
    }
    // Equality works in both directions: a planned file that was not written fails the test, and
    // so does a written file that was not planned.
    EXPECT_EQ(actual, planned);
    EXPECT_FALSE(progress.empty()) << "the pipeline's progress reaches the caller";
    EXPECT_FALSE(lines.empty()) << "the pipeline's log lines reach the caller";

    // Planned again now, every entry is a file the run left in place.
    const auto after = OutputPlanner::plan(preset, {item}, config, true);
    // The same item and configuration now meet the files of the first run, so one warning is
    // expected for each distinct planned name.
    EXPECT_EQ(after[0].warnings.size(), planned.size());
}

// The recording's path is never created, so the input itself is what makes processing fail.
TEST(CastwellProcessing, PipelineErrorsFailTheItemUnchanged) {
    TemporaryDirectory folder;
    CastwellPreset preset;
    const BatchItem item(folder / "in/missing.wav");
    std::vector<std::string> progress, lines;
    std::mutex lock;
    const auto config = configuration(folder / "out", "{title}");
    try {
        preset.process(item, contextFor(config, 1, 1, progress, lines, lock));
        // Reached only if processing returns normally. FAIL records the failure and returns, so it
        // does not end up in the handlers below.
        FAIL() << "a missing recording cannot be exported";
    } catch (const BatchSkip&) {
        // This handler stands before the general one, so that a skip is reported as a failure and
        // cannot pass as an ordinary error.
        FAIL() << "a podcast item is never skipped";
    } catch (const std::exception& error) {
        // The wording is left open; the test asks only that the error carries some message.
        EXPECT_NE(std::string(error.what()), "");
    }
}

} // namespace
} // namespace tessary
