/*
 * Lists the deliverables of one podcast episode. Each name starts with one base made from the
 * naming pattern, and all lines form one group, so a clash renumbers the episode as a whole.
 * Preset switches choose the lines, and the machine facts decide the RSS format and whether
 * speech-based outputs are listed or turned into warnings. Missing music and cover files are
 * reported at the end.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Speech/Chapters.h"
#include "BatchPresets/Castwell/CastwellNaming.h"
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Planner/PlanProjection.h"

namespace fs = std::filesystem;

namespace tessary::planner {

namespace {

// A path that was never set is not missing. A location that cannot be checked counts as missing,
// because exists() returns false on error.
bool fileMissing(const std::optional<fs::path>& file) {
    if (!file) return false;
    std::error_code error;
    return !fs::exists(*file, error);
}

constexpr const char* kSpeechModel = "the English speech model (pocketsphinx)";

} // namespace

void planPodcast(const CastwellPreset& preset, const ItemContext& context, const MachineFacts& facts, ItemPlan& plan) {
    const std::string base = castwell::baseFileName(preset, context.item, context.configuration.namingPattern,
                                                    context.index, context.total);
    const LoudnessTarget target = preset.loudnessTarget();
    // An empty function counts as "not available".
    const auto available = [&] { return facts.transcriptionAvailable && facts.transcriptionAvailable(); };
    // Every deliverable's name starts with the base, which takes the run's number.
    const auto ofEpisode = [&](Entry entry) {
        // With the base "Show_01" the offset is 7, so a number lands between "Show_01" and
        // "_Transcript.srt", and the episode's files still share one beginning.
        entry.group = 0;
        entry.numberAt = base.size();
        plan.entries.push_back(std::move(entry));
    };
    const auto add = [&](const std::string& suffix) { ofEpisode(Entry::plain(base + suffix)); };

    if (preset.generateMaster) add(AudioVideoPipeline::masterSuffix(target));
    // Depends on the loudness standard alone, so the check file is listed even with the master
    // turned off.
    if (preset.loudnessStandard() == CastwellPreset::LoudnessStandard::acx) add("_ACX_Check.txt");
    // Falls back to .m4a when the facts hold no answer.
    if (preset.generateRSSMaster) add(facts.producesMP3 && facts.producesMP3() ? "_RSS_192k.mp3" : "_RSS.m4a");
    if (preset.generateWhisperReference) add("_WhisperRef_16k.wav");
    if (preset.generateTranscripts) {
        if (available()) {
            add("_Transcript.srt");
            add("_Transcript.vtt");
            add("_Transcript.txt");
        } else {
            plan.warnings.push_back(fmt::format("Transcripts need {}; they will be skipped", kSpeechModel));
        }
    }
    switch (preset.chapterMode) {
    case CastwellPreset::ChapterMode::off: break;
    case CastwellPreset::ChapterMode::automatic:
        if (available()) {
            add("_Chapters.json");
            add("_Chapters.txt");
        } else {
            plan.warnings.push_back(fmt::format("Automatic chapters need {}; they will be skipped", kSpeechModel));
        }
        break;
    case CastwellPreset::ChapterMode::manual:
        // A manual list needs no speech model, only at least one line that parses as a chapter.
        if (!ChapterBuilder::parse(preset.chapterList).empty()) {
            add("_Chapters.json");
            add("_Chapters.txt");
        } else {
            plan.warnings.push_back("Chapter list is empty or unreadable (use lines like \"5:30 Interview\")");
        }
        break;
    }
    // Changes the content of other files but no file name, hence a warning without an entry.
    if (preset.removeFillerWords && !available())
        plan.warnings.push_back(fmt::format("Filler-word removal needs {}; it will be skipped", kSpeechModel));
    if (preset.generateAudiogram) add("_Audiogram.mp4");
    if (preset.revealClip) add("_BeforeAfter.mp4");
    if (preset.generateShowNotes && available()) add("_ShowNotes.md");
    // The folder line has no file, so it takes no part in the checks, but as a member of the group
    // its text gets the episode's number.
    if (preset.socialClips >= 1 && available())
        ofEpisode(Entry::descriptive(base + "_Clips/ (" + std::to_string(preset.socialClips) + " vertical clips)"));
    // One warning covers both outputs, whichever of them is on.
    if ((preset.socialClips >= 1 || preset.generateShowNotes) && !available())
        plan.warnings.push_back(fmt::format("Show notes and social clips need {}; they will be skipped", kSpeechModel));
    if (fileMissing(preset.introPath))
        plan.warnings.push_back("Intro music not found: " + preset.introPath->filename().string());
    if (fileMissing(preset.outroPath))
        plan.warnings.push_back("Outro music not found: " + preset.outroPath->filename().string());
    // A missing cover is reported only when one of these outputs is on; with transcripts alone it
    // goes unmentioned.
    const bool coverUsed = preset.generateRSSMaster || preset.generateAudiogram || preset.socialClips >= 1 || preset.revealClip;
    if (coverUsed && fileMissing(preset.artworkPath))
        plan.warnings.push_back("Cover image not found: " + preset.artworkPath->filename().string());
}

} // namespace tessary::planner
