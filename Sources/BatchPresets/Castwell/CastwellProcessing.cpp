/*
 * Turns one audio item and the preset into an episode export request, then runs it through the
 * shared audio and video pipeline. The request is built first with a planned base name. A number
 * claimed for the item's deliverables is then appended to that name, and the finished request goes
 * to the pipeline. That order matters because the pipeline receives the base name inside the
 * request. The caller's progress, log and warning callbacks are passed along in small wrappers.
 */
#include <ctime>
#include <string>

#include "BatchCore/Engine/ItemNumbering.h"
#include "BatchCore/Engine/OutputNameClaims.h"
#include "BatchPresets/Castwell/CastwellExport.h"
#include "BatchPresets/Castwell/CastwellNaming.h"
#include "BatchPresets/Castwell/CastwellPreset.h"

namespace tessary {

namespace castwell {

namespace {

// The chapter list travels only with manual mode; text left in it under the other modes is
// ignored. Off leaves the switch and shares the final return, which gives every path a value.
ChapterSetting chapterSetting(const CastwellPreset& preset) {
    switch (preset.chapterMode) {
    case CastwellPreset::ChapterMode::automatic: return ChapterSetting::automatic();
    // Deciding that the list is unreadable is the pipeline's job.
    case CastwellPreset::ChapterMode::manual: return ChapterSetting::manual(preset.chapterList);
    case CastwellPreset::ChapterMode::off: break;
    }
    return ChapterSetting::off();
}

} // namespace

// Uses the local time zone, so around New Year the result can differ from the UTC year.
// localtime_r fills the caller's own struct instead of a shared static one, which keeps concurrent
// calls apart. tm_year counts from 1900, so 125 becomes 2025.
int currentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

MultiFormatExportRequest exportRequest(const CastwellPreset& preset, const BatchItem& item,
                                       const BatchConfiguration& configuration, std::int64_t itemIndex,
                                       std::int64_t totalItems, int releaseYear) {
    ID3TagInjector::PodcastMetadata metadata;
    metadata.title = episodeTitle(item);
    metadata.artist = preset.hostName;
    metadata.podcastName = preset.showTitle;
    metadata.episodeNumber = episodeNumber(preset, itemIndex);
    metadata.showNotes = episodeComment(preset);
    metadata.releaseYear = releaseYear;
    metadata.artworkPath = preset.artworkPath;

    // The tags are moved into the request, so they must be complete before this point.
    MultiFormatExportRequest request(item.sourcePath, configuration.outputDirectory,
                                     baseFileName(preset, item, configuration.namingPattern, itemIndex, totalItems),
                                     std::move(metadata), preset.generateMaster, preset.generateRSSMaster,
                                     preset.generateWhisperReference, preset.generateAudiogram,
                                     preset.loudnessTarget());
    // Takes the effective clean-up rather than the raw field, so an ACX export gets its longer
    // room tone along with its ACX loudness target.
    request.cleanup = preset.effectiveCleanup();
    request.introPath = preset.introPath;
    request.outroPath = preset.outroPath;
    request.generateTranscripts = preset.generateTranscripts;
    request.captionAudiogram = preset.captionAudiogram;
    request.audiogramAspect = preset.audiogramAspect;
    request.audiogramSeconds = preset.audiogramSeconds;
    request.audiogramClip = preset.audiogramClip;
    request.removeFillers = preset.removeFillerWords;
    request.chapters = chapterSetting(preset);
    request.generateShowNotes = preset.generateShowNotes;
    request.socialClips = preset.socialClips;
    request.socialClipSeconds = preset.socialClipSeconds;
    request.revealClip = preset.revealClip;
    return request;
}

} // namespace castwell

// Names the episode, fills in its tags and hands everything else to the
// shared episode pipeline, whose progress and log lines reach the caller
// unchanged; its errors fail the item as they are.
std::vector<std::filesystem::path> CastwellPreset::processWithEngines(const BatchItem& item, const ProcessingContext& context) {
    MultiFormatExportRequest request = castwell::exportRequest(
        *this, item, context.configuration,
        itemNumber(context, item.sourcePath, context.itemIndex - context.itemsBefore), context.totalItems,
        castwell::currentYear());
    // Every deliverable's name starts with the base, so the base takes the run's number.
    const std::string planned = request.baseFileName;
    // Each candidate is built from the unnumbered planned name, so number texts never pile up on
    // one another.
    request.baseFileName += OutputNameClaims::numberText(claimOutputs(
        context,
        [&](int n) {
            return castwell::deliverableFiles(*this, context.configuration.outputDirectory,
                                              planned + OutputNameClaims::numberText(n));
        },
        item.sourcePath));
    // The wrappers hold copies of the callbacks and test them at each call, because calling an
    // empty std::function throws.
    return AudioVideoPipeline::shared().processMultiFormat(
        request,
        [progress = context.onProgressUpdate](double fraction, const std::string& text) {
            if (progress) progress(fraction, text);
        },
        [log = context.log](const std::string& line) {
            if (log) log(line);
        },
        [warn = context.warn](const std::string& line) {
            if (warn) warn(line);
        });
}

} // namespace tessary
