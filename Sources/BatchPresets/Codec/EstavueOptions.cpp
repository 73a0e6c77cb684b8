#include "BatchPresets/Codec/CodecSupport.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessary {

using codec_detail::choice;
using settings_text::fractional;

namespace {

constexpr std::array<PresetSettingsCodec::Option, 17> estavueOptions{{
    {"address", "Property address used by the {address} token"},
    {"straighten", "Auto-straighten verticals (true/false)"},
    {"stripGPS", "Remove GPS and private metadata: every position (GPS, cell towers, coordinates) goes, address text stays (true/false)"},
    {"web", "Export the MLS web set (true/false)"},
    {"print", "Export the full-resolution print set (true/false)"},
    {"portal", "Web set for: mls | zillow | airbnb | custom (sets size, shape and file-size cap)"},
    {"aspect", "Web image shape: original | 4:3 | 3:2 | 16:9"},
    {"brackets", "Merge exposure brackets into one photo (true/false)"},
    {"windowPull", "Bring back blown-out windows from the darkest bracket or a RAW file (true/false)"},
    {"sky", "Replace a grey sky on outdoor photos: off | blue | clouds"},
    {"twilight", "Also save a twilight (day-to-dusk) version of outdoor photos (true/false)"},
    {"glow", "Twilight: window glow 0-1"},
    {"reveal", "Also save a before/after video of each visibly changed photo (true/false)"},
    {"webMaxPixels", "Longest side of web images, e.g. 2048"},
    {"webMaxKB", "File-size cap for web images in KB, e.g. 2000"},
    {"watermark", "Path to a PNG/JPEG logo (empty for none)"},
    {"watermarkOpacity", "Watermark opacity 0.1-1.0"},
}};

std::string switchText(bool on) { return on ? "true" : "false"; }

// The fraction dropped, kept inside int64 whatever the field holds.
std::int64_t wholePart(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int64_t>(std::clamp(std::trunc(value), -9.2e18, 9.2e18));
}

} // namespace

std::span<const PresetSettingsCodec::Option> estavueOptionTable() { return estavueOptions; }

PresetSettingsCodec::Settings PresetSettingsCodec::encode(const EstavuePreset& p) {
    return {
        {"address", p.propertyAddress},
        {"straighten", switchText(p.autoStraightenVerticals)},
        {"stripGPS", switchText(p.stripGPSMetadata)},
        {"web", switchText(p.exportWebPackage)},
        {"print", switchText(p.exportPrintPackage)},
        {"portal", std::string(p.portal().rawValue())},
        {"aspect", std::string(p.webAspect.rawValue())},
        {"brackets", switchText(p.mergeBrackets)},
        {"windowPull", switchText(p.recoverWindows)},
        {"sky", std::string(p.skyFix.rawValue())},
        {"twilight", switchText(p.twilight)},
        {"glow", fractional(p.windowGlow)},
        {"reveal", switchText(p.revealClip)},
        {"webMaxPixels", std::to_string(wholePart(p.maxWebDimension))},
        {"webMaxKB", std::to_string(p.maxWebFileSizeKB)},
        {"watermark", p.watermarkURL ? p.watermarkURL->string() : std::string()},
        {"watermarkOpacity", fractional(p.watermarkOpacity)},
    };
}

void PresetSettingsCodec::apply(const Settings& values, EstavuePreset& p, bool strict) {
    // Sizing keys without a portal mean a custom web set.
    if (!values.contains("portal") &&
        (values.contains("webMaxPixels") || values.contains("webMaxKB") || values.contains("aspect")))
        p.setPortal(EstavuePreset::Portal::custom);

    using Portal = EstavuePreset::Portal;
    using Aspect = EstavuePreset::WebAspect;
    using Sky = EstavuePreset::SkyFix;
    codec_detail::applyPairs(codec_detail::ordered(values, "portal"), Vertical::estavue, strict,
                             [&](const std::string& key, const std::string& value) {
        if (key == "address") p.propertyAddress = value;
        else if (key == "straighten") p.autoStraightenVerticals = boolean(key, value);
        else if (key == "stripGPS") p.stripGPSMetadata = boolean(key, value);
        else if (key == "web") p.exportWebPackage = boolean(key, value);
        else if (key == "print") p.exportPrintPackage = boolean(key, value);
        else if (key == "portal")
            p.setPortal(choice<Portal>(key, value,
                                       {{"mls", Portal::mls}, {"zillow", Portal::zillow}, {"airbnb", Portal::airbnb},
                                        {"custom", Portal::custom}},
                                       "mls, zillow, airbnb or custom"));
        else if (key == "aspect")
            p.webAspect = choice<Aspect>(key, value,
                                         {{"original", Aspect::original}, {"4:3", Aspect::fourThree},
                                          {"3:2", Aspect::threeTwo}, {"16:9", Aspect::sixteenNine}},
                                         "original, 4:3, 3:2 or 16:9");
        else if (key == "brackets") p.mergeBrackets = boolean(key, value);
        else if (key == "windowPull") p.recoverWindows = boolean(key, value);
        else if (key == "sky")
            p.skyFix = choice<Sky>(key, value, {{"off", Sky::off}, {"blue", Sky::blue}, {"clouds", Sky::clouds}},
                                   "off, blue or clouds");
        else if (key == "twilight") p.twilight = boolean(key, value);
        else if (key == "glow") p.windowGlow = number(key, value, 0, 1);
        else if (key == "reveal") p.revealClip = boolean(key, value);
        else if (key == "webMaxPixels") p.maxWebDimension = static_cast<double>(wholeNumber(key, value, 256, 16384));
        else if (key == "webMaxKB") p.maxWebFileSizeKB = wholeNumber(key, value, 50, 100000);
        else if (key == "watermark") p.watermarkURL = fileURL(value);
        else if (key == "watermarkOpacity") p.watermarkOpacity = number(key, value, 0.05, 1);
        else return false;
        return true;
    });
}

} // namespace tessary
