#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// Seconds from the start of the recognised file.
struct SpeechTimeRange {
    double start = 0;
    double end = 0;

    friend bool operator==(const SpeechTimeRange&, const SpeechTimeRange&) = default;
};

// One piece of a recognised text. Pieces without a time (punctuation some
// recognisers report on its own) belong to the piece before them.
struct SpeechRun {
    std::string text;
    std::optional<SpeechTimeRange> timeRange;

    friend bool operator==(const SpeechRun&, const SpeechRun&) = default;
};

// One final result: its runs in spoken order.
using SpeechResult = std::vector<SpeechRun>;

// What the transcriber needs of a speech recogniser. Implementations are
// immutable after construction and safe to use from several threads at once.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // The recogniser and its model can be used.
    virtual bool isAvailable() const = 0;

    // The recogniser's own locale equivalent to `identifier`, or nothing when
    // it has none.
    virtual std::optional<std::string> supportedLocale(std::string_view identifier) const = 0;

    // Recognises the whole file in `locale` (a value supportedLocale returned)
    // and returns the final results in spoken order. Throws on unreadable
    // audio (PCMStream::StreamError) or a recogniser failure.
    virtual std::vector<SpeechResult> recognize(const std::filesystem::path& file, const std::string& locale) const = 0;
};

} // namespace tessary
