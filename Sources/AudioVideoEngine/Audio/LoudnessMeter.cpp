#include "AudioVideoEngine/Audio/LoudnessMeter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

// The interpolation kernels are cloned for wider vector units and picked at
// load time; every clone does the same IEEE single-precision multiplies and
// adds in the same order (no contraction), so results never depend on the
// machine. Thread-sanitizer builds go without: the load-time choice runs
// before the sanitizer's runtime is ready and crashes the program.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define TESSARY_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define TESSARY_VECTOR_CLONES
#endif

namespace tessary {

namespace {

// The 4-phase, 12-tap interpolation filter of BS.1770 Annex 2 (48 taps,
// symmetric: phase 3 is phase 0 reversed, phase 2 is phase 1 reversed).
// Phase p's output for input n is the sum over j of kPhases[p][j] * x[n - j].
alignas(64) constexpr float kPhases[TruePeakDetector::phaseCount][TruePeakDetector::tapsPerPhase] = {
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
     0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
     0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
     0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
     0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f},
};

constexpr int kHistory = TruePeakDetector::latencyFrames;
constexpr std::ptrdiff_t kChunkFrames = 1024;

// Whether `size` values hold `frames` frames (division: no overflow).
bool holdsFrames(std::size_t size, std::ptrdiff_t frames, int channels) {
    return frames >= 0 && (channels == 0 || static_cast<std::size_t>(frames) <= size / static_cast<std::size_t>(channels));
}

// Magnitudes compared as the bit patterns of non-negative floats: they order
// like the values, and integer maxima vectorise where float maxima do not.
inline std::int32_t magnitudeBits(float v) {
    return static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(v) & 0x7fffffffu);
}

inline float fromBits(std::int32_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
}

// Largest magnitude of the sample at x[0] and of the four points interpolated
// when it arrives; x[-j * stride] is the same channel j frames earlier. The
// filter's points fall between the samples and it does not pass a sample
// exactly (a lone sample reads 0.972 of itself), so the sample itself counts
// too: a true peak is never below the sample peak.
inline std::int32_t interpolatedPeakBits(const float* x, std::ptrdiff_t stride) {
    const float newest = x[0];
    float p0 = kPhases[0][0] * newest;
    float p1 = kPhases[1][0] * newest;
    float p2 = kPhases[2][0] * newest;
    float p3 = kPhases[3][0] * newest;
    for (int j = 1; j < TruePeakDetector::tapsPerPhase; ++j) {
        const float v = x[-j * stride];
        p0 = p0 + kPhases[0][j] * v;
        p1 = p1 + kPhases[1][j] * v;
        p2 = p2 + kPhases[2][j] * v;
        p3 = p3 + kPhases[3][j] * v;
    }
    const std::int32_t points =
        std::max(std::max(magnitudeBits(p0), magnitudeBits(p1)), std::max(magnitudeBits(p2), magnitudeBits(p3)));
    return std::max(points, magnitudeBits(newest));
}

// The hot loops: `count` interleaved samples from x, each with `stride` - 1
// other channels between it and its predecessor, which must be readable.
// Eight consecutive samples go through the filter side by side; each lane
// does exactly the scalar sums of interpolatedPeakBits.
using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
constexpr std::ptrdiff_t kLanes = 8;

// Peaks of the eight samples from x, as interpolatedPeakBits gives them one
// by one. Vectors only pass by reference: by value they would change the
// calling convention between the clones.
[[gnu::always_inline]] inline void peakLanes(const float* x, std::ptrdiff_t stride, Int8& peaks) {
    Float8 v;
    std::memcpy(&v, x, sizeof v);
    Int8 sample;
    std::memcpy(&sample, &v, sizeof sample);
    sample &= 0x7fffffff;
    Float8 p0 = kPhases[0][0] * v;
    Float8 p1 = kPhases[1][0] * v;
    Float8 p2 = kPhases[2][0] * v;
    Float8 p3 = kPhases[3][0] * v;
#pragma GCC unroll 12
    for (int j = 1; j < TruePeakDetector::tapsPerPhase; ++j) {
        std::memcpy(&v, x - j * stride, sizeof v);
        p0 = p0 + kPhases[0][j] * v;
        p1 = p1 + kPhases[1][j] * v;
        p2 = p2 + kPhases[2][j] * v;
        p3 = p3 + kPhases[3][j] * v;
    }
    Int8 m0, m1, m2, m3;
    std::memcpy(&m0, &p0, sizeof m0);
    std::memcpy(&m1, &p1, sizeof m1);
    std::memcpy(&m2, &p2, sizeof m2);
    std::memcpy(&m3, &p3, sizeof m3);
    m0 &= 0x7fffffff;
    m1 &= 0x7fffffff;
    m2 &= 0x7fffffff;
    m3 &= 0x7fffffff;
    const Int8 m01 = m0 > m1 ? m0 : m1;
    const Int8 m23 = m2 > m3 ? m2 : m3;
    const Int8 points = m01 > m23 ? m01 : m23;
    peaks = points > sample ? points : sample;
}

TESSARY_VECTOR_CLONES
std::int32_t largestPeakBits(const float* x, std::ptrdiff_t count, std::ptrdiff_t stride) {
    Int8 largest = {};
    std::ptrdiff_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Int8 peaks;
        peakLanes(x + i, stride, peaks);
        largest = largest > peaks ? largest : peaks;
    }
    std::int32_t result = 0;
    for (int lane = 0; lane < kLanes; ++lane) result = std::max(result, static_cast<std::int32_t>(largest[lane]));
    for (; i < count; ++i) result = std::max(result, interpolatedPeakBits(x + i, stride));
    return result;
}

TESSARY_VECTOR_CLONES
void samplePeakBits(const float* x, std::ptrdiff_t count, std::ptrdiff_t stride, std::int32_t* out) {
    std::ptrdiff_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Int8 peaks;
        peakLanes(x + i, stride, peaks);
        std::memcpy(out + i, &peaks, sizeof peaks);
    }
    for (; i < count; ++i) out[i] = interpolatedPeakBits(x + i, stride);
}

// K-weighting of a run of frames, adding each frame's weighted energy to the
// accumulator. The state lives in registers for the run; both channels of a
// stereo frame go through one pair of vector lanes, which keeps the exact
// scalar step order per lane.
using Double2 = double __attribute__((vector_size(16)));

double weighMono(KWeighting& f, const float* x, std::ptrdiff_t frames, double accumulator) {
    Biquad s1 = f.s1;
    Biquad s2 = f.s2;
    for (std::ptrdiff_t i = 0; i < frames; ++i) {
        const double y = s2.process(s1.process(static_cast<double>(x[i])));
        accumulator += y * y;
    }
    f.s1 = s1;
    f.s2 = s2;
    return accumulator;
}

double weighStereo(KWeighting& left, KWeighting& right, const float* x, std::ptrdiff_t frames, double accumulator) {
    const Double2 b10 = {left.s1.b0, right.s1.b0}, b11 = {left.s1.b1, right.s1.b1}, b12 = {left.s1.b2, right.s1.b2};
    const Double2 a11 = {left.s1.a1, right.s1.a1}, a12 = {left.s1.a2, right.s1.a2};
    const Double2 b20 = {left.s2.b0, right.s2.b0}, b21 = {left.s2.b1, right.s2.b1}, b22 = {left.s2.b2, right.s2.b2};
    const Double2 a21 = {left.s2.a1, right.s2.a1}, a22 = {left.s2.a2, right.s2.a2};
    Double2 z11 = {left.s1.z1, right.s1.z1}, z12 = {left.s1.z2, right.s1.z2};
    Double2 z21 = {left.s2.z1, right.s2.z1}, z22 = {left.s2.z2, right.s2.z2};
    for (std::ptrdiff_t i = 0; i < frames; ++i) {
        const Double2 in = {static_cast<double>(x[2 * i]), static_cast<double>(x[2 * i + 1])};
        const Double2 y = b10 * in + z11;
        z11 = b11 * in - a11 * y + z12;
        z12 = b12 * in - a12 * y;
        const Double2 w = b20 * y + z21;
        z21 = b21 * y - a21 * w + z22;
        z22 = b22 * y - a22 * w;
        const Double2 energy = w * w;
        accumulator += energy[0] + energy[1];
    }
    left.s1.z1 = z11[0];
    right.s1.z1 = z11[1];
    left.s1.z2 = z12[0];
    right.s1.z2 = z12[1];
    left.s2.z1 = z21[0];
    right.s2.z1 = z21[1];
    left.s2.z2 = z22[0];
    right.s2.z2 = z22[1];
    return accumulator;
}

double weighAny(std::vector<KWeighting>& filters, const float* x, std::ptrdiff_t frames, double accumulator) {
    const std::size_t channels = filters.size();
    for (std::ptrdiff_t i = 0; i < frames; ++i) {
        double frameEnergy = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
            const double y = filters[c].process(static_cast<double>(x[static_cast<std::size_t>(i) * channels + c]));
            frameEnergy += y * y;
        }
        accumulator += frameEnergy;
    }
    return accumulator;
}

} // namespace

KWeighting::KWeighting(double sampleRate) {
    {
        const double piF0 = 5284.078578647628;
        const double q = 0.7071752369554196;
        const double vh = 1.5848647011308556;
        const double vb = 1.2587209302325617;
        const double k = std::tan(piF0 / sampleRate);
        const double a0 = 1.0 + k / q + k * k;
        s1.b0 = (vh + vb * k / q + k * k) / a0;
        s1.b1 = 2.0 * (k * k - vh) / a0;
        s1.b2 = (vh - vb * k / q + k * k) / a0;
        s1.a1 = 2.0 * (k * k - 1.0) / a0;
        s1.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double piF0 = 119.8061151453059;
        const double q = 0.5003270373238773;
        const double k = std::tan(piF0 / sampleRate);
        const double d = 1.0 + k / q + k * k;
        // The numerator stays unnormalised, as in the standard's table.
        s2.b0 = 1.0;
        s2.b1 = -2.0;
        s2.b2 = 1.0;
        s2.a1 = 2.0 * (k * k - 1.0) / d;
        s2.a2 = (1.0 - k / q + k * k) / d;
    }
}

// MARK: - TruePeakDetector

TruePeakDetector::TruePeakDetector(int channels) : channels_(channels) {
    if (channels < 0) throw std::invalid_argument("TruePeakDetector needs a channel count of 0 or more");
    const auto c = static_cast<std::size_t>(channels);
    window_.assign((kHistory + 1) * c, 0.0f);
    seam_.assign(2 * kHistory * c, 0.0f);
    samplePeaks_.assign(static_cast<std::size_t>(kChunkFrames) * c, 0);
}

float TruePeakDetector::process(std::span<const float> samples, std::ptrdiff_t frame) {
    if (channels_ == 0) return 0.0f;
    const auto c = static_cast<std::size_t>(channels_);
    if (frame < 0 || static_cast<std::size_t>(frame) >= samples.size() / c) {
        throw std::out_of_range("TruePeakDetector::process: frame outside the buffer");
    }
    float* current = window_.data() + kHistory * c;
    std::memcpy(current, samples.data() + static_cast<std::size_t>(frame) * c, c * sizeof(float));
    std::int32_t peak = 0;
    for (std::size_t ch = 0; ch < c; ++ch) peak = std::max(peak, interpolatedPeakBits(current + ch, channels_));
    std::memmove(window_.data(), window_.data() + c, kHistory * c * sizeof(float));
    maxPeak_ = fromBits(std::max(magnitudeBits(maxPeak_), peak));
    return fromBits(peak);
}

void TruePeakDetector::processFrames(std::span<const float> samples, std::ptrdiff_t frames) {
    if (!holdsFrames(samples.size(), frames, channels_)) {
        throw std::out_of_range("TruePeakDetector::processFrames: buffer shorter than the frame count");
    }
    runKernel(samples.data(), frames, nullptr);
}

void TruePeakDetector::processFrames(std::span<const float> samples, std::ptrdiff_t frames, std::span<float> framePeaks) {
    if (!holdsFrames(samples.size(), frames, channels_) || static_cast<std::size_t>(frames) > framePeaks.size()) {
        throw std::out_of_range("TruePeakDetector::processFrames: buffer shorter than the frame count");
    }
    runKernel(samples.data(), frames, framePeaks.data());
}

void TruePeakDetector::runKernel(const float* samples, std::ptrdiff_t frames, float* framePeaks) {
    if (frames == 0) return;
    if (channels_ == 0) {
        if (framePeaks != nullptr) std::fill(framePeaks, framePeaks + frames, 0.0f);
        return;
    }
    const std::ptrdiff_t c = channels_;
    std::int32_t largest = magnitudeBits(maxPeak_);

    auto run = [&](const float* x, std::ptrdiff_t firstFrame, std::ptrdiff_t count) {
        if (framePeaks == nullptr) {
            largest = std::max(largest, largestPeakBits(x, count * c, c));
            return;
        }
        for (std::ptrdiff_t done = 0; done < count; done += kChunkFrames) {
            const std::ptrdiff_t n = std::min(kChunkFrames, count - done);
            const std::int32_t* bits = samplePeaks_.data();
            samplePeakBits(x + done * c, n * c, c, samplePeaks_.data());
            float* out = framePeaks + firstFrame + done;
            for (std::ptrdiff_t f = 0; f < n; ++f) {
                std::int32_t peak = bits[f * c];
                for (std::ptrdiff_t ch = 1; ch < c; ++ch) peak = std::max(peak, bits[f * c + ch]);
                out[f] = fromBits(peak);
                largest = std::max(largest, peak);
            }
        }
    };

    // The first frames read their history from the seam buffer; later
    // frames find it in the caller's buffer.
    const std::ptrdiff_t head = std::min<std::ptrdiff_t>(frames, kHistory);
    std::memcpy(seam_.data(), window_.data(), static_cast<std::size_t>(kHistory * c) * sizeof(float));
    std::memcpy(seam_.data() + kHistory * c, samples, static_cast<std::size_t>(head * c) * sizeof(float));
    run(seam_.data() + kHistory * c, 0, head);
    if (frames > head) run(samples + head * c, head, frames - head);

    const float* newest = frames >= kHistory ? samples + (frames - kHistory) * c : seam_.data() + head * c;
    std::memcpy(window_.data(), newest, static_cast<std::size_t>(kHistory * c) * sizeof(float));
    maxPeak_ = fromBits(largest);
}

float TruePeakDetector::tailPeak() const {
    if (channels_ == 0) return 0.0f;
    const std::ptrdiff_t c = channels_;
    std::vector<float> tail(static_cast<std::size_t>(2 * kHistory * c), 0.0f);
    std::copy_n(window_.begin(), kHistory * c, tail.begin());
    return fromBits(largestPeakBits(tail.data() + kHistory * c, kHistory * c, c));
}

// MARK: - LoudnessMeter

LoudnessMeter::LoudnessMeter(double sampleRate, int channels)
    : sampleRate_(sampleRate),
      channels_(channels),
      subBlockFrames_(std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(std::round(std::min(1e9, sampleRate * 0.1))))),
      peak_(channels) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0) {
        throw std::invalid_argument("LoudnessMeter needs a positive sample rate");
    }
    filters_.assign(static_cast<std::size_t>(channels), KWeighting(sampleRate));
}

void LoudnessMeter::process(std::span<const float> samples, std::ptrdiff_t frames) {
    if (!holdsFrames(samples.size(), frames, channels_)) {
        throw std::out_of_range("LoudnessMeter::process: buffer shorter than the frame count");
    }
    // Chunks keep the interpolation pass reading from cache what the
    // weighting pass has just read.
    constexpr std::ptrdiff_t chunkFrames = 4096;
    for (std::ptrdiff_t done = 0; done < frames; done += chunkFrames) {
        const std::ptrdiff_t n = std::min(chunkFrames, frames - done);
        const float* chunk = samples.data() + done * channels_;
        weigh(chunk, n);
        peak_.processFrames(std::span<const float>(chunk, static_cast<std::size_t>(n * channels_)), n);
    }
    framesProcessed_ += frames;
}

void LoudnessMeter::weigh(const float* samples, std::ptrdiff_t frames) {
    std::ptrdiff_t done = 0;
    while (done < frames) {
        // Runs end at sub-block boundaries, so the inner loops never branch.
        const std::ptrdiff_t run = std::min(frames - done, subBlockFrames_ - subBlockCount_);
        const float* x = samples + done * channels_;
        switch (channels_) {
        case 0: break; // silent frames: zero energy
        case 1: subBlockAccumulator_ = weighMono(filters_[0], x, run, subBlockAccumulator_); break;
        case 2: subBlockAccumulator_ = weighStereo(filters_[0], filters_[1], x, run, subBlockAccumulator_); break;
        default: subBlockAccumulator_ = weighAny(filters_, x, run, subBlockAccumulator_); break;
        }
        subBlockCount_ += run;
        done += run;
        if (subBlockCount_ == subBlockFrames_) {
            subBlocks_.push_back(subBlockAccumulator_ / static_cast<double>(subBlockFrames_));
            subBlockAccumulator_ = 0.0;
            subBlockCount_ = 0;
        }
    }
}

std::optional<double> LoudnessMeter::integratedLUFS() const {
    if (subBlocks_.size() < 4) return std::nullopt;
    auto loudness = [](double z) { return 10.0 * std::log10(std::max(1e-12, z)) - 0.691; };

    std::vector<double> gated;
    gated.reserve(subBlocks_.size() - 3);
    for (std::size_t i = 3; i < subBlocks_.size(); ++i) {
        const double z = (subBlocks_[i] + subBlocks_[i - 1] + subBlocks_[i - 2] + subBlocks_[i - 3]) * 0.25;
        if (loudness(z) > -70.0) gated.push_back(z);
    }
    if (gated.empty()) return std::nullopt;

    double sum = 0.0;
    for (const double z : gated) sum += z;
    const double relativeThreshold = loudness(sum / static_cast<double>(gated.size())) - 10.0;

    double keptSum = 0.0;
    std::size_t kept = 0;
    for (const double z : gated) {
        if (loudness(z) > relativeThreshold) {
            keptSum += z;
            ++kept;
        }
    }
    if (kept == 0) return std::nullopt;
    return loudness(keptSum / static_cast<double>(kept));
}

float LoudnessMeter::maxPeak() const {
    return std::max(peak_.maxPeak(), peak_.tailPeak());
}

double LoudnessMeter::truePeakDBTP() const {
    return 20.0 * std::log10(std::max(1e-9, static_cast<double>(maxPeak())));
}

} // namespace tessary
