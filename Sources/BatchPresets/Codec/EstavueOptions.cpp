/*
 * Ties the text keys of an Estavue preset to its fields, so that settings can be read into a
 * preset and written back out. A single table holds each key with its help text, limits and access
 * to the field, and both directions walk through that table by way of the shared codec_detail
 * functions. Two keys go through a getter and setter pair instead of a plain field: the portal,
 * whose setter changes other fields too, and the web size, which is stored as a double but written
 * whole.
 */
#include "BatchPresets/Codec/CodecSupport.h"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

using Keys = codec_detail::Keys<EstavuePreset>;
using codec_detail::Via;
using Portal = EstavuePreset::Portal;
using Aspect = EstavuePreset::WebAspect;
using Sky = EstavuePreset::SkyFix;

// The fraction dropped, kept inside int64 whatever the field holds.
std::int64_t wholePart(double value) {
    // NaN has to be caught first: std::clamp would let it through, and casting it to an integer is
    // undefined.
    if (std::isnan(value)) return 0;
    // The limit 9.2e18 lies just under 2^63 (about 9.223e18), so the cast stays in range even for
    // infinity. 2048.7 gives 2048, -0.5 gives 0 and 1e300 gives 9200000000000000000.
    return static_cast<std::int64_t>(std::clamp(std::trunc(value), -9.2e18, 9.2e18));
}

// Sizing keys without a portal mean a custom web set.
void customPortalForSizes(EstavuePreset& p, const PresetSettingsCodec::Settings& values) {
    // Only the presence of keys counts here, not their values. With just aspect=3:2 the portal
    // becomes custom, while portal=zillow with aspect=3:2 leaves the choice to the portal key.
    if (!values.contains("portal") &&
        (values.contains("webMaxPixels") || values.contains("webMaxKB") || values.contains("aspect")))
        p.setPortal(Portal::custom);
}

// The accessors take auto& so that one lambda serves both a const preset being written out and a
// mutable one being filled. "portal" is named apart from the options because its setter replaces
// size, cap and shape: in plain key order "aspect" sorts before "portal" and would be overwritten
// by it.
codec_detail::OptionTable<EstavuePreset> makeTable() {
    return {
        {
            Keys::text("address", "Property address used by the {address} token",
                       [](auto& p) -> auto& { return p.propertyAddress; }),
            Keys::flag("straighten", "Auto-straighten verticals (true/false)",
                       [](auto& p) -> auto& { return p.autoStraightenVerticals; }),
            Keys::flag("stripGPS",
                       "Remove GPS and private metadata (true/false)",
                       [](auto& p) -> auto& { return p.stripGPSMetadata; }),
            Keys::flag("web", "Export the MLS web set (true/false)",
                       [](auto& p) -> auto& { return p.exportWebPackage; }),
            Keys::flag("print", "Export the full-resolution print set (true/false)",
                       [](auto& p) -> auto& { return p.exportPrintPackage; }),
            // The portal's own size, cap and shape come with it (custom keeps them).
            Keys::choice<Portal>("portal",
                                 "Web set for: mls | zillow | airbnb | custom (sets size, shape and file-size cap)",
                                 {{"mls", Portal::mls}, {"zillow", Portal::zillow}, {"airbnb", Portal::airbnb},
                                  {"custom", Portal::custom}},
                                 Via{[](const EstavuePreset& p) { return p.portal(); },
                                     [](EstavuePreset& p, Portal portal) { p.setPortal(portal); }}),
            Keys::choice<Aspect>("aspect", "Web image shape: original | 4:3 | 3:2 | 16:9",
                                 {{"original", Aspect::original}, {"4:3", Aspect::fourThree},
                                  {"3:2", Aspect::threeTwo}, {"16:9", Aspect::sixteenNine}},
                                 [](auto& p) -> auto& { return p.webAspect; }),
            Keys::flag("brackets", "Merge exposure brackets into one photo (true/false)",
                       [](auto& p) -> auto& { return p.mergeBrackets; }),
            Keys::flag("windowPull", "Bring back blown-out windows from the darkest bracket or a RAW file (true/false)",
                       [](auto& p) -> auto& { return p.recoverWindows; }),
            Keys::choice<Sky>("sky", "Replace a grey sky on outdoor photos: off | blue | clouds",
                              {{"off", Sky::off}, {"blue", Sky::blue}, {"clouds", Sky::clouds}},
                              [](auto& p) -> auto& { return p.skyFix; }),
            Keys::flag("twilight", "Also save a twilight (day-to-dusk) version of outdoor photos (true/false)",
                       [](auto& p) -> auto& { return p.twilight; }),
            Keys::number("glow", "Twilight: window glow 0-1", 0, 1, [](auto& p) -> auto& { return p.windowGlow; }),
            Keys::flag("reveal", "Also save a before/after video of each visibly changed photo (true/false)",
                       [](auto& p) -> auto& { return p.revealClip; }),
            // A fractional field written and read as a whole number.
            Keys::whole("webMaxPixels", "Longest side of web images, e.g. 2048", 256, 16384,
                        Via{[](const EstavuePreset& p) { return wholePart(p.maxWebDimension); },
                            [](EstavuePreset& p, std::int64_t pixels) {
                                // Whole numbers up to 16384 are exact in a double. A field of
                                // 2048.5 is written as 2048 and comes back as 2048.0, so the
                                // fraction does not survive a round trip.
                                p.maxWebDimension = static_cast<double>(pixels);
                            }}),
            Keys::whole("webMaxKB", "File-size cap for web images in KB, e.g. 2000", 50, 100000,
                        [](auto& p) -> auto& { return p.maxWebFileSizeKB; }),
            Keys::file("watermark", "Path to a PNG/JPEG logo (empty for none)",
                       [](auto& p) -> auto& { return p.watermarkPath; }),
            // The help text's 0.1 is the suggested floor; 0.05 is still read.
            Keys::number("watermarkOpacity", "Watermark opacity 0.1-1.0", 0.05, 1,
                         [](auto& p) -> auto& { return p.watermarkOpacity; }),
        },
        "portal",
        {},
        customPortalForSizes,
    };
}

} // namespace

const codec_detail::OptionTable<EstavuePreset>& estavueOptionTable() {
    // Built on the first call, and just once even with several threads. The reference stays valid
    // until the program exits, which PresetSettingsCodec::options needs for the span it hands out.
    static const codec_detail::OptionTable<EstavuePreset> table = makeTable();
    return table;
}

PresetSettingsCodec::Settings PresetSettingsCodec::encode(const EstavuePreset& preset) {
    return codec_detail::encode(estavueOptionTable(), preset);
}

// Changes the preset in place. After a strict failure it may be partly updated, so a caller that
// needs the old values must keep a copy.
void PresetSettingsCodec::apply(const Settings& values, EstavuePreset& preset, bool strict) {
    codec_detail::apply(estavueOptionTable(), values, preset, strict);
}

} // namespace tessary
