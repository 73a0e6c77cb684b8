/*
 * Streams a recording through its clean-up plan and writes the result, measuring it on the way.
 * For each batch, renderCleanup filters every frame, multiplies it by one gain made of the fixed,
 * leveler and gate parts, and passes the batch to the limiter; OutputStage then drops the cut
 * frames, fades the edges and gives the same samples to the meter and the writer. Since cutting
 * comes last, the steps before it count in source frames. The limiter has to be flushed before
 * finish, which closes the file and gathers the figures.
 */
#include "AudioVideoEngine/Audio/CleanupRenderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "AudioVideoEngine/Audio/LoudnessAnalysis.h"
#include "AudioVideoEngine/Audio/LookaheadLimiter.h"
#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"

namespace tessary {

double limiterCeilingDB(const LoudnessTarget& target) { return target.acx ? target.truePeakDB : target.truePeakDB - 0.2; }

namespace {

// The per-channel filter chain: the same sections for every channel, each
// channel with its own state, laid out channel after channel.
class FilterChain {
public:
    FilterChain(const CleanupPlan& plan, const CleanupOptions& options, double rate, int channels) : channels_(channels) {
        std::vector<Biquad> sections;
        if (options.rumbleFilter) sections.push_back(highPassBiquad(80.0, rate, 0.7071));
        if (plan.humFrequency) {
            const double hum = *plan.humFrequency;
            // Notches the hum and its harmonics up to the sixth, leaving out those within 100 Hz
            // of half the sample rate or above it. For 50 Hz at a rate of 48000 that is 50, 100
            // and so on to 300. The plan's frequency decides here, not options.humRemoval.
            for (int k = 1; k <= 6; ++k)
                if (k * hum < 0.5 * rate - 100.0) sections.push_back(notchBiquad(k * hum, rate, 35.0));
        }
        perChannel_ = static_cast<int>(sections.size());
        for (int c = 0; c < channels; ++c) state_.insert(state_.end(), sections.begin(), sections.end());
    }

    bool empty() const { return perChannel_ == 0; }

    // Filters one frame in place; returns its largest absolute value.
    float process(float* frame) {
        float peak = 0.0f;
        Biquad* section = state_.data();
        for (int c = 0; c < channels_; ++c) {
            double v = frame[c];
            // section is not reset between channels: it runs on through state_, so the loop order
            // must match the channel-after-channel layout built in the constructor.
            for (int s = 0; s < perChannel_; ++s, ++section) v = section->process(v);
            frame[c] = static_cast<float>(v);
            peak = std::max(peak, std::abs(frame[c]));
        }
        return peak;
    }

private:
    int channels_;
    int perChannel_ = 0;
    std::vector<Biquad> state_;
};

// Leveler gain of frame n: each block's gain sits at the block's centre, with
// straight lines (in dB) between centres and flat ends.
class LevelerCurve {
public:
    // Keeps a reference to gains, so the vector has to outlive this object.
    LevelerCurve(const std::vector<double>& gains, std::int64_t blockFrames) : gains_(gains), block_(static_cast<double>(blockFrames)) {}

    bool empty() const { return gains_.empty(); }

    double linearGain(std::int64_t n) const {
        const auto last = static_cast<std::ptrdiff_t>(gains_.size()) - 1;
        // Subtracting 0.5 puts whole values of d at block centres. With blocks of 4800 frames,
        // frame 2400 gives d = 0 and exactly the first gain, and frame 4800 gives 0.5, halfway to
        // the second. The clamps below hold the ends flat. Call this only when empty() is false,
        // since last would otherwise be -1.
        const double d = static_cast<double>(n) / block_ - 0.5;
        const auto i = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::floor(d)), 0, last);
        const std::ptrdiff_t j = std::min<std::ptrdiff_t>(i + 1, last);
        const double t = std::clamp(d - static_cast<double>(i), 0.0, 1.0);
        const double dB = (1.0 - t) * gains_[static_cast<std::size_t>(i)] + t * gains_[static_cast<std::size_t>(j)];
        return std::exp(dB * (std::numbers::ln10 / 20.0));
    }

private:
    const std::vector<double>& gains_;
    double block_;
};

// Cuts, measures and writes the limiter's output.
class OutputStage {
public:
    OutputStage(const std::filesystem::path& destination, const CleanupPlan& plan, double rate, int channels, std::int64_t blockFrames)
        : writer_(destination, rate, channels, 24), meter_(rate, channels), cuts_(plan.cuts, std::max<std::int64_t>(1, framesFromSeconds(0.01, rate))),
          channels_(channels), block_(blockFrames) {}

    void take(const std::vector<float>& limited) {
        const auto frames = static_cast<std::int64_t>(limited.size()) / channels_;
        kept_.resize(limited.size());
        float* out = kept_.data();
        const float* in = limited.data();
        std::int64_t keptFrames = 0;
        for (std::int64_t j = 0; j < frames; ++j, in += channels_) {
            // next_ advances for cut frames too, because the cuts are given in source frames. It
            // carries on across calls, which gives CutRenderer the rising order it needs.
            const std::optional<float> gain = cuts_.gain(next_++);
            if (!gain) continue;
            double frameSum = 0.0;
            for (int c = 0; c < channels_; ++c) {
                const float v = in[c] * *gain;
                out[c] = v;
                frameSum += static_cast<double>(v) * v;
                peak_ = std::max(peak_, std::abs(v));
            }
            out += channels_;
            total_ += frameSum;
            blockSum_ += frameSum;
            // Blocks are counted over kept frames and continue from one call to the next, so batch
            // sizes do not affect the levels. A last incomplete block adds to total_ but gets no
            // level of its own.
            if (++inBlock_ == block_) {
                blockLevels_.push_back(10.0 * std::log10(std::max(1e-12, blockSum_ / static_cast<double>(block_ * channels_))));
                blockSum_ = 0.0;
                inBlock_ = 0;
            }
            ++keptFrames;
        }
        const std::span<const float> keptSpan(kept_.data(), static_cast<std::size_t>(keptFrames * channels_));
        meter_.process(keptSpan, keptFrames);
        writer_.write(keptSpan, keptFrames);
        written_ += keptFrames;
    }

    RenderResult finish(float limiterReductionDB) {
        writer_.close();
        RenderResult r;
        r.integratedLUFS = meter_.integratedLUFS();
        r.truePeakDBTP = meter_.truePeakDBTP();
        r.limiterReductionDB = limiterReductionDB;
        // The inner max avoids dividing by zero when nothing was written, and the outer one keeps
        // log10 finite: an empty or silent result reads -120 dB.
        r.rmsDB = 10.0 * std::log10(std::max(1e-12, total_ / static_cast<double>(std::max<std::int64_t>(1, written_ * channels_))));
        r.samplePeakDB = 20.0 * std::log10(std::max(1e-9, static_cast<double>(peak_)));
        r.noiseFloorDB = noiseFloorDB(blockLevels_);
        r.frames = written_;
        return r;
    }

private:
    WAVWriter writer_;
    LoudnessMeter meter_;
    CutRenderer cuts_;
    int channels_;
    std::int64_t block_;
    std::vector<float> kept_;
    std::int64_t next_ = 0;
    std::int64_t written_ = 0;
    double total_ = 0.0;
    double blockSum_ = 0.0;
    std::int64_t inBlock_ = 0;
    float peak_ = 0.0f;
    std::vector<double> blockLevels_;
};

} // namespace

RenderResult renderCleanup(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const AudioAnalysis& analysis, const CleanupPlan& plan, const CleanupOptions& options,
                           double gainDB, const LoudnessTarget& target) {
    const double rate = analysis.sampleRate;
    const int ch = analysis.channels;
    // The same rounding as in CleanupPlan::make, so that each leveler gain falls on the block it
    // was computed for.
    const std::int64_t blockFrames = std::max<std::int64_t>(1, std::llround(rate * 0.1));

    OutputStage output(destination, plan, rate, ch, blockFrames);
    LookaheadLimiter limiter(ch, rate, limiterCeilingDB(target));
    FilterChain filters(plan, options, rate, ch);
    std::optional<NoiseGate> gate;
    if (plan.gateThresholdDB) gate.emplace(*plan.gateThresholdDB, rate);
    const LevelerCurve leveler(plan.levelerGains, blockFrames);
    const double staticGain = std::pow(10.0, gainDB / 20.0);

    std::vector<float> work;
    std::vector<float> limited;
    std::int64_t n = 0;
    PCMStream::read(source, rate, ch, std::nullopt, [&](std::span<const float> samples, std::int64_t frames) {
        work.assign(samples.begin(), samples.begin() + frames * ch);
        float* x = work.data();
        for (std::int64_t j = 0; j < frames; ++j, ++n, x += ch) {
            const float level = filters.empty() ? 0.0f : filters.process(x);
            auto gain = static_cast<float>(leveler.empty() ? staticGain : leveler.linearGain(n) * staticGain);
            if (gate) {
                float peak = level;
                // process has already returned the filtered peak, so the samples are scanned here
                // only when there are no filters. Either way the gate sees the level before any
                // gain, which keeps its threshold comparable with the analysis.
                if (filters.empty())
                    for (int c = 0; c < ch; ++c) peak = std::max(peak, std::abs(x[c]));
                gain *= gate->step(peak);
            }
            for (int c = 0; c < ch; ++c) x[c] *= gain;
        }
        limited.clear();
        limiter.process(work, frames, limited);
        output.take(limited);
    });
    limited.clear();
    // Brings out the frames the limiter still holds for its look-ahead; without it the end of the
    // recording would be missing. The reduction is read afterwards so that these frames count as
    // well.
    limiter.flush(limited);
    output.take(limited);
    return output.finish(limiter.maxReductionDB());
}

} // namespace tessary
