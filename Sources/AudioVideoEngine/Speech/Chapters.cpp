/*
 * Builds chapter lists and writes them out. Chapters come either from typed text through parse()
 * or from pauses between caption words through automatic(); tidy() fits a list to the episode's
 * duration. json(), text() and ffmetadata() each turn a list into file content. They do not sort,
 * and the last two rely on ascending starts, which parse() and tidy() establish.
 */
#include "AudioVideoEngine/Speech/Chapters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "AudioVideoEngine/Speech/SpeechText.h"

namespace tessary {

namespace {

constexpr std::size_t kTitleWords = 7;
constexpr double kLongPause = 2.0;
constexpr double kSentencePause = 1.2;
constexpr double kChapterLead = 0.3;

// NaN becomes 0 and huge values are clamped, since converting them to an integer would be
// undefined. 1.2345 s gives 1234.
std::int64_t truncatedMilliseconds(double seconds) {
    const double ms = seconds * 1000;
    if (std::isnan(ms)) return 0;
    return static_cast<std::int64_t>(std::clamp(ms, -9.0e15, 9.0e15)); // toward zero
}

// Carriage returns count as white space at the ends of a piece, so a list
// with Windows line ends reads like one with plain line feeds.
bool isPieceSpace(char32_t c) { return c == U'\r' || speechtext::isSpaceSeparatorOrTab(c); }

bool isTitleEdge(char32_t c) { return c == U'-' || c == U'\u2013' || c == U'\u2014' || isPieceSpace(c); }

// A question mark is not among the trimmed characters, so a title that asks something keeps it.
// Text made only of these marks comes back empty.
std::string_view trimmedTitleText(std::string_view text) {
    constexpr std::string_view edge = ".,;:!";
    const std::size_t first = text.find_first_not_of(edge);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(edge) - first + 1);
}

// FFmpeg metadata values: "\", "=", ";" and "#" are escaped and a line break
// (LF, CR or CRLF) becomes one space, so a title never ends a line early.
std::string escapedMetadata(std::string_view title) {
    std::string out;
    out.reserve(title.size());
    for (std::size_t i = 0; i < title.size(); ++i) {
        const char c = title[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '=': out += "\\="; break;
        case ';': out += "\\;"; break;
        case '#': out += "\\#"; break;
        case '\n': out += ' '; break;
        case '\r':
            out += ' ';
            if (i + 1 < title.size() && title[i + 1] == '\n') ++i;
            break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

// Entries end at a line feed or a semicolon, so a title cannot contain either. "1:30 - Intro; 2:00
// News" gives Intro at 90 s and News at 120 s. A piece without a readable time or a title is
// skipped and the rest still count.
std::vector<Chapter> ChapterBuilder::parse(std::string_view text) {
    std::vector<Chapter> chapters;
    for (std::size_t begin = 0; begin <= text.size();) {
        const std::size_t end = std::min(text.find_first_of("\n;", begin), text.size());
        const std::string_view piece = speechtext::trim(text.substr(begin, end - begin), isPieceSpace);
        begin = end + 1;
        const std::size_t gap = piece.find_first_of(" \t");
        if (gap == std::string_view::npos) continue; // empty, or a time without a title
        const std::optional<double> start = seconds(piece.substr(0, gap));
        if (!start) continue;
        const std::string_view title = speechtext::trim(piece.substr(gap), isTitleEdge);
        if (title.empty()) continue;
        chapters.push_back({*start, std::string(title)});
    }
    // Stable, so chapters typed with the same time keep the order they were typed in.
    std::stable_sort(chapters.begin(), chapters.end(), [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    return chapters;
}

std::vector<Chapter> ChapterBuilder::tidy(std::vector<Chapter> chapters, double duration) {
    // Written as a negated range so that a NaN start is erased too. With a duration of 100 s, a
    // chapter at 98.9 stays and one at 99 goes.
    std::erase_if(chapters, [&](const Chapter& c) { return !(c.start >= 0 && c.start < duration - 1); });
    std::stable_sort(chapters.begin(), chapters.end(), [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    if (chapters.empty()) return chapters;
    // A non-empty list always begins at 0: a first chapter at 0.8 s is moved there, while one at 5
    // s gets "Start" put before it.
    if (chapters.front().start > 1.0) {
        chapters.insert(chapters.begin(), Chapter{0, "Start"});
    } else {
        chapters.front().start = 0;
    }
    return chapters;
}

std::vector<Chapter> ChapterBuilder::automatic(std::span<const CaptionWord> words, double duration,
                                               std::optional<double> minimumLength) {
    std::vector<Chapter> chapters;
    if (words.empty()) return chapters;
    // By default a twelfth of the duration but at least a minute: 300 s for an hour, 60 s for ten
    // minutes.
    const double minimum = minimumLength ? *minimumLength : std::max(duration / 12, 60.0);
    chapters.push_back({0, title(words, 0)});
    double reference = words.front().start;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const double start = words[i].start;
        const double pause = start - words[i - 1].end;
        const bool breaks = pause >= kLongPause || (speechtext::endsSentence(words[i - 1].text) && pause >= kSentencePause);
        // The new chapter must be a full minimum after the last one and leave at least half a
        // minimum before the end, so no stub closes the list.
        if (breaks && start - reference >= minimum && duration - start >= minimum / 2) {
            chapters.push_back({std::max(start - kChapterLead, 0.0), title(words, i)});
            // Measures from the word itself, not from the chapter's start, which lies up to 0.3 s
            // earlier.
            reference = start;
        }
    }
    return chapters;
}

std::string ChapterBuilder::title(std::span<const CaptionWord> words, std::size_t index) {
    std::string joined;
    std::size_t taken = 0;
    bool sentenceEnded = false;
    for (std::size_t i = index; i < words.size() && taken < kTitleWords; ++i) {
        if (taken > 0) joined += ' ';
        joined += words[i].text;
        ++taken;
        sentenceEnded = speechtext::endsSentence(words[i].text);
        if (sentenceEnded) break;
    }
    std::string result(trimmedTitleText(joined));
    // The ellipsis marks a title stopped by the word limit. It is added after trimming, so a
    // seventh word "then," ends as "then…".
    if (taken == kTitleWords && !sentenceEnded) result += "\u2026";
    if (result.empty()) return "Chapter";
    return result;
}

std::string ChapterBuilder::json(std::span<const Chapter> chapters) {
    nlohmann::json list = nlohmann::json::array();
    for (const Chapter& chapter : chapters) {
        // Rounds to whole milliseconds: 12.34567 becomes 12.346.
        list.push_back({{"startTime", std::round(chapter.start * 1000) / 1000}, {"title", chapter.title}});
    }
    const nlohmann::json file = {{"version", "1.2.0"}, {"chapters", std::move(list)}}; // std::map: keys sorted
    // dump() throws if a title is not valid UTF-8.
    return file.dump(2);
}

std::string ChapterBuilder::text(std::span<const Chapter> chapters) {
    if (chapters.empty()) return std::string(1, '\n');
    // The last chapter decides the format for all, so the times look alike: if it starts at an
    // hour or later, 75 s reads 0:01:15 instead of 01:15.
    const bool hours = chapters.back().start >= 3600;
    std::string out;
    for (const Chapter& chapter : chapters) {
        out += clock(chapter.start, hours);
        out += ' ';
        out += chapter.title;
        out += '\n';
    }
    return out;
}

std::string ChapterBuilder::ffmetadata(std::span<const Chapter> chapters, double duration) {
    std::string out = ";FFMETADATA1\n";
    auto it = std::back_inserter(out);
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        // Each chapter ends where the next begins and the last at the duration. Both uses of a
        // start are truncated the same way, so neighbours leave no gap.
        const double end = i + 1 < chapters.size() ? chapters[i + 1].start : duration;
        fmt::format_to(it, "[CHAPTER]\nTIMEBASE=1/1000\nSTART={}\nEND={}\ntitle={}\n", truncatedMilliseconds(chapters[i].start),
                       truncatedMilliseconds(end), escapedMetadata(chapters[i].title));
    }
    return out;
}

} // namespace tessary
