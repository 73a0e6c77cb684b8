/*
 * Runs one episode export from the source recording to its deliverables, and holds the text
 * helpers behind its log lines and warnings. processMultiFormat fills an Export with the request,
 * the callbacks and the folders, then hands it to runStages, where one stage after another reads
 * and changes it, so their order matters. Working audio goes into a private temporary folder that
 * disappears when the export returns or throws, while finished files are added to the Export's
 * outputs as they are written. Failures on files in that folder are reworded at the end to name
 * the episode; other errors leave that step as they came.
 */
#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "AudioVideoEngine/Podcast/EpisodeExport.h"
#include "AudioVideoEngine/Video/AudiogramGenerator.h"
#include "AudioVideoEngine/Video/MP4Writer.h"
#include "AudioVideoEngine/Speech/SpeechRecognizer.h"
#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/ErrorCause.h"
#include "Foundation/Support/RemoveTree.h"
#include "Foundation/Support/UUID.h"

namespace tessary {
namespace fs = std::filesystem;

std::string currentLocaleIdentifier() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, as POSIX has it. With LC_ALL="" and LANG=de_DE.UTF-8
        // the result is "de_DE.UTF-8", encoding suffix included.
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

MultiFormatExportRequest::MultiFormatExportRequest(fs::path sourcePath_, fs::path destinationDirectory_,
                                                   std::string baseFileName_, ID3TagInjector::PodcastMetadata metadata_,
                                                   bool generateMaster_, bool generateRSSMaster_,
                                                   bool generateWhisperReference_, bool generateAudiogram_,
                                                   LoudnessTarget targetLUFS_)
    : sourcePath(std::move(sourcePath_)), destinationDirectory(std::move(destinationDirectory_)),
      baseFileName(std::move(baseFileName_)), metadata(std::move(metadata_)), generateMaster(generateMaster_),
      generateRSSMaster(generateRSSMaster_), generateWhisperReference(generateWhisperReference_),
      generateAudiogram(generateAudiogram_), targetLUFS(targetLUFS_) {}

// Captions and the automatic clip choice count only while an audiogram is asked for, since nothing
// else uses them. Manual chapters need no transcript: their times come from the typed list.
bool MultiFormatExportRequest::needsTranscript() const {
    return generateTranscripts || (generateAudiogram && captionAudiogram) || removeFillers ||
           chapters.kind() == ChapterSetting::Kind::automatic ||
           (generateAudiogram && audiogramClip.kind() == ClipChoice::Kind::automatic) || generateShowNotes ||
           socialClips > 0;
}

AudioVideoPipeline::AudioVideoPipeline() : AudioVideoPipeline(FFmpegRunner::shared()) {}

// Members are initialised in the order the class declares them, so runner_ and recognizer_ are
// ready before tagInjector_ and transcriber_ read them. The initialisers must use the members,
// because the parameters have been moved from by then.
AudioVideoPipeline::AudioVideoPipeline(FFmpegRunner runner, std::shared_ptr<const SpeechRecognizer> recognizer)
    : runner_(std::move(runner)), recognizer_(std::move(recognizer)), tagInjector_(runner_),
      transcriber_(recognizer_ ? Transcriber(recognizer_) : Transcriber()) {}

const AudioVideoPipeline& AudioVideoPipeline::shared() {
    // Built by the first call; the language makes other threads that arrive meanwhile wait until
    // it is complete.
    static const AudioVideoPipeline instance;
    return instance;
}

bool AudioVideoPipeline::producesMP3() const { return runner_.isFFmpegAvailable(); }

bool AudioVideoPipeline::canTranscribe() const {
    // A recogniser passed to the constructor answers for itself; the on-device check applies only
    // without one.
    return recognizer_ ? recognizer_->isAvailable() : Transcriber::isSupported();
}

std::string AudioVideoPipeline::masterSuffix(const LoudnessTarget& target) {
    if (target.acx) return "_Master_ACX.wav";
    // A level between whole numbers keeps its tenth: -24.5 must not pass for -24 (ATSC).
    const double tenths = std::round(target.integratedLUFS * 10.0);
    // Rounding to whole tenths first makes the test for a fraction exact. -24.5 becomes -245,
    // leaves -5 and gives "_Master_-24.5LUFS.wav"; -16.04 becomes -160, leaves 0 and gives
    // "_Master_-16LUFS.wav".
    if (std::fmod(tenths, 10.0) != 0.0) return fmt::format("_Master_{:.1f}LUFS.wav", tenths / 10.0);
    return fmt::format("_Master_{:.0f}LUFS.wav", target.integratedLUFS);
}

namespace episode {

// An absolute path starts with a slash, so ffmpeg cannot take a file name that begins with a dash
// for an option. The normalising works on the text alone: it resolves ".." without looking at
// symbolic links.
std::string ffmpegPath(const fs::path& file) { return fs::absolute(file).lexically_normal().string(); }

std::string loudnessLine(std::string_view name, const NormalizationResult& r, bool acx) {
    if (acx) {
        return fmt::format("{}: RMS {:.1f} dB -> {:.1f} dB, peak {:.1f} dB, noise floor {:.1f} dB", name, r.input.rmsDB,
                           r.output.rmsDB, r.output.samplePeakDB, r.output.noiseFloorDB);
    }
    // The reduction is a negative number of dB. -1.2 adds ", limiter -1.2 dB", while -0.05 adds
    // nothing.
    const std::string limiter = r.limiterReductionDB < -0.1 ? fmt::format(", limiter {:.1f} dB", r.limiterReductionDB) : "";
    return fmt::format("{}: {:.1f} LUFS -> {:.1f} LUFS (gain {:+.1f} dB, true peak {:.1f} dBTP{})", name,
                       r.input.integratedLUFS, r.output.integratedLUFS, r.gainDB, r.output.truePeakDBTP, limiter);
}

namespace {
std::string levelText(double level, bool acx) {
    return acx ? fmt::format("{:.1f} dB RMS", level) : fmt::format("{:.1f} LUFS", level);
}
} // namespace

// The ceiling is blamed only when the peak is less than about 0.3 dB below it: with a ceiling of
// -1.0 dBTP, a peak of -1.2 adds the clause and one of -2.0 does not. For ACX the target's
// integratedLUFS field holds an RMS level, and is printed as one.
std::string underTargetText(std::string_view name, double level, double truePeakDBTP, const LoudnessTarget& target) {
    std::string text = fmt::format("{} is {}, under the {} target", name, levelText(level, target.acx),
                                   levelText(target.integratedLUFS, target.acx));
    // Within a few tenths of the ceiling, the ceiling is what held it back.
    if (truePeakDBTP >= target.truePeakDB - 0.3)
        text += fmt::format(": the {:.1f} dBTP true-peak ceiling leaves no room to raise it", target.truePeakDB);
    return text;
}

// The rumble filter and the gate are listed because they were requested; hum, leveler and silence
// are listed from what processing reported. With nothing to list there is no line at all, rather
// than an empty one.
std::optional<std::string> cleanupLine(const CleanupOptions& options, const NormalizationResult& r) {
    std::vector<std::string> pieces;
    if (options.rumbleFilter) pieces.emplace_back("rumble filter");
    if (r.humRemovedHz) pieces.push_back(fmt::format("{} Hz hum removed", static_cast<long long>(std::trunc(*r.humRemovedHz))));
    if (options.noiseGate) pieces.emplace_back("noise gate");
    if (r.levelerRangeDB)
        pieces.push_back(fmt::format("leveler {:+.1f} to {:+.1f} dB", r.levelerRangeDB->lowerBound, r.levelerRangeDB->upperBound));
    if (r.secondsRemoved >= 0.1) pieces.push_back(fmt::format("{:.1f} s of silence cut", r.secondsRemoved));
    if (pieces.empty()) return std::nullopt;
    return fmt::format("Clean-up: {}", fmt::join(pieces, ", "));
}

void Export::writeDeliverable(const fs::path& file, std::string_view text) {
    writeFileAtomically(file, text);
    // Reached only when the write did not throw, so outputs never lists a text file that failed.
    outputs.push_back(file);
}

} // namespace episode

namespace {

using episode::Export;

// A private folder of the export's own: 0700, and never one that existed before.
class WorkFolder {
public:
    WorkFolder() {
        // Made absolute and normal here because inWorkFolder later compares paths as text.
        const fs::path parent = fs::absolute(fs::temp_directory_path()).lexically_normal();
        path_ = parent / ("Castwell-" + UUID::random().uuidString());
        // mkdir fails if the name already exists, even as a symbolic link, and sets the mode as it
        // creates, so the folder is never open to other users for a moment. A throw here also
        // means the destructor does not run, so a folder that belongs to something else is not
        // removed.
        if (::mkdir(path_.c_str(), 0700) != 0)
            throw fs::filesystem_error("Cannot create the work folder", path_, std::error_code(errno, std::generic_category()));
    }
    ~WorkFolder() { removeTreeQuietly(path_); }
    // A copy's destructor would delete the folder while the first owner still used it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Clipped runs in one sample in ten thousand are heard; fewer are stray peaks.
constexpr double kClippingWarningFraction = 1e-4;
// LU; a file further under its target is said to be.
constexpr double kLevelTolerance = 0.5;

std::string percentText(double fraction) {
    const double percent = fraction * 100.0;
    // Small shares need the second decimal: 0.0001, the warning threshold, prints as "0.01%" where
    // one decimal would show "0.0%". 0.0234 prints as "2.3%".
    return percent < 0.1 ? fmt::format("{:.2f}%", percent) : fmt::format("{:.1f}%", percent);
}

void cleanUpAndMeasure(Export& ex) {
    const MultiFormatExportRequest& request = ex.request;
    ex.progress(0.05, request.cleanup == CleanupOptions::none() ? "Measuring loudness (ITU-R BS.1770)..."
                                                                : "Analysing and cleaning up audio...");
    ex.speechFile = ex.work("episode.wav");
    // Later stages take their speech from this working file and their measurements from
    // ex.loudness, so this step has to come first.
    ex.loudness = ex.pipeline.normalizer().process(request.sourcePath, ex.speechFile, request.targetLUFS, request.cleanup);
    const std::string name = request.sourcePath.filename().string();
    // Said once per item, without asking for the detailed log: what the
    // producer should know of the recording itself.
    if (ex.loudness.clippedFraction >= kClippingWarningFraction)
        ex.warn(fmt::format("{} clips: {} of its samples are held at full scale (true peak {:+.1f} dBTP); clean-up cannot "
                            "restore clipped peaks",
                            name, percentText(ex.loudness.clippedFraction), ex.loudness.input.truePeakDBTP));
    if (ex.loudness.humRemovedHz)
        ex.warn(fmt::format("{}: {} Hz mains hum removed", name,
                            static_cast<long long>(std::trunc(*ex.loudness.humRemovedHz))));
    const LoudnessTarget& target = request.targetLUFS;
    // ACX targets are judged by RMS, others by integrated loudness. With a target of -16, a result
    // of -16.4 passes without a word and -16.6 is warned about.
    const double level = target.acx ? ex.loudness.output.rmsDB : ex.loudness.output.integratedLUFS;
    if (level < target.integratedLUFS - kLevelTolerance)
        ex.warn(episode::underTargetText(name, level, ex.loudness.output.truePeakDBTP, target));
    // The rest is detail for the log alone. The warnings stand above this return because a caller
    // may pass onWarning without onLog.
    if (!ex.onLog) return;

    ex.log(episode::loudnessLine(request.sourcePath.filename().string(), ex.loudness, request.targetLUFS.acx));
    if (auto line = episode::cleanupLine(request.cleanup, ex.loudness)) ex.log(*line);
}

// Fills ex.words with times measured in the speech file as it is now, before filler cuts and
// music. A missing model or a failed recognition is a warning, not an error, and the export goes
// on without a transcript.
void transcribe(Export& ex) {
    if (ex.request.needsTranscript()) {
        if (ex.pipeline.canTranscribe()) {
            ex.progress(0.25, "Transcribing on this computer...");
            try {
                // The user's locale says nothing about the recording's language,
                // and the English model is the only one here: it is used anyway.
                const Transcriber& transcriber = ex.pipeline.transcriber();
                const std::string& locale = ex.request.transcriptLocale;
                const bool ownModel = transcriber.supportsLocale(locale);
                ex.log(ownModel ? std::string("Transcribing with the English speech model (pocketsphinx)")
                                : fmt::format("Transcribing with the English speech model (pocketsphinx), the only one "
                                              "installed; the locale {} has none of its own",
                                              locale));
                ex.words = transcriber.transcribe(ex.speechFile, ownModel ? std::string_view(locale) : "en_US");
            } catch (const std::bad_alloc&) {
                throw; // the episode fails for memory, not a transcript quietly skipped
            } catch (const std::exception& error) {
                // An empty list is how later stages learn there is no transcript: cutFillers
                // returns at once, and automatic chapters are skipped with a warning.
                ex.words.clear();
                ex.warn(std::string("Transcript skipped: ") + error.what());
            }
        } else {
            ex.warn("Transcript skipped: on-device transcription needs the English speech model (pocketsphinx).");
        }
    }
    // The variable's mere presence counts, whatever its value. Words print as text[start-end] in
    // seconds, for example "hello[1.20-1.45]", with their times before any filler is cut.
    if (ex.onLog && std::getenv("TESSARY_DEBUG_WORDS") != nullptr) {
        std::string line = "Words: ";
        for (std::size_t i = 0; i < ex.words.size(); ++i) {
            if (i > 0) line += ' ';
            line += fmt::format("{}[{:.2f}-{:.2f}]", ex.words[i].text, ex.words[i].start, ex.words[i].end);
        }
        ex.log(line);
    }
}

void writeACXCheck(Export& ex) {
    // The report is present only if the loudness step made one. A check that does not pass is
    // logged and the export continues.
    if (!ex.loudness.acxReport) return;
    const fs::path file = ex.deliverable("_ACX_Check.txt");
    ex.writeDeliverable(file, ex.loudness.acxReport->text());
    ex.log(ex.loudness.acxReport->passes() ? std::string("ACX check: passes")
                                           : "ACX check: does not pass yet, see " + file.filename().string());
}

// The video writer's errors name the step that failed ("writing: No space
// left on device"), not the file: a video stage's failure is told with the
// file it was making. Failures of its working audio are left to the caller.
template <typename Stage> void makeVideo(Export& ex, const std::string& making, Stage&& stage) {
    try {
        stage(ex);
    } catch (const MP4Writer::Error& error) {
        // Thrown again as the same type, so a caller that catches the video writer's errors still
        // does.
        throw MP4Writer::Error(withCause(making, error.what()));
    } catch (const AudiogramGenerator::AudiogramError& error) {
        // Other kinds are rethrown as they are, with their kind intact. A writer setup failure
        // becomes a plain runtime_error, so callers get its text but no longer its kind.
        if (error.kind() != AudiogramGenerator::AudiogramError::Kind::writerSetupFailed) throw;
        throw std::runtime_error(withCause(making, error.what()));
    }
}

// The working files live in a folder of the export's own under the temporary
// folder: no file of the user's. Their failures name the episode and the
// folder that could not take them (a full /tmp), with the system's cause.
[[noreturn]] void workingFileFailed(const Export& ex, std::string_view cause) {
    // Names the folder above the work folder, since the work folder itself is gone by the time
    // anyone reads the message.
    throw std::runtime_error(fmt::format("Could not write working audio for {} in the temporary folder {}: {}",
                                         ex.request.sourcePath.filename().string(),
                                         ex.workFolder.parent_path().string(), cause));
}

bool inWorkFolder(const Export& ex, const fs::path& file) {
    // Matches files directly in the folder, not in subfolders. The empty check matters because a
    // bare file name has an empty parent path, which would equal a work folder not yet set.
    return !ex.workFolder.empty() && file.parent_path() == ex.workFolder;
}

void runStages(Export& ex) {
    cleanUpAndMeasure(ex);
    transcribe(ex);
    // Must run even when no fillers are to be cut: it points currentFile at the speech and resets
    // introLength, which the stages below read. It follows transcribe because the cuts are planned
    // from the words.
    episode::cutFillers(ex);
    episode::addMusic(ex);
    episode::writeMaster(ex);
    writeACXCheck(ex);
    // Has to follow the filler cuts and the music, which change both files' lengths, and precede
    // the chapters, which are placed and trimmed by these durations.
    episode::measureDurations(ex);
    episode::writeChaptersAndTexts(ex);
    makeVideo(ex, "Could not write " + ex.deliverable("_Audiogram.mp4").filename().string(), episode::writeAudiogram);
    episode::writeShowNotes(ex);
    makeVideo(ex, "Could not write a social clip in " + ex.deliverable("_Clips").filename().string(),
              episode::writeSocialClips);
    makeVideo(ex, "Could not write " + ex.deliverable("_BeforeAfter.mp4").filename().string(),
              episode::writeBeforeAfter);
}

} // namespace

std::vector<fs::path> AudioVideoPipeline::processMultiFormat(const MultiFormatExportRequest& request,
                                                             const ProgressHandler& onProgress,
                                                             const LogHandler& onLog,
                                                             const LogHandler& onWarning) const {
    Export ex{*this, request, onProgress, onLog, onWarning};
    // The tags and every video would go without it, silently.
    const bool coverUsed = request.generateRSSMaster || request.generateAudiogram || request.socialClips > 0 ||
                           request.revealClip;
    if (const auto& cover = request.metadata.artworkPath; cover && coverUsed) {
        std::error_code unreadable;
        // The error_code overload keeps a path that cannot be examined from throwing; it counts as
        // not found, and the export continues.
        if (!fs::is_regular_file(*cover, unreadable)) ex.warn("Cover image not found: " + cover->string());
    }
    ex.destination = fs::absolute(request.destinationDirectory).lexically_normal();
    // Done before any audio work, so a destination that cannot be made fails at once. A folder
    // that already exists is fine.
    fs::create_directories(ex.destination);
    // Declared outside the try block, so it lasts through the handlers below and is removed on
    // return and on a throw alike.
    const WorkFolder workFolder;
    ex.workFolder = workFolder.path();

    try {
        runStages(ex);
    } catch (const WAVWriter::WriteError& error) {
        // An error about a file elsewhere, such as the reference WAV in the destination, already
        // names a file the user knows and goes on unchanged.
        if (!inWorkFolder(ex, error.file())) throw;
        workingFileFailed(ex, error.reason());
    } catch (const fs::filesystem_error& error) {
        // An error that carries no path has an empty path1, fails this test and is rethrown as it
        // was.
        if (!inWorkFolder(ex, error.path1())) throw;
        workingFileFailed(ex, error.code().message());
    }

    ex.progress(1.0, "Export complete.");
    // The move is spelled out because outputs is a member of a local, which a plain return would
    // copy.
    return std::move(ex.outputs);
}

} // namespace tessary
