// The listener-facing files of an episode export: chapters, the RSS master,
// the 16 kHz reference WAV and the transcripts.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "AudioVideoEngine/Podcast/EpisodeExport.h"
#include "AudioVideoEngine/Speech/Chapters.h"
#include "Foundation/Support/AtomicFile.h"

namespace tessary::episode {
namespace fs = std::filesystem;

namespace {

constexpr double kMP3GainStep = 0.05;      // dB; a smaller correction is not worth a second encode
constexpr double kMP3MaxCorrection = 1.0;  // dB; what encoding alone can take away
constexpr double kMP3PeakMargin = 0.1;     // dB under the ceiling aimed at: the encoder's peaks move with the gain, not exactly
constexpr int kMP3Encodes = 4;
constexpr double kLevelTolerance = 0.5;    // LU; a deliverable further under its target is said to be             // the first and at most three corrections

std::vector<Chapter> episodeChapters(const Export& ex) {
    const ChapterSetting& setting = ex.request.chapters;
    switch (setting.kind()) {
    case ChapterSetting::Kind::off:
        return {};
    case ChapterSetting::Kind::manual: {
        // Typed times are already times in the finished audio.
        std::vector<Chapter> chapters = ChapterBuilder::tidy(ChapterBuilder::parse(setting.list()), ex.finalDuration);
        if (chapters.empty())
            ex.warn("Chapters skipped: couldn't read the chapter list (use lines like \"5:30 Interview\")");
        return chapters;
    }
    case ChapterSetting::Kind::automatic:
        break;
    }
    if (ex.words.empty()) {
        ex.warn("Chapters skipped: automatic chapters need the transcript");
        return {};
    }
    std::vector<Chapter> chapters = ChapterBuilder::automatic(ex.words, ex.speechDuration);
    for (Chapter& chapter : chapters) chapter.start += ex.introLength;
    if (ex.introLength > 0) {
        if (!chapters.empty()) chapters.front().start = ex.introLength;
        chapters.insert(chapters.begin(), Chapter{0, "Intro"});
    }
    if (ex.outroAdded) chapters.push_back(Chapter{ex.speechDuration + ex.introLength, "Outro"});
    return ChapterBuilder::tidy(std::move(chapters), ex.finalDuration);
}

// The chapter files; the ffmetadata file for the MP3, when there are chapters.
std::optional<fs::path> writeChapters(Export& ex) {
    const std::vector<Chapter> chapters = episodeChapters(ex);
    if (chapters.empty()) return std::nullopt;

    const fs::path jsonPath = ex.deliverable("_Chapters.json");
    const fs::path textPath = ex.deliverable("_Chapters.txt");
    writeFileAtomically(jsonPath, ChapterBuilder::json(chapters));
    writeFileAtomically(textPath, ChapterBuilder::text(chapters));
    ex.outputs.push_back(jsonPath);
    ex.outputs.push_back(textPath);

    const fs::path ffmeta = ex.work("chapters.ffmeta");
    writeFileAtomically(ffmeta, ChapterBuilder::ffmetadata(chapters, ex.finalDuration));

    ex.log(chaptersLine(chapters));
    return ffmeta;
}

// The cause of a failed write that ffmpeg's output tells of. ffmpeg prints
// the C library's English texts, whatever the user's language.
std::optional<std::errc> writeFailureIn(std::string_view ffmpegText) {
    static constexpr std::pair<std::string_view, std::errc> kCauses[] = {
        {"No space left on device", std::errc::no_space_on_device},
        {"Disk quota exceeded", std::errc(EDQUOT)},
        {"File too large", std::errc::file_too_large},
        {"Read-only file system", std::errc::read_only_file_system},
        {"Input/output error", std::errc::io_error},
    };
    for (const auto& [text, cause] : kCauses)
        if (ffmpegText.find(text) != std::string_view::npos) return cause;
    return std::nullopt;
}

// A write of ffmpeg's that failed, told as the working file's own error
// with the system's cause (the export names it with the episode and the
// folder); ffmpeg's text names a file of ours.
void throwIfWriteFailed(const fs::path& file, std::string_view ffmpegText) {
    if (const auto cause = writeFailureIn(ffmpegText))
        throw fs::filesystem_error("Cannot write", file, std::make_error_code(*cause));
}

template <typename Run> void writingWithFFmpeg(const fs::path& file, Run&& run) {
    try {
        run();
    } catch (const FFmpegError& error) {
        throwIfWriteFailed(file, error.message());
        throw;
    }
}

// Encodes the RSS MP3 with a gain in dB (none at 0).
void encodeMP3(const Export& ex, const fs::path& destination, double gainDB) {
    // 44.1 kHz whatever the source: below 32 kHz LAME falls back to MPEG-2
    // or 2.5, which caps the bit rate under 192k and which many players refuse.
    std::vector<std::string> arguments{"-y", "-i", ffmpegPath(ex.currentFile), "-codec:a", "libmp3lame", "-b:a", "192k",
                                       "-ar", "44100"};
    if (gainDB != 0) arguments.insert(arguments.end(), {"-af", fmt::format("volume={:.2f}dB", gainDB)});
    arguments.push_back(ffmpegPath(destination));
    std::string said;
    writingWithFFmpeg(destination, [&] {
        ex.pipeline.ffmpegRunner().execute(arguments, [&said](const std::string& text) { said += text; });
    });
    // ffmpeg 5 ends well when writing the end of a file fails.
    throwIfWriteFailed(destination, said);
}

// The level a target aims at, as measured: RMS for ACX, else integrated loudness.
double targetedLevel(const LoudnessTarget& target, const LoudnessNormalizer::Measurement& m) {
    return target.acx ? m.rmsDB : m.integratedLUFS;
}

void logUploadedLevel(const Export& ex, const fs::path& file, const LoudnessNormalizer::Measurement& m) {
    ex.log(fmt::format("{} measures {:.1f} LUFS, true peak {:.1f} dBTP{}", file.filename().string(), m.integratedLUFS,
                       m.truePeakDBTP, ex.request.targetLUFS.acx ? fmt::format(", RMS {:.1f} dB", m.rmsDB) : ""));
}

// The gain for the next encode of an MP3 measured at `m`: down by what it is
// over the ceiling (always), else towards the target as far as the ceiling
// allows, unless the master itself is far from the target.
double nextMP3Gain(const LoudnessTarget& target, const LoudnessNormalizer::Measurement& m) {
    const double headroom = target.truePeakDB - m.truePeakDBTP;
    if (headroom < 0) return headroom - kMP3PeakMargin;
    const double shortfall = target.integratedLUFS - targetedLevel(target, m);
    if (std::abs(shortfall) > kMP3MaxCorrection) return 0;
    return std::min(shortfall, std::max(0.0, headroom - kMP3PeakMargin));
}

// The RSS MP3 measured as delivered, encoded again until it is under the
// ceiling and on the target as far as the ceiling lets it come.
LoudnessNormalizer::Measurement encodeMeasuredMP3(const Export& ex, const fs::path& destination) {
    const LoudnessTarget& target = ex.request.targetLUFS;
    double gain = 0;
    encodeMP3(ex, destination, gain);
    LoudnessNormalizer::Measurement measured = ex.pipeline.normalizer().measure(destination);
    for (int encodes = 1; encodes < kMP3Encodes; ++encodes) {
        const double step = nextMP3Gain(target, measured);
        if (std::abs(step) < kMP3GainStep && measured.truePeakDBTP <= target.truePeakDB) break;
        gain += step;
        encodeMP3(ex, destination, gain);
        measured = ex.pipeline.normalizer().measure(destination);
    }
    return measured;
}


void writeRSSMaster(Export& ex, const std::optional<fs::path>& chaptersFile) {
    const MultiFormatExportRequest& request = ex.request;
    if (!request.generateRSSMaster) return;
    if (ex.pipeline.ffmpegRunner().isFFmpegAvailable()) {
        ex.progress(0.45, "Encoding 192kbps MP3 RSS Master with ID3 tags...");
        const fs::path temp = ex.work("rss.mp3");
        // The encoder's low-pass takes some loudness with it and its
        // reconstruction adds peaks: what listeners get is measured and
        // brought back to the target, never over the ceiling.
        const LoudnessTarget& target = request.targetLUFS;
        const LoudnessNormalizer::Measurement measured = encodeMeasuredMP3(ex, temp);
        // Tagged among the working files and then copied into place: a
        // failure there names the user's file and keeps the system's cause,
        // where ffmpeg's and the tag writer's would name a hidden file
        // beside it and the tag writer tells a full disk as an I/O error.
        const fs::path tagged = ex.work("rss-tagged.mp3");
        writingWithFFmpeg(tagged, [&] { ex.pipeline.tagInjector().inject(request.metadata, temp, tagged, chaptersFile); });
        const fs::path mp3 = ex.deliverable("_RSS_192k.mp3");
        ex.publishCopy(tagged, mp3);
        logUploadedLevel(ex, mp3, measured);
        const double level = targetedLevel(target, measured);
        if (measured.truePeakDBTP > target.truePeakDB + 0.05)
            ex.warn(fmt::format("{} has a true peak of {:.1f} dBTP, over the {:.1f} dBTP ceiling", mp3.filename().string(),
                                measured.truePeakDBTP, target.truePeakDB));
        else if (level < target.integratedLUFS - kLevelTolerance)
            ex.warn(underTargetText(mp3.filename().string(), level, measured.truePeakDBTP, target));
    } else {
        ex.progress(0.45, "Encoding AAC RSS Master with tags...");
        const fs::path m4a = ex.deliverable("_RSS.m4a");
        ex.pipeline.tagInjector().inject(request.metadata, ex.currentFile, m4a, std::nullopt);
        ex.outputs.push_back(m4a);
        ex.warn("RSS master written as AAC (.m4a). Install FFmpeg (sudo apt install ffmpeg) to get MP3 instead.");
    }
}

void writeReference(Export& ex) {
    if (!ex.request.generateWhisperReference) return;
    ex.progress(0.6, "Generating 16kHz mono Whisper transcript reference...");
    const fs::path reference = ex.deliverable("_WhisperRef_16k.wav");
    WAVWriter writer(reference, 16000, 1, 16);
    PCMStream::read(ex.currentFile, 16000.0, 1, std::nullopt,
                    [&writer](std::span<const float> samples, std::int64_t frames) { writer.write(samples, frames); });
    writer.close();
    ex.outputs.push_back(reference);
}

void writeTranscripts(Export& ex) {
    if (!ex.request.generateTranscripts || ex.words.empty()) return;
    const std::vector<CaptionCue> cues = Transcriber::cues(ex.words, 42, 4.0);
    ex.writeDeliverable(ex.deliverable("_Transcript.srt"), Transcriber::srt(cues, ex.introLength));
    ex.writeDeliverable(ex.deliverable("_Transcript.vtt"), Transcriber::vtt(cues, ex.introLength));
    ex.writeDeliverable(ex.deliverable("_Transcript.txt"), Transcriber::plainText(ex.words, ex.introLength));
    ex.log(fmt::format("Transcript: {} words, {} captions", ex.words.size(), cues.size()));
}

} // namespace

std::string chaptersLine(std::span<const Chapter> chapters) {
    std::string titles;
    for (std::size_t i = 0; i < chapters.size() && i < 4; ++i) {
        if (i > 0) titles += " \u00B7 ";
        titles += chapters[i].title;
    }
    if (chapters.size() >= 5) titles += " \u2026";
    return fmt::format("Chapters: {} ({})", chapters.size(), titles);
}

void writeChaptersAndTexts(Export& ex) {
    const std::optional<fs::path> chaptersFile = writeChapters(ex);
    writeRSSMaster(ex, chaptersFile);
    writeReference(ex);
    writeTranscripts(ex);
}

} // namespace tessary::episode
