#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "AudioVideoEngine/Podcast/FFmpegRunner.h"

namespace tessary {

// Writes an episode's tags, cover and chapters into the audio file that goes
// to podcast hosts. The route is chosen at each call:
// - ffmpeg available: the source's audio is stream-copied into the
//   destination with ID3v2.3 tags, the cover as an attached picture and the
//   chapters; the container follows the destination's extension.
// - otherwise: the source is decoded and encoded in-process as AAC-LC in an
//   .m4a (MPEG-4 audio) file, whatever the destination's extension, with the
//   tags and the cover as iTunes items; chapters are not written. The AAC is
//   96 kbit/s per channel (96 mono, 192 stereo; sources with more channels are
//   mixed to stereo) at the source's rate when AAC takes it and it is at most
//   48 kHz, else at 48 kHz.
//
// The destination is written atomically: on failure an older file there stays
// as it was. The source is never modified. Holds no state besides its runner;
// calls for different files may run at the same time.
class ID3TagInjector {
public:
    struct PodcastMetadata {
        std::string title;
        std::string artist;
        std::string podcastName; // the show; written as the album
        std::optional<int> episodeNumber;
        std::optional<int> seasonNumber; // never written
        std::string showNotes;           // written as the comment (and the description in .m4a)
        std::optional<int> releaseYear;
        std::optional<std::filesystem::path> artworkPath;
    };

    // what() is the user-facing description. Equal when the kinds are.
    class TagError : public std::exception {
    public:
        enum class Kind { exportSessionUnavailable, taggingFailed };
        explicit TagError(Kind kind) : kind_(kind) {}
        Kind kind() const noexcept { return kind_; }
        const char* what() const noexcept override;
        friend bool operator==(const TagError& a, const TagError& b) { return a.kind_ == b.kind_; }

    private:
        Kind kind_;
    };

    // A failure of the in-process AAC writer itself (encoder, container or
    // disk). "Could not write <destination name>: <reason>".
    class ExportError : public std::runtime_error {
    public:
        ExportError(const std::filesystem::path& destination, const std::string& reason);
    };

    explicit ID3TagInjector(FFmpegRunner runner = FFmpegRunner::shared());

    // `chaptersFile` (ffmpeg's ffmetadata format) is used on the ffmpeg route
    // only. Text fields are written as given, even when empty.
    //
    // Throws on the ffmpeg route FFmpegError (or std::system_error when ffmpeg
    // cannot be started); on the in-process route TagError::exportSessionUnavailable
    // when the source has no audio track or the AAC writer is missing from the
    // media libraries, PCMStream::StreamError when the source cannot be read,
    // and ExportError; on both, std::filesystem::filesystem_error when the
    // destination cannot be put in place.
    void inject(const PodcastMetadata& metadata, const std::filesystem::path& sourcePath,
                const std::filesystem::path& destinationPath,
                const std::optional<std::filesystem::path>& chaptersFile = std::nullopt) const;

private:
    void injectWithFFmpeg(const PodcastMetadata& metadata, const std::filesystem::path& source,
                          const std::filesystem::path& destination,
                          const std::optional<std::filesystem::path>& chaptersFile) const;
    void injectWithAAC(const PodcastMetadata& metadata, const std::filesystem::path& source,
                       const std::filesystem::path& destination) const;

    FFmpegRunner runner_;
};

namespace id3 {
// Copies `tagged` to `destination` with its ID3v2.3 tag's frames followed by
// a COMM frame holding `comment`; a file without such a tag gets one. Throws
// TagError::taggingFailed for a tag cut short or a frame running past it,
// std::filesystem::filesystem_error when a file cannot be read or written.
void copyWithCommentFrame(const std::filesystem::path& tagged, const std::filesystem::path& destination,
                          const std::string& comment);
} // namespace id3

} // namespace tessary
