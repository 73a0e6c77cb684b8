/*
 * Holds the listing-photo preset's fixed knowledge: the stored and shown names of its choices,
 * each portal's limits, its error texts, its descriptive texts and how it is started. setPortal
 * copies a portal's spec into the public web size, cap and shape, and the output code reads those
 * fields rather than the spec, so later edits to them take effect. The constructors don't run that
 * rule. process hands the preset over to the engines through a table of entry points.
 */
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "Foundation/Support/EnumCases.h"

#include <fmt/format.h>

namespace tessary {

std::optional<EstavuePreset::WebAspect> EstavuePreset::WebAspect::fromRawValue(std::string_view rawValue) {
    return caseWithRawValue<WebAspect>(rawValue);
}

// The last case breaks out to the final return, so the function returns on each path, even for a
// value outside the enum. The other switches here follow the same pattern, so a new enumerator
// needs its own case or it will read as the last one.
std::string_view EstavuePreset::WebAspect::rawValue() const {
    switch (value_) {
    case original: return "original";
    case fourThree: return "4:3";
    case threeTwo: return "3:2";
    case sixteenNine: break;
    }
    return "16:9";
}

// Only `original` needs wording of its own; the ratios read well enough as stored.
std::string_view EstavuePreset::WebAspect::displayName() const {
    return value_ == original ? std::string_view("As shot") : rawValue();
}

// No ratio is what makes shapeCrop leave the photo uncropped. The divisions are in floating point
// because 4 / 3 in integers would be 1.
std::optional<double> EstavuePreset::WebAspect::ratio() const {
    switch (value_) {
    case original: return std::nullopt;
    case fourThree: return 4.0 / 3.0;
    case threeTwo: return 1.5;
    case sixteenNine: break;
    }
    return 16.0 / 9.0;
}

std::optional<EstavuePreset::Portal> EstavuePreset::Portal::fromRawValue(std::string_view rawValue) {
    return caseWithRawValue<Portal>(rawValue);
}

std::string_view EstavuePreset::Portal::rawValue() const {
    switch (value_) {
    case mls: return "mls";
    case zillow: return "zillow";
    case airbnb: return "airbnb";
    case custom: break;
    }
    return "custom";
}

// Returns an owned string, unlike the other names, because the MLS label is put together at run
// time.
std::string EstavuePreset::Portal::displayName() const {
    switch (value_) {
    case mls: return fmt::format("MLS / {}", nationalPortalName);
    case zillow: return "Zillow";
    case airbnb: return "Airbnb / Vrbo";
    case custom: break;
    }
    return "Custom";
}

// Longest side in pixels, cap in KB, crop shape. The MLS entry matches the default field values in
// the class, which are set without calling this, and note() spells the same limits out in words; a
// change here has to be made in those places too.
std::optional<EstavuePreset::PortalSpec> EstavuePreset::Portal::spec() const {
    switch (value_) {
    case mls: return PortalSpec{2048, 2000, WebAspect::original};
    case zillow: return PortalSpec{2048, 10000, WebAspect::fourThree};
    case airbnb: return PortalSpec{3000, 10000, WebAspect::threeTwo};
    case custom: break;
    }
    return std::nullopt;
}

// MLS and custom share one folder, so switching between them doesn't move the web set.
std::string_view EstavuePreset::Portal::folderName() const {
    switch (value_) {
    case zillow: return "Zillow_Package";
    case airbnb: return "Airbnb_Package";
    case mls:
    case custom: break;
    }
    return "MLS_Web_Package";
}

// The numbers are written by hand, not taken from spec(): 10000 KB there is "10 MB" here.
std::string EstavuePreset::Portal::note() const {
    switch (value_) {
    case mls:
        return fmt::format("2048 px longest side, under 2 MB: accepted by most MLS boards, which feed {}.",
                           nationalPortalName);
    case zillow: return "2048 px, cropped to 4:3 (the shape Zillow shows), under 10 MB.";
    case airbnb: return "3000 px, cropped to 3:2 landscape (Airbnb's gallery shape; minimum is 1024 x 683).";
    case custom: break;
    }
    return "Set your own size and file-size cap.";
}

std::optional<EstavuePreset::SkyFix> EstavuePreset::SkyFix::fromRawValue(std::string_view rawValue) {
    return caseWithRawValue<SkyFix>(rawValue);
}

std::string_view EstavuePreset::SkyFix::rawValue() const {
    switch (value_) {
    case off: return "off";
    case blue: return "blue";
    case clouds: break;
    }
    return "clouds";
}

std::string_view EstavuePreset::SkyFix::displayName() const {
    switch (value_) {
    case off: return "Leave as shot";
    case blue: return "Clear blue";
    case clouds: break;
    }
    return "Blue with light clouds";
}

// Puts only the file name in the message, not its folders. An empty reason leaves out the ": " as
// well, so the text never ends in a bare colon.
EstavuePreset::PresetError EstavuePreset::PresetError::cannotDecodeImage(const std::filesystem::path& photo,
                                                                       std::string_view reason) {
    std::string message = "Could not decode architectural image at " + photo.filename().string();
    if (!reason.empty()) message += fmt::format(": {}", reason);
    return PresetError(Kind::cannotDecodeImage, message);
}

// Its own kind lets a caller tell an unreadable logo, which belongs to the preset, from an
// unreadable photo, which belongs to one item.
EstavuePreset::PresetError EstavuePreset::PresetError::cannotDecodeWatermark(const std::filesystem::path& logo,
                                                                           std::string_view reason) {
    std::string message = "Could not read watermark image " + logo.filename().string();
    if (!reason.empty()) message += fmt::format(": {}", reason);
    return PresetError(Kind::cannotDecodeWatermark, message);
}

EstavuePreset::PresetError EstavuePreset::PresetError::cannotMeetSizeLimit(std::int64_t capKB) {
    return PresetError(Kind::cannotMeetSizeLimit, fmt::format("Could not get the web image under {} KB", capKB));
}

// encodeUnderSizeCap turns the pipeline's error into this one, passing its text along as the
// reason.
EstavuePreset::PresetError EstavuePreset::PresetError::encodingFailed(std::string_view reason) {
    return PresetError(Kind::encodingFailed, reason.empty() ? std::string("JPEG encoding failed")
                                                            : fmt::format("JPEG encoding failed: {}", reason));
}

// Values come from the member initializers in the class, which describe the MLS portal.
EstavuePreset::EstavuePreset() = default;

// webAspect and the portal aren't parameters and stay at `original` and `mls`. A maxWebDimension
// of 1600 given here therefore holds until setPortal is called; even setPortal(mls) then puts it
// back to 2048.
EstavuePreset::EstavuePreset(std::string propertyAddress_, bool autoStraightenVerticals_, bool stripGPSMetadata_,
                             bool exportWebPackage_, bool exportPrintPackage_, double maxWebDimension_,
                             std::int64_t maxWebFileSizeKB_, std::optional<std::filesystem::path> watermarkPath_,
                             double watermarkOpacity_)
    : propertyAddress(std::move(propertyAddress_)),
      autoStraightenVerticals(autoStraightenVerticals_),
      stripGPSMetadata(stripGPSMetadata_),
      exportWebPackage(exportWebPackage_),
      exportPrintPackage(exportPrintPackage_),
      maxWebDimension(maxWebDimension_),
      maxWebFileSizeKB(maxWebFileSizeKB_),
      watermarkPath(std::move(watermarkPath_)),
      watermarkOpacity(watermarkOpacity_) {}

// Earlier values are overwritten, not remembered: going from Zillow to custom leaves 2048 px,
// 10000 KB and 4:3 as the starting point. Hand-set limits must be assigned after this call, or a
// portal with a spec replaces them.
void EstavuePreset::setPortal(Portal portal) {
    portal_ = portal;
    if (const auto spec = portal.spec()) {
        maxWebDimension = spec->maxDimension;
        maxWebFileSizeKB = spec->maxKB;
        webAspect = spec->aspect;
    }
}

namespace {
// Lower case and without the dot. The camera RAW types matter beyond decoding: window recovery can
// develop a darker version from such a file when there is no bracket.
constexpr std::string_view kEstavueExtensions[] = {"jpg", "jpeg", "png", "heic", "tiff", "tif", "cr2", "cr3", "nef", "arw", "dng"};
} // namespace

// The table is a constant with static lifetime, so the returned reference stays valid. Its default
// pattern contains {size}, so outputFile adds no "_Twilight" or "_Reveal" of its own. Designated
// initializers must keep the order in which PresetTexts declares its fields.
const PresetTexts& EstavuePreset::texts() {
    static constexpr PresetTexts kTexts{
        .id = presetID,
        .displayName = presetDisplayName,
        .verticalName = "Real Estate & Architecture",
        .description =
            "Auto-straighten vertical lines, strip seller GPS tags, apply watermark, and export MLS-ready Web + Print "
            "packages simultaneously.",
        .systemIconName = "building.2.crop.circle",
        .supportedExtensions = kEstavueExtensions,
        .defaultNamingPattern = "{address}_{index:02}_{size}",
    };
    return kTexts;
}

// Calls through the entry-point table, so this code has no direct call into the image engines; the
// steps themselves are in processWithEngines.
std::vector<std::filesystem::path> EstavuePreset::process(const BatchItem& item, const ProcessingContext& context) {
    return engineEntryPoints().estavue(*this, item, context);
}

} // namespace tessary
