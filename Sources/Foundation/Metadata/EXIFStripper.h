#pragma once

// Rewrites image files without the metadata an option names, keeping the
// compressed image data untouched where the container allows (JPEG, PNG,
// TIFF, WebP, HEIC/HEIF/AVIF and the TIFF-based camera formats); other
// containers are decoded
// and re-encoded at the caller's quality by a Reencoder, which the image
// engine supplies (this module decodes no pixels itself).

#include "Foundation/Metadata/ImageMetadata.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessary {

class EXIFStripper {
public:
    enum class StripOption {
        stripGPSOnly,                  // the location data only (comments that state coordinates included)
        stripAllExifExceptOrientation, // everything but the orientation (and, losslessly, artist and copyright, as TIFF tags from Exif, IPTC or XMP)
        stripEverything,               // everything, the orientation included (and a JPEG's trailers)
    };

    class EXIFError : public std::runtime_error {
    public:
        enum class Kind {
            cannotOpenImageSource,
            unsupportedImageType,
            cannotCreateImageDestination,
            failedToWriteImage,
            // The source's metadata cannot be edited without losing more than
            // asked (a damaged block); `detail` says what is wrong.
            damagedMetadata,
            // A container whose metadata cannot be written at all; `detail`
            // names the format.
            unsupportedFormat,
        };
        EXIFError(Kind kind, std::filesystem::path location, std::string detail = {});
        Kind kind() const { return kind_; }
        const std::filesystem::path& location() const { return location_; }

    private:
        Kind kind_;
        std::filesystem::path location_;
    };

    // Decodes a whole image file and encodes it again in the same container.
    class Reencoder {
    public:
        virtual ~Reencoder() = default;
        // The container of the bytes when this re-encoder can decode them and
        // encode that container again ("heif", ...); empty otherwise. `name`
        // is the file's name, for decoders that go by its extension.
        virtual std::string reencodableType(std::span<const std::byte> encoded, const std::filesystem::path& name) const = 0;
        // The pixels as stored (an orientation tag is metadata here, not
        // applied) encoded again with `metadata` as their only metadata and
        // the colour profile kept; lossy containers at `quality` (0 to 1).
        // None or a thrown error on failure; the error's cause (the
        // decoder's reason, "out of memory") then follows the strip's own
        // message.
        virtual std::optional<std::vector<std::byte>> reencode(std::span<const std::byte> encoded,
                                                               const std::filesystem::path& name,
                                                               const ImageMetadata& metadata, double quality) const = 0;
    };

    // Without a re-encoder, containers that cannot be rewritten losslessly
    // fail with cannotCreateImageDestination.
    EXIFStripper() = default;
    explicit EXIFStripper(std::shared_ptr<const Reencoder> reencoder);

    // Source and destination may be the same file: the source is read whole
    // before anything is written, and the destination is replaced atomically,
    // so a failure leaves it as it was. Throws EXIFError.
    void stripMetadata(const std::filesystem::path& from, const std::filesystem::path& to, StripOption option,
                       double compressionQuality) const;

    // True when the image carries GPS data; false otherwise and when the file
    // cannot be read. Never throws.
    bool containsGPS(const std::filesystem::path& file) const;

private:
    std::shared_ptr<const Reencoder> reencoder_;
};

} // namespace tessary
