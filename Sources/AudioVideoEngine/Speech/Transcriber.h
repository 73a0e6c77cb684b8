#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

class SpeechRecognizer;

// One recognised word. Times are seconds from the start of the recognised
// file; `end` is normally not before `start`.
struct CaptionWord {
    std::string text;
    double start = 0;
    double end = 0;

    friend bool operator==(const CaptionWord&, const CaptionWord&) = default;
};

// A run of words shown as one caption.
struct CaptionCue {
    std::vector<CaptionWord> words;

    double start() const { return words.empty() ? 0 : words.front().start; } // 0 without words
    double end() const { return words.empty() ? 0 : words.back().end; }      // 0 without words
    std::string text() const;                                                // words joined by single spaces

    friend bool operator==(const CaptionCue&, const CaptionCue&) = default;
};

// The words' texts joined by single spaces.
std::string joinedWords(std::span<const CaptionWord> words);

// what() is the user-facing text.
class TranscriberError : public std::runtime_error {
public:
    enum class Kind { unsupportedLanguage, unsupportedSystem, nothingRecognised };

    // "On-device transcription doesn't support the language <identifier>."
    static TranscriberError unsupportedLanguage(std::string identifier);
    // "Transcripts need the English speech model (pocketsphinx)."
    static TranscriberError unsupportedSystem();
    // "No speech was recognised."
    static TranscriberError nothingRecognised();

    Kind kind() const noexcept { return kind_; }
    // The requested locale for unsupportedLanguage, else empty.
    const std::string& languageIdentifier() const noexcept { return identifier_; }

private:
    TranscriberError(Kind kind, std::string identifier, const std::string& message);
    Kind kind_;
    std::string identifier_;
};

// Speech to timed words, and timed words to captions and transcripts.
// transcribe() keeps no state between calls; the rest is pure and static.
class Transcriber {
public:
    using TranscriberError = tessary::TranscriberError;

    // Uses the on-device English recogniser (pocketsphinx).
    Transcriber();
    // Uses `recognizer` instead (tests script one).
    explicit Transcriber(std::shared_ptr<const SpeechRecognizer> recognizer);

    // True when the on-device recogniser and its model are installed.
    static bool isSupported();

    // Recognises the whole file in the language of `locale` (a locale
    // identifier such as "en_US.UTF-8", "en-GB", "C" or "POSIX") and returns
    // its words in spoken order, multi-word runs split.
    // Throws TranscriberError (unsupportedSystem, unsupportedLanguage,
    // nothingRecognised), PCMStream::StreamError for an unreadable file, and
    // the recogniser's own errors unchanged.
    std::vector<CaptionWord> transcribe(const std::filesystem::path& file, std::string_view locale) const;

    // Recognisers that give no punctuation leave nothing to find sentences
    // by: when no word ends a sentence (a dictionary's spelt letters and
    // abbreviations, "s." or "e.g.", do not), each utterance (a result, which
    // the recogniser closes at a pause) becomes one, its first word
    // capitalised and its last given a full stop, and a lone "i" becomes "I".
    // `utteranceStarts` holds the index of each utterance's first word,
    // ascending.
    static void punctuateUtterances(std::vector<CaptionWord>& words, std::span<const std::size_t> utteranceStarts);

    // The recogniser has a model for the language of `locale`.
    bool supportsLocale(std::string_view locale) const;

    // Groups words greedily into cues of at most `maxCharacters` user-perceived
    // characters and `maxDuration` seconds; a cue also closes at a pause over
    // 0.8 s and after a sentence end once it holds two words. A word is never
    // split, so one longer than the limit forms a cue of its own.
    static std::vector<CaptionCue> cues(std::span<const CaptionWord> words, int maxCharacters, double maxDuration);

    // SubRip, WebVTT and the paragraphed plain transcript. `offset` (seconds)
    // is added to every time printed. WebVTT cue text has "&", "<" and ">"
    // escaped as "&amp;", "&lt;" and "&gt;" (so no "-->" either).
    static std::string srt(std::span<const CaptionCue> cues, double offset);
    static std::string vtt(std::span<const CaptionCue> cues, double offset);
    static std::string plainText(std::span<const CaptionWord> words, double offset);

    // "hh:mm:ss" + separator + "mmm", rounded to the nearest millisecond
    // (halves away from zero); negative times print as zero, hours widen past 99.
    static std::string timestamp(double seconds, std::string_view separator);

    // A word whose text holds n >= 2 space-separated pieces becomes n words
    // sharing its time span equally. Only U+0020 separates.
    static std::vector<CaptionWord> splitMultiWordRuns(std::span<const CaptionWord> words);

private:
    std::shared_ptr<const SpeechRecognizer> recognizer_;
};

} // namespace tessary
