#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "AudioVideoEngine/Audio/CleanupPlan.h"
#include "AudioVideoEngine/Audio/LoudnessTargets.h"
#include "AudioVideoEngine/Podcast/ExportChoices.h"
#include "AudioVideoEngine/Video/AudiogramGenerator.h"
#include "BatchCore/Models/PresetProtocol.h"
#include "BatchPresets/Support/VerticalPreset.h"

namespace tessary {

// The podcast vertical: every option of an episode export, the loudness
// standards and the values the export reads. A value: copies are independent.
class CastwellPreset : public VerticalPreset<CastwellPreset> {
public:
    class LoudnessStandard {
    public:
        enum Value { applePodcasts, spotify, youtube, ebuR128, atsc, acx, custom };
        constexpr LoudnessStandard(Value value) : value_(value) {} // NOLINT: converts like the enum
        constexpr operator Value() const { return value_; }
        // Hidden: the program and the engines module each keep a copy of
        // their own instead of both defining one object.
        [[gnu::visibility("hidden")]] static constexpr std::array<Value, 7> allCases{
            applePodcasts, spotify, youtube, ebuR128, atsc, acx, custom};
        static std::optional<LoudnessStandard> fromRawValue(std::string_view rawValue); // exact
        std::string_view rawValue() const;
        std::string_view displayName() const;
        std::optional<double> lufs() const; // the standard's fixed loudness; none for acx and custom
        double truePeak() const;            // dBTP ceiling
        // The first standard, in case order, whose loudness is strictly less than 0.05 away.
        static std::optional<LoudnessStandard> matching(double lufs);

    private:
        Value value_;
    };

    class ChapterMode {
    public:
        enum Value { off, automatic, manual }; // raw values "off", "auto", "manual"
        constexpr ChapterMode(Value value) : value_(value) {} // NOLINT: converts like the enum
        constexpr operator Value() const { return value_; }
        [[gnu::visibility("hidden")]] static constexpr std::array<Value, 3> allCases{off, automatic, manual};
        static std::optional<ChapterMode> fromRawValue(std::string_view rawValue); // exact
        std::string_view rawValue() const;
        std::string_view displayName() const;

    private:
        Value value_;
    };

    static constexpr std::string_view presetID = "com.quillon.castwell";
    static constexpr std::string_view presetDisplayName = "Castwell";
    // Its id, names, icon, extensions and naming pattern. A function, not a
    // static member: the program and the engines module both hold this code,
    // and an object defined in both would exist twice in one process.
    static const PresetTexts& texts();

    // The vertical's defaults.
    CastwellPreset();
    // The given values; the standard is the one matching the level, else custom.
    CastwellPreset(std::string showTitle, std::string hostName, int episodeNumber, double targetLUFS,
                   bool generateRSSMaster, bool generateWhisperReference, bool generateAudiogram,
                   std::optional<std::filesystem::path> artworkPath);

    // Setting a standard with a fixed level sets targetLUFS to it.
    LoudnessStandard loudnessStandard() const { return loudnessStandard_; }
    void setLoudnessStandard(LoudnessStandard standard);

    std::string showTitle = "Deep Code Podcast";
    std::string hostName = "Studio Master";
    int episodeNumber = 1;
    double targetLUFS = -16.0;
    CleanupOptions cleanup = defaultCleanup();
    std::optional<std::filesystem::path> introPath;
    std::optional<std::filesystem::path> outroPath;
    bool generateMaster = true;
    bool generateRSSMaster = true;
    bool generateWhisperReference = false;
    bool generateTranscripts = true;
    bool generateAudiogram = true;
    bool captionAudiogram = true;
    AudiogramGenerator::AspectRatio audiogramAspect = AudiogramGenerator::AspectRatio::square;
    ClipChoice audiogramClip = ClipChoice::automatic();
    double audiogramSeconds = 45.0;
    bool removeFillerWords = false;
    ChapterMode chapterMode = ChapterMode::off;
    std::string chapterList;
    std::optional<std::filesystem::path> artworkPath;
    bool generateShowNotes = false;
    int socialClips = 0;
    double socialClipSeconds = 40.0;
    bool revealClip = false;

    // What the export aims at: ACX's fixed target, or targetLUFS with the standard's ceiling.
    LoudnessTarget loudnessTarget() const;
    // `cleanup`, with one second of room tone for ACX.
    CleanupOptions effectiveCleanup() const;

    // Rumble filter, automatic hum removal, leveler and silence trimming on; 0.3 s room tone.
    static CleanupOptions defaultCleanup();

    std::vector<std::filesystem::path> process(const BatchItem& item, const ProcessingContext& context) override;
    // The work behind process(), in the engines (see EngineEntryPoints.h).
    std::vector<std::filesystem::path> processWithEngines(const BatchItem& item, const ProcessingContext& context);

private:
    LoudnessStandard loudnessStandard_ = LoudnessStandard::applePodcasts;
};

} // namespace tessary
