/*
 * Derives a gain from the true peak of each incoming frame and applies it to the frame leaving a
 * ring-buffer delay. advance() holds the gain computer and must run once per frame, before the
 * delayed frame is scaled, because the output gain is the envelope it has just updated. step()
 * goes through emit(), while process() fetches peaks in chunks and handles the ring inline. Both
 * work on the same state, so they can be mixed on one stream, and flush() is process() fed with
 * silence.
 */
#include "AudioVideoEngine/Audio/LookaheadLimiter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessary {

namespace {

// Expired queue entries are removed in one go once this many have gathered.
constexpr std::size_t kCompactAfter = 4096;
constexpr std::ptrdiff_t kChunkFrames = 1024;

} // namespace

// A negative channel count is rejected by the constructor of detector_ in the initialiser list,
// before the casts to size_t below.
LookaheadLimiter::LookaheadLimiter(int channels, double sampleRate, double ceilingDB)
    : channels_(channels), detector_(channels) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0) {
        throw std::invalid_argument("LookaheadLimiter needs a positive sample rate");
    }
    // The cap at 1e9 comes before the cast, so a huge rate cannot overflow the integer. 48000 Hz
    // gives 240 frames, hence a delay of 240 + latencyFrames and a window of 480 + latencyFrames.
    smoothing_ = std::max<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(std::min(1e9, 5.0 * sampleRate / 1000.0)));
    delayFrames_ = smoothing_ + TruePeakDetector::latencyFrames;
    window_ = 2 * smoothing_ + TruePeakDetector::latencyFrames;
    // Rounded down, so that a peak at the float ceiling is never above the
    // ceiling asked for.
    const double ceiling = std::pow(10.0, ceilingDB / 20.0);
    ceiling_ = static_cast<float>(ceiling);
    if (static_cast<double>(ceiling_) > ceiling) ceiling_ = std::nextafter(ceiling_, 0.0f);
    release_ = static_cast<float>(std::exp(-1.0 / (80.0 * sampleRate / 1000.0)));

    const auto c = static_cast<std::size_t>(channels);
    delay_.assign(static_cast<std::size_t>(delayFrames_) * c, 0.0f);
    // Live entries never exceed the window, expired ones the compaction
    // threshold: the queue never reallocates while running.
    const std::size_t queueCapacity = static_cast<std::size_t>(window_) + kCompactAfter + 2;
    dequeIndex_.reserve(queueCapacity);
    dequeValue_.reserve(queueCapacity);
    // avgSum_ must equal the sum of the ring at all times. Both start at unity gain, so the
    // average stays 1 until a peak asks for less.
    avgRing_.assign(static_cast<std::size_t>(smoothing_), 1.0f);
    avgSum_ = static_cast<double>(smoothing_);
    pendingSkip_ = delayFrames_;
    framePeaks_.assign(static_cast<std::size_t>(kChunkFrames), 0.0f);
}

[[gnu::always_inline]] inline float LookaheadLimiter::advance(float peak) {
    float required = 1.0f;
    if (peak > ceiling_) {
        // Rounded so that peak × gain, as the output multiplies it, stays at
        // or under the ceiling.
        required = ceiling_ / peak;
        if (required * peak > ceiling_) required = std::nextafter(required, 0.0f);
    }

    // An older entry that is not lower than the new one can never be the minimum again, as the new
    // one outlives it. Gains 0.9, 0.6, 0.8 leave 0.6, 0.8: values rise from head to back, and the
    // head is the window's minimum.
    while (dequeHead_ < dequeValue_.size() && dequeValue_.back() >= required) {
        dequeValue_.pop_back();
        dequeIndex_.pop_back();
    }
    // This entry cannot expire in the loop below, since window_ is positive, so the head index
    // stays valid.
    dequeIndex_.push_back(frameIndex_);
    dequeValue_.push_back(required);
    while (dequeIndex_[dequeHead_] <= frameIndex_ - window_) ++dequeHead_;
    if (dequeHead_ > kCompactAfter) {
        const auto expired = static_cast<std::ptrdiff_t>(dequeHead_);
        dequeIndex_.erase(dequeIndex_.begin(), dequeIndex_.begin() + expired);
        dequeValue_.erase(dequeValue_.begin(), dequeValue_.begin() + expired);
        dequeHead_ = 0;
    }
    const float windowMinimum = dequeValue_[dequeHead_];

    auto& slot = avgRing_[static_cast<std::size_t>(avgPos_)];
    avgSum_ += static_cast<double>(windowMinimum) - static_cast<double>(slot);
    slot = windowMinimum;
    if (++avgPos_ == smoothing_) avgPos_ = 0;
    // Rounded down: the average must not exceed the gain of the frame leaving.
    const double exactAverage = avgSum_ / static_cast<double>(smoothing_);
    auto average = static_cast<float>(exactAverage);
    if (static_cast<double>(average) > exactAverage) average = std::nextafter(average, 0.0f);

    // A falling average is followed at once, so the reduction is never late. A rising one is
    // approached exponentially: at 48000 Hz the remaining gap shrinks to 1/e in 3840 frames.
    if (env_ > average) {
        env_ = average;
    } else {
        env_ = average + (env_ - average) * release_;
    }
    lowestEnv_ = std::min(lowestEnv_, env_);
    ++frameIndex_;
    return env_;
}

void LookaheadLimiter::emit(const float* frame, std::vector<float>& out) {
    const float gain = env_;
    // The slot holds the oldest frame and must be read before the new one overwrites it.
    float* slot = delay_.data() + delayPos_ * channels_;
    if (pendingSkip_ > 0) {
        --pendingSkip_;
    } else {
        for (int c = 0; c < channels_; ++c) out.push_back(slot[c] * gain);
    }
    std::copy_n(frame, channels_, slot);
    if (++delayPos_ == delayFrames_) delayPos_ = 0;
}

void LookaheadLimiter::step(std::span<const float> samples, std::ptrdiff_t frame, std::vector<float>& out) {
    // The detector checks the frame index and throws before any limiter state has changed.
    const float peak = detector_.process(samples, frame);
    advance(peak);
    emit(channels_ == 0 ? nullptr : samples.data() + frame * channels_, out);
}

void LookaheadLimiter::process(std::span<const float> samples, std::ptrdiff_t frames, std::vector<float>& out) {
    const std::ptrdiff_t c = channels_;
    if (frames < 0 || (c > 0 && static_cast<std::size_t>(frames) > samples.size() / static_cast<std::size_t>(c))) {
        throw std::out_of_range("LookaheadLimiter::process: buffer shorter than the frame count");
    }
    // Only frames beyond the remaining fill are written: with 250 still to skip, 1024 frames in
    // give 774 out. The resize may move the storage of `out`, so `samples` must not view it.
    const std::ptrdiff_t emitted = frames - std::min(pendingSkip_, frames);
    std::size_t write = out.size();
    out.resize(write + static_cast<std::size_t>(emitted * c));

    for (std::ptrdiff_t done = 0; done < frames; done += kChunkFrames) {
        const std::ptrdiff_t n = std::min(kChunkFrames, frames - done);
        const float* chunk = samples.data() + done * c;
        detector_.processFrames(std::span<const float>(chunk, static_cast<std::size_t>(n * c)), n, framePeaks_);
        for (std::ptrdiff_t f = 0; f < n; ++f) {
            const float gain = advance(framePeaks_[static_cast<std::size_t>(f)]);
            float* slot = delay_.data() + delayPos_ * c;
            if (pendingSkip_ > 0) {
                --pendingSkip_;
            } else {
                for (std::ptrdiff_t ch = 0; ch < c; ++ch) out[write++] = slot[ch] * gain;
            }
            for (std::ptrdiff_t ch = 0; ch < c; ++ch) slot[ch] = chunk[f * c + ch];
            if (++delayPos_ == delayFrames_) delayPos_ = 0;
        }
    }
}

// Short streams work too: with a delay of 250 and 100 frames fed, 150 skips remain, so 250 silent
// frames push out exactly 100. Nothing is reset; the envelope and the silence in the delay line
// carry over to later calls.
void LookaheadLimiter::flush(std::vector<float>& out) {
    const std::vector<float> silence(static_cast<std::size_t>(delayFrames_ * channels_), 0.0f);
    process(silence, delayFrames_, out);
}

// The floor of 1e-6 limits the result to -120 dB; a lowest gain of 0.5 reads about -6 dB.
float LookaheadLimiter::maxReductionDB() const {
    // log10 is monotonic, so the lowest envelope gives the deepest reduction.
    return 20.0f * std::log10(std::max(1e-6f, lowestEnv_));
}

} // namespace tessary
