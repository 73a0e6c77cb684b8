/*
 * Turns one request into a finished preview on the calling thread: it makes a folder, clones the
 * preset, adjusts the clone for a podcast or an exposure bracket, and has it process one file with
 * "out" in that folder as its destination. The stop token is looked at before the folder is made,
 * before the processing and after it. The result holds the folder, so leaving run() by an
 * exception gives the folder up as well.
 */
#include "BatchUI/Preview/PreviewRunner.h"

#include <fmt/core.h>

#include <mutex>

#include "BatchCore/Models/BatchItem.h"
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "Foundation/Support/System.h"
#include "BatchPresets/Registry/EngineEntryPoints.h"

namespace tessary::ui {

namespace fs = std::filesystem;

namespace {

// The preset's lines, which it may log from any thread.
class LogBox {
public:
    void add(const std::string& line) {
        const std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        // Hands out a copy, since a reference would be read after the lock is gone.
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw PreviewRunner::Cancelled();
}

// A short, representative passage: no intro or outro, the master alone, and
// nothing trimmed, so the excerpt and the master line up when compared.
void prepareForExcerpt(CastwellPreset& preset) {
    preset.introPath.reset();
    preset.outroPath.reset();
    preset.generateMaster = true;
    preset.generateRSSMaster = false;
    preset.generateWhisperReference = false;
    preset.generateTranscripts = false;
    preset.generateAudiogram = false;
    preset.generateShowNotes = false;
    preset.chapterMode = CastwellPreset::ChapterMode::off;
    preset.socialClips = 0;
    preset.cleanup.trimSilence = false;
}

} // namespace

PreviewRunner::Result PreviewRunner::run(const PreviewRequest& request, const Options& options, std::stop_token stop) {
    checkStop(stop);
    const fs::path parent = options.temporaryDirectory ? *options.temporaryDirectory : fs::temp_directory_path();
    Result result;
    result.folder = PreviewFolder::create(parent);
    const fs::path& folder = result.folder->path();

    // The request's preset is shared and const, so the changes below go onto a clone.
    const std::unique_ptr<BatchPreset> preset = request.preset->clone();
    result.before = request.source;
    if (auto* podcast = dynamic_cast<CastwellPreset*>(preset.get())) {
        result.isAudio = true;
        // Only the extension changes: "talk.mp3" becomes "talk.wav" in the preview folder.
        const fs::path excerpt = folder / request.source.stem().concat(".wav");
        engineEntryPoints().podcastExcerpt(request.source, excerpt, 0, excerptSeconds);
        // The preset is given `before` further down, so both sides of the comparison cover the
        // same passage.
        result.before = excerpt;
        prepareForExcerpt(*podcast);
        result.note = fmt::format("First {} seconds, without intro music.", static_cast<int>(excerptSeconds));
    } else if (auto* photo = dynamic_cast<EstavuePreset*>(preset.get()); photo && photo->mergeBrackets) {
        // The photo preset processes a bracket through its first frame and
        // skips the others, so the preview takes the lead.
        const std::vector<fs::path> bracket = engineEntryPoints().bracketOf(request.source, photo->supportedExtensions());
        // A single frame has nothing to merge with; the source then stays as `before` and no note
        // is set.
        if (bracket.size() >= 2) {
            result.before = bracket.front();
            result.note = fmt::format("Merged from {} exposures.", bracket.size());
        }
    }
    checkStop(stop);

    // Shared with the logging callback, so a copy of the callback that outlives this call still
    // has a box to write to.
    const auto log = std::make_shared<LogBox>();
    BatchConfiguration configuration(folder / "out", true, request.namingPattern, false,
                                     options.processorCount ? *options.processorCount : activeProcessorCount(), false,
                                     true, {});
    const ProcessingContext context(
        UUID::random(), std::move(configuration), 1, 1, [](double, const std::optional<std::string>&) {},
        [log](const std::string& line) { log->add(line); });
    const BatchItem item(UUID::random(), result.before);
    result.outputs = preset->process(item, context);
    // A stop requested while the preset worked takes effect here: the outputs are dropped with the
    // folder.
    checkStop(stop);
    result.log = log->lines();
    return result;
}

} // namespace tessary::ui
