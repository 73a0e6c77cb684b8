#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "AudioVideoEngine/Speech/SpeechRecognizer.h"

namespace tessary {

// The recogniser failed where the audio was fine. what() is the user-facing text.
class SpeechRecognizerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // "Could not load the English speech model (pocketsphinx)."
    static SpeechRecognizerError modelNotLoaded();
};

// On-device recognition with pocketsphinx and its US-English model. The file
// is read at 16 kHz mono, cut into utterances at its pauses (their silence
// left out), and the utterances are decoded on several cores at once. A
// decoder is not thread-safe and the library cannot share one model between
// decoders (each holds about 95 MB), so the process keeps one bounded set of
// decoders, lent one utterance at a time to whichever transcription needs
// one: memory stays bounded however many transcriptions run at once, and no
// transcription loads the model again. Every decoder starts each utterance
// afresh, so the words never depend on which decoder took it. Every
// recognised word is one timed run, every utterance one result; silence and
// noise tokens are dropped. The recogniser gives no punctuation and no
// capitals.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    struct Options {
        std::filesystem::path modelDirectory = defaultModelDirectory();
        // Utterances of one transcription decoded at once; 0 means as many
        // as the process's decoders. Either way the process's limit holds.
        int maxDecoders = 0;
    };

    // The most decoders the process holds, idle or at work: one per
    // processor, at most 2 (about 220 MB in all), unless set. Lowering it frees idle decoders at
    // once and busy ones when they finish their utterance.
    static int sharedDecoderLimit();
    static void setSharedDecoderLimit(int limit);
    // Decoders the process holds now, idle or at work.
    static int sharedDecodersLoaded();

    // The folder of the Debian package pocketsphinx-en-us: the acoustic model
    // folder "en-us", "cmudict-en-us.dict" and "en-us.lm.bin".
    static std::filesystem::path defaultModelDirectory();

    PocketSphinxRecognizer() : PocketSphinxRecognizer(Options{}) {}
    explicit PocketSphinxRecognizer(Options options);

    // The model's files are all present.
    bool isAvailable() const override;

    // "en-US" for any English locale and for "C" and "POSIX" (with or without
    // an encoding, and for an empty identifier); nothing for other languages.
    std::optional<std::string> supportedLocale(std::string_view identifier) const override;

    // Throws std::bad_alloc when memory runs out, inside the library too
    // (which would end the process): a decoder the library gave up in is
    // dropped without being freed, as its half-made state cannot be walked.
    std::vector<SpeechResult> recognize(const std::filesystem::path& file, const std::string& locale) const override;

    // A dictionary token as a word: nothing for silence and noise tokens
    // ("<s>", "<sil>", "[NOISE]", "++…++"), an alternate-pronunciation marker
    // such as "(2)" removed.
    static std::optional<std::string> displayWord(std::string_view token);

    const Options& options() const noexcept { return options_; }

private:
    Options options_;
};

} // namespace tessary
