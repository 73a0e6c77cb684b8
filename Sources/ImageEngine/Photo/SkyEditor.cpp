#include "ImageEngine/Photo/SkyEditor.h"

#include "Foundation/Support/SRGB.h"
#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ParallelBands.h"
#include "ImageEngine/Core/PixelImage.h"
#include "ImageEngine/Core/Plane.h"
#include "ImageEngine/Photo/SkyMath.h"
#include "ImageEngine/Photo/WindowFinder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace tessary {

namespace {

using sky_math::smoothstep;

// The photo's bytes as R G B at a fixed stride, read in place when the photo
// is already 8-bit colour, else through a full-size rendering.
struct SourcePixels {
    std::optional<PixelImage> rendered;
    const std::uint8_t* data = nullptr;
    std::int64_t stride = 4;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

std::optional<SourcePixels> sourcePixels(const Image& photo) {
    SourcePixels source;
    if (photo.pixelType() == PixelType::uint8 && photo.channels() >= 3) {
        if (photo.width() < 8 || photo.height() < 8) return std::nullopt;
        source.data = photo.samples<std::uint8_t>().data();
        source.stride = photo.channels();
        source.width = photo.width();
        source.height = photo.height();
        return source;
    }
    source.rendered = PixelImage::render(photo);
    if (!source.rendered) return std::nullopt;
    source.data = source.rendered->rgba.data();
    source.width = source.rendered->width();
    source.height = source.rendered->height();
    return source;
}

void requirePlane(const char* name, std::size_t actual, std::size_t expected) {
    if (actual != expected)
        throw std::invalid_argument(fmt::format("SkyEditor: the analysis plane {} holds {} values, expected {}", name, actual, expected));
}

struct RowInputs {
    const SourcePixels& source;
    const SkyDetector::Analysis& analysis;
    const SkyEditor::Edit& edit;
    const std::vector<float>& sky;
    const WindowFinder::Lights* lights;
    const PlaneSampler& analysisSampler;
    const PlaneSampler& skySampler;
    std::uint8_t* out;
};

// byte / 255 in single precision, looked up rather than divided per pixel.
const std::array<float, 256>& unitValues() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) / 255.0f;
        return values;
    }();
    return table;
}

// One full-size row of the edit; rows are independent of each other.
void editRow(const RowInputs& in, std::int64_t y) {
    const std::array<float, 256>& unit = unitValues();
    constexpr float windowColour[3] = {0.97f, 0.776f, 0.485f};
    const std::int64_t width = in.source.width;
    const bool twilight = in.edit.style == SkyPainter::Style::twilight;
    const auto windowGlow = static_cast<float>(in.edit.windowGlow);

    const PlaneSampler::Row coreRow = in.analysisSampler.row(in.analysis.coreSoft, y);
    const PlaneSampler::Row zoneRow = in.analysisSampler.row(in.analysis.zoneSoft, y);
    const PlaneSampler::Row estimateRow = in.analysisSampler.row(in.analysis.estimate, y, 3);
    const PlaneSampler::Row skyRow = in.skySampler.row(in.sky, y, 3);
    std::optional<PlaneSampler::Row> glowRow, levelRow, haloRow;
    if (in.lights) {
        glowRow = in.analysisSampler.row(in.lights->glow, y);
        levelRow = in.analysisSampler.row(in.lights->level, y);
        haloRow = in.analysisSampler.row(in.lights->halo, y);
    }

    float dusk = 1.0f;
    if (twilight) {
        const auto horizon = static_cast<float>(in.analysis.horizon);
        const float depth = std::max(0.0f, (static_cast<float>(y) / static_cast<float>(in.source.height) - horizon) / std::max(1.0f - horizon, 0.05f));
        dusk = (depth * -0.22f) * depth + 1.0f;
    }

    const std::uint8_t* src = in.source.data + y * width * in.source.stride;
    std::uint8_t* dst = in.out + y * width * 3;
    // The photo's look for the edit at column x: for twilight graded to dusk
    // and lit from the windows, else as shot.
    const auto look = [&](std::int64_t x, float r, float g, float b, float* c) {
        c[0] = r, c[1] = g, c[2] = b;
        if (!twilight) return;
        const float lum = srgb::rec601Luma(r, g, b);
        const float k = (0.5f + 0.18f * lum) * dusk;
        const float rd = r * k * 0.8f;
        const float gd = g * k * 0.9f;
        const float bd = std::min(1.0f, b * k * 1.22f);
        const float ld = srgb::rec601Luma(rd, gd, bd);
        c[0] = ld + 0.85f * (rd - ld);
        c[1] = ld + 0.85f * (gd - ld);
        c[2] = ld + 0.85f * (bd - ld);
        if (in.lights) {
            const float glow = (*glowRow)(x);
            if (glow > 0.003f) {
                // Pixels brighter than the glass's own level get up to 35 % less glow.
                const float level = (*levelRow)(x);
                const float u = smoothstep(level + 0.1f, level + 0.26f, lum);
                const float gw = glow * (1.0f - 0.35f * u) * windowGlow;
                for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] + (windowColour[ch] - c[ch]) * gw;
            }
            const float spill = (*haloRow)(x) * 0.32f * windowGlow;
            c[0] = std::min(1.0f, c[0] + spill);
            c[1] = std::min(1.0f, c[1] + 0.7f * spill);
            c[2] = std::min(1.0f, c[2] + 0.38f * spill);
        }
    };

    for (std::int64_t x = 0; x < width; ++x, src += in.source.stride, dst += 3) {
        const float r = unit[src[0]];
        const float g = unit[src[1]];
        const float b = unit[src[2]];
        const float lum = srgb::rec601Luma(r, g, b);

        const float core = coreRow(x);
        const float zone = zoneRow(x);
        float alpha = core;
        float shade = 1.0f;
        // The edge band seen as a mix of the old sky and a dark foreground
        // (a roof, leaves): `unmixed` of the output comes from that reading.
        float unmixed = 0.0f, mixAlpha = 0.0f, rest[3] = {0.0f, 0.0f, 0.0f};
        if (zone > 0.003f || core > 0.003f) {
            const float estR = std::max(estimateRow(x, 0), 0.04f);
            const float estG = std::max(estimateRow(x, 1), 0.04f);
            const float estB = std::max(estimateRow(x, 2), 0.04f);
            const float ratioR = r / estR, ratioG = g / estG, ratioB = b / estB;
            const float lo = std::min({ratioR, ratioG, ratioB});
            const float hi = std::max({ratioR, ratioG, ratioB});
            // In the zone a pixel counts as sky only as far as it is a uniform
            // scaling of the estimated sky colour, and not too dark.
            const float s1 = smoothstep(0.3f, 0.62f, lo);
            const float s2 = smoothstep(0.1f, 0.24f, hi - lo);
            alpha = std::max(core, zone * ((1.0f - s2) * s1));
            const float estLum = srgb::rec601Luma(estR, estG, estB);
            shade = core + (1.0f - core) * std::min(lum / estLum, 1.1f);

            // An edge pixel holds as much old sky as the foreground's darkness
            // allows: the share `lo` of the estimate can be taken out of every
            // channel. Taken out, and the new sky put in at the same share,
            // the rim of old sky the colour test above leaves (its hue differs
            // from the sky's only because something dark is mixed in) is gone.
            // That reading holds where the remainder is dark; a pale subject
            // keeps the colour test. The zone still bounds where sky may show,
            // reaching full strength half way out of it.
            // Certain sky is the new sky already.
            const float share = std::max(core, std::min(1.0f, zone * 2.0f) * lo * s1);
            if (share > 0.003f && core < 0.999f) {
                const float taken = std::min(share, lo);
                rest[0] = r - taken * estR, rest[1] = g - taken * estG, rest[2] = b - taken * estB;
                const float keep = 1.0f - taken;
                const float restLum = srgb::rec601Luma(rest[0], rest[1], rest[2]);
                unmixed = 1.0f - smoothstep(0.22f * keep + 0.02f, 0.34f * keep + 0.02f, restLum);
                if (keep > 1e-3f)
                    for (float& v : rest) v = std::max(0.0f, v / keep);
                mixAlpha = share;
            }
        }

        float c[3];
        look(x, r, g, b, c);
        if (alpha > 0.003f) {
            for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] + (skyRow(x, ch) * shade - c[ch]) * alpha;
        }
        if (unmixed > 0.0f) {
            float fore[3];
            look(x, rest[0], rest[1], rest[2], fore);
            for (int ch = 0; ch < 3; ++ch) {
                const float mixed = fore[ch] + (skyRow(x, ch) - fore[ch]) * mixAlpha;
                c[ch] = c[ch] + (mixed - c[ch]) * unmixed;
            }
            alpha = alpha + (mixAlpha - alpha) * unmixed;
        }

        // Dither only the new sky, so untouched pixels keep their exact bytes.
        float dither = 0.0f;
        if (alpha > 0.5f) {
            std::uint32_t n = (static_cast<std::uint32_t>(x) * 73856093u) ^ (static_cast<std::uint32_t>(y) * 19349663u);
            n ^= n >> 13;
            n *= 0x5BD1E995u;
            n ^= n >> 15;
            dither = (static_cast<float>(n & 255u) / 255.0f - 0.5f) * 1.2f;
        }
        for (int ch = 0; ch < 3; ++ch) {
            const float v = c[ch] * 255.0f + 0.5f + dither;
            dst[ch] = !(v > 0.0f) ? 0 : (v >= 255.0f ? 255 : static_cast<std::uint8_t>(v));
        }
    }
}

} // namespace

SkyEditor::EditError::EditError(Kind kind) : std::runtime_error("Could not render the edited photo."), kind_(kind) {}

SkyEditor::Output SkyEditor::render(const Image& photo, const SkyDetector::Analysis& analysis, const Edit& edit, std::optional<int> bands) {
    const std::optional<SourcePixels> source = sourcePixels(photo);
    if (!source) throw EditError(EditError::Kind::renderFailed);
    const std::int64_t W = source->width, H = source->height;

    if (analysis.width < 1 || analysis.height < 1) throw std::invalid_argument("SkyEditor: the analysis has no pixels");
    const auto planeSize = static_cast<std::size_t>(analysis.width * analysis.height);
    requirePlane("coreSoft", analysis.coreSoft.size(), planeSize);
    requirePlane("zoneSoft", analysis.zoneSoft.size(), planeSize);
    requirePlane("estimate", analysis.estimate.size(), planeSize * 3);

    const int processors = activeProcessorCount();
    const int pieces = std::max(1, bands ? std::min<int>(*bands, static_cast<int>(H))
                                         : static_cast<int>(std::min<std::int64_t>(2LL * processors, H)));
    // The shared pool keeps the bands of edits running at once within the
    // processors.
    const int threads = std::min(pieces, processors);

    const std::int64_t skyW = std::min<std::int64_t>(W, 1280);
    const std::int64_t skyH = std::max<std::int64_t>(8, std::llround(static_cast<double>(H) * static_cast<double>(skyW) / static_cast<double>(W)));
    const std::int64_t horizonRow = std::max<std::int64_t>(4, static_cast<std::int64_t>(analysis.horizon * static_cast<double>(skyH)));
    const std::vector<float> sky = SkyPainter::paint(edit.style, skyW, skyH, horizonRow, edit.seed, threads);

    std::optional<WindowFinder::Lights> lights;
    if (edit.style == SkyPainter::Style::twilight && edit.windowGlow > 0.01) {
        const std::optional<PixelImage> small = PixelImage::render(photo, SkyDetector::workSize);
        if (small && small->width() == analysis.width && small->height() == analysis.height) {
            WindowFinder::Lights found = WindowFinder::find(*small, analysis);
            if (found.count >= 1) lights = std::move(found);
        }
    }

    const PlaneSampler analysisSampler(analysis.width, analysis.height, W, H);
    const PlaneSampler skySampler(skyW, skyH, W, H);
    Output output;
    output.image = Image::uninitialized(static_cast<int>(W), static_cast<int>(H), 3, PixelType::uint8);
    output.image.properties = photo.properties;
    output.image.iccProfile = photo.iccProfile;
    output.windows = lights ? lights->count : 0;

    const RowInputs inputs{*source, analysis, edit, sky, lights ? &*lights : nullptr, analysisSampler, skySampler,
                           output.image.samples<std::uint8_t>().data()};
    forEachPiece(pieces, threads, [&](int band) {
        const std::int64_t first = static_cast<std::int64_t>(band) * H / pieces;
        const std::int64_t last = static_cast<std::int64_t>(band + 1) * H / pieces;
        for (std::int64_t y = first; y < last; ++y) editRow(inputs, y);
    });
    return output;
}

} // namespace tessary
