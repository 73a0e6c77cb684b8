#include "AudioVideoEngine/Speech/SpeechRecognizerUtterances.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/tx.h>
}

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

// The music gate's analysis: 32 ms spectra every frame, between 90 Hz (below
// it mains hum and rumble) and 4 kHz.
constexpr double kSpectrumSeconds = 0.032;
constexpr double kLowestHz = 90;
constexpr double kHighestHz = 4000;
// Energy held steady: what each bin keeps in three later spectra 80 ms apart
// (a bin either side allowed, for vibrato and a slightly drifting pitch).
constexpr double kHoldStepSeconds = 0.08;
constexpr std::size_t kHoldSteps = 3;
constexpr double kShareSeconds = 1.0; // the window the steady share is taken over
constexpr double kEdgeSeconds = 0.2;  // the shorter one that places a stretch's edges
constexpr double kLongestHoldSeconds = 0.5;

struct TransformDeleter {
    void operator()(AVTXContext* context) const noexcept { av_tx_uninit(&context); }
};

} // namespace

// Decides, frame by frame and some frames late, which frames are music.
// A frame is steady when at least `musicShare` of the energy of the second
// around it stays in its frequency bins for a quarter of a second; a run of
// steady frames of at least `musicSeconds` is music, but for its ends where
// the 0.2 s around a frame are not steady themselves (speech starting next
// to music keeps its first syllable).
class UtteranceSegmenter::MusicGate {
public:
    explicit MusicGate(const Settings& settings) : share_(settings.musicShare) {
        const double rate = settings.sampleRate;
        while (static_cast<double>(size_) < kSpectrumSeconds * rate) size_ *= 2;
        AVTXContext* context = nullptr;
        const float scale = 1.0f;
        const int status = av_tx_init(&context, &transform_, AV_TX_FLOAT_RDFT, 0, static_cast<int>(size_), &scale, AV_TX_UNALIGNED);
        if (status == AVERROR(ENOMEM)) throw std::bad_alloc();
        if (status < 0 || !context) throw std::runtime_error("UtteranceSegmenter: no spectrum transform");
        context_.reset(context);
        const double binHz = rate / static_cast<double>(size_);
        lowBin_ = std::max<std::size_t>(2, static_cast<std::size_t>(std::ceil(kLowestHz / binHz)));
        highBin_ = std::min(size_ / 2 - 1, static_cast<std::size_t>(kHighestHz / binHz));
        if (highBin_ <= lowBin_) highBin_ = lowBin_ + 1;
        bins_ = highBin_ - lowBin_ + 2; // one beyond either end, for the neighbours
        const auto frames = [&](double seconds) {
            return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(seconds / settings.frameSeconds)));
        };
        holdStep_ = frames(kHoldStepSeconds);
        span_ = holdStep_ * kHoldSteps;
        shareHalf_ = frames(kShareSeconds) / 2;
        edgeHalf_ = frames(kEdgeSeconds) / 2;
        musicFrames_ = frames(settings.musicSeconds);
        longestHold_ = frames(kLongestHoldSeconds);
        window_.assign(size_, 0.0f);
        hann_.resize(size_);
        for (std::size_t j = 0; j < size_; ++j) {
            hann_[j] = static_cast<float>(0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * static_cast<double>(j) / static_cast<double>(size_)));
        }
        input_.resize(size_);
        output_.resize(size_ / 2 + 1);
        spectra_.assign((2 * span_ + 1) * bins_, 0.0f);
        // At most the share window and one more frame are kept (see held).
        energies_.assign(2 * shareHalf_ + 2, Energy{});
    }

    // One complete frame of samples; appends a flag (1: music) for every
    // frame decided since.
    void push(std::span<const std::int16_t> frame, std::vector<char>& decided) {
        const std::size_t keep = frame.size() < size_ ? size_ - frame.size() : 0;
        std::copy(window_.end() - static_cast<std::ptrdiff_t>(keep), window_.end(), window_.begin());
        const std::size_t from = frame.size() - (size_ - keep);
        for (std::size_t j = from; j < frame.size(); ++j) window_[keep + j - from] = static_cast<float>(frame[j]) / 32768.0f;
        for (std::size_t j = 0; j < size_; ++j) input_[j] = window_[j] * hann_[j];
        transform_(context_.get(), output_.data(), input_.data(), sizeof(float));
        float* spectrum = &spectra_[(pushed_ % (2 * span_ + 1)) * bins_];
        for (std::size_t b = 0; b < bins_; ++b) {
            const AVComplexFloat& c = output_[lowBin_ - 1 + b];
            spectrum[b] = c.re * c.re + c.im * c.im;
        }
        ++pushed_;
        if (pushed_ > span_) held(pushed_ - span_ - 1, decided);
    }

    // The frames not decided yet.
    void finish(std::vector<char>& decided) {
        for (std::size_t f = pushed_ > span_ ? pushed_ - span_ : 0; f < pushed_; ++f) held(f, decided);
        while (nextShare_ < pushed_) share(decided);
        release(false, decided);
    }

private:
    const float* spectrumOf(std::size_t frame) const { return &spectra_[(frame % (2 * span_ + 1)) * bins_]; }

    // The energy of `frame` in the band and the part of it held steady over
    // the quarter second after it or, where that is steadier (a fade-out, the
    // end of the music), before it.
    void held(std::size_t frame, std::vector<char>& decided) {
        const float* now = spectrumOf(frame);
        const bool after = frame + span_ < pushed_;
        const bool before = frame >= span_;
        double energy = 0;
        double keptAfter = 0;
        double keptBefore = 0;
        for (std::size_t b = 1; b + 1 < bins_; ++b) {
            energy += now[b];
            float leastAfter = now[b];
            float leastBefore = now[b];
            for (std::size_t step = 1; step <= kHoldSteps; ++step) {
                const std::size_t offset = holdStep_ * step;
                if (after) leastAfter = std::min(leastAfter, widest(spectrumOf(frame + offset), b));
                if (before) leastBefore = std::min(leastBefore, widest(spectrumOf(frame - offset), b));
            }
            keptAfter += leastAfter;
            keptBefore += leastBefore;
        }
        const double kept = std::max(after ? keptAfter : 0.0, before ? keptBefore : 0.0);
        energyAt(energiesKept_++) = {energy, kept};
        while (nextShare_ + shareHalf_ < energiesFirst_ + energiesKept_) share(decided);
    }

    static float widest(const float* spectrum, std::size_t b) { return std::max({spectrum[b - 1], spectrum[b], spectrum[b + 1]}); }

    double shareOver(std::size_t frame, std::size_t half) const {
        const std::size_t first = std::max(frame >= half ? frame - half : 0, energiesFirst_);
        const std::size_t last = std::min(frame + half + 1, energiesFirst_ + energiesKept_);
        double energy = 0;
        double kept = 0;
        for (std::size_t f = first; f < last; ++f) {
            const Energy& at = energies_[f % energies_.size()];
            energy += at.energy;
            kept += at.kept;
        }
        return energy > 0 ? kept / energy : 0.0;
    }

    void share(std::vector<char>& decided) {
        const std::size_t frame = nextShare_++;
        const bool steady = shareOver(frame, shareHalf_) >= share_;
        const bool edge = shareOver(frame, edgeHalf_) >= share_;
        while (energiesFirst_ + shareHalf_ < nextShare_) {
            --energiesKept_;
            ++energiesFirst_;
        }
        run(steady, edge, decided);
    }

    // Steady frames wait until their run is long enough to be music, or ends.
    // Within music, frames that are not steady on their own wait for the next
    // that is (a dip inside the music) or for the end of the run (its edge).
    void run(bool steady, bool edge, std::vector<char>& decided) {
        if (!steady) {
            release(false, decided);
            inMusic_ = false;
            decided.push_back(0);
            return;
        }
        waiting_.push_back(edge);
        if (!inMusic_) {
            if (waiting_.size() < musicFrames_) return;
            inMusic_ = true;
            const auto first = std::find(waiting_.begin(), waiting_.end(), true);
            decided.insert(decided.end(), static_cast<std::size_t>(first - waiting_.begin()), 0);
            waiting_.erase(waiting_.begin(), first);
        }
        if (edge || waiting_.size() > longestHold_) release(true, decided);
    }

    void release(bool music, std::vector<char>& decided) {
        decided.insert(decided.end(), waiting_.size(), music ? 1 : 0);
        waiting_.clear();
    }

    struct Energy {
        double energy = 0;
        double kept = 0;
    };

    // The ring holds frame f at f modulo its size: no allocation per frame.
    Energy& energyAt(std::size_t offset) { return energies_[(energiesFirst_ + offset) % energies_.size()]; }

    float share_;
    std::size_t size_ = 2;
    std::unique_ptr<AVTXContext, TransformDeleter> context_;
    av_tx_fn transform_ = nullptr;
    std::size_t lowBin_ = 0;
    std::size_t highBin_ = 0;
    std::size_t bins_ = 0;
    std::size_t holdStep_ = 0;
    std::size_t span_ = 0;
    std::size_t shareHalf_ = 0;
    std::size_t edgeHalf_ = 0;
    std::size_t musicFrames_ = 0;
    std::size_t longestHold_ = 0;
    std::vector<float> window_; // the latest samples
    std::vector<float> hann_;
    std::vector<float> input_;
    std::vector<AVComplexFloat> output_;
    std::vector<float> spectra_;       // band power of the latest 2 span_ + 1 frames
    std::size_t pushed_ = 0;           // frames pushed
    std::vector<Energy> energies_;     // a ring of the frames from energiesFirst_ on
    std::size_t energiesFirst_ = 0;
    std::size_t energiesKept_ = 0;
    std::size_t nextShare_ = 0;        // the next frame whose share is taken
    std::vector<bool> waiting_;        // undecided steady frames: steady on their own
    bool inMusic_ = false;
};

UtteranceSegmenter::~UtteranceSegmenter() = default;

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
    if (settings_.musicSeconds > 0) gate_ = std::make_unique<MusicGate>(settings_);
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
        if (gate_) {
            gate_->push(std::span<const std::int16_t>(buffer_).last(frameSamples_), music_);
        } else {
            music_.push_back(0);
        }
        // The music gate decides some seconds late; a window is cut once all
        // of its frames are decided.
        while (windowReady()) cutWindow();
    }
}

void UtteranceSegmenter::finish() {
    if (gate_) {
        gate_->finish(music_);
        gate_ = std::make_unique<MusicGate>(settings_);
    }
    while (windowReady()) cutWindow();
    const std::size_t frames = levels_.size();
    const float limit = frames >= minimumFrames_ || !haveThreshold_ ? threshold(frames) : lastThreshold_;
    const std::size_t kept = cutAtPauses(frames, limit);
    frameEnergy_ = 0;
    frameFill_ = 0;
    emit(kept, buffer_.size(), limit);
    buffer_.clear();
    levels_.clear();
    music_.clear();
    history_.clear();
    haveThreshold_ = false;
    bufferStart_ = 0;
}

// Quiet lies in the lower part of the window's level spread: 30 % of the way
// from its 10th to its 90th percentile. Speech spreads over tens of dB while
// a pause sits near the bottom, so this holds for quiet and loud recordings
// alike. Speech also stands clear of the quiet by a margin, so a window of
// room noise alone (little spread) holds no speech, and neither does one
// below the floor. Music counts here like any sound (steady room noise,
// which the gate may take for music, is what a pause is measured by).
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
        const bool quietHere = f < frames && isQuiet(f - consumed, limit);
        if (quietHere && !quiet) quietBegin = f;
        if (!quietHere && quiet && f - quietBegin >= pauseFrames_) {
            const std::size_t cut = quietBegin + (f - quietBegin) / 2;
            emit(cut - consumed, (cut - consumed) * frameSamples_, limit);
            consumed = cut;
        }
        quiet = quietHere;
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
        if (isQuiet(f, limit)) {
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
        if (isQuiet(f, limit)) continue;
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
    music_.erase(music_.begin(), music_.begin() + static_cast<std::ptrdiff_t>(std::min(frames, music_.size())));
    bufferStart_ += static_cast<std::int64_t>(samples);
    if (speech) sink_(std::move(utterance));
}

} // namespace tessary
