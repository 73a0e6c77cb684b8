/*
 * Checks how Transcriber turns a recogniser's output into caption words, without reading any
 * sound. A test fills a ScriptedRecognizer with results or faults, hands it to the transcriber
 * through run, and compares the words or the error that comes back. The fake also notes the
 * arguments it receives, which shows what locale text reached which call.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AudioVideoEngine/Podcast/PodcastEdits.h"
#include "AudioVideoEngine/Speech/SpeechRecognizer.h"
#include "AudioVideoEngine/Speech/Transcriber.h"

using namespace tessary;

namespace {

// A recogniser that plays back a fixed script, whatever the file.
class ScriptedRecognizer final : public SpeechRecognizer {
public:
    bool available = true;
    std::optional<std::string> locale = "en-US";
    std::vector<SpeechResult> results;
    bool fail = false;
    // Mutable because the overridden methods are const. recognizedLocale stays empty until
    // recognize is called, which the failure test takes as proof that recognition never began.
    mutable std::string requestedIdentifier;
    mutable std::string recognizedLocale;

    bool isAvailable() const override { return available; }
    std::optional<std::string> supportedLocale(std::string_view identifier) const override {
        requestedIdentifier = std::string(identifier);
        return locale;
    }
    std::vector<SpeechResult> recognize(const std::filesystem::path&, const std::string& chosen) const override {
        recognizedLocale = chosen;
        if (fail) throw std::runtime_error("recogniser broke");
        return results;
    }
};

SpeechRun timed(std::string text, double start, double end) { return {std::move(text), SpeechTimeRange{start, end}}; }
SpeechRun untimed(std::string text) { return {std::move(text), std::nullopt}; }

// The path need not exist, as the fake ignores it. The default identifier differs from the fake's
// "en-US", so a test can tell the identifier asked for from the locale chosen.
std::vector<CaptionWord> run(const std::shared_ptr<ScriptedRecognizer>& recognizer, std::string_view locale = "en_US.UTF-8") {
    return Transcriber(recognizer).transcribe("/nowhere/episode.wav", locale);
}

} // namespace

TEST(TranscriberTranscribe, CollectsTimedRunsAsWords) {
    struct Case {
        const char* name;
        std::vector<SpeechResult> results;
        std::vector<CaptionWord> words;
    };
    // The first two cases contain a sentence end ("there?" and " . "), so their words keep the
    // case they were recognised in. The other three have none and gain a capital and a full stop,
    // hence "Right." from "right". A run of several words shares its span by word count, not by
    // length: "good morning" over 10 to 11 s gives each word 0.5 s.
    const Case cases[] = {
        {"one word per timed run, across results",
         {{timed("hello", 0.5, 0.9), timed("there?", 1.0, 1.3)}, {timed("again", 4.0, 4.4)}},
         {{"hello", 0.5, 0.9}, {"there?", 1.0, 1.3}, {"again", 4.0, 4.4}}},
        {"untimed punctuation joins the word before it, with its times",
         {{timed("Well", 1, 2), untimed(","), timed("yes", 2, 3), untimed(" . ")}},
         {{"Well,", 1, 2}, {"yes.", 2, 3}}},
        {"an untimed run before any word is lost",
         {{untimed("Oh"), timed("right", 1, 2)}},
         {{"Right.", 1, 2}}},
        {"white space and line breaks are trimmed; empty runs skipped",
         {{timed(" \t word\n", 1, 2), timed(" \n ", 2, 3), untimed("\u00A0")}},
         {{"Word.", 1, 2}}},
        {"multi-word runs are split over their span",
         {{timed("good morning", 10, 11)}},
         {{"Good", 10, 10.5}, {"morning.", 10.5, 11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recognizer = std::make_shared<ScriptedRecognizer>();
        recognizer->results = c.results;
        EXPECT_EQ(run(recognizer), c.words);
        EXPECT_EQ(recognizer->requestedIdentifier, "en_US.UTF-8");
        EXPECT_EQ(recognizer->recognizedLocale, "en-US");
    }
}

TEST(TranscriberTranscribe, UtterancesBecomeSentencesWhenTheRecogniserGivesNoPunctuation) {
    struct Case {
        const char* name;
        std::vector<SpeechResult> results;
        std::vector<std::string> texts;
    };
    // Whether to punctuate is decided over the whole text: "then!" in the second result also keeps
    // the first result as it was. "dr.", "s." and "e.g." do not count as such an end, so that text
    // is still made into sentences, and "s." at the end of a result gets no second stop. An empty
    // result adds no word.
    const Case cases[] = {
        {"each result is a sentence",
         {{timed("so we began", 0, 1), timed("there", 1, 1.3)}, {timed("and then", 3, 4)}, {}, {timed("\u00e9lan", 6, 7)}},
         {"So", "we", "began", "there.", "And", "then.", "\u00c9lan."}},
        {"a trailing comma gives way to the full stop", {{timed("well,", 0, 1)}, {timed("yes", 2, 3)}}, {"Well.", "Yes."}},
        {"one sentence end anywhere leaves the text as recognised",
         {{timed("so we began", 0, 1)}, {timed("and then!", 3, 4)}}, {"so", "we", "began", "and", "then!"}},
        {"a spelt letter or an abbreviation from the dictionary is not a sentence end",
         {{timed("we met dr.", 0, 1), timed("smith", 1, 1.3)}, {timed("and the s.", 3, 4)}, {timed("e.g. this", 5, 6)}},
         {"We", "met", "dr.", "smith.", "And", "the", "s.", "E.g.", "this."}},
        {"a lone i is written I",
         {{timed("i think i'm right", 0, 1)}, {timed("so do i", 2, 3)}},
         {"I", "think", "I'm", "right.", "So", "do", "I."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recognizer = std::make_shared<ScriptedRecognizer>();
        recognizer->results = c.results;
        std::vector<std::string> texts;
        for (const CaptionWord& word : run(recognizer)) texts.push_back(word.text);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(TranscriberTranscribe, UnpunctuatedUtterancesGiveSocialClips) {
    // 200 words in 20 utterances of ten 0.45 s words, 1 s pauses between: 119 s.
    static const char* const vocabulary[] = {"we", "walked", "down", "to", "the", "harbour", "and", "watched", "boats", "leave"};
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    double t = 0;
    // An utterance takes 10 × 0.5 + 1 = 6 s, so the twentieth starts at 114 s and its last word
    // ends at 118.95 s, just under the 120 passed to bestMoments.
    for (int u = 0; u < 20; ++u) {
        SpeechResult utterance;
        for (const char* word : vocabulary) {
            utterance.push_back(timed(word, t, t + 0.45));
            t += 0.5;
        }
        recognizer->results.push_back(utterance);
        t += 1.0;
    }
    const std::vector<CaptionWord> words = run(recognizer);
    ASSERT_EQ(words.size(), 200u);
    const std::vector<ClipPicker::Moment> clips = ClipPicker::bestMoments(words, 120, 3, 30);
    ASSERT_EQ(clips.size(), 3u);
    // The script has neither capitals nor stops, so "We " and "leave." show that the clips begin
    // and end on sentences the transcriber made.
    for (const ClipPicker::Moment& clip : clips) {
        EXPECT_EQ(clip.text.substr(0, 3), "We ") << clip.text;
        EXPECT_TRUE(clip.text.ends_with("leave.")) << clip.text;
    }
}

TEST(TranscriberTranscribe, FailuresInOrder) {
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    // Both faults are set at once, so the kind of error tells which check comes first.
    recognizer->available = false;
    recognizer->locale = std::nullopt;
    try {
        run(recognizer);
        FAIL() << "no error";
    } catch (const TranscriberError& error) {
        // Availability is checked before the language.
        EXPECT_EQ(error.kind(), TranscriberError::Kind::unsupportedSystem);
        EXPECT_STREQ(error.what(), "Transcripts need the English speech model (pocketsphinx).");
    }

    // The locale is still empty, so now the language check fails, and its error must quote the
    // identifier as the caller gave it.
    recognizer->available = true;
    try {
        run(recognizer, "de_DE.UTF-8");
        FAIL() << "no error";
    } catch (const TranscriberError& error) {
        EXPECT_EQ(error.kind(), TranscriberError::Kind::unsupportedLanguage);
        EXPECT_EQ(error.languageIdentifier(), "de_DE.UTF-8");
        EXPECT_STREQ(error.what(), "On-device transcription doesn't support the language de_DE.UTF-8.");
    }
    EXPECT_EQ(recognizer->recognizedLocale, ""); // never started

    recognizer->locale = "en-US";
    // Nothing here yields a word: the full stop has no word before it to join, the timed run is
    // blank, and the second result is empty.
    recognizer->results = {{untimed("."), timed("  ", 0, 1)}, {}};
    try {
        run(recognizer);
        FAIL() << "no error";
    } catch (const TranscriberError& error) {
        EXPECT_EQ(error.kind(), TranscriberError::Kind::nothingRecognised);
        EXPECT_STREQ(error.what(), "No speech was recognised.");
    }

    // The recogniser's own errors pass unchanged.
    recognizer->fail = true;
    // The inner handler checks the message and throws again, so that the outer macro still sees an
    // exception leave the block. A run that threw nothing would fail there.
    EXPECT_THROW(
        {
            try {
                run(recognizer);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "recogniser broke");
                throw;
            }
        },
        std::runtime_error);
}
