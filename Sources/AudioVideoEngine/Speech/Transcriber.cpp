/*
 * Turns a recogniser's results into timed words, and those into captions and transcripts.
 * transcribe() collects the runs as words, lets punctuateUtterances() form sentences where there
 * are none, and then splits runs of several words. cues() groups the words for srt() and vtt() to
 * print, while plainText() builds its paragraphs straight from the words. Both groupings look for
 * sentence ends in the last character of a word, so they depend on the punctuation step. An offset
 * shifts only the printed times and leaves the words alone.
 */
#include "AudioVideoEngine/Speech/Transcriber.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "AudioVideoEngine/Speech/SpeechRecognizer.h"
#include "AudioVideoEngine/Speech/SpeechRecognizerPocketSphinx.h"
#include "AudioVideoEngine/Speech/SpeechText.h"

namespace tessary {

namespace {

// Both pause limits must be exceeded, not just met. A gap of 1 s starts a new cue but not a new
// paragraph.
constexpr double kCuePauseSeconds = 0.8;
constexpr double kParagraphPauseSeconds = 1.5;
// Only a sentence end past this many words closes a paragraph, so a long sentence can carry it
// well beyond 80.
constexpr std::size_t kParagraphSentenceWords = 80;
constexpr double kMinimumCueSeconds = 0.3;

// Whole milliseconds or seconds from a time that may be negative, NaN or
// beyond any episode; the clamp keeps the integer conversion defined.
std::int64_t clampedRound(double value) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(value > 0)) return 0;
    return std::llround(std::min(value, 9.0e15));
}
// Rounds down, so a paragraph starting at 59.9 s is stamped 00:59 and not a minute that has not
// begun.
std::int64_t clampedFloor(double value) {
    if (!(value > 0)) return 0;
    return static_cast<std::int64_t>(std::min(value, 9.0e15));
}


// A cue's printed span: at least 0.3 s, so a one-word cue stays readable.
std::pair<double, double> displaySpan(const CaptionCue& cue) {
    const double start = cue.start();
    // A word from 2.0 to 2.1 s is shown until 2.3 s. A cue without words starts at 0 and gets 0 to
    // 0.3 s.
    const double end = cue.words.empty() ? kMinimumCueSeconds : std::max(cue.end(), start + kMinimumCueSeconds);
    return {start, end};
}

// Cue text as WebVTT requires it: "&" and "<" would start an escape or a
// tag, and "-->" would read as a timing line, so all three characters are
// written as character references.
std::string escapedCueText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Going byte by byte is enough: in UTF-8 these three values never occur inside a multi-byte
    // character.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace

std::string joinedWords(std::span<const CaptionWord> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i].text;
    }
    return out;
}

std::string CaptionCue::text() const { return joinedWords(words); }

TranscriberError::TranscriberError(Kind kind, std::string identifier, const std::string& message)
    : std::runtime_error(message), kind_(kind), identifier_(std::move(identifier)) {}

TranscriberError TranscriberError::unsupportedLanguage(std::string identifier) {
    // The message must be built before `identifier` is moved into the error.
    const std::string message = "On-device transcription doesn't support the language " + identifier + ".";
    return TranscriberError(Kind::unsupportedLanguage, std::move(identifier), message);
}

TranscriberError TranscriberError::unsupportedSystem() {
    return TranscriberError(Kind::unsupportedSystem, {}, "Transcripts need the English speech model (pocketsphinx).");
}

TranscriberError TranscriberError::nothingRecognised() {
    return TranscriberError(Kind::nothingRecognised, {}, "No speech was recognised.");
}

Transcriber::Transcriber() : recognizer_(std::make_shared<PocketSphinxRecognizer>()) {}

// A null pointer falls back to the PocketSphinx recogniser, which is why the methods use
// recognizer_ without checking it.
Transcriber::Transcriber(std::shared_ptr<const SpeechRecognizer> recognizer)
    : recognizer_(recognizer ? std::move(recognizer) : std::make_shared<PocketSphinxRecognizer>()) {}

bool Transcriber::isSupported() { return PocketSphinxRecognizer().isAvailable(); }

std::vector<CaptionWord> Transcriber::transcribe(const std::filesystem::path& file, std::string_view locale) const {
    // Availability is tested first, so without a model the caller gets unsupportedSystem whatever
    // the language.
    if (!recognizer_->isAvailable()) throw TranscriberError::unsupportedSystem();
    const std::optional<std::string> supported = recognizer_->supportedLocale(locale);
    if (!supported) throw TranscriberError::unsupportedLanguage(std::string(locale));

    std::vector<CaptionWord> words;
    std::vector<std::size_t> utteranceStarts; // index of each result's first word
    for (const SpeechResult& result : recognizer_->recognize(file, *supported)) {
        // A result that added no words would repeat the same index, so it is entered once. If the
        // last result is empty, its index equals words.size(), and punctuateUtterances() skips it.
        if (utteranceStarts.empty() || utteranceStarts.back() != words.size()) utteranceStarts.push_back(words.size());
        for (const SpeechRun& run : result) {
            const std::string_view text = speechtext::trim(run.text, speechtext::isWhiteSpaceOrLineBreak);
            if (text.empty()) continue;
            // A timed run becomes a new entry. An untimed one lengthens the text of the entry
            // before it without moving its end time, and is dropped when there is no entry yet.
            if (run.timeRange) {
                words.push_back({std::string(text), run.timeRange->start, run.timeRange->end});
            } else if (!words.empty()) {
                words.back().text += text; // untimed punctuation belongs to the word before it
            }
        }
    }
    if (words.empty()) throw TranscriberError::nothingRecognised();
    // Must run before the split: utteranceStarts counts unsplit runs, and splitting would shift
    // every index after the first run of several words.
    punctuateUtterances(words, utteranceStarts);
    words = splitMultiWordRuns(words);
    return words;
}

namespace {

// A recogniser's dictionary spells letters ("s.") and abbreviations ("dr.",
// "e.g.") with a full stop: those are words, not sentence ends.
bool isAbbreviation(std::string_view text) {
    // Stems are lower-case and without the stop, to match `lower` below.
    static constexpr std::string_view kAbbreviations[] = {"al", "co", "conn", "corp", "cr", "dr", "etc", "in", "inc", "jan",
                                                          "jr", "ltd", "mass", "messrs", "mr", "mrs", "ms", "mssrs", "mt",
                                                          "prof", "rep", "sr", "st", "vs"};
    // A lone "." is too short to be an abbreviation and still ends a sentence.
    if (text.size() < 2 || text.back() != '.') return false;
    const std::string_view stem = text.substr(0, text.size() - 1);
    bool dotted = false;
    // Anything but letters and inner stops rules an abbreviation out, so "3." ends a sentence. The
    // cast is needed because isalpha is undefined for negative chars.
    for (const char c : stem) {
        if (c == '.') dotted = true;
        else if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    }
    if (dotted || stem.size() == 1) return true; // "e.g.", "u.s.a.", "s."
    const std::string lower = speechtext::lowercased(stem);
    return std::find(std::begin(kAbbreviations), std::end(kAbbreviations), lower) != std::end(kAbbreviations);
}

// A run may still hold several words here: its last one ends it.
bool endsSpokenSentence(const CaptionWord& word) {
    // In "see dr." only "dr." is tested, so the run does not end a sentence.
    const std::string_view text = word.text;
    const std::size_t space = text.rfind(' ');
    return speechtext::endsSentence(text) && !isAbbreviation(space == std::string_view::npos ? text : text.substr(space + 1));
}

// "i", "i'm", "i've"… as written English has them, in each word of a run.
void capitaliseFirstPerson(std::string& text) {
    // For the last word find() gives npos, which min() turns into the text's size; `begin` then
    // passes the end and the loop stops. Replacing one byte by another keeps all positions valid.
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = std::min(text.find(' ', begin), text.size());
        const std::string_view word = std::string_view(text).substr(begin, end - begin);
        if (word == "i" || word.starts_with("i'") || word.starts_with("i\u2019")) text[begin] = 'I';
        begin = end + 1;
    }
}

} // namespace

void Transcriber::punctuateUtterances(std::vector<CaptionWord>& words, std::span<const std::size_t> utteranceStarts) {
    // One real sentence end anywhere shows that the recogniser punctuates, and then no word is
    // touched, not even a lone "i".
    if (std::any_of(words.begin(), words.end(), endsSpokenSentence)) return;
    for (CaptionWord& word : words) capitaliseFirstPerson(word.text);
    for (std::size_t u = 0; u < utteranceStarts.size(); ++u) {
        const std::size_t first = utteranceStarts[u];
        // With starts 0 and 3 and five words, the utterances cover words 0 to 2 and 3 to 4.
        const std::size_t last = (u + 1 < utteranceStarts.size() ? utteranceStarts[u + 1] : words.size()) - 1;
        // Skips an utterance without words. The second test also catches `last` wrapping round to
        // a huge value when 1 is taken from 0.
        if (first > last || last >= words.size()) continue;
        words[first].text = speechtext::uppercasingFirstCharacter(words[first].text);
        std::string& end = words[last].text;
        // A trailing comma gives way to the stop, so "so," becomes "so.". A closing "dr." already
        // has its stop and gets no second one.
        if (speechtext::endsWithAnyOf(end, ",;:")) end.pop_back();
        if (!speechtext::endsSentence(end)) end += '.';
    }
}

bool Transcriber::supportsLocale(std::string_view locale) const { return recognizer_->supportedLocale(locale).has_value(); }

std::vector<CaptionWord> Transcriber::splitMultiWordRuns(std::span<const CaptionWord> words) {
    std::vector<CaptionWord> out;
    out.reserve(words.size());
    std::vector<std::string_view> pieces;
    for (const CaptionWord& word : words) {
        pieces.clear();
        const std::string_view text = word.text;
        // Repeated, leading and trailing spaces yield no piece, since `space` then equals `begin`.
        for (std::size_t begin = 0; begin <= text.size();) {
            const std::size_t space = std::min(text.find(' ', begin), text.size());
            if (space > begin) pieces.push_back(text.substr(begin, space - begin));
            begin = space + 1;
        }
        // Copied as it stands, with any spaces around the text.
        if (pieces.size() < 2) {
            out.push_back(word);
            continue;
        }
        const double n = static_cast<double>(pieces.size());
        // "good morning all" from 1.0 to 2.5 s gives steps of 0.5 s: 1.0 to 1.5, 1.5 to 2.0 and
        // 2.0 to 2.5. Each time is worked out from the run's start, so rounding errors do not add
        // up.
        const double step = (word.end - word.start) / n;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const double k = static_cast<double>(i);
            out.push_back({std::string(pieces[i]), word.start + k * step, word.start + (k + 1) * step});
        }
    }
    return out;
}

std::vector<CaptionCue> Transcriber::cues(std::span<const CaptionWord> words, int maxCharacters, double maxDuration) {
    std::vector<CaptionCue> result;
    CaptionCue current;
    // The extra 1 is the space before the next word. After "hello" it is 6, and "world" brings the
    // test to 11, the exact length of "hello world", so a limit of 11 still holds both.
    std::size_t currentLength = 0; // sum over the current words of (characters + 1)
    speechtext::GraphemeCounter counter;
    // Signed, so that a negative limit puts each word in its own cue instead of turning into a
    // huge unsigned one.
    const auto limit = static_cast<std::int64_t>(maxCharacters);
    for (const CaptionWord& word : words) {
        const std::size_t characters = counter.count(word.text);
        // The tests decide whether `word` still fits, so they need a word before it; the first
        // word of a cue goes in whatever its length.
        if (!current.words.empty()) {
            const CaptionWord& last = current.words.back();
            const bool tooLong = static_cast<std::int64_t>(currentLength + characters) > limit;
            const bool tooSlow = word.end - current.words.front().start > maxDuration;
            const bool paused = word.start - last.end > kCuePauseSeconds;
            // The two-word minimum keeps a short "Yes." together with what follows it.
            const bool sentence = speechtext::endsSentence(last.text) && current.words.size() >= 2;
            if (tooLong || tooSlow || paused || sentence) {
                result.push_back(std::move(current));
                // A moved-from vector has no guaranteed content, so the next cue starts from a
                // fresh one.
                current = CaptionCue{};
                currentLength = 0;
            }
        }
        current.words.push_back(word);
        currentLength += characters + 1;
    }
    if (!current.words.empty()) result.push_back(std::move(current));
    return result;
}

std::string Transcriber::timestamp(double seconds, std::string_view separator) {
    // Rounding comes before the split into fields so that it carries: 59.9996 s becomes 60000 ms
    // and prints as 00:01:00, never as 59 seconds and 1000 ms.
    const std::int64_t ms = clampedRound(seconds * 1000);
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1000) % 60, separator, ms % 1000);
}

std::string Transcriber::srt(std::span<const CaptionCue> cues, double offset) {
    std::string out;
    // The iterator refers to the string itself, not to a place in it, so it can be mixed with +=
    // and survives reallocation.
    auto it = std::back_inserter(out);
    for (std::size_t k = 0; k < cues.size(); ++k) {
        if (k > 0) out += '\n';
        // The minimum length is applied before the offset, so the offset cannot change how long a
        // cue is shown unless a time is clamped at zero.
        const auto [start, end] = displaySpan(cues[k]);
        fmt::format_to(it, "{}\n{} --> {}\n{}\n", k + 1, timestamp(start + offset, ","), timestamp(end + offset, ","),
                       cues[k].text());
    }
    return out;
}

std::string Transcriber::vtt(std::span<const CaptionCue> cues, double offset) {
    std::string out = "WEBVTT\n\n";
    auto it = std::back_inserter(out);
    for (std::size_t k = 0; k < cues.size(); ++k) {
        if (k > 0) out += '\n';
        const auto [start, end] = displaySpan(cues[k]);
        // WebVTT wants a point before the milliseconds where SubRip has a comma, and its cues need
        // no number.
        fmt::format_to(it, "{} --> {}\n{}\n", timestamp(start + offset, "."), timestamp(end + offset, "."),
                       escapedCueText(cues[k].text()));
    }
    return out;
}

std::string Transcriber::plainText(std::span<const CaptionWord> words, double offset) {
    std::string out;
    auto it = std::back_inserter(out);
    std::size_t paragraphBegin = 0;
    // Writes the words from paragraphBegin up to but not including `end`. It reads paragraphBegin
    // by reference, so the loop may move that only after the call.
    auto closeParagraph = [&](std::size_t end) {
        if (!out.empty()) out += "\n\n";
        const std::int64_t whole = clampedFloor(words[paragraphBegin].start + offset);
        // Minutes do not roll over into hours: 3725 s prints as [62:05].
        fmt::format_to(it, "[{:02}:{:02}] ", whole / 60, whole % 60);
        out += joinedWords(words.subspan(paragraphBegin, end - paragraphBegin));
    };
    for (std::size_t i = 1; i < words.size(); ++i) {
        const double pause = words[i].start - words[i - 1].end;
        // `i - paragraphBegin` is the number of words already in the paragraph, so word i - 1 must
        // end a sentence as its 81st word or later.
        const bool longSentenceEnded =
            speechtext::endsSentence(words[i - 1].text) && i - paragraphBegin > kParagraphSentenceWords;
        if (pause > kParagraphPauseSeconds || longSentenceEnded) {
            closeParagraph(i);
            paragraphBegin = i;
        }
    }
    // The loop closes a paragraph only when another follows, so the last one is written here.
    // Without words the result is a single newline.
    if (!words.empty()) closeParagraph(words.size());
    out += '\n';
    return out;
}

} // namespace tessary
