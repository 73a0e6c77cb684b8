#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Internal to ID3TagInjector: the in-process AAC .m4a writer.

namespace tessary::detail {

struct M4AItems {
    std::string title;
    std::string artist;
    std::string album;
    std::string description;
    std::string comment;
    std::optional<std::string> date;
    std::optional<int> track;
    struct Cover {
        std::string bytes;
        bool isPNG = false; // otherwise marked as JPEG
    };
    std::optional<Cover> cover;
};

// Decodes `source` and writes it to `output` as AAC-LC in an MPEG-4 audio
// container carrying `items`. `destination` only names the file in messages.
// Throws what ID3TagInjector::inject documents for its in-process route.
void writeTaggedM4A(const std::filesystem::path& source, const std::filesystem::path& output,
                    const std::filesystem::path& destination, const M4AItems& items);

} // namespace tessary::detail
