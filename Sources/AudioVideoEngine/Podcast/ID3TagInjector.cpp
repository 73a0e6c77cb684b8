#include "AudioVideoEngine/Podcast/ID3TagInjector.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "AudioVideoEngine/Podcast/ID3TagInjectorM4A.h"
#include "BatchCore/Support/AtomicFile.h"
#include "BatchCore/Support/Text.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

// ffmpeg reads a leading "-" as an option and "name:" as a protocol; an
// absolute path is always the plain file.
fs::path absoluteNormal(const fs::path& path) {
    return fs::absolute(path).lexically_normal();
}

bool isRegularFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    if (!isRegularFile(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

} // namespace

const char* ID3TagInjector::TagError::what() const noexcept {
    switch (kind_) {
    case Kind::exportSessionUnavailable:
        return "The built-in AAC writer is not available for metadata injection.";
    case Kind::taggingFailed:
        return "Failed to inject metadata tags into audio container.";
    }
    return "Failed to inject metadata tags into audio container.";
}

ID3TagInjector::ExportError::ExportError(const fs::path& destination, const std::string& reason)
    : std::runtime_error(fmt::format("Could not write {}: {}", destination.filename().string(), reason)) {}

ID3TagInjector::ID3TagInjector(FFmpegRunner runner) : runner_(std::move(runner)) {}

void ID3TagInjector::inject(const PodcastMetadata& metadata, const fs::path& sourceURL, const fs::path& destinationURL,
                            const std::optional<fs::path>& chaptersFile) const {
    if (runner_.isFFmpegAvailable()) {
        injectWithFFmpeg(metadata, sourceURL, destinationURL, chaptersFile);
    } else {
        injectWithAAC(metadata, sourceURL, destinationURL);
    }
}

void ID3TagInjector::injectWithFFmpeg(const PodcastMetadata& metadata, const fs::path& source,
                                      const fs::path& destination, const std::optional<fs::path>& chaptersFile) const {
    AtomicOutputFile output(absoluteNormal(destination));

    std::vector<std::string> arguments{"-y", "-i", absoluteNormal(source).string()};
    int nextInput = 1;
    bool hasCover = false;
    if (metadata.artworkURL) {
        const fs::path cover = absoluteNormal(*metadata.artworkURL);
        if (isRegularFile(cover)) {
            arguments.insert(arguments.end(), {"-i", cover.string()});
            hasCover = true;
            ++nextInput;
        }
    }
    int chaptersInput = 0;
    if (chaptersFile) {
        arguments.insert(arguments.end(), {"-f", "ffmetadata", "-i", absoluteNormal(*chaptersFile).string()});
        chaptersInput = nextInput;
    }
    arguments.insert(arguments.end(), {"-map", "0:a"});
    if (chaptersFile) arguments.insert(arguments.end(), {"-map_chapters", fmt::format("{}", chaptersInput)});
    if (hasCover) arguments.insert(arguments.end(), {"-map", "1:0", "-c:v", "copy", "-disposition:v:0", "attached_pic"});
    arguments.insert(arguments.end(), {"-c:a", "copy", "-metadata:s:v", "title=Album cover", "-metadata:s:v",
                                       "comment=Cover (front)", "-id3v2_version", "3"});
    arguments.insert(arguments.end(), {"-metadata", "title=" + metadata.title, "-metadata", "artist=" + metadata.artist,
                                       "-metadata", "album=" + metadata.podcastName, "-metadata",
                                       "comment=" + metadata.showNotes});
    if (metadata.releaseYear) arguments.insert(arguments.end(), {"-metadata", fmt::format("date={}", *metadata.releaseYear)});
    if (metadata.episodeNumber) arguments.insert(arguments.end(), {"-metadata", fmt::format("track={}", *metadata.episodeNumber)});
    // ffmpeg writes beside the destination; the rename puts the finished file in place.
    arguments.push_back(output.path().string());

    runner_.execute(arguments);
    output.commit();
}

void ID3TagInjector::injectWithAAC(const PodcastMetadata& metadata, const fs::path& source,
                                   const fs::path& destination) const {
    detail::M4AItems items;
    items.title = metadata.title;
    items.artist = metadata.artist;
    items.album = metadata.podcastName;
    items.description = metadata.showNotes;
    items.comment = metadata.showNotes;
    if (metadata.releaseYear) items.date = fmt::format("{}", *metadata.releaseYear);
    items.track = metadata.episodeNumber;
    if (metadata.artworkURL) {
        // An unreadable cover is left out without an error.
        if (auto bytes = readWholeFile(*metadata.artworkURL); bytes && !bytes->empty()) {
            const std::string extension = asciiLowercase(metadata.artworkURL->extension().string());
            items.cover = detail::M4AItems::Cover{std::move(*bytes), extension == ".png"};
        }
    }

    AtomicOutputFile output(absoluteNormal(destination));
    detail::writeTaggedM4A(absoluteNormal(source), output.path(), destination, items);
    output.commit();
}

} // namespace tessary
