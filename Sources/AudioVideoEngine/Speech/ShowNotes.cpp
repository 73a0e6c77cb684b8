/*
 * Turns a timed transcript into show notes, either picked from its own sentences or written by a
 * language model. ShowNotesWriter::write cuts the words into segments, and extractive scores their
 * sentences by word frequency to make a draft. If a model address is usable, written then asks for
 * a topic and point per segment, a summary and titles, filling gaps from the draft. Without a
 * usable summary it gives nothing and write returns the draft, so a non-empty transcript yields
 * notes even when the model fails to answer. ShowNotes::markdown lays out either kind.
 */
#include "AudioVideoEngine/Speech/ShowNotes.h"

#include "AudioVideoEngine/Speech/LanguageModel.h"
#include "AudioVideoEngine/Speech/SpeechText.h"

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace tessary {

namespace {

// Words of a text split at single spaces; runs of spaces count as one.
std::vector<std::string_view> spaceWords(std::string_view text) {
    // The words are views into the given text, so that text must outlive the result.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        // With no space left, find gives npos and min turns it into the text's end. The step to
        // end + 1 then passes the end and stops the loop.
        const std::size_t end = std::min(text.find(' ', i), text.size());
        if (end > i) words.push_back(text.substr(i, end - i));
        i = end + 1;
    }
    return words;
}

// Joins at most the first count words; a count beyond the list simply takes them all.
std::string joined(std::span<const std::string_view> words, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < words.size(); ++i) {
        if (i) out += ' ';
        out += words[i];
    }
    return out;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool endsSentence(const CaptionWord& word) { return speechtext::endsSentence(word.text); }

// Shortens a sentence to a heading of at most limit words, without punctuation or spaces at its
// ends. With a limit of 3, "So, we begin here." becomes "So, we begin…".
std::string tidy(std::string_view text, std::size_t limit) {
    const auto words = spaceWords(text);
    std::string out = joined(words, limit);
    const auto first = out.find_first_not_of(".,;: ");
    if (first == std::string::npos) {
        out.clear();
    } else {
        out = out.substr(first, out.find_last_not_of(".,;: ") - first + 1);
    }
    // The ellipsis is added after the trim and depends on the original word count, so it marks
    // only text that was cut.
    if (words.size() > limit) out += "\u2026";
    return out;
}

// Rates a sentence by how often its keywords occur in the whole transcript. Dividing by the square
// root of their number softens the advantage of long sentences without removing it: counts 3, 2, 2
// and 1 give 8 / 2 = 4. Fewer than three keywords score 0.
double score(std::string_view sentence, const std::unordered_map<std::string, int>& counts) {
    const auto words = ShowNotesWriter::keywords(sentence);
    if (words.size() < 3) return 0;
    double sum = 0;
    for (const auto& word : words) {
        const auto found = counts.find(word);
        if (found != counts.end()) sum += found->second;
    }
    return sum / std::sqrt(static_cast<double>(words.size()));
}

std::size_t characterCount(std::string_view text) { return speechtext::graphemeCount(text); }

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// Full Unicode upper case: a line reads as a label when it does upper-cased.
std::string uppercased(std::string_view text) {
    // ICU lengths are 32-bit, hence the cap. The root locale keeps "i" mapping to "I" whatever the
    // process locale is, which the label tests in written rely on.
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// The text after its first `count` code points.
std::string_view dropCodePoints(std::string_view text, int count) {
    // Counts code points rather than bytes because a label can match after upper-casing with
    // letters of another byte length: "topıc:" with a dotless ı is six code points but seven
    // bytes. The offset stops at the end of a shorter text.
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (int i = 0; i < count && offset < length; ++i) {
        UChar32 c;
        U8_NEXT(text.data(), offset, length, c);
        (void)c;
    }
    return text.substr(static_cast<std::size_t>(offset));
}

// Non-empty lines of a reply, as views into its string, so the reply must be a variable that
// outlives them. No reply gives no lines, which lets callers loop without a separate test.
std::vector<std::string_view> replyLines(const std::optional<std::string>& reply) {
    std::vector<std::string_view> lines;
    if (!reply) return lines;
    std::string_view text(*reply);
    std::size_t i = 0;
    while (i <= text.size()) {
        const std::size_t end = std::min(text.find('\n', i), text.size());
        if (end > i) lines.push_back(text.substr(i, end - i));
        i = end + 1;
    }
    return lines;
}

const icu::RegexPattern& listMarkerPattern() {
    // Compiled once, on first use; initialisation of a function-local static is thread-safe. Each
    // call to clean makes its own matcher from this shared pattern.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("^(\\d+[\\.\\)]\\s*|[-*\u2022]\\s*)"), 0, status));
        if (U_FAILURE(status) || !compiled) throw std::runtime_error("list-marker pattern does not compile");
        return compiled;
    }();
    return *pattern;
}

bool isQuoteOrMark(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'"' || c == U'\'' || c == U'\u201C' || c == U'\u201D' || c == U'*' ||
           c == U'#';
}

} // namespace

std::string ShowNotes::markdown(std::string_view show, std::string_view episode) const {
    std::string out = fmt::format("# {}\n\n", episode);
    if (!show.empty()) out += fmt::format("*{}*\n\n", show);
    // An empty list leaves out its heading too. Items are separated by single line feeds, and the
    // two after the last one make the blank line before the next section.
    auto list = [&out](std::string_view heading, const std::vector<std::string>& lines) {
        if (lines.empty()) return;
        out += fmt::format("## {}\n\n", heading);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) out += '\n';
            out += "- " + lines[i];
        }
        out += "\n\n";
    };
    list("Title ideas", titles);
    out += fmt::format("## Summary\n\n{}\n\n", summary);
    list("Key points", keyPoints);
    // ChapterBuilder::text already ends its last line, so one more line feed is enough for the
    // blank line.
    if (!timestamps.empty()) out += "## Timestamps\n\n" + ChapterBuilder::text(timestamps) + "\n";
    out += written ? "_Drafted on this computer. Read it through before publishing._\n"
                   : "_Draft assembled from the transcript's own sentences. Turn on a local language model "
                     "(Settings, or TESSARY_LANGUAGE_MODEL_URL for the command line) for written summaries and "
                     "titles._\n";
    return out;
}

const std::unordered_set<std::string>& ShowNotesWriter::stopWords() {
    // Entries must be lower case, because keywords looks words up after lower-casing them.
    // Contractions are listed whole since the apostrophe counts as part of a word there.
    static const std::unordered_set<std::string> words{
        "the",   "a",      "an",    "and",     "or",    "but",   "so",     "to",    "of",     "in",    "on",
        "for",   "with",   "at",    "by",      "from",  "is",    "are",    "was",   "were",   "be",    "been",
        "it",    "its",    "it's",  "that",    "this",  "these", "those",  "i",     "you",    "we",    "they",
        "he",    "she",    "me",    "my",      "your",  "our",   "their",  "them",  "us",     "as",    "if",
        "then",  "than",   "there", "here",    "what",  "when",  "where",  "who",   "how",    "why",   "which",
        "do",    "does",   "did",   "have",    "has",   "had",   "not",    "no",    "yes",    "just",  "like",
        "really", "very",  "about", "up",      "out",   "can",   "could",  "would", "should", "will",  "get",
        "got",   "going",  "go",    "know",    "think", "one",   "all",    "some",  "more",   "also",  "because",
        "into",  "over",   "i'm",   "you're",  "we're", "that's", "don't", "well",  "right",  "okay",  "yeah",
        "thing", "things", "lot",   "kind",    "back",  "today", "let's",  "i've",  "they're", "you've", "want",
        "say",   "said"};
    return words;
}

std::vector<ShowNotesWriter::Segment> ShowNotesWriter::segments(std::span<const CaptionWord> words, double duration) {
    std::vector<Segment> out;
    if (words.empty()) return out;
    // The aimed length is an eighth of the episode, held between one and four minutes: 1200 s
    // gives 150 s, while 3600 s would give 450 s and is held at 240 s.
    const double target = std::clamp(duration / 8, 60.0, 240.0);

    auto make = [](std::span<const CaptionWord> run) {
        Segment segment;
        segment.start = run.front().start;
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (i) segment.text += ' ';
            segment.text += run[i].text;
        }
        segment.sentences = sentences(segment.text);
        return segment;
    };

    std::size_t first = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double span = words[i].end - words[first].start;
        const std::size_t count = i - first + 1;
        // A segment normally closes only at a sentence end, so its last sentence stays whole. The
        // word limit below is the exception.
        const bool ends = endsSentence(words[i]);
        const bool longEnough = ends && span >= target;
        // A pause of more than one second after a sentence lets a segment close early, from 60
        // percent of the target: 90 s when the target is 150 s.
        const bool pause = ends && i + 1 < words.size() && span >= 0.6 * target &&
                           words[i + 1].start > words[i].end + 1;
        // The count limit closes a segment at 520 words even in mid-sentence, so speech without
        // recognised sentence ends is still divided. The figure matches the number of words
        // written puts in a segment's prompt.
        if (longEnough || pause || count > 519) {
            out.push_back(make(words.subspan(first, count)));
            first = i + 1;
        }
    }
    if (first < words.size()) {
        const auto leftover = words.subspan(first);
        const double span = leftover.back().end - leftover.front().start;
        // A short tail joins the segment before it instead of becoming a tiny one; with a target
        // of 150 s that means under 52.5 s. When no segment exists yet it is kept however short,
        // so a non-empty transcript gives at least one segment.
        if (span < 0.35 * target && !out.empty()) {
            Segment& previous = out.back();
            for (const auto& word : leftover) previous.text += ' ' + word.text;
            // Split again from the full text, because the added words may continue the previous
            // segment's last sentence.
            previous.sentences = sentences(previous.text);
        } else {
            out.push_back(make(leftover));
        }
    }
    return out;
}

std::vector<std::string> ShowNotesWriter::sentences(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pieceStart = 0;
    // Pieces of three or more words stand alone, and shorter ones are glued to the sentence
    // before. "It works very well. Yes! Then we left" gives "It works very well. Yes!" and "Then
    // we left". A short piece with no sentence before it is dropped.
    auto complete = [&](std::size_t end, bool glue) {
        const std::string_view piece = trimSpacesAndTabs(text.substr(pieceStart, end - pieceStart));
        if (spaceWords(piece).size() >= 3) {
            out.emplace_back(piece);
        } else if (glue && !out.empty()) {
            out.back() += ' ';
            out.back() += piece;
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' || c == '?' || c == '!') {
            complete(i + 1, true);
            pieceStart = i + 1;
        }
    }
    // Text after the last end mark counts only if it has three words; glue is false, so a shorter
    // remainder is dropped.
    complete(text.size(), false);
    return out;
}

std::vector<std::string> ShowNotesWriter::keywords(std::string_view text) {
    const std::string lower = speechtext::lowercased(text);
    const auto& stop = stopWords();
    std::vector<std::string> out;
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(lower.size(), INT32_MAX));
    std::int32_t offset = 0;
    std::int32_t wordStart = 0;
    std::size_t characters = 0;
    // Closes the word begun at wordStart, if there is one. It must have more than two letters or
    // apostrophes and not be a stop word. The count is reset either way, so calling this between
    // words does nothing.
    auto finish = [&](std::int32_t end) {
        if (characters > 2) {
            std::string word(lower.data() + wordStart, static_cast<std::size_t>(end - wordStart));
            if (!stop.contains(word)) out.push_back(std::move(word));
        }
        characters = 0;
    };
    while (offset < length) {
        const std::int32_t at = offset;
        UChar32 c;
        U8_NEXT(lower.data(), offset, length, c);
        // Letters of any script and the plain apostrophe build a word; digits, other signs and
        // malformed bytes end it. "AI's 3 big models" gives "ai's", "big" and "models".
        if (c == '\'' || (c >= 0 && u_isalpha(c))) {
            if (characters == 0) wordStart = at;
            // Combining marks are not counted but stay in the word, as it is copied as the byte
            // range from wordStart to its end.
            ++characters;
        } else if (characters > 0 && c >= 0 && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0) {
            // A combining mark belongs to the letter before it (decomposed accents).
        } else {
            finish(at);
        }
    }
    finish(length);
    return out;
}

ShowNotes ShowNotesWriter::extractive(std::span<const Segment> segments, double offset) {
    std::unordered_map<std::string, int> counts;
    std::vector<std::string> order; // first appearance, so ties keep a stable order
    for (const auto& segment : segments) {
        for (auto& word : keywords(segment.text)) {
            auto [it, inserted] = counts.try_emplace(word, 0);
            if (inserted) order.push_back(word);
            ++it->second;
        }
    }

    struct Candidate {
        // Points into the caller's segments, which stay unchanged while the pool is in use.
        const std::string* sentence;
        double score;
    };
    std::vector<Candidate> pool;
    ShowNotes notes;
    for (const auto& segment : segments) {
        const std::string* best = &segment.text;
        // Starting below zero lets a sentence that scores 0 still replace the whole segment text
        // as the heading. The strict comparison keeps the earliest sentence on a tie.
        double bestScore = -1;
        for (const auto& sentence : segment.sentences) {
            const double s = score(sentence, counts);
            pool.push_back({&sentence, s});
            if (s > bestScore) {
                bestScore = s;
                best = &sentence;
            }
        }
        // Segment starts count from the transcript's beginning, and offset shifts them to the
        // episode's time. One entry is added per segment, in order, so written can look up a
        // replacement title by segment index.
        notes.timestamps.push_back(Chapter{segment.start + offset, tidy(*best, 9)});
    }

    // Indexes are ranked instead of candidates, so the spoken order can be restored afterwards.
    // The stable sort puts the earlier sentence first among equal scores.
    std::vector<std::size_t> ranked(pool.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) ranked[i] = i;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](std::size_t a, std::size_t b) { return pool[a].score > pool[b].score; });
    // One segment allows 3 sentences, two allow 4, and three or more allow 5.
    const std::size_t k = std::min<std::size_t>(std::max<std::size_t>(segments.size() + 2, 3), 5);
    if (ranked.size() > k) ranked.resize(k);
    // Index order is spoken order, so the picked sentences read in the sequence in which they were
    // said.
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> picked;
    for (std::size_t index : ranked) picked.push_back(*pool[index].sentence);

    // The two most frequent keywords make the first title idea. Ties keep their order of first
    // appearance, which the hash map alone could not provide.
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::string& a, const std::string& b) { return counts.at(a) > counts.at(b); });
    auto capitalised = [](const std::string& word) { return speechtext::uppercasingFirstCharacter(word); };
    if (order.size() >= 2) notes.titles.push_back(capitalised(order[0]) + " and " + capitalised(order[1]));
    if (!picked.empty()) notes.titles.push_back(tidy(picked.front(), 8));

    const std::size_t n = picked.size();
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 3); ++i) {
        if (i) notes.summary += ' ';
        notes.summary += picked[i];
    }
    // The summary takes the first three picks, and the key points are the last two, or the only
    // one. With five picks, three are skipped and nothing repeats; with three, one is skipped and
    // the last two appear in both.
    const std::size_t dropped = std::min<std::size_t>(n > 2 ? n - 2 : 0, 3);
    notes.keyPoints.assign(picked.begin() + static_cast<std::ptrdiff_t>(dropped), picked.end());
    notes.written = false;
    return notes;
}

std::optional<std::string> ShowNotesWriter::modelUnavailableReason() { return language_model::unavailableReason(); }

// Strips what models tend to put around a line: outer blanks, then one list marker, then quotes,
// asterisks and number signs at both ends. "1. **Quiet Rooms**" becomes "**Quiet Rooms**" and then
// "Quiet Rooms".
std::string ShowNotesWriter::clean(std::string_view line) {
    const std::string_view trimmed = speechtext::trim(line, speechtext::isSpaceSeparatorOrTab);
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(std::min<std::size_t>(trimmed.size(), INT32_MAX))));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(listMarkerPattern().matcher(unicode, status));
    if (U_SUCCESS(status) && matcher && matcher->find(status) && U_SUCCESS(status)) {
        unicode.remove(matcher->start(status), matcher->end(status) - matcher->start(status));
    }
    std::string text;
    unicode.toUTF8String(text);
    return std::string(speechtext::trim(text, isQuoteOrMark));
}

std::optional<ShowNotes> ShowNotesWriter::written(std::span<const Segment> segments, double offset,
                                                  std::string_view show, const ShowNotes& fallback,
                                                  const Progress& onProgress, const Ask& modelAsk) {
    // Model text reaches files and terminals: none of its controls or
    // direction overrides goes on.
    const auto ask = [&modelAsk](const std::string& instructions, const std::string& prompt) -> std::optional<std::string> {
        auto reply = modelAsk(instructions, prompt);
        // The built-in conversation returns plain text already, but a callback handed in by the
        // caller need not. Cleaning twice changes nothing.
        if (reply) reply = language_model::plainText(*reply);
        return reply;
    };
    static const std::string segmentInstructions =
        "You help a podcast editor. You are given part of a podcast transcript. Reply with exactly two lines and "
        "nothing else. Line 1 starts with 'TOPIC: ' followed by a plain topic label of 3 to 7 words for this part. "
        "Line 2 starts with 'POINT: ' followed by one sentence stating the most useful thing said. Use only what the "
        "transcript says. No quotation marks, no emoji.";

    std::vector<Chapter> chapters;
    std::vector<std::string> points;
    const std::size_t n = segments.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (onProgress) onProgress(fmt::format("Writing show notes ({} of {})...", i + 1, n));
        const auto words = spaceWords(segments[i].text);
        // Starting a segment's prompt with no more than 520 words bounds the length of the
        // question.
        const std::string prompt = "Transcript part:\n" + joined(words, 520);
        const auto reply = ask(segmentInstructions, prompt);
        std::string topic;
        std::string point;
        for (std::string_view line : replyLines(reply)) {
            line = trimSpacesAndTabs(line);
            // Only the label test uses the upper-cased copy. The wording is cut from the original
            // line, so its case is kept.
            const std::string upper = uppercased(line);
            if (upper.starts_with("TOPIC:")) topic = clean(dropCodePoints(line, 6));
            else if (upper.starts_with("POINT:")) point = clean(dropCodePoints(line, 6));
        }
        std::string title = topic;
        // A missing or unlabelled topic falls back to the draft's heading for the same segment, so
        // the draft must come from these same segments. A failed question therefore costs a better
        // title, not the chapter.
        if (title.empty() && i < fallback.timestamps.size()) title = fallback.timestamps[i].title;
        if (title.empty()) title = fmt::format("Part {}", i + 1);
        chapters.push_back(Chapter{segments[i].start + offset, title});
        if (!point.empty()) points.push_back(point);
    }

    if (onProgress) onProgress("Writing the episode summary...");
    std::string outline;
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (k) outline += '\n';
        outline += "- " + chapters[k].title + ": " + points[k];
    }
    std::string full;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) full += ' ';
        full += segments[i].text;
    }
    // Up to 650 words the model sees the whole transcript; beyond that it gets the outline built
    // from the segment answers, which keeps the prompt short for long episodes.
    const bool useOutline = spaceWords(full).size() > 650;
    const std::string prompt = useOutline ? "Episode outline:\n" + outline : "Episode transcript:\n" + full;
    const std::string source = useOutline ? "the outline of an episode" : "the transcript of a short episode";
    const std::string showLine = show.empty() ? std::string() : fmt::format(" The show is called {}.", show);
    const auto summaryReply = ask("You write show notes for a podcast." + showLine + " From " + source +
                                      ", write a summary of 2 to 4 sentences for the episode " +
                                      "description. Plain, specific and factual: say what the episode covers and "
                                      "what a listener will learn. Use only what is given. " +
                                      "No hype, no emoji, no quotation marks, no heading. Reply with the summary only.",
                                  prompt);

    std::vector<std::string> titles;
    int asked = 0;
    // At most three requests are made, so a model that repeats itself or does not answer cannot
    // hold the loop. The first asks for five titles and later ones for three, naming those already
    // accepted.
    while (titles.size() < 5 && asked < 3) {
        const int number = asked == 0 ? 5 : 3;
        std::string avoid;
        if (!titles.empty()) {
            avoid = " Do not repeat these: ";
            for (std::size_t t = 0; t < titles.size(); ++t) avoid += (t ? "; " : "") + titles[t];
            avoid += ".";
        }
        ++asked;
        const auto reply = ask("You write podcast episode titles." + showLine + " From " + source + ", write " +
                                   std::to_string(number) + " titles that are clearly different from each other. " +
                                   "Each is under 60 characters, specific to what is discussed, and would make "
                                   "someone want to listen." +
                                   avoid + " " +
                                   "One per line, no numbering, no quotation marks, no emoji, no introduction. Reply "
                                   "with the titles only.",
                               prompt);
        for (std::string_view line : replyLines(reply)) {
            std::string t = clean(line);
            const std::size_t length = characterCount(t);
            // Lengths are in visible characters, with room beyond the 60 asked for. A final colon
            // and the openings tested below mark an introduction rather than a title.
            if (length < 4 || length > 80 || t.ends_with(':')) continue;
            const std::string lower = speechtext::lowercased(t);
            if (lower.starts_with("here are") || lower.starts_with("sure")) continue;
            // Titles that differ only in case count as repeats, including those accepted from
            // earlier requests.
            const bool repeated = std::any_of(titles.begin(), titles.end(), [&](const std::string& accepted) {
                return speechtext::lowercased(accepted) == lower;
            });
            if (!repeated) titles.push_back(std::move(t));
        }
    }

    // The summary is the one answer that cannot be replaced on its own: if it is missing or under
    // 21 characters, all the model's work is given up and the caller keeps its draft.
    if (!summaryReply || characterCount(*summaryReply) < 21) return std::nullopt;
    std::string summary = *summaryReply;
    // Some models repeat the heading despite the instructions. The labels are tried in turn on the
    // shortened text, so "Episode summary: Summary: ..." loses both.
    for (std::string_view label : {"Episode summary:", "Summary:", "Episode description:"}) {
        if (startsWithIgnoringASCIICase(summary, label)) {
            summary = std::string(trimSpacesAndTabs(std::string_view(summary).substr(label.size())));
        }
    }

    ShowNotes notes;
    notes.summary = std::move(summary);
    // A single title is too little choice, so the draft's ideas replace it.
    if (titles.size() < 2) notes.titles = fallback.titles;
    else {
        // A later request can overshoot: four titles followed by three more make seven, of which
        // the first five stay.
        if (titles.size() > 5) titles.resize(5);
        notes.titles = std::move(titles);
    }
    notes.timestamps = std::move(chapters);
    notes.keyPoints = std::move(points);
    notes.written = true;
    return notes;
}

std::optional<ShowNotes> ShowNotesWriter::write(std::span<const CaptionWord> words, double duration, double offset,
                                                std::string_view show, const Progress& onProgress, const Ask& ask) {
    const auto parts = segments(words, duration);
    if (parts.empty()) return std::nullopt;
    ShowNotes draft = extractive(parts, offset);
    // This test also applies when the caller passes its own ask, so without a usable configured
    // address that callback is not used.
    if (modelUnavailableReason()) return draft;
    // One conversation for the episode: after a failed or stopped question
    // no other goes out, and the draft stands.
    auto conversation = std::make_shared<language_model::Conversation>(language_model::configuredURL());
    // Copies of this callback share the one conversation through the pointer, so a transfer that
    // fails through one copy stops the others as well.
    const Ask local = [conversation](const std::string& instructions, const std::string& prompt) {
        return conversation->ask(instructions, prompt);
    };
    if (auto notes = written(parts, offset, show, draft, onProgress, ask ? ask : local)) return notes;
    return draft;
}

} // namespace tessary
