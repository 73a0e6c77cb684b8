#include "ImageEngine/Photo/SceneClassifier.h"

#include "Foundation/Support/ErrorCause.h"
#include "Foundation/Support/SRGB.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/PixelImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessary {

namespace {

constexpr double classifierInputSide = 768;
constexpr std::int64_t statisticsSide = 256;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// 0 below `low`, 1 above `high`, a smooth step between.
double smoothstep(double v, double low, double high) {
    const double t = clamp01((v - low) / (high - low));
    return t * t * (3.0 - 2.0 * t);
}

std::optional<double> positiveExif(const MetadataBlock& exif, std::string_view key) {
    const MetadataValue* value = exif.find(key);
    if (value == nullptr) return std::nullopt;
    const auto number = value->asReal();
    if (!number || !std::isfinite(*number) || !(*number > 0)) return std::nullopt;
    return number;
}

// Per-pixel values of the statistics copy.
struct Pixels {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<float> r, g, b, luma;
    std::vector<std::uint8_t> smooth; // little change to the right and below

    std::size_t at(std::int64_t x, std::int64_t y) const { return static_cast<std::size_t>(y * width + x); }
};

Pixels pixelsOf(const PixelImage& image) {
    Pixels p;
    p.width = image.width();
    p.height = image.height();
    const std::size_t n = static_cast<std::size_t>(p.width * p.height);
    p.r.resize(n);
    p.g.resize(n);
    p.b.resize(n);
    p.luma.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        p.r[i] = image.rgba[i * 4] / 255.0f;
        p.g[i] = image.rgba[i * 4 + 1] / 255.0f;
        p.b[i] = image.rgba[i * 4 + 2] / 255.0f;
        p.luma[i] = srgb::rec601Luma(p.r[i], p.g[i], p.b[i]);
    }
    // Change per pixel, normalised to a 256-pixel picture so the limit holds
    // at any analysis size.
    const float perPixel = static_cast<float>(std::max(p.width, p.height)) / 256.0f;
    p.smooth.assign(n, 0);
    for (std::int64_t y = 0; y < p.height; ++y) {
        for (std::int64_t x = 0; x < p.width; ++x) {
            const std::size_t i = p.at(x, y);
            const std::size_t right = p.at(std::min(x + 1, p.width - 1), y);
            const std::size_t below = p.at(x, std::min(y + 1, p.height - 1));
            float change = 0;
            for (const auto* channel : {&p.r, &p.g, &p.b})
                change = std::max(change, std::fabs((*channel)[right] - (*channel)[i]) + std::fabs((*channel)[below] - (*channel)[i]));
            p.smooth[i] = change * perPixel <= 0.045f ? 1 : 0;
        }
    }
    return p;
}

struct Band {
    std::int64_t top;
    std::int64_t bottom;
};

double meanLuma(const Pixels& p, Band band, std::int64_t left, std::int64_t right) {
    double sum = 0;
    std::int64_t count = 0;
    for (std::int64_t y = band.top; y < band.bottom; ++y)
        for (std::int64_t x = left; x < right; ++x, ++count) sum += p.luma[p.at(x, y)];
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

struct Evidence {
    double blueSky = 0;
    double cloudy = 0;
    double sunset = 0;
    double tree = 0;
    double grass = 0;
    double interior = 0;
    double outdoorExposure = 0;
};

Evidence evidenceOf(const Pixels& p, std::optional<double> ev) {
    const std::int64_t w = p.width;
    const std::int64_t h = p.height;
    const Band top{0, std::max<std::int64_t>(1, h * 18 / 100)};
    const Band middle{h * 35 / 100, std::max(h * 35 / 100 + 1, h * 65 / 100)};

    // Sky-coloured, smooth pixels along the top edge; textured green.
    std::int64_t blue = 0, grey = 0, colouredSmooth = 0, foliageTop = 0, fixtures = 0;
    for (std::int64_t y = top.top; y < top.bottom; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            const std::size_t i = p.at(x, y);
            const float r = p.r[i], g = p.g[i], b = p.b[i], l = p.luma[i];
            const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
            const float saturation = hi > 0 ? (hi - lo) / hi : 0;
            const bool smooth = p.smooth[i] != 0;
            if (smooth && b >= 0.4f && b > r + 0.12f && b >= g - 0.03f && saturation >= 0.2f) ++blue;
            else if (smooth && saturation < 0.14f && l >= 0.6f) ++grey;
            if (smooth && saturation >= 0.15f && l >= 0.3f) ++colouredSmooth;
            if (!smooth && g > r + 0.02f && g > b + 0.02f && saturation >= 0.15f && l >= 0.06f) ++foliageTop;
            if (l >= 0.93f) ++fixtures;
        }
    }
    const double topCount = static_cast<double>(w * (top.bottom - top.top));
    const double blueShare = blue / topCount;
    const double greyShare = grey / topCount;
    const double colouredShare = colouredSmooth / topCount;
    const double fixtureShare = fixtures / topCount;

    // Green anywhere below the top band, for lawns and shrubs.
    std::int64_t foliageLow = 0;
    const Band lower{h * 60 / 100, h};
    for (std::int64_t y = lower.top; y < lower.bottom; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            const std::size_t i = p.at(x, y);
            const float r = p.r[i], g = p.g[i], b = p.b[i];
            const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
            if (g > r + 0.02f && g > b + 0.02f && hi > 0 && (hi - lo) / hi >= 0.15f && p.luma[i] >= 0.06f) ++foliageLow;
        }
    }
    const double lowShare = foliageLow / static_cast<double>(std::max<std::int64_t>(1, w * (lower.bottom - lower.top)));

    // The top edge itself: columns whose few top rows are smooth blue (deep
    // blues included) or smooth bright neutral. A building filling most of
    // the top band still leaves sky along the edge beside it, while the
    // band's averages above miss it.
    const Band edge{0, std::max<std::int64_t>(2, h * 3 / 100)};
    std::int64_t edgeBlue = 0, edgeGrey = 0;
    for (std::int64_t x = 0; x < w; ++x) {
        std::int64_t blueRows = 0, greyRows = 0;
        for (std::int64_t y = edge.top; y < edge.bottom; ++y) {
            const std::size_t i = p.at(x, y);
            const float r = p.r[i], g = p.g[i], b = p.b[i];
            const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
            const float saturation = hi > 0 ? (hi - lo) / hi : 0;
            if (p.smooth[i] == 0) continue;
            if (b >= 0.25f && b > r + 0.12f && b >= g - 0.03f && saturation >= 0.25f) ++blueRows;
            else if (saturation < 0.14f && p.luma[i] >= 0.6f) ++greyRows;
        }
        const std::int64_t rows = edge.bottom - edge.top;
        if (blueRows * 2 > rows) ++edgeBlue;
        else if (greyRows * 2 > rows) ++edgeGrey;
    }
    const double edgeBlueShare = static_cast<double>(edgeBlue) / static_cast<double>(w);

    // Sky in an upper corner: a facade filling the frame from close by
    // leaves the sky a triangle beside it, often pale and reaching the side
    // edge more than the top one. Smooth blue pixels (pale ones included)
    // in the upper half of the outer quarter-and-more on either side.
    const std::int64_t cornerWidth = std::max<std::int64_t>(1, w * 3 / 10), cornerHeight = std::max<std::int64_t>(1, h * 55 / 100);
    double cornerShare = 0;
    for (const std::int64_t left : {std::int64_t{0}, w - cornerWidth}) {
        std::int64_t skyBlue = 0;
        for (std::int64_t y = 0; y < cornerHeight; ++y)
            for (std::int64_t x = left; x < left + cornerWidth; ++x) {
                const std::size_t i = p.at(x, y);
                const float r = p.r[i], g = p.g[i], b = p.b[i];
                const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
                if (p.smooth[i] != 0 && b >= 0.25f && b > r + 0.17f && b >= g - 0.03f && hi > 0 && (hi - lo) / hi >= 0.18f) ++skyBlue;
            }
        cornerShare = std::max(cornerShare, static_cast<double>(skyBlue) / static_cast<double>(cornerWidth * cornerHeight));
    }
    const double edgeGreyShare = static_cast<double>(edgeGrey) / static_cast<double>(w);

    const double topLuma = meanLuma(p, top, 0, w);
    const double middleLuma = meanLuma(p, middle, 0, w);
    const double brighter = topLuma / std::max(middleLuma, 0.03);
    // A ceiling's corners are darker than its middle, and the whole band is
    // smooth; the darker corners of a sky are usually trees or roofs, which
    // break the band with texture.
    const std::int64_t side = std::max<std::int64_t>(1, w / 6);
    const double centre = meanLuma(p, top, w * 3 / 8, std::max(w * 3 / 8 + 1, w * 5 / 8));
    const double corners = 0.5 * (meanLuma(p, top, 0, side) + meanLuma(p, top, w - side, w));
    std::int64_t smoothCount = 0;
    for (std::int64_t y = top.top; y < top.bottom; ++y)
        for (std::int64_t x = 0; x < w; ++x) smoothCount += p.smooth[p.at(x, y)];
    const double bandSmooth = static_cast<double>(smoothCount) / static_cast<double>(w * (top.bottom - top.top));
    const double cornerDark = smoothstep(centre / std::max(corners, 0.02) - 1.0, 0.04, 0.2) * smoothstep(bandSmooth, 0.8, 0.95);

    // Light fixtures: small bright spots with darker surroundings close by.
    // A clipped sky is bright over wide areas instead.
    std::int64_t spotEdges = 0;
    const std::int64_t reach = std::max<std::int64_t>(2, w / 50);
    for (std::int64_t y = top.top; y < top.bottom; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            if (p.luma[p.at(x, y)] < 0.93f) continue;
            const float around = std::min({p.luma[p.at(std::max<std::int64_t>(0, x - reach), y)], p.luma[p.at(std::min(w - 1, x + reach), y)],
                                           p.luma[p.at(x, std::min(h - 1, y + reach))]});
            if (around < 0.8f) ++spotEdges;
        }

    // Warm cast of the whole picture: tungsten and LED room light.
    double warmth = 0;
    for (std::size_t i = 0; i < p.r.size(); ++i) warmth += p.r[i] - p.b[i];
    warmth /= static_cast<double>(std::max<std::size_t>(1, p.r.size()));
    const double warm = smoothstep(warmth, 0.04, 0.12);
    const double lights = fixtures > 0 && fixtureShare > 0.001 && fixtureShare < 0.08 && spotEdges * 2 > fixtures ? 1.0 : 0.0;
    const double ceiling = clamp01(0.8 * cornerDark + 0.4 * warm + 0.3 * lights);

    Evidence e;
    e.outdoorExposure = ev ? smoothstep(*ev, 11.0, 13.5) : 0.0;
    const double indoorExposure = ev ? 1.0 - smoothstep(*ev, 8.5, 11.0) : 0.0;

    e.blueSky = smoothstep(blueShare, 0.1, 0.5) * (0.7 + 0.3 * smoothstep(brighter, 0.8, 1.2));
    e.cloudy = smoothstep(greyShare, 0.2, 0.6) * smoothstep(brighter, 1.1, 1.5) * (1.0 - 0.9 * ceiling);
    // A smooth coloured band far brighter than the land: dawn and dusk skies.
    e.sunset = 0.8 * smoothstep(colouredShare, 0.4, 0.8) * smoothstep(brighter, 1.3, 1.8) * (1.0 - 0.8 * std::max(cornerDark, lights));
    // Sky along the top edge: blue over a good part of it on its own; a
    // narrower blue strip, or a grey one (which a ceiling also gives), only
    // above a lawn or shrubs, which rooms do not have.
    const double lawnBelow = smoothstep(lowShare, 0.15, 0.4);
    // A sky corner counts beside lawn or shrubs low in the picture only: a
    // room's window shows such a patch too, but stands over a floor.
    e.blueSky = std::max({e.blueSky, 0.85 * smoothstep(edgeBlueShare, 0.3, 0.6),
                          0.8 * smoothstep(edgeBlueShare, 0.05, 0.15) * lawnBelow,
                          0.8 * smoothstep(cornerShare, 0.12, 0.3) * smoothstep(lowShare, 0.06, 0.2)});
    e.cloudy = std::max(e.cloudy, 0.8 * smoothstep(edgeGreyShare, 0.3, 0.7) * lawnBelow * (1.0 - 0.9 * ceiling));
    // Dim exposures damp what the pixels say about a sky.
    const double dim = 1.0 - 0.6 * indoorExposure;
    e.blueSky *= dim;
    e.cloudy *= dim;
    e.sunset *= dim;
    const double sky = std::max({e.blueSky, e.cloudy, e.sunset});

    const double daylight = std::max(sky, e.outdoorExposure);
    // Leaves along the top edge alone are weak evidence: green textured
    // things indoors (plants, patterned walls) look alike.
    const double foliage = static_cast<double>(foliageTop) / topCount;
    e.tree = std::max(0.45 * smoothstep(foliage, 0.3, 0.7) * dim, daylight * smoothstep(foliage, 0.05, 0.3));
    e.grass = daylight * smoothstep(lowShare, 0.1, 0.4);

    e.interior = clamp01(0.2 + 0.45 * (1.0 - sky) + 0.15 * warm + 0.1 * cornerDark + 0.1 * lights + 0.25 * indoorExposure -
                         0.3 * e.outdoorExposure);
    return e;
}

} // namespace

std::optional<double> SceneClassifier::sceneBrightness(const Image& photo) {
    if (!photo.properties.exif) return std::nullopt;
    const MetadataBlock& exif = *photo.properties.exif;
    const auto seconds = positiveExif(exif, "ExposureTime");
    const auto aperture = positiveExif(exif, "FNumber");
    if (!seconds || !aperture) return std::nullopt;
    const double iso = positiveExif(exif, "ISOSpeedRatings").value_or(100.0);
    return std::log2(*aperture * *aperture / *seconds) - std::log2(iso / 100.0);
}

namespace {

// The observations, or the error that stopped the classifier.
std::vector<SceneClassifier::Observation> observe(const Image& scaledPhoto) {
    std::vector<SceneClassifier::Observation> found;
    const auto small = PixelImage::render(scaledPhoto, statisticsSide);
    if (!small) return found;
    const Evidence e = evidenceOf(pixelsOf(*small), SceneClassifier::sceneBrightness(scaledPhoto));
    const auto report = [&](std::string_view label, double confidence) {
        if (confidence > 0.0) found.push_back({std::string(label), static_cast<float>(confidence)});
    };
    report("interior_room", e.interior);
    report("sky", std::max({e.blueSky, e.cloudy, e.sunset}));
    report("blue_sky", e.blueSky);
    report("cloudy", e.cloudy);
    report("sunset_sunrise", e.sunset);
    report("tree", e.tree);
    report("grass", e.grass);
    report("outdoor", 0.85 * e.outdoorExposure);
    return found;
}

} // namespace

std::vector<SceneClassifier::Observation> SceneClassifier::observations(const Image& scaledPhoto) {
    try {
        return observe(scaledPhoto);
    } catch (const std::exception&) {
        return {};
    }
}

SceneClassifier::Scene SceneClassifier::score(std::span<const Observation> observations) {
    Scene scene;
    for (const Observation& o : observations) {
        const double confidence = o.confidence;
        if (std::find(indoorLabels.begin(), indoorLabels.end(), o.identifier) != indoorLabels.end())
            scene.indoor = std::max(scene.indoor, confidence);
        if (std::find(outdoorLabels.begin(), outdoorLabels.end(), o.identifier) != outdoorLabels.end())
            scene.outdoor = std::max(scene.outdoor, confidence);
    }
    return scene;
}

SceneClassifier::Scene SceneClassifier::classify(const Image& photo) {
    return classify(photo, {});
}

SceneClassifier::Scene SceneClassifier::classify(const Image& photo,
                                                 const std::function<void(std::string_view cause)>& onFailure) {
    try {
        const Image scaled = CoreImagePipeline::shared().scaledToFit(photo, classifierInputSide);
        return score(observe(scaled));
    } catch (const std::exception& error) {
        if (onFailure) onFailure(errorCause(error));
        return {};
    }
}

} // namespace tessary
