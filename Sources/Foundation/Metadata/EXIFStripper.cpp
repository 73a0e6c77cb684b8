#include "Foundation/Metadata/EXIFStripper.h"

#include "Foundation/Metadata/HeifContainer.h"
#include "Foundation/Metadata/MetadataIO.h"
#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/ErrorCause.h"
#include "Foundation/Support/FileDescriptor.h"
#include "Foundation/Support/ImageFormat.h"
#include "Foundation/Support/JpegSegments.h"
#include "Foundation/Support/Text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tessary {
namespace fs = std::filesystem;

namespace {

std::string fullPath(const fs::path& location) {
    std::error_code error;
    const fs::path absolute = fs::absolute(location, error);
    return (error ? location : absolute).string();
}

std::string describe(EXIFStripper::EXIFError::Kind kind, const fs::path& location, const std::string& detail) {
    using Kind = EXIFStripper::EXIFError::Kind;
    switch (kind) {
    case Kind::cannotOpenImageSource: return "Cannot open image source at " + fullPath(location);
    case Kind::unsupportedImageType: return "Unsupported image type for " + location.filename().string();
    case Kind::cannotCreateImageDestination: return "Cannot create image destination at " + fullPath(location);
    case Kind::failedToWriteImage: return withCause("Failed to finalize and write image to " + fullPath(location), detail);
    case Kind::damagedMetadata: return "Cannot edit the metadata of " + fullPath(location) + ": " + detail;
    case Kind::unsupportedFormat: return "Unsupported format " + detail + ": cannot write the metadata of " + location.filename().string();
    }
    return {};
}

bool writeAll(int fd, std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO; // no progress and no errno of its own
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The source file, held open while the destination is written. Its bytes are
// read as far as a metadata edit needs them: a JPEG's segments before the
// compressed data, other files whole. The rest is copied from the open file
// straight into the new one, which is what the lossless route of a large
// photo mostly is. Replacing the destination (even when it is the source)
// renames a new file over its name and never changes this file's bytes.
class SourceFile {
public:
    static std::optional<SourceFile> open(const fs::path& file) {
        FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) return std::nullopt;
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        return SourceFile(std::move(fd), static_cast<std::size_t>(info.st_size));
    }

    std::size_t size() const { return size_; }
    bool complete() const { return loaded_ == size_; }
    std::span<const std::byte> bytes() const { return {data_.get(), loaded_}; }

    // Reads on until at least `count` bytes (or the whole file) are in memory.
    bool readTo(std::size_t count) {
        count = std::min(count, size_);
        while (loaded_ < count) {
            const ssize_t n = ::pread(fd_.get(), data_.get() + loaded_, count - loaded_, static_cast<off_t>(loaded_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            loaded_ += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Copies the file from `offset` up to `end` (or its end) into `target`.
    bool copyFrom(std::size_t offset, int target, std::optional<std::size_t> end = std::nullopt) const {
        off_t position = static_cast<off_t>(std::min(offset, size_));
        const std::size_t stop = std::clamp(end.value_or(size_), static_cast<std::size_t>(position), size_);
        std::size_t left = stop - static_cast<std::size_t>(position);
        while (left > 0) {
            const ssize_t n = ::copy_file_range(fd_.get(), &position, target, nullptr, left, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
            if (n == 0) errno = 0; // the file got shorter meanwhile: no errno tells it
            if (n <= 0) return false;
            left -= static_cast<std::size_t>(n);
        }
        // Where the kernel cannot copy between these files: through a buffer.
        std::vector<std::byte> buffer(std::min<std::size_t>(left, std::size_t{1} << 20));
        while (left > 0) {
            const ssize_t n = ::pread(fd_.get(), buffer.data(), std::min(buffer.size(), left), position);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) errno = 0; // shorter meanwhile, as above
            if (n <= 0 || !writeAll(target, std::span(buffer.data(), static_cast<std::size_t>(n)))) return false;
            position += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    SourceFile(FileDescriptor fd, std::size_t size)
        : fd_(std::move(fd)),
          size_(size),
          data_(std::make_unique_for_overwrite<std::byte[]>(std::max<std::size_t>(size, 1))) {}

    FileDescriptor fd_;
    std::size_t size_;
    std::unique_ptr<std::byte[]> data_; // pages are touched only as they are read
    std::size_t loaded_ = 0;
};

// The bytes a metadata edit of this file needs: for a JPEG its header, for
// anything else the whole file. Empty on a read failure.
std::span<const std::byte> editableBytes(SourceFile& file) {
    constexpr std::size_t firstRead = 256 * 1024;
    if (!file.readTo(firstRead)) return {};
    for (;;) {
        if (const auto header = jpegHeaderLength(file.bytes())) return file.bytes().first(*header);
        const auto b = file.bytes();
        if (!jpeg::isJpeg(b) || file.complete()) break;
        if (!file.readTo(b.size() * 2)) return {};
    }
    if (!file.readTo(file.size())) return {};
    return file.bytes();
}

// The new file beside the destination, renamed into place: the rewritten
// head, then the source's unchanged tail (up to `tailEnd` when given).
void writeAtomically(const fs::path& destination, const RewrittenImage& image, const SourceFile& source,
                     std::optional<std::size_t> tailEnd) {
    AtomicOutputFile output(destination);
    errno = 0;
    FileDescriptor fd(::open(output.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    bool written = fd.get() >= 0 && writeAll(fd.get(), image.head);
    if (written && !image.tail.empty()) {
        const auto offset = static_cast<std::size_t>(image.tail.data() - source.bytes().data());
        written = source.copyFrom(offset, fd.get(), tailEnd);
    }
    // The errno of the failed call is the cause a user can act on ("No space
    // left on device").
    const int closed = written ? fd.close() : 0;
    if (!written || closed != 0) {
        const int error = written ? closed : errno;
        if (error == 0) throw std::runtime_error("the source file changed while it was copied");
        throw std::system_error(error, std::generic_category(), "write");
    }
    output.commit();
}

// What the lossless route keeps of "all but the orientation": the
// orientation, then the copyright and artist lines, as TIFF tags whichever
// block of the source stated them.
ImageMetadata essentials(std::span<const std::byte> source) {
    ImageMetadata read;
    try {
        read = readImageMetadata(source);
    } catch (const MetadataError&) {
        // Unreadable metadata counts as none.
    }
    MetadataBlock tiff;
    if (read.orientation) tiff.set("Orientation", MetadataValue::integer(*read.orientation));
    const RightsLines lines = rightsLinesOf(read);
    if (lines.copyright) tiff.set("Copyright", MetadataValue::ascii(*lines.copyright));
    if (lines.artist) tiff.set("Artist", MetadataValue::ascii(*lines.artist));
    ImageMetadata kept;
    if (!tiff.empty()) kept.tiff = std::move(tiff);
    return kept;
}

// The name of a camera format for messages: its extension, upper-cased
// ("CR3"), else the metadata library's name for it.
std::string rawFormatName(const fs::path& file, const std::string& library) {
    std::string extension = file.extension().string();
    if (extension.size() > 1) {
        std::string name = extension.substr(1);
        for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return name;
    }
    return library.empty() ? std::string("camera RAW") : library;
}

// TIFF-based camera files (NEF, ARW, DNG, ...) look like TIFF but must not
// have their maker data rewritten; they count as their own type.
std::string containerOf(std::span<const std::byte> bytes, const fs::path& name) {
    if (heif::isHeifFile(bytes)) return "heif";
    std::string type = imageContainerType(bytes);
    if (type == "cr2" || type == "orf" || type == "rw2" || type == "raf" || type == "crw" || type == "mrw") return "raw";
    if (type == "bmff" && imageFormatOfBytes(bytes) == ImageFormat::raw) return "raw";
    if (type == "tiff") {
        const std::string extension = asciiLowercase(name.extension().string());
        if (!extension.empty() && extension != ".tif" && extension != ".tiff") type = "raw";
    }
    return type;
}

} // namespace

EXIFStripper::EXIFError::EXIFError(Kind kind, fs::path location, std::string detail)
    : std::runtime_error(describe(kind, location, detail)), kind_(kind), location_(std::move(location)) {}

EXIFStripper::EXIFStripper(std::shared_ptr<const Reencoder> reencoder) : reencoder_(std::move(reencoder)) {}

void EXIFStripper::stripMetadata(const fs::path& from, const fs::path& to, StripOption option, double compressionQuality) const {
    using Kind = EXIFError::Kind;
    // `to` may be `from`: the source stays open and unchanged until the new
    // file is renamed over its name.
    auto file = SourceFile::open(from);
    if (!file || file->size() == 0) throw EXIFError(Kind::cannotOpenImageSource, from);
    std::span<const std::byte> source = editableBytes(*file);
    if (source.empty()) throw EXIFError(Kind::cannotOpenImageSource, from);

    std::string type = containerOf(source, from);
    if (type.empty() && reencoder_) type = reencoder_->reencodableType(source, from);
    if (type.empty()) throw EXIFError(Kind::unsupportedImageType, from);

    std::optional<RewrittenImage> output;
    const auto rewrite = [&](std::span<const std::byte> bytes) -> std::optional<RewrittenImage> {
        try {
            if (option == StripOption::stripGPSOnly) return removeGPSMetadata(bytes);
            return replaceImageMetadata(bytes, option == StripOption::stripAllExifExceptOrientation ? essentials(bytes) : ImageMetadata{});
        } catch (const MetadataError& error) {
            // Encoding again would keep only what could be read, so a
            // location-only edit that fails is an error: nothing else may go.
            if (option == StripOption::stripGPSOnly) throw EXIFError(Kind::damagedMetadata, from, error.what());
            return std::nullopt; // the image is encoded again below
        }
    };
    if (type == "raw") {
        // Camera files: the TIFF-based ones are edited in place; no other
        // can be written, and encoding a developed picture again is no strip.
        const std::string library = imageContainerType(source);
        if (!canRewriteCameraRawMetadata(library)) throw EXIFError(Kind::unsupportedFormat, from, rawFormatName(from, library));
        try {
            output = option == StripOption::stripGPSOnly
                         ? removeGPSMetadata(source)
                         : removeCameraRawMetadata(source, option == StripOption::stripAllExifExceptOrientation);
        } catch (const MetadataError& error) {
            throw EXIFError(Kind::damagedMetadata, from, error.what());
        }
    } else if (type == "heif") {
        // HEIC, HEIF and AVIF: the metadata items are edited in the
        // container and the coded image is kept; encoding it again would be
        // no strip, so a container that cannot be edited is an error.
        try {
            if (option == StripOption::stripGPSOnly) output = removeGPSMetadata(source);
            else output = replaceImageMetadata(source, option == StripOption::stripAllExifExceptOrientation ? essentials(source) : ImageMetadata{});
        } catch (const UnsupportedMetadataError& error) {
            throw EXIFError(Kind::unsupportedFormat, from, error.what());
        } catch (const MetadataError& error) {
            throw EXIFError(Kind::damagedMetadata, from, error.what());
        }
    } else if (canRewriteMetadata(type)) {
        output = rewrite(source);
        // A rewrite that split off no tail is the whole new file: it must have
        // been made from the whole source, not from a JPEG's header alone (a
        // malformed scan header can make the two parsers disagree).
        if (output && output->tail.empty() && source.size() != file->size()) {
            if (!file->readTo(file->size())) throw EXIFError(Kind::cannotOpenImageSource, from);
            source = file->bytes();
            output = rewrite(source);
        }
    }

    if (!output) {
        // Encoding again needs all of the file.
        if (!file->readTo(file->size())) throw EXIFError(Kind::cannotOpenImageSource, from);
        source = file->bytes();
        if (!reencoder_ || reencoder_->reencodableType(source, from).empty()) throw EXIFError(Kind::cannotCreateImageDestination, to);
        ImageMetadata properties;
        try {
            properties = readImageMetadata(source);
        } catch (const MetadataError&) {
            // Nothing readable to keep.
        }
        properties.gps.reset();
        eraseStatedCoordinates(properties);
        if (properties.xmp && option == StripOption::stripGPSOnly) {
            try {
                properties.xmp = xmpWithoutLocation(*properties.xmp);
            } catch (const MetadataError& error) {
                throw EXIFError(Kind::damagedMetadata, from, error.what());
            }
        }
        if (option != StripOption::stripGPSOnly) {
            properties.xmp.reset();
            properties.exif.reset();
            properties.interoperability.reset();
            properties.iptc.reset();
            properties.tiff.reset();
            properties.makerNote.reset();
            properties.photoshopResources.reset();
        }
        if (option == StripOption::stripEverything) properties.orientation.reset();
        properties.pixelWidth.reset();
        properties.pixelHeight.reset();
        std::optional<std::vector<std::byte>> encoded;
        try {
            encoded = reencoder_->reencode(source, from, properties, compressionQuality);
        } catch (const std::exception& error) {
            throw EXIFError(Kind::failedToWriteImage, to, errorCause(error));
        }
        if (!encoded) throw EXIFError(Kind::failedToWriteImage, to);
        output = RewrittenImage{std::move(*encoded), {}};
    }

    // Stripping everything from a JPEG keeps nothing after its primary
    // image: camera trailers (Samsung's hold the capture time) and appended
    // pictures go too.
    std::optional<std::size_t> tailEnd;
    if (type == "jpeg" && option == StripOption::stripEverything) {
        if (!output->tail.empty()) {
            if (!file->readTo(file->size())) throw EXIFError(Kind::cannotOpenImageSource, from);
            tailEnd = jpegPrimaryImageEnd(file->bytes());
        } else if (const auto end = jpegPrimaryImageEnd(output->head)) {
            output->head.resize(*end);
        }
    }

    try {
        writeAtomically(to, *output, *file, tailEnd);
    } catch (const std::exception& error) {
        throw EXIFError(Kind::failedToWriteImage, to, errorCause(error));
    }
}

bool EXIFStripper::containsGPS(const fs::path& file) const {
    return containsGPSMetadata(file);
}

} // namespace tessary
