#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "AudioVideoEngine/Audio/LoudnessMeter.h"

namespace tessary {

// Keeps the true peak of a stream (as TruePeakDetector measures it, so the
// sample peak too) at or below a ceiling without clipping. The audio is delayed; every incoming frame
// gets the gain it needs; the gain applied to the frame leaving the delay is
// the envelope of a box average of sliding-window minima, so it has already
// come down by the time a peak leaves, and recovers with an 80 ms release.
//
// Timing: the smoothing window is `smoothingFrames` (5 ms, at least 2). The
// detector reports the points around a frame while the next
// TruePeakDetector::latencyFrames frames arrive, so the delay is that much
// longer than the smoothing window, and the minima are taken over
// 2 * smoothingFrames + latencyFrames frames: every minimum averaged for a
// leaving frame covers all the detector outputs that frame feeds.
class LookaheadLimiter {
public:
    // channels >= 0 and a finite, positive sample rate; throws
    // std::invalid_argument otherwise.
    LookaheadLimiter(int channels, double sampleRate, double ceilingDB);

    // Feeds frame `frame` of the interleaved `samples`. Appends nothing while
    // the delay line is filling, otherwise exactly one limited frame
    // (`channels` values): the input of `delayFrames` calls earlier, scaled.
    // Throws std::out_of_range when the frame lies outside `samples`.
    void step(std::span<const float> samples, std::ptrdiff_t frame, std::vector<float>& out);

    // The same as `step` for each of the first `frames` frames, faster.
    void process(std::span<const float> samples, std::ptrdiff_t frames, std::vector<float>& out);

    // Pushes the last `delayFrames` frames out with silence behind them. After
    // a whole stream and one flush, `out` has received as many frames as were
    // fed.
    void flush(std::vector<float>& out);

    // The deepest gain reduction so far, in dB (0 or negative).
    float maxReductionDB() const;

    int channels() const { return channels_; }
    // Frames between a frame going in and coming out.
    std::ptrdiff_t delayFrames() const { return delayFrames_; }
    // Length of the gain-smoothing box average: 5 ms, at least 2 frames.
    std::ptrdiff_t smoothingFrames() const { return smoothing_; }
    float ceiling() const { return ceiling_; }
    // Per-frame release coefficient (80 ms time constant).
    float release() const { return release_; }

private:
    // Advances the gain computer by one frame of true peak `peak` and returns
    // the gain for the frame leaving the delay line.
    float advance(float peak);
    void emit(const float* frame, std::vector<float>& out);

    int channels_;
    std::ptrdiff_t smoothing_;
    std::ptrdiff_t delayFrames_;
    std::ptrdiff_t window_;
    float ceiling_;
    float release_;
    TruePeakDetector detector_;
    std::vector<float> delay_;
    std::ptrdiff_t delayPos_ = 0;
    // Sliding-window minimum of the required gains: a monotonic queue in two
    // parallel arrays with a head index, compacted now and then.
    std::vector<std::int64_t> dequeIndex_;
    std::vector<float> dequeValue_;
    std::size_t dequeHead_ = 0;
    std::vector<float> avgRing_;
    std::ptrdiff_t avgPos_ = 0;
    double avgSum_;
    float env_ = 1.0f;
    std::int64_t frameIndex_ = 0;
    std::ptrdiff_t pendingSkip_;
    float lowestEnv_ = 1.0f;
    std::vector<float> framePeaks_;
};

} // namespace tessary
