#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tessary {

// Cuts a mono stream into utterances at its pauses, so that each is decoded
// on its own (on any free decoder) and no silence is decoded. An energy
// detector on 10 ms frames: within each window of up to `windowSeconds`,
// frames quieter than a threshold taken from the window's own level spread
// form pauses. Every pause of at least `pauseSeconds` ends an utterance; a
// window without one is cut in its longest quiet stretch after
// `minimumSeconds`, so no utterance outgrows the window. Quiet beyond
// `paddingSeconds` around the speech is left out, and a stretch with too
// little speech is dropped: long pauses cost nothing and add no words.
//
// Deterministic: the same samples give the same utterances whatever the
// sizes of the appended buffers. One owner; not for two threads.
class UtteranceSegmenter {
public:
    struct Settings {
        int sampleRate = 16000;
        double frameSeconds = 0.01;
        double pauseSeconds = 0.5;     // a quiet stretch this long ends an utterance
        double minimumSeconds = 3;     // without such a pause, no cut earlier in a window
        double windowSeconds = 15;     // the longest utterance
        double paddingSeconds = 0.2;   // quiet kept before and after the speech
        float silenceFloorDB = -60;    // frames below this are always quiet
        float speechMarginDB = 9;      // speech stands at least this far above the window's quiet
        int minimumSpeechFrames = 10;  // fewer loud frames: no utterance
        double contextSeconds = 10;    // speech of the utterances before, handed along
    };

    struct Utterance {
        std::int64_t firstSample = 0;      // position in the whole stream
        std::vector<std::int16_t> samples; // 16-bit, rounded and clipped
        // Up to contextSeconds of the speech of the utterances before this
        // one (their samples joined, pauses left out), so a decoder can
        // settle on the speaker's levels before the utterance, as a decoder
        // running through the whole recording would have.
        std::vector<std::int16_t> context;
    };

    using Sink = std::function<void(Utterance&&)>;

    explicit UtteranceSegmenter(Sink sink) : UtteranceSegmenter(std::move(sink), Settings{}) {}
    UtteranceSegmenter(Sink sink, Settings settings);

    // Float samples, 1.0 = full scale. Calls the sink for every utterance that
    // is complete; whatever the sink throws passes through.
    void append(std::span<const float> samples);
    // Hands over the rest. The segmenter is then empty and may start again.
    void finish();

private:
    struct Run {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    float threshold(std::size_t frames);
    void cutWindow();
    std::size_t cutAtPauses(std::size_t frames, float limit);
    void emit(std::size_t frames, std::size_t samples, float threshold);

    Sink sink_;
    Settings settings_;
    std::size_t frameSamples_;
    std::size_t windowFrames_;
    std::size_t minimumFrames_;
    std::size_t pauseFrames_;
    std::size_t paddingFrames_;
    std::size_t contextSamples_;

    std::vector<std::int16_t> buffer_;  // samples not yet handed over
    std::int64_t bufferStart_ = 0;      // stream position of buffer_[0]
    std::vector<std::int16_t> history_; // the latest speech handed over
    std::vector<float> levels_;         // dB of each complete frame of buffer_
    double frameEnergy_ = 0;            // of the incomplete frame
    std::size_t frameFill_ = 0;
    std::vector<float> scratch_;
    float lastThreshold_ = 0;
    bool haveThreshold_ = false;
};

} // namespace tessary
