/*
 * Checks podcast planning in two steps: first the castwell naming functions for episode numbers,
 * file names, titles and comments, then the plans built for a CastwellPreset. The plan tests pass
 * chosen machine facts, whether MP3 can be made and whether speech can be transcribed, so the
 * expected entries do not depend on the computer running them. One final test leaves the planner
 * to find those facts itself. Entries are compared in order, and outputs that cannot be made
 * appear as warnings instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BatchPresets/Castwell/CastwellNaming.h"
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "PlannerFixtures.h"

namespace tessary {
namespace {

using namespace plannertest;
using testing::TemporaryDirectory;

// --- Names and tags shared by the processing and the planner ---------------

TEST(EpisodeNaming, EpisodeNumberCountsUpInJobOrder) {
    CastwellPreset preset;
    preset.episodeNumber = 12;
    // The job index starts at 1, so the number is the preset's own plus index minus one: 12 + 3 -
    // 1 = 14.
    const std::vector<std::pair<std::int64_t, int>> cases{{1, 12}, {2, 13}, {3, 14}};
    for (const auto& [index, expected] : cases) EXPECT_EQ(castwell::episodeNumber(preset, index), expected) << index;
    // The largest 32-bit int. The third item would need two more, which does not fit, so the
    // result must stay at the limit.
    preset.episodeNumber = 2147483647;
    EXPECT_EQ(castwell::episodeNumber(preset, 3), 2147483647) << "saturates instead of wrapping";
}

TEST(EpisodeNaming, BaseNameAndTitleByTable) {
    // base is the expected file name before any output suffix. title is taken from the source
    // file's name and does not depend on the pattern.
    struct Case {
        const char* name;
        std::string pattern;
        std::string file;
        std::int64_t index;
        std::string base;
        std::string title;
    };
    const std::vector<Case> cases{
        {"default pattern keeps spaces and pads ep", "{show}_{ep:02}_{title}", "Interview_Raw.wav", 1,
         "Deep Code Podcast_07_Interview_Raw", "Interview Raw"},
        {"later item counts up", "{show}_{ep:02}_{title}", "My_First_Show.m4a", 3, "Deep Code Podcast_09_My_First_Show",
         "My First Show"},
        {"plain word names every item alike", "episode", "a.wav", 2, "episode", "a"},
        {"index and total tokens", "{index:03}-of-{total}", "b.wav", 2, "002-of-5", "b"},
        {"unsafe result made a usable name", "-{title}", "x.wav", 1, "_x", "x"},
    };
    CastwellPreset preset;
    // Starting at 7, item 1 becomes 07 and item 3 becomes 09 under {ep:02}.
    preset.episodeNumber = 7;
    for (const auto& c : cases) {
        // The file need not exist, since both names come from its path alone.
        const BatchItem item(fs::path("/in") / c.file);
        // The final 5 is the batch total, which gives "002-of-5". The base keeps the underscores
        // of Interview_Raw while the title turns them into spaces, and the leading dash of "-x" is
        // replaced to give "_x".
        EXPECT_EQ(castwell::baseFileName(preset, item, c.pattern, c.index, 5), c.base) << c.name;
        EXPECT_EQ(castwell::episodeTitle(item), c.title) << c.name;
    }
}

TEST(EpisodeNaming, CommentByTable) {
    struct Case {
        CastwellPreset::LoudnessStandard standard;
        double lufs;
        std::string comment;
    };
    // Halves round to the even number: -18.5 and -17.5 both give -18, while -19.4 simply gives
    // -19. The ACX text names no level, so its -30 must not show up.
    const std::vector<Case> cases{
        {CastwellPreset::LoudnessStandard::applePodcasts, -16, "Exported with Castwell. Loudness normalized to -16 LUFS."},
        {CastwellPreset::LoudnessStandard::custom, -19.4, "Exported with Castwell. Loudness normalized to -19 LUFS."},
        {CastwellPreset::LoudnessStandard::custom, -18.5, "Exported with Castwell. Loudness normalized to -18 LUFS."},
        {CastwellPreset::LoudnessStandard::custom, -17.5, "Exported with Castwell. Loudness normalized to -18 LUFS."},
        {CastwellPreset::LoudnessStandard::acx, -30, "Exported with Castwell for Audible / ACX."},
    };
    for (const auto& c : cases) {
        CastwellPreset preset;
        preset.setLoudnessStandard(c.standard);
        // Set after the standard, because choosing a standard can write its own level over this
        // one.
        preset.targetLUFS = c.lufs;
        EXPECT_EQ(castwell::episodeComment(preset), c.comment) << c.lufs;
    }
}

// --- Projection ------------------------------------------------------------

// Everything off but the master, so each case names what it adds.
CastwellPreset bare() {
    CastwellPreset preset;
    // These three are on in a default preset, so they must be switched off here or each case would
    // list their files too.
    preset.generateRSSMaster = false;
    preset.generateTranscripts = false;
    preset.generateAudiogram = false;
    return preset;
}

TEST(PodcastPlan, EntriesAndWarningsByTable) {
    TemporaryDirectory folder;
    // A file that really exists, for the case whose intro must be found. One setter captures this
    // path by reference, so it has to outlive the table.
    const fs::path intro = folder.write("music/intro.wav", "x");
    // The default pattern filled in for the first episode: show, number 01, then the file name
    // without its extension.
    const std::string B = "Deep Code Podcast_01_Interview_Raw";
    const std::string speech = "the English speech model (pocketsphinx)";
    // mp3 and transcription are the machine facts handed to the planner, while set changes only
    // the preset.
    struct Case {
        const char* name;
        std::function<void(CastwellPreset&)> set;
        bool mp3;
        bool transcription;
        Texts entries;
        Texts warnings;
    };
    const std::vector<Case> cases{
        {"master at the preset's level", [](CastwellPreset&) {}, true, true, {B + "_Master_-16LUFS.wav"}, {}},
        {"ACX master and check report",
         [](CastwellPreset& p) { p.setLoudnessStandard(CastwellPreset::LoudnessStandard::acx); }, true, true,
         {B + "_Master_ACX.wav", B + "_ACX_Check.txt"}, {}},
        {"custom level",
         [](CastwellPreset& p) {
             // The custom standard keeps whatever level the preset holds, so the level assigned
             // next is the one that ends up in the file name.
             p.setLoudnessStandard(CastwellPreset::LoudnessStandard::custom);
             p.targetLUFS = -19;
         },
         true, true, {B + "_Master_-19LUFS.wav"}, {}},
        {"RSS as MP3 with ffmpeg", [](CastwellPreset& p) { p.generateRSSMaster = true; }, true, true,
         {B + "_Master_-16LUFS.wav", B + "_RSS_192k.mp3"}, {}},
        {"RSS as m4a without ffmpeg", [](CastwellPreset& p) { p.generateRSSMaster = true; }, false, true,
         {B + "_Master_-16LUFS.wav", B + "_RSS.m4a"}, {}},
        {"every transcript-based output available",
         [](CastwellPreset& p) {
             // With the master off, the list shows just what the other settings add. Filler-word
             // removal changes the audio but adds no entry of its own, and the clips are one
             // descriptive line, not three files.
             p.generateMaster = false;
             p.generateWhisperReference = true;
             p.generateTranscripts = true;
             p.chapterMode = CastwellPreset::ChapterMode::automatic;
             p.removeFillerWords = true;
             p.generateAudiogram = true;
             p.revealClip = true;
             p.generateShowNotes = true;
             p.socialClips = 3;
         },
         true, true,
         {B + "_WhisperRef_16k.wav", B + "_Transcript.srt", B + "_Transcript.vtt", B + "_Transcript.txt",
          B + "_Chapters.json", B + "_Chapters.txt", B + "_Audiogram.mp4", B + "_BeforeAfter.mp4", B + "_ShowNotes.md",
          B + "_Clips/ (3 vertical clips)"},
         {}},
        {"transcription unavailable",
         [](CastwellPreset& p) {
             // Five settings give four warnings, because show notes and social clips share one.
             // Without transcription nothing is left to write, so the entries are empty.
             p.generateMaster = false;
             p.generateTranscripts = true;
             p.chapterMode = CastwellPreset::ChapterMode::automatic;
             p.removeFillerWords = true;
             p.generateShowNotes = true;
             p.socialClips = 3;
         },
         true, false, {},
         {"Transcripts need " + speech + "; they will be skipped",
          "Automatic chapters need " + speech + "; they will be skipped",
          "Filler-word removal needs " + speech + "; it will be skipped",
          "Show notes and social clips need " + speech + "; they will be skipped"}},
        {"manual chapters read from the list",
         [](CastwellPreset& p) {
             // Manual chapters come from the typed list, so both chapter files are planned even
             // though transcription is unavailable.
             p.generateMaster = false;
             p.chapterMode = CastwellPreset::ChapterMode::manual;
             p.chapterList = "0:00 Intro\n5:30 Interview";
         },
         true, false, {B + "_Chapters.json", B + "_Chapters.txt"}, {}},
        {"manual chapters with an empty list",
         [](CastwellPreset& p) {
             // The chapter list stays empty, so the two chapter files give way to a single
             // warning.
             p.generateMaster = false;
             p.chapterMode = CastwellPreset::ChapterMode::manual;
         },
         true, true, {}, {"Chapter list is empty or unreadable (use lines like \"5:30 Interview\")"}},
        {"missing intro and outro",
         [](CastwellPreset& p) {
             // Music is looked up whatever outputs are on, and the warnings give the bare file
             // name without its folder.
             p.generateMaster = false;
             p.introPath = "/nowhere/intro.mp3";
             p.outroPath = "/nowhere/bye.wav";
         },
         true, true, {}, {"Intro music not found: intro.mp3", "Outro music not found: bye.wav"}},
        {"missing cover for the MP3's tags",
         [](CastwellPreset& p) {
             // The MP3 is still planned when its cover is missing; only the warning tells of it.
             p.generateMaster = false;
             p.generateRSSMaster = true;
             p.artworkPath = "/nowhere/cover.png";
         },
         true, true, {B + "_RSS_192k.mp3"}, {"Cover image not found: cover.png"}},
        {"a missing cover nothing uses", [](CastwellPreset& p) {
             // No output that would carry a cover is on, so the missing file is not worth a
             // warning.
             p.generateMaster = false;
             p.artworkPath = "/nowhere/cover.png";
         },
         true, true, {}, {}},
        {"intro present", [&](CastwellPreset& p) {
             p.generateMaster = false;
             p.introPath = intro;
         },
         true, true, {}, {}},
    };
    for (const auto& c : cases) {
        // Each case starts from its own bare preset, so no setting leaks into the next one.
        CastwellPreset preset = bare();
        c.set(preset);
        // The recording itself is never created, and the plan neither needs it nor warns about it.
        const auto reports = planFiles(preset, {folder / "Interview_Raw.wav"}, folder / "out",
                                       preset.defaultNamingPattern(), false, facts(c.mp3, c.transcription));
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].projectedFileNames, c.entries) << c.name;
        EXPECT_EQ(reports[0].warnings, c.warnings) << c.name;
        EXPECT_EQ(reports[0].projectedDirectory, folder / "out") << c.name;
    }
}

TEST(PodcastPlan, EpisodesCountUpSoCountingPatternsNeverCollide) {
    TemporaryDirectory folder;
    const CastwellPreset preset;
    // The pattern has neither {index} nor {name}, yet {ep:02} counts up from 01 with each item,
    // which is enough to keep the names apart.
    const auto reports = planFiles(preset, {folder / "a.wav", folder / "b.wav"}, folder / "out", "{show}_{ep:02}");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].projectedFileNames.front(), "Deep Code Podcast_01_Master_-16LUFS.wav");
    EXPECT_EQ(reports[1].projectedFileNames.front(), "Deep Code Podcast_02_Master_-16LUFS.wav");
    EXPECT_FALSE(OutputPlanner::hasCollisions(reports));
}

TEST(PodcastPlan, ShowAlonePatternCollidesOnEveryFileEntry) {
    TemporaryDirectory folder;
    CastwellPreset preset;
    preset.socialClips = 2; // a descriptive line: listed, not compared
    const auto reports = planFiles(preset, {folder / "a.wav", folder / "b.wav"}, folder / "out", "{show}");
    ASSERT_EQ(reports.size(), 2u);
    // The outputs of a default preset plus the clips line, in the planner's order. The clips line
    // must stay last, as the loop below leaves it out by position.
    const Texts expectedEntries{"Deep Code Podcast_Master_-16LUFS.wav", "Deep Code Podcast_RSS_192k.mp3",
                                "Deep Code Podcast_Transcript.srt",     "Deep Code Podcast_Transcript.vtt",
                                "Deep Code Podcast_Transcript.txt",     "Deep Code Podcast_Audiogram.mp4",
                                "Deep Code Podcast_Clips/ (2 vertical clips)"};
    // The second episode's base takes the number the run gives it, so all its files move together.
    Texts numberedEntries;
    // Swaps the shared 17-character prefix for the numbered one, so "Deep Code
    // Podcast_Master_-16LUFS.wav" becomes "Deep Code Podcast (2)_Master_-16LUFS.wav". The number
    // follows the base name and not the whole file name.
    for (const std::string& entry : expectedEntries)
        numberedEntries.push_back("Deep Code Podcast (2)" + entry.substr(std::string("Deep Code Podcast").size()));
    for (std::size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(reports[r].projectedFileNames, r == 0 ? expectedEntries : numberedEntries);
        const std::string other = r == 0 ? "b.wav" : "a.wav";
        Texts expected;
        // Stops before the last entry, since the clips line brings no warning. That leaves six
        // warnings per report, one for each real file.
        for (std::size_t e = 0; e + 1 < expectedEntries.size(); ++e)
            expected.push_back(expectedEntries[e] + " is also written by " + other +
                               (r == 0 ? "" : "; this one is written as " + numberedEntries[e]) +
                               "; add {index} or {name} to the pattern");
        EXPECT_EQ(reports[r].warnings, expected) << r;
    }
    EXPECT_TRUE(OutputPlanner::hasCollisions(reports));
}

TEST(PodcastPlan, LiveFactsAnswerWithoutThrowing) {
    TemporaryDirectory folder;
    const CastwellPreset preset;
    // This call takes no machine facts, so the planner finds them itself. Only the first entry is
    // checked: the master does not depend on them, while the later names may differ between
    // machines.
    const auto reports = OutputPlanner::plan(preset, itemsOf({folder / "a.wav"}), configuration(folder.path(), "{title}"), true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].projectedFileNames.front(), "a_Master_-16LUFS.wav");
}

} // namespace
} // namespace tessary
