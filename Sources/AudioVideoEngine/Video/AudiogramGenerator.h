#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AudioVideoEngine/Speech/Transcriber.h"

namespace tessary {

// Audiograms: an H.264 MPEG-4 video of a short audio clip with an animated
// waveform, optional title, burned-in captions whose current word lights up,
// a progress bar and the clip's sound as AAC. Everything is drawn here; no
// outside program runs. Holds no state.
class AudiogramGenerator {
public:
    class AspectRatio {
    public:
        enum Value { square, vertical, landscape };
        constexpr AspectRatio(Value value) : value_(value) {} // NOLINT: converts like the enum
        constexpr operator Value() const { return value_; }

        [[gnu::visibility("hidden")]] static constexpr std::array<Value, 3> allCases{square, vertical, landscape};
        // Exactly "1:1 (1080x1080)", "9:16 (1080x1920)" or "16:9 (1920x1080)".
        static std::optional<AspectRatio> fromRawValue(std::string_view rawValue);
        // Case-insensitive, untrimmed: square/1:1/1x1, vertical/9:16/9x16/story/reel,
        // wide/landscape/16:9/16x9.
        static std::optional<AspectRatio> fromKey(std::string_view key);

        std::string_view rawValue() const;
        std::string_view key() const;
        std::string_view shortName() const;
        std::pair<int, int> dimensions() const; // width, height

    private:
        Value value_;
    };

    struct AudiogramConfig {
        AspectRatio aspectRatio = AspectRatio::square;
        std::optional<double> maxDurationSeconds;       // from the start of the audio
        std::string waveformColor = "#3B82F6";         // "#RRGGBB"
        std::optional<std::filesystem::path> backgroundImagePath;
        int framesPerSecond = 30;                       // positive
        std::vector<CaptionWord> captions;              // relative to the audio's start
        std::optional<std::string> title;
    };

    // what() is the user-facing text.
    class AudiogramError : public std::runtime_error {
    public:
        enum class Kind { ffmpegRequired, audioTooShort, writerSetupFailed };
        // The writer's own reason, when given, follows the text as its own
        // sentence ("... video writer. opening the file: Permission denied").
        explicit AudiogramError(Kind kind, std::string_view cause = {});
        Kind kind() const noexcept { return kind_; }
        friend bool operator==(const AudiogramError& a, const AudiogramError& b) { return a.kind_ == b.kind_; }

    private:
        Kind kind_;
    };

    // Renders the audiogram of `audio` to `destination`, which is replaced
    // only once the new file is complete. Throws AudiogramError, the errors of
    // PCMStream (noAudioTrack, readFailed) and std::filesystem errors.
    void generate(const std::filesystem::path& audio, const std::filesystem::path& destination,
                  const AudiogramConfig& config) const;

    // The waveform colour as 0xRRGGBB: "#" optional, surrounding spaces and
    // tabs ignored, higher bits dropped; 0x3B82F6 when it does not parse.
    static std::uint32_t parseColor(std::string_view text);
    // RMS per window of 16000 / fps samples, normalised: min(1, sqrt(e / max(peak, 1e-4))).
    static std::vector<float> envelope(std::span<const float> samples16k, int framesPerSecond);
};

} // namespace tessary
