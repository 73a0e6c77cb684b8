#include "AudioVideoEngine/Speech/SpeechRecognizerUtterances.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessary {

namespace {

std::size_t framesOf(double seconds, double frameSeconds) {
    return static_cast<std::size_t>(std::llround(std::max(0.0, seconds) / frameSeconds));
}

std::int16_t toInt16(float sample) {
    if (std::isnan(sample)) return 0;
    const float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(std::lrint(scaled));
}

} // namespace

UtteranceSegmenter::UtteranceSegmenter(Sink sink, Settings settings) : sink_(std::move(sink)), settings_(settings) {
    if (settings_.sampleRate < 1 || !(settings_.frameSeconds > 0)) throw std::invalid_argument("UtteranceSegmenter: bad rate or frame");
    frameSamples_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(settings_.sampleRate * settings_.frameSeconds)));
    minimumFrames_ = std::max<std::size_t>(1, framesOf(settings_.minimumSeconds, settings_.frameSeconds));
    windowFrames_ = std::max(minimumFrames_ + 1, framesOf(settings_.windowSeconds, settings_.frameSeconds));
    pauseFrames_ = std::max<std::size_t>(1, framesOf(settings_.pauseSeconds, settings_.frameSeconds));
    paddingFrames_ = framesOf(settings_.paddingSeconds, settings_.frameSeconds);
    contextSamples_ = static_cast<std::size_t>(std::llround(std::max(0.0, settings_.contextSeconds) * settings_.sampleRate));
    buffer_.reserve((windowFrames_ + 1) * frameSamples_);
    levels_.reserve(windowFrames_ + 1);
    scratch_.reserve(windowFrames_ + 1);
}

void UtteranceSegmenter::append(std::span<const float> samples) {
    for (const float sample : samples) {
        const float value = std::isnan(sample) ? 0.0f : sample;
        buffer_.push_back(toInt16(value));
        frameEnergy_ += static_cast<double>(value) * value;
        if (++frameFill_ < frameSamples_) continue;
        const double meanSquare = frameEnergy_ / static_cast<double>(frameSamples_);
        levels_.push_back(static_cast<float>(10.0 * std::log10(std::max(meanSquare, 1e-12))));
        frameEnergy_ = 0;
        frameFill_ = 0;
        if (levels_.size() >= windowFrames_) cutWindow();
    }
}

void UtteranceSegmenter::finish() {
    const std::size_t frames = levels_.size();
    const float limit = frames >= minimumFrames_ || !haveThreshold_ ? threshold(frames) : lastThreshold_;
    const std::size_t kept = cutAtPauses(frames, limit);
    frameEnergy_ = 0;
    frameFill_ = 0;
    emit(kept, buffer_.size(), limit);
    buffer_.clear();
    levels_.clear();
    history_.clear();
    haveThreshold_ = false;
    bufferStart_ = 0;
}

// Quiet lies in the lower part of the window's level spread: 30 % of the way
// from its 10th to its 90th percentile. Speech spreads over tens of dB while
// a pause sits near the bottom, so this holds for quiet and loud recordings
// alike. Speech also stands clear of the quiet by a margin, so a window of
// room noise alone (little spread) holds no speech, and neither does one
// below the floor.
float UtteranceSegmenter::threshold(std::size_t frames) {
    if (frames == 0) return settings_.silenceFloorDB;
    scratch_.assign(levels_.begin(), levels_.begin() + static_cast<std::ptrdiff_t>(frames));
    const auto at = [&](std::size_t k) {
        std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(k), scratch_.end());
        return scratch_[k];
    };
    const float low = at(frames / 10);
    const float high = at(frames * 9 / 10);
    return std::max({low + 0.3f * (high - low), low + settings_.speechMarginDB, settings_.silenceFloorDB});
}

// Hands over an utterance for every pause of at least pauseFrames_ among the
// first `frames` frames, each cut in the middle of its pause. Returns the
// frames left, which the last pause does not close.
std::size_t UtteranceSegmenter::cutAtPauses(std::size_t frames, float limit) {
    std::size_t consumed = 0;
    std::size_t quietBegin = 0;
    bool quiet = false;
    for (std::size_t f = 0; f <= frames; ++f) {
        const bool isQuiet = f < frames && levels_[f - consumed] < limit;
        if (isQuiet && !quiet) quietBegin = f;
        if (!isQuiet && quiet && f - quietBegin >= pauseFrames_) {
            const std::size_t cut = quietBegin + (f - quietBegin) / 2;
            emit(cut - consumed, (cut - consumed) * frameSamples_, limit);
            consumed = cut;
        }
        quiet = isQuiet;
    }
    return frames - consumed;
}

void UtteranceSegmenter::cutWindow() {
    const float limit = threshold(windowFrames_);
    lastThreshold_ = limit;
    haveThreshold_ = true;
    if (cutAtPauses(windowFrames_, limit) < windowFrames_) return;

    // No pause: cut in the longest quiet stretch, else at the quietest frame,
    // rather than grow without bound.
    Run longest;
    Run current{minimumFrames_, minimumFrames_};
    for (std::size_t f = minimumFrames_; f < windowFrames_; ++f) {
        if (levels_[f] < limit) {
            current.end = f + 1;
            if (current.end - current.begin > longest.end - longest.begin) longest = current;
        } else {
            current = {f + 1, f + 1};
        }
    }
    std::size_t cut = 0;
    if (longest.end > longest.begin) {
        cut = longest.begin + (longest.end - longest.begin) / 2;
    } else {
        const auto first = levels_.begin() + static_cast<std::ptrdiff_t>(minimumFrames_);
        const auto last = levels_.begin() + static_cast<std::ptrdiff_t>(windowFrames_);
        cut = static_cast<std::size_t>(std::min_element(first, last) - levels_.begin());
    }
    emit(cut, cut * frameSamples_, limit);
}

// Hands over the first `samples` samples (`frames` complete frames) trimmed
// to their speech, or drops them when they hold too little.
void UtteranceSegmenter::emit(std::size_t frames, std::size_t samples, float limit) {
    std::size_t firstLoud = frames;
    std::size_t lastLoud = 0;
    int loud = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (levels_[f] < limit) continue;
        firstLoud = std::min(firstLoud, f);
        lastLoud = f;
        ++loud;
    }
    Utterance utterance;
    const bool speech = loud >= settings_.minimumSpeechFrames;
    if (speech) {
        const std::size_t begin = firstLoud > paddingFrames_ ? firstLoud - paddingFrames_ : 0;
        const std::size_t endFrame = std::min(frames, lastLoud + 1 + paddingFrames_);
        const std::size_t endSample = endFrame == frames ? samples : endFrame * frameSamples_;
        utterance.firstSample = bufferStart_ + static_cast<std::int64_t>(begin * frameSamples_);
        utterance.samples.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(begin * frameSamples_),
                                 buffer_.begin() + static_cast<std::ptrdiff_t>(endSample));
        utterance.context = history_;
        history_.insert(history_.end(), utterance.samples.begin(), utterance.samples.end());
        if (history_.size() > contextSamples_) {
            history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(contextSamples_));
        }
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(samples));
    levels_.erase(levels_.begin(), levels_.begin() + static_cast<std::ptrdiff_t>(std::min(frames, levels_.size())));
    bufferStart_ += static_cast<std::int64_t>(samples);
    if (speech) sink_(std::move(utterance));
}

} // namespace tessary
