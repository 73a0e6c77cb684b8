#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessary {

// One second-order section in transposed direct form II. Coefficients are
// stored already divided by a0; z1 and z2 are the state. Every filter of the
// audio engine is built from these, so the step order below is part of the
// numbers the engine promises.
struct Biquad {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double z1 = 0.0;
    double z2 = 0.0;

    double process(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The two-stage BS.1770 K-weighting filter of one channel (high shelf, then
// the RLB high-pass), designed for any sample rate; at 48 kHz it has the
// coefficients of the standard's table.
struct KWeighting {
    Biquad s1; // high shelf, about +4 dB above 1.7 kHz
    Biquad s2; // high pass at 38 Hz

    explicit KWeighting(double sampleRate);

    double process(double x) { return s2.process(s1.process(x)); }
};

// True-peak follower after BS.1770 Annex 2: each channel is oversampled four
// times with the standard's 48-tap polyphase interpolation filter (12 taps per
// phase) and the largest absolute value of the oversampled signal is kept,
// together with the samples themselves: the filter's points lie between the
// samples, so without them a lone sample would read 0.3 dB under its own
// value. Arithmetic is 32-bit float. Because the filter is 12 input samples long, the
// interpolated points around a sample are produced while the next
// `latencyFrames` frames arrive; `tailPeak` gives the points a stream's last
// frames would still produce.
class TruePeakDetector {
public:
    static constexpr int phaseCount = 4;
    static constexpr int tapsPerPhase = 12;
    // Frames after a frame that still produce interpolated points depending
    // on it.
    static constexpr int latencyFrames = tapsPerPhase - 1;

    // channels >= 0; throws std::invalid_argument otherwise.
    explicit TruePeakDetector(int channels);

    int channels() const { return channels_; }

    // Feeds frame `frame` of the interleaved `samples` and returns the frame's
    // peak: the largest magnitude of its own samples and of the points its
    // arrival produces, four per channel, lying about six frames back (0
    // without channels). Throws
    // std::out_of_range when the frame lies outside `samples`.
    float process(std::span<const float> samples, std::ptrdiff_t frame);

    // Feeds the first `frames` frames of `samples` in order, the same as
    // calling `process` for each. The second form writes each frame's peak
    // to `framePeaks` (at least `frames` values). Throws std::out_of_range
    // when the buffers are too short.
    void processFrames(std::span<const float> samples, std::ptrdiff_t frames);
    void processFrames(std::span<const float> samples, std::ptrdiff_t frames, std::span<float> framePeaks);

    // The largest frame peak so far (linear, 1.0 = full scale).
    float maxPeak() const { return maxPeak_; }

    // The largest peak the frames fed so far would still produce if
    // `latencyFrames` silent frames followed them; the detector is unchanged.
    float tailPeak() const;

private:
    void runKernel(const float* samples, std::ptrdiff_t frames, float* framePeaks);

    int channels_;
    // The last `latencyFrames` frames, oldest first, followed by room for one
    // more frame (the frame being processed one at a time).
    std::vector<float> window_;
    // History followed by up to `latencyFrames` new frames: the first frames
    // of a buffer read their history from here.
    std::vector<float> seam_;
    // Per-sample peaks of one chunk, for the per-frame block form.
    std::vector<std::int32_t> samplePeaks_;
    float maxPeak_ = 0.0f;
};

// Streaming programme-loudness meter after BS.1770: K-weighted energy summed
// over the channels (all weights 1.0), 100 ms sub-blocks, 400 ms gating blocks
// overlapping by 75 %, the absolute gate at -70 LUFS and the relative gate
// 10 LU below the ungated mean; plus the true peak. Memory grows by one double
// per 100 ms of audio.
class LoudnessMeter {
public:
    // channels >= 0 and a finite, positive sample rate; throws
    // std::invalid_argument otherwise.
    LoudnessMeter(double sampleRate, int channels);

    // Feeds `frames` interleaved frames (frame j, channel c at
    // j * channels + c). Buffer boundaries never change any result. Throws
    // std::out_of_range when `samples` holds fewer than frames * channels
    // values.
    void process(std::span<const float> samples, std::ptrdiff_t frames);

    // Gated integrated loudness in LUFS; absent with fewer than four complete
    // sub-blocks or when every gating block falls below a gate.
    std::optional<double> integratedLUFS() const;

    // The stream's true peak, linear, including the interpolated points after
    // its last frame.
    float maxPeak() const;
    // 20 log10 of maxPeak, floored so that silence reads -180 dBTP.
    double truePeakDBTP() const;

    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    std::int64_t framesProcessed() const { return framesProcessed_; }
    std::ptrdiff_t subBlockFrames() const { return subBlockFrames_; }

private:
    void weigh(const float* samples, std::ptrdiff_t frames);

    double sampleRate_;
    int channels_;
    std::vector<KWeighting> filters_;
    std::ptrdiff_t subBlockFrames_;
    double subBlockAccumulator_ = 0.0;
    std::ptrdiff_t subBlockCount_ = 0;
    std::vector<double> subBlocks_;
    TruePeakDetector peak_;
    std::int64_t framesProcessed_ = 0;
};

} // namespace tessary
