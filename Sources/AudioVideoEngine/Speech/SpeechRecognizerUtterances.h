#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
// Music is neither speech nor part of it: a stretch of at least
// `musicSeconds` whose spectrum holds steady (most of its energy stays in
// the same frequency bins for a quarter of a second, as held chords and
// notes do and syllables never do) counts as quiet, so intros, interludes
// and outros are not decoded into words and speech is cut from the music
// beside it. Speech over a quieter bed still counts as speech: the share is
// weighted by energy, and the speech holds most of it.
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
        double musicSeconds = 3;       // steady sound this long is music; 0: no music gate
        float musicShare = 0.3f;       // share of a second's energy held steady that makes music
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
    ~UtteranceSegmenter();
    UtteranceSegmenter(const UtteranceSegmenter&) = delete;
    UtteranceSegmenter& operator=(const UtteranceSegmenter&) = delete;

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

    class MusicGate;

    bool isQuiet(std::size_t frame, float limit) const { return levels_[frame] < limit || music_[frame] != 0; }
    bool windowReady() const { return levels_.size() >= windowFrames_ && music_.size() >= windowFrames_; }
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
    std::vector<char> music_;           // of the frames of levels_ decided so far: music
    std::unique_ptr<MusicGate> gate_;   // none when the gate is off
    double frameEnergy_ = 0;            // of the incomplete frame
    std::size_t frameFill_ = 0;
    std::vector<float> scratch_;
    float lastThreshold_ = 0;
    bool haveThreshold_ = false;
};

} // namespace tessary
