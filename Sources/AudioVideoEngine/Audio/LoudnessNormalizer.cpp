/*
 * Runs a recording through analysis, a clean-up plan and up to three renders to bring its level to
 * the target, then puts the finished file in place and reports the figures before and after. The
 * analysis feeds the plan, and both feed each render, which reads the source again and not the
 * previous output. The renders share one staging path, and the destination changes only at the
 * commit. Normalising is the same run with clean-up off, and measuring is the analysis alone.
 */
#include "AudioVideoEngine/Audio/LoudnessNormalizer.h"

#include <algorithm>
#include <cmath>

#include "AudioVideoEngine/Audio/CleanupRenderer.h"
#include "AudioVideoEngine/Audio/LoudnessAnalysis.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "Foundation/Support/AtomicFile.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

constexpr double kTolerance = 0.3; // dB a render may miss the target by
constexpr double kMaxGain = 40.0;  // dB; a correction needing this much is not tried
constexpr int kMaxRenders = 3;

// The renders are staged beside the destination, so a failure (or audio that
// turns out unmeasurable) leaves any older file in place; errors name the
// destination, never the hidden staging file.
class StagedDestination {
public:
    explicit StagedDestination(const fs::path& destination) : destination_(destination), staged_(open(destination)) {}

    const fs::path& path() const { return staged_.path(); }

    // Only write errors are reworded, keeping their reason; errors about the source pass through
    // as thrown.
    template <typename Render> RenderResult render(Render&& render) {
        try {
            return render(staged_.path());
        } catch (const WAVWriter::WriteError& e) {
            throw WAVWriter::WriteError(destination_, e.reason());
        }
    }

    void commit() {
        try {
            staged_.commit();
        } catch (const fs::filesystem_error& e) {
            throw WAVWriter::WriteError(destination_, e.code().message());
        }
    }

private:
    // Static, because it supplies staged_ while the object is still being built.
    static AtomicOutputFile open(const fs::path& destination) {
        try {
            return AtomicOutputFile(destination);
        } catch (const fs::filesystem_error& e) {
            throw WAVWriter::WriteError(destination, e.code().message());
        }
    }

    fs::path destination_;
    AtomicOutputFile staged_;
};

} // namespace

LoudnessNormalizer::Result LoudnessNormalizer::process(const fs::path& source, const fs::path& destination,
                                                       const LoudnessTarget& target, const CleanupOptions& cleanup) const {
    const AudioAnalysis a = analyzeAudio(source, cleanup.humRemoval == CleanupOptions::HumMode::autoDetect);
    // Holds for ACX targets too, although they are levelled by RMS. Throwing here comes before the
    // staging file is opened.
    if (!a.integratedLUFS) throw NormalizerError::silentOrTooShort(source);
    const CleanupPlan plan = CleanupPlan::make(a, cleanup);

    const double levelIn = target.acx ? a.rmsDB : *a.integratedLUFS;
    double gain = target.integratedLUFS - levelIn;

    StagedDestination staged(destination);
    auto renderAt = [&](double gainDB) {
        return staged.render([&](const fs::path& file) { return renderCleanup(source, file, a, plan, cleanup, gainDB, target); });
    };
    RenderResult rendered = renderAt(gain);
    // The level a render reaches can differ from what the gain alone predicts, so its own
    // measurement decides whether to go again. For a -16 LUFS target and a source at -23, the
    // first gain is 7 dB; if that render measures -16.8, it is 0.8 dB short and the next runs at
    // 7.8 dB.
    for (int renders = 1; renders < kMaxRenders; ++renders) {
        // Outside ACX, a render without measurable loudness counts as on target, which ends the
        // loop and leaves the failure to the check after it.
        const double measured = target.acx ? rendered.rmsDB : rendered.integratedLUFS.value_or(target.integratedLUFS);
        const double corrected = gain + (target.integratedLUFS - measured);
        // Negated as a whole so that a NaN measurement also stops the loop. The gain changes only
        // past this point, so it stays the gain of the render that is kept.
        if (!(std::abs(measured - target.integratedLUFS) > kTolerance && corrected < kMaxGain)) break;
        gain = corrected;
        rendered = renderAt(gain);
    }
    if (!rendered.integratedLUFS) throw NormalizerError::silentOrTooShort(source);
    staged.commit();

    Result result;
    result.input = Measurement{*a.integratedLUFS, a.truePeak, a.sampleRate, a.channels,
                               static_cast<double>(a.frames) / a.sampleRate, a.rmsDB, a.samplePeak, a.noiseFloorDB};
    // The duration comes from the rendered frames, so it reflects any cuts, while the rate and
    // channel count are the source's.
    result.output = Measurement{*rendered.integratedLUFS,
                                rendered.truePeakDBTP,
                                a.sampleRate,
                                a.channels,
                                static_cast<double>(rendered.frames) / a.sampleRate,
                                rendered.rmsDB,
                                rendered.samplePeakDB,
                                rendered.noiseFloorDB};
    result.gainDB = gain;
    result.limiterReductionDB = rendered.limiterReductionDB;
    result.humRemovedHz = plan.humFrequency;
    result.clippedFraction = a.clippedFraction;
    // Cuts are counted in source frames: 88200 of them at 44100 Hz make 2 seconds.
    std::int64_t cutFrames = 0;
    for (const FrameRange& r : plan.cuts) cutFrames += r.length();
    result.secondsRemoved = static_cast<double>(cutFrames) / a.sampleRate;
    // The lowest and highest gains can be dereferenced only when the list is not empty. Gains from
    // -1 to 2 dB give a range; gains from 0.2 to 0.6 dB spread too little and leave it absent.
    if (!plan.levelerGains.empty()) {
        const auto [lowest, highest] = std::minmax_element(plan.levelerGains.begin(), plan.levelerGains.end());
        if (*highest - *lowest > 0.5) result.levelerRangeDB = DecibelRange{*lowest, *highest};
    }
    if (target.acx)
        result.acxReport = ACXReport{result.output.rmsDB, result.output.samplePeakDB, result.output.noiseFloorDB, a.sampleRate};
    return result;
}

LoudnessNormalizer::Result LoudnessNormalizer::normalize(const fs::path& source, const fs::path& destination,
                                                         const LoudnessTarget& target) const {
    return process(source, destination, target, CleanupOptions::none());
}

LoudnessNormalizer::Measurement LoudnessNormalizer::measure(const fs::path& file) const {
    const AudioAnalysis a = analyzeAudio(file, false);
    // A rate of zero gives a duration of 0 instead of a division by zero.
    return Measurement{a.integratedLUFS.value_or(-70.0),
                       a.truePeak,
                       a.sampleRate,
                       a.channels,
                       a.sampleRate > 0 ? static_cast<double>(a.frames) / a.sampleRate : 0.0,
                       a.rmsDB,
                       a.samplePeak,
                       a.noiseFloorDB};
}

} // namespace tessary
