// The speech and music stages of an episode export: filler cuts, intro and
// outro music, the loudness master and the two durations later stages use.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Podcast/EpisodeExport.h"
#include "AudioVideoEngine/Podcast/PodcastEdits.h"
#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/FileDescriptor.h"

namespace tessary::episode {
namespace fs = std::filesystem;

void cutFillers(Export& ex) {
    ex.currentFile = ex.speechFile;
    ex.introLength = 0;
    if (!ex.request.removeFillers || ex.words.empty()) return;

    const LoudnessNormalizer& normalizer = ex.pipeline.normalizer();
    const std::vector<FillerRemover::SpeechFrame> frames = normalizer.speechFrames(ex.speechFile);
    const std::vector<TimeRange> hidden = FillerRemover::hiddenFillerCuts(ex.words, frames);
    FillerRemover::Plan plan = FillerRemover::plan(ex.words, true, hidden);
    if (plan.cuts.empty()) {
        ex.log("Filler words: none found");
        return;
    }

    ex.progress(0.32, "Removing filler words...");
    const fs::path clean = ex.work("episode_clean.wav");
    normalizer.cut(ex.speechFile, clean, plan.cuts);
    ex.speechFile = clean;
    ex.currentFile = clean;
    ex.words = std::move(plan.words);

    ex.log(fillerLine(plan));
}

std::string fillerLine(const FillerRemover::Plan& plan) {
    std::vector<std::pair<std::string, int>> removed(plan.removed.begin(), plan.removed.end());
    std::stable_sort(removed.begin(), removed.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> entries;
    entries.reserve(removed.size());
    for (const auto& [word, count] : removed) entries.push_back(fmt::format("{} x {}", count, word));
    double seconds = 0;
    for (const TimeRange& cut : plan.cuts) seconds += cut.end - cut.start;
    return fmt::format("Filler words: removed {} ({}), {:.1f} s shorter", plan.count(), fmt::join(entries, ", "), seconds);
}

void addMusic(Export& ex) {
    const MultiFormatExportRequest& request = ex.request;
    if (!request.introPath && !request.outroPath) return;
    ex.progress(0.30, "Adding intro / outro music...");
    const PCMStream::Format speech = PCMStream::format(ex.speechFile);

    // Music sits at the episode's loudness; an ACX episode is measured by RMS,
    // so its music aims at the usual -20.
    LoudnessTarget musicTarget = request.targetLUFS;
    musicTarget.integratedLUFS = request.targetLUFS.acx ? -20.0 : request.targetLUFS.integratedLUFS;
    musicTarget.acx = false;

    std::vector<fs::path> pieces;
    const std::pair<const char*, const std::optional<fs::path>*> music[] = {{"intro", &request.introPath},
                                                                           {"outro", &request.outroPath}};
    for (const auto& [label, url] : music) {
        if (!*url) continue;
        const std::string name(label);
        std::error_code unreadable; // a path that cannot even be looked at counts as missing
        if (!fs::exists(**url, unreadable)) {
            std::string capitalised = name;
            capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
            ex.warn(capitalised + " music not found: " + (*url)->string());
            continue;
        }
        const fs::path work = ex.work(name + ".wav");
        ex.pipeline.normalizer().process(**url, work, musicTarget, CleanupOptions::none());
        if (name == "intro") {
            pieces.push_back(work);
            ex.introLength = PCMStream::format(work).durationSeconds;
        } else {
            pieces.push_back(ex.speechFile);
            pieces.push_back(work);
            ex.outroAdded = true;
        }
    }
    if (std::find(pieces.begin(), pieces.end(), ex.speechFile) == pieces.end()) pieces.push_back(ex.speechFile);
    if (pieces.size() < 2) return;

    ex.currentFile = ex.work("final.wav");
    ex.pipeline.normalizer().concatenate(pieces, ex.currentFile, speech.sampleRate, speech.channels);
}

namespace {

// Copies a file into another that exists (a temporary file). Errors name
// `shownAs` and keep the system's cause, as the atomic writers' do: the
// library's copy reports a full disk as an input/output error.
void copyInto(const fs::path& from, const fs::path& to, const fs::path& shownAs) {
    const auto failed = [&shownAs](int error, const char* what) {
        return fs::filesystem_error(what, shownAs, std::error_code(error, std::generic_category()));
    };
    constexpr const char* kReading = "Cannot read the finished audio for the file";
    constexpr const char* kWriting = "Cannot write the file";
    const FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) throw failed(errno, kReading);
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!out.valid()) throw failed(errno, kWriting);
    std::vector<char> buffer(std::size_t{1} << 18);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw failed(errno, kReading);
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throw failed(errno, kWriting);
            done += put;
        }
    }
    if (const int error = out.close()) throw failed(error, kWriting);
}

} // namespace

// A copy beside the file renamed over it: an older file is replaced in one
// step, and a failed copy leaves it as it was.
void Export::publishCopy(const fs::path& from, const fs::path& file) {
    AtomicOutputFile out(file);
    copyInto(from, out.path(), file);
    out.commit();
    outputs.push_back(file);
}

void writeMaster(Export& ex) {
    if (!ex.request.generateMaster) return;
    ex.publishCopy(ex.currentFile, ex.deliverable(AudioVideoPipeline::masterSuffix(ex.request.targetLUFS)));
}

void measureDurations(Export& ex) {
    ex.finalDuration = PCMStream::format(ex.currentFile).durationSeconds;
    ex.speechDuration = PCMStream::format(ex.speechFile).durationSeconds;
}

} // namespace tessary::episode
