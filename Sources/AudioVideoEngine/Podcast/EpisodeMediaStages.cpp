// The videos and notes of an episode export: audiogram, show notes, social
// clips with their list, and the before/after clip.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Podcast/EpisodeExport.h"
#include "AudioVideoEngine/Podcast/PodcastEdits.h"
#include "AudioVideoEngine/Speech/Chapters.h"
#include "AudioVideoEngine/Speech/LanguageModel.h"
#include "AudioVideoEngine/Speech/ShowNotes.h"

namespace tessary::episode {
namespace fs = std::filesystem;

namespace {

constexpr double kExcerptThreshold = 0.05; // an audiogram starting this early plays the speech file itself
constexpr double kLevelStep = 0.5;
constexpr double kRevealCap = 8;
constexpr double kRevealMinimum = 3;

AudiogramGenerator::AudiogramConfig videoConfig(const Export& ex, AudiogramGenerator::AspectRatio aspect, double seconds,
                                                std::vector<CaptionWord> captions) {
    AudiogramGenerator::AudiogramConfig config;
    config.aspectRatio = aspect;
    config.maxDurationSeconds = seconds;
    config.waveformColor = "#3B82F6";
    config.backgroundImagePath = ex.request.metadata.artworkPath;
    config.framesPerSecond = 30;
    config.captions = std::move(captions);
    if (!ex.request.metadata.podcastName.empty()) config.title = ex.request.metadata.podcastName;
    return config;
}

// The words overlapping [start, end), moved to start at 0.
std::vector<CaptionWord> wordsWithin(std::span<const CaptionWord> words, double start, double end) {
    std::vector<CaptionWord> inside;
    for (const CaptionWord& word : words) {
        if (word.end > start && word.start < end)
            inside.push_back({word.text, std::max(0.0, word.start - start), word.end - start});
    }
    return inside;
}

double loudestStart(const Export& ex, const fs::path& file, double length) {
    const std::vector<float> levels = ex.pipeline.normalizer().levels(file, kLevelStep);
    return ClipPicker::loudestStart(levels, kLevelStep, length);
}

std::string clock(double seconds) { return ChapterBuilder::clock(seconds, false); }

// Where the stretch of `cleaned` that starts at `start` lies in `raw`, the
// recording it was made from. Clean-up and filler cuts only take time out,
// so the stretch sits at most `slack` seconds later in the raw file: the
// offset whose level contour (dB, each window's mean removed, since the
// gain differs) matches best, in steps of the levels' own step.
double sameStretchStart(std::span<const float> raw, std::span<const float> cleaned, double start, double length,
                        double slack) {
    const auto db = [](float level) { return 20.0 * std::log10(std::max(1e-9, static_cast<double>(level))); };
    const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(start / kLevelStep)));
    const auto count = static_cast<std::size_t>(std::max(1.0, std::floor(length / kLevelStep)));
    if (first + count > cleaned.size()) return start;
    const auto shifts = static_cast<std::size_t>(std::max(0.0, std::floor(slack / kLevelStep)));
    double bestError = std::numeric_limits<double>::infinity();
    std::size_t best = 0;
    for (std::size_t k = 0; k <= shifts && first + k + count <= raw.size(); ++k) {
        double meanDifference = 0;
        for (std::size_t i = 0; i < count; ++i) meanDifference += db(raw[first + k + i]) - db(cleaned[first + i]);
        meanDifference /= static_cast<double>(count);
        double error = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double d = db(raw[first + k + i]) - db(cleaned[first + i]) - meanDifference;
            error += d * d;
        }
        if (error < bestError) {
            bestError = error;
            best = k;
        }
    }
    return static_cast<double>(first + best) * kLevelStep;
}

} // namespace

void writeAudiogram(Export& ex) {
    const MultiFormatExportRequest& request = ex.request;
    if (!request.generateAudiogram) return;
    ex.progress(0.85, "Rendering social audiogram video snippet...");
    const double length = std::min(ex.speechDuration, request.audiogramSeconds);

    double proposed = 0;
    switch (request.audiogramClip.kind()) {
    case ClipChoice::Kind::at:
        proposed = request.audiogramClip.seconds();
        break;
    case ClipChoice::Kind::start:
        break;
    case ClipChoice::Kind::automatic:
        proposed = ex.words.empty() ? loudestStart(ex, ex.speechFile, length)
                                    : ClipPicker::liveliestStart(ex.words, ex.speechDuration, length);
        break;
    }
    // A start that is not a number would otherwise land at the episode's end.
    if (std::isnan(proposed)) proposed = 0;
    const double start = std::max(0.0, std::min(ex.speechDuration - length, proposed));

    std::vector<CaptionWord> captions = request.captionAudiogram ? ex.words : std::vector<CaptionWord>{};
    fs::path audio = ex.speechFile;
    if (start > kExcerptThreshold) {
        audio = ex.work("clip.wav");
        ex.pipeline.normalizer().excerpt(ex.speechFile, audio, start, length);
        captions = wordsWithin(captions, start, start + length);
        ex.log("Audiogram clip: " + clock(start) + " to " + clock(start + length));
    }
    const fs::path video = ex.deliverable("_Audiogram.mp4");
    ex.pipeline.audiogramGenerator().generate(audio, video,
                                              videoConfig(ex, request.audiogramAspect, length, std::move(captions)));
    ex.outputs.push_back(video);
}

void writeShowNotes(Export& ex) {
    const MultiFormatExportRequest& request = ex.request;
    if (!request.generateShowNotes) return;
    if (ex.words.empty()) {
        ex.warn("Show notes skipped: they need the transcript");
        return;
    }
    ex.progress(0.9, "Writing show notes...");
    const ShowNotesWriter::Progress forward = [&ex](const std::string& text) { ex.progress(0.9, text); };
    // The episode's own conversation with the model, so the log can say why
    // its answers were not used.
    language_model::Conversation conversation(language_model::configuredURL());
    const ShowNotesWriter::Ask ask = [&conversation](const std::string& instructions, const std::string& prompt) {
        return conversation.ask(instructions, prompt);
    };
    const std::optional<ShowNotes> notes = ShowNotesWriter::write(ex.words, ex.speechDuration, ex.introLength,
                                                                  request.metadata.podcastName, forward, ask);
    if (!notes) return;
    ex.writeDeliverable(ex.deliverable("_ShowNotes.md"),
                        notes->markdown(request.metadata.podcastName, request.metadata.title));
    if (notes->written) {
        ex.log(fmt::format("Show notes: summary, {} title ideas, {} timestamps", notes->titles.size(),
                           notes->timestamps.size()));
    } else {
        std::string why = ShowNotesWriter::modelUnavailableReason().value_or(conversation.lastProblem());
        if (why.empty()) why = "the language model gave no usable summary";
        ex.log("Show notes: draft from the transcript's own sentences (" + why + ")");
    }
}

void writeSocialClips(Export& ex) {
    const MultiFormatExportRequest& request = ex.request;
    if (request.socialClips < 1) return;
    if (ex.words.empty()) {
        ex.warn("Social clips skipped: they need the transcript");
        return;
    }
    // The picker takes an int; more clips than that could never fit an episode.
    const int wanted = static_cast<int>(std::min<std::int64_t>(request.socialClips, 1'000'000));
    const double length = std::min(ex.speechDuration, request.socialClipSeconds);
    const std::vector<ClipPicker::Moment> moments = ClipPicker::bestMoments(ex.words, ex.speechDuration, wanted, length);
    const fs::path folder = ex.destination / (request.baseFileName + "_Clips");
    if (moments.empty()) {
        // Too few words, or no more speech than one clip holds: the episode
        // is too short. A longer one whose sentences fit no clip length is
        // told so, since a shorter clip length would find some.
        if (ex.words.size() < ClipPicker::minimumMomentWords || ex.speechDuration <= request.socialClipSeconds) {
            ex.warn("Social clips: the episode is too short to cut clips from");
        } else {
            ex.warn(fmt::format("Social clips skipped: no run of whole sentences lasts between {} and {} seconds",
                               std::lround(0.5 * length), std::lround(1.2 * length)));
        }
        return;
    }
    fs::create_directories(folder);

    const std::size_t n = moments.size();
    std::string list;
    for (std::size_t i = 0; i < n; ++i) {
        const ClipPicker::Moment& moment = moments[i];
        ex.progress(0.92 + 0.07 * static_cast<double>(i) / static_cast<double>(n),
                    fmt::format("Rendering clip {} of {}...", i + 1, n));
        const fs::path audio = ex.work(fmt::format("moment{}.wav", i));
        ex.pipeline.normalizer().excerpt(ex.speechFile, audio, moment.start, moment.end - moment.start);

        std::string stamp = clock(moment.start);
        std::replace(stamp.begin(), stamp.end(), ':', '-');
        const std::string name = fmt::format("{}_Clip{}_{}.mp4", request.baseFileName, i + 1, stamp);
        const fs::path video = folder / name;
        ex.pipeline.audiogramGenerator().generate(
            audio, video,
            videoConfig(ex, AudiogramGenerator::AspectRatio::vertical, moment.end - moment.start,
                        wordsWithin(ex.words, moment.start, moment.end)));
        ex.outputs.push_back(video);
        list += fmt::format("Clip {}  {} to {}  {}\n{}\n\n", i + 1, clock(moment.start + ex.introLength),
                            clock(moment.end + ex.introLength), name, moment.text);
    }
    ex.writeDeliverable(folder / (request.baseFileName + "_Clips.txt"), list);
    ex.log(fmt::format("Social clips: {} vertical clips in {}", n, folder.filename().string()));
}

void writeBeforeAfter(Export& ex) {
    const MultiFormatExportRequest& request = ex.request;
    if (!request.revealClip) return;
    ex.progress(0.99, "Making the before/after clip...");
    const double sourceDuration = PCMStream::format(request.sourcePath).durationSeconds;
    const double length = std::min({kRevealCap, sourceDuration, ex.speechDuration});
    if (!(length >= kRevealMinimum)) return;
    const PCMStream::Format speech = PCMStream::format(ex.speechFile);

    // Both halves are the same stretch of the recording, chosen in the
    // cleaned speech: the raw file's loudest stretch may be music or noise
    // that the clean-up removed.
    const LoudnessNormalizer& normalizer = ex.pipeline.normalizer();
    const std::vector<float> cleanedLevels = normalizer.levels(ex.speechFile, kLevelStep);
    const double afterStart = ClipPicker::loudestStart(cleanedLevels, kLevelStep, length);
    const double beforeStart = sameStretchStart(normalizer.levels(request.sourcePath, kLevelStep), cleanedLevels,
                                                afterStart, length, std::max(0.0, sourceDuration - ex.speechDuration));
    const fs::path before = ex.work("reveal-before.wav");
    const fs::path after = ex.work("reveal-after.wav");
    const fs::path reveal = ex.work("reveal.wav");
    normalizer.excerpt(request.sourcePath, before, beforeStart, length);
    normalizer.excerpt(ex.speechFile, after, afterStart, length);
    const fs::path halves[] = {before, after};
    normalizer.concatenate(halves, reveal, speech.sampleRate, speech.channels);

    std::vector<CaptionWord> captions{{"BEFORE", 0.1, length - 0.7}, {"AFTER", length + 0.1, 2 * length - 0.2}};
    const fs::path video = ex.deliverable("_BeforeAfter.mp4");
    ex.pipeline.audiogramGenerator().generate(
        reveal, video, videoConfig(ex, AudiogramGenerator::AspectRatio::square, 2 * length, std::move(captions)));
    ex.outputs.push_back(video);
}

} // namespace tessary::episode
