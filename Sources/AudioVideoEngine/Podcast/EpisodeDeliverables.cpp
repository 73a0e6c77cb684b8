// The listener-facing files of an episode export: chapters, the RSS master,
// the 16 kHz reference WAV and the transcripts.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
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

// Encodes the RSS MP3 with a gain in dB (none at 0).
void encodeMP3(const Export& ex, const fs::path& destination, double gainDB) {
    // 44.1 kHz whatever the source: below 32 kHz LAME falls back to MPEG-2
    // or 2.5, which caps the bit rate under 192k and which many players refuse.
    std::vector<std::string> arguments{"-y", "-i", ffmpegPath(ex.currentFile), "-codec:a", "libmp3lame", "-b:a", "192k",
                                       "-ar", "44100"};
    if (gainDB != 0) arguments.insert(arguments.end(), {"-af", fmt::format("volume={:.2f}dB", gainDB)});
    arguments.push_back(ffmpegPath(destination));
    ex.pipeline.ffmpegRunner().execute(arguments);
}

// The level a target aims at, as measured: RMS for ACX, else integrated loudness.
double targetedLevel(const LoudnessTarget& target, const LoudnessNormalizer::Measurement& m) {
    return target.acx ? m.rmsDB : m.integratedLUFS;
}

void logUploadedLevel(const Export& ex, const fs::path& file, const LoudnessNormalizer::Measurement& m) {
    ex.log(fmt::format("{} measures {:.1f} LUFS, true peak {:.1f} dBTP{}", file.filename().string(), m.integratedLUFS,
                       m.truePeakDBTP, ex.request.targetLUFS.acx ? fmt::format(", RMS {:.1f} dB", m.rmsDB) : ""));
}

void writeRSSMaster(Export& ex, const std::optional<fs::path>& chaptersFile) {
    const MultiFormatExportRequest& request = ex.request;
    if (!request.generateRSSMaster) return;
    if (ex.pipeline.ffmpegRunner().isFFmpegAvailable()) {
        ex.progress(0.45, "Encoding 192kbps MP3 RSS Master with ID3 tags...");
        const fs::path temp = ex.work("rss.mp3");
        encodeMP3(ex, temp, 0);
        // The encoder's low-pass takes some loudness with it: what listeners
        // get is measured and brought back to the target, never over the ceiling.
        const LoudnessTarget& target = request.targetLUFS;
        LoudnessNormalizer::Measurement measured = ex.pipeline.normalizer().measure(temp);
        const double shortfall = target.integratedLUFS - targetedLevel(target, measured);
        const double gain = std::min(shortfall, target.truePeakDB - measured.truePeakDBTP);
        // A master far from the target (silence, a capped render) is left as it is.
        if (std::abs(shortfall) <= kMP3MaxCorrection && std::abs(gain) >= kMP3GainStep) {
            encodeMP3(ex, temp, gain);
            measured = ex.pipeline.normalizer().measure(temp);
        }
        const fs::path mp3 = ex.deliverable("_RSS_192k.mp3");
        ex.pipeline.tagInjector().inject(request.metadata, temp, mp3, chaptersFile);
        ex.outputs.push_back(mp3);
        logUploadedLevel(ex, mp3, measured);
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
