#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AudioVideoEngine/Speech/Transcriber.h"

namespace tessary {

// One chapter of an episode.
struct Chapter {
    double start = 0; // seconds from the beginning of the episode audio
    std::string title;

    friend bool operator==(const Chapter&, const Chapter&) = default;
};

// The episode's chapter list: reading a typed list, finding chapters in the
// transcript, tidying against the episode's length, and the three files. Also
// the one way to show an episode time (`clock`) and read one back (`seconds`).
// Stateless; safe from any thread.
class ChapterBuilder {
public:
    ChapterBuilder() = delete;

    // Pieces separated by line feeds or ";", each "<time> <title>" (a dash
    // after the time is allowed). Pieces that do not read are dropped. Sorted
    // by start, equal starts in text order; Windows line ends are fine.
    static std::vector<Chapter> parse(std::string_view text);

    // "45", "5:30", "1:02:03", "1:30.5": one to three ":"-separated decimal
    // numbers (a sign allowed, empty parts skipped), folded as base 60.
    // Nothing when unreadable. Independent of the process locale.
    static std::optional<double> seconds(std::string_view text);

    // Whole seconds (negative and NaN count as 0): "mm:ss" below an hour
    // unless `alwaysHours`, else "h:mm:ss".
    static std::string clock(double seconds, bool alwaysHours);

    // Keeps chapters from 0 to 1 s before the end, sorted; the first starts
    // at 0, either moved there (from at most 1 s in) or as an added "Start".
    static std::vector<Chapter> tidy(std::vector<Chapter> chapters, double duration);

    // Chapters at long pauses of the transcript, at least `minimumLength`
    // apart (default max(duration / 12, 60) s), the first at 0.
    static std::vector<Chapter> automatic(std::span<const CaptionWord> words, double duration,
                                          std::optional<double> minimumLength = std::nullopt);

    // Up to seven words from `index`, stopping after a sentence end; "…" when
    // cut short; "Chapter" when nothing is left.
    static std::string title(std::span<const CaptionWord> words, std::size_t index);

    // Podcasting 2.0 chapters file: UTF-8 JSON bytes, keys sorted, pretty-printed.
    // Throws the JSON writer's error (nlohmann::json::exception) for a title
    // that is not valid UTF-8.
    static std::string json(std::span<const Chapter> chapters);

    // "<clock> <title>" lines, each ending in a line feed; hours on every
    // line once the last chapter starts at an hour or later.
    static std::string text(std::span<const Chapter> chapters);

    // FFmpeg metadata file; each chapter ends where the next starts, the last at `duration`.
    static std::string ffmetadata(std::span<const Chapter> chapters, double duration);
};

} // namespace tessary
