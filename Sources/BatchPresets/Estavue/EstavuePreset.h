#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "BatchCore/Models/PresetProtocol.h"
#include "BatchPresets/Support/VerticalPreset.h"

namespace tessary {

class Image;

// The listing-photo vertical: every option, the portal rule that ties the web
// size and shape to the listing site, and the vertical's errors. A value:
// copies are independent.
class EstavuePreset : public VerticalPreset<EstavuePreset> {
public:
    // The shape the web set is cropped to.
    class WebAspect {
    public:
        enum Value { original, fourThree, threeTwo, sixteenNine };
        constexpr WebAspect(Value value) : value_(value) {} // NOLINT: converts like the enum
        constexpr operator Value() const { return value_; }
        // Hidden: the program and the engines module each keep a copy of
        // their own instead of both defining one object.
        [[gnu::visibility("hidden")]] static constexpr std::array<Value, 4> allCases{original, fourThree, threeTwo,
                                                                                     sixteenNine};
        static std::optional<WebAspect> fromRawValue(std::string_view rawValue); // exact, case-sensitive
        std::string_view rawValue() const;    // "original", "4:3", "3:2", "16:9"
        std::string_view displayName() const; // "As shot", "4:3", "3:2", "16:9"
        std::optional<double> ratio() const;  // width over height; none for original

    private:
        Value value_;
    };

    // What the portal fixes for its web set.
    struct PortalSpec {
        double maxDimension = 0;
        std::int64_t maxKB = 0;
        WebAspect aspect = WebAspect::original;
    };

    // The listing site the web set is made for.
    class Portal {
    public:
        enum Value { mls, zillow, airbnb, custom };
        constexpr Portal(Value value) : value_(value) {} // NOLINT: converts like the enum
        constexpr operator Value() const { return value_; }
        [[gnu::visibility("hidden")]] static constexpr std::array<Value, 4> allCases{mls, zillow, airbnb, custom};
        static std::optional<Portal> fromRawValue(std::string_view rawValue); // exact, case-sensitive
        std::string_view rawValue() const;
        std::string displayName() const;
        std::optional<PortalSpec> spec() const; // none for custom
        std::string_view folderName() const;
        std::string note() const;

        // The national listing portal most MLS boards feed.
        static constexpr std::string_view nationalPortalName = "Realtor.com";

    private:
        Value value_;
    };

    // The sky painted over a grey one.
    class SkyFix {
    public:
        enum Value { off, blue, clouds };
        constexpr SkyFix(Value value) : value_(value) {} // NOLINT: converts like the enum
        constexpr operator Value() const { return value_; }
        [[gnu::visibility("hidden")]] static constexpr std::array<Value, 3> allCases{off, blue, clouds};
        static std::optional<SkyFix> fromRawValue(std::string_view rawValue); // exact, case-sensitive
        std::string_view rawValue() const;
        std::string_view displayName() const;

    private:
        Value value_;
    };

    // what() is the user-facing text; files are named by their last path component.
    class PresetError : public std::runtime_error {
    public:
        enum class Kind { cannotDecodeImage, cannotDecodeWatermark, cannotMeetSizeLimit, encodingFailed };
        // The decoder's reason, when given, follows the file name after ": ".
        static PresetError cannotDecodeImage(const std::filesystem::path& photo, std::string_view reason = {});
        static PresetError cannotDecodeWatermark(const std::filesystem::path& logo, std::string_view reason = {});
        static PresetError cannotMeetSizeLimit(std::int64_t capKB);
        static PresetError encodingFailed(std::string_view reason = {});
        Kind kind() const noexcept { return kind_; }

    private:
        PresetError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
        Kind kind_;
    };

    static constexpr std::string_view presetID = "com.quillon.estavuepro";
    static constexpr std::string_view presetDisplayName = "Estavue Pro";
    // Its id, names, icon, extensions and naming pattern. A function, not a
    // static member: the program and the engines module both hold this code,
    // and an object defined in both would exist twice in one process.
    static const PresetTexts& texts();

    // The vertical's defaults.
    EstavuePreset();
    // The given values; every other option at its default. The portal rule
    // does not run, so a size or cap other than the MLS one stays with `mls`.
    EstavuePreset(std::string propertyAddress, bool autoStraightenVerticals, bool stripGPSMetadata,
                  bool exportWebPackage, bool exportPrintPackage, double maxWebDimension,
                  std::int64_t maxWebFileSizeKB, std::optional<std::filesystem::path> watermarkPath,
                  double watermarkOpacity);

    // Setting the portal applies its size, cap and shape (custom keeps them).
    Portal portal() const { return portal_; }
    void setPortal(Portal portal);

    std::string propertyAddress = "1042_Maple_Lane";
    WebAspect webAspect = WebAspect::original;
    bool mergeBrackets = false;
    bool recoverWindows = false;
    SkyFix skyFix = SkyFix::off;
    bool twilight = false;
    double windowGlow = 1.0;
    bool revealClip = false;
    bool autoStraightenVerticals = true;
    bool stripGPSMetadata = true;
    bool exportWebPackage = true;
    bool exportPrintPackage = true;
    double maxWebDimension = 2048;
    std::int64_t maxWebFileSizeKB = 2000;
    std::optional<std::filesystem::path> watermarkPath;
    double watermarkOpacity = 0.85;

    std::vector<std::filesystem::path> process(const BatchItem& item, const ProcessingContext& context) override;
    // The work behind process(), in the engines (see EngineEntryPoints.h).
    std::vector<std::filesystem::path> processWithEngines(const BatchItem& item, const ProcessingContext& context);

    // The landscape image centre-cropped to the shape; `original`, portrait
    // and square images, and images already of that shape, come back as they are.
    static Image cropped(const Image& image, WebAspect aspect);

private:
    Portal portal_ = Portal::mls;
};

} // namespace tessary
