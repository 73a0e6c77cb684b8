#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "AudioVideoEngine/Speech/Chapters.h"
#include "AudioVideoEngine/Speech/Transcriber.h"

namespace tessary {

// The text published with an episode.
struct ShowNotes {
    std::string summary;               // one paragraph
    std::vector<std::string> titles;   // title ideas, in the order they were made
    std::vector<Chapter> timestamps;   // one per segment, episode time
    std::vector<std::string> keyPoints;
    bool written = false;              // true when a language model wrote them

    // The show-notes file. Nothing is escaped: the texts go in as they are
    // (a model's replies lose their controls on the way in, see written()).
    std::string markdown(std::string_view show, std::string_view episode) const;

    friend bool operator==(const ShowNotes&, const ShowNotes&) = default;
};

// Show notes from a transcript: an extractive draft made of the transcript's
// own sentences, and notes written by a local language model when one is set
// up. Stateless apart from the stop-word set; safe from any thread.
class ShowNotesWriter {
public:
    ShowNotesWriter() = delete;

    struct Segment {
        double start = 0;                    // first word's start, transcript time
        std::string text;                    // word texts joined by single spaces
        std::vector<std::string> sentences;  // sentences(text)

        friend bool operator==(const Segment&, const Segment&) = default;
    };

    // Answers one question (instructions, prompt) with a reply, or nothing.
    using Ask = std::function<std::optional<std::string>(const std::string& instructions, const std::string& prompt)>;
    using Progress = std::function<void(const std::string&)>;

    // Parts of roughly equal length (duration / 8, 60 to 240 s), each ending
    // at a sentence end; never more than 520 words.
    static std::vector<Segment> segments(std::span<const CaptionWord> words, double duration);
    // Sentences of at least three words; shorter pieces are glued to the one before.
    static std::vector<std::string> sentences(std::string_view text);
    // Lower-cased words of letters and apostrophes, longer than two characters
    // and not stop words, in text order with repeats.
    static std::vector<std::string> keywords(std::string_view text);
    // The draft; `offset` is added to every timestamp.
    static ShowNotes extractive(std::span<const Segment> segments, double offset);

    static const std::unordered_set<std::string>& stopWords();

    // The draft, replaced by written notes when the local language model can
    // be used (modelUnavailableReason is nothing) and answers; nothing when
    // the transcript gives no segment. `ask` stands in for the model's
    // transport (tests); by default the local model of LanguageModel.h, in
    // one Conversation: after a question fails (a dead or stalled server, the
    // program stopping) no other goes out and the draft stands.
    static std::optional<ShowNotes> write(std::span<const CaptionWord> words, double duration, double offset,
                                          std::string_view show, const Progress& onProgress = {},
                                          const Ask& ask = {});

    // Why written notes cannot be made, or nothing when they can.
    static std::optional<std::string> modelUnavailableReason();

    // A reply line without its list marker and quotes.
    static std::string clean(std::string_view line);

    // Notes written by `ask` over the segments, or nothing when the summary
    // reply is missing or too short. Every reply goes through
    // language_model::plainText before it is read.
    static std::optional<ShowNotes> written(std::span<const Segment> segments, double offset, std::string_view show,
                                            const ShowNotes& fallback, const Progress& onProgress, const Ask& ask);
};

} // namespace tessary
