/*
 * Gives the codecs their common ground: limits on size, whole-file reading and writing, format
 * detection and reduction to 8-bit samples. System errors and WholeFileError are turned into
 * ImagePipelineError through fail(), so callers meet one kind of exception. The pixel limit that
 * checkSize enforces also sets how many bytes readFile accepts. Format detection works on leading
 * bytes the caller has already read and turns to the file name where those do not settle it.
 */
#include "ImageEngine/Core/Codecs/Codecs.h"

#include "Foundation/Support/FileDescriptor.h"
#include "Foundation/Support/ImageFormat.h"
#include "Foundation/Support/Text.h"
#include "Foundation/Support/WholeFile.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace tessary::codecs {
namespace fs = std::filesystem;

namespace {

// 2^29 pixels: a 32768 × 16384 panorama still loads; a header claiming more
// is refused before its pixels are allocated (a float RGBA image of this
// size already takes 8 GB).
constexpr std::int64_t maximumPixels = std::int64_t{1} << 29;
constexpr std::int64_t maximumSide = std::int64_t{1} << 18;
// The largest image stored plainly: the most pixels at 16-bit RGBA.
constexpr std::uintmax_t maximumFileBytes = static_cast<std::uintmax_t>(maximumPixels) * 8;

bool isCameraExtension(const fs::path& file) {
    static constexpr std::array<std::string_view, 22> extensions = {
        ".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".raf", ".orf",
        ".rw2", ".pef", ".srw", ".3fr", ".iiq", ".erf", ".mos", ".mrw", ".x3f", ".dcr", ".kdc"};
    const std::string extension = asciiLowercase(file.extension().string());
    for (const std::string_view candidate : extensions)
        if (extension == candidate) return true;
    return false;
}

} // namespace

void fail(std::string reason) {
    throw ImagePipelineError(std::move(reason));
}

void checkSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) fail(fmt::format("The image has no pixels ({} × {})", width, height));
    // The sides are tested first, which keeps the product at 2^36 or less, far from overflowing.
    // An image of 30000 × 20000 passes by its sides but has 600,000,000 pixels, more than the
    // 536,870,912 allowed.
    if (width > maximumSide || height > maximumSide || width * height > maximumPixels)
        fail(fmt::format("The image is {} × {} pixels, more than the {} megapixels an image may have", width, height,
                         maximumPixels / 1000000));
}

std::vector<std::byte> readFile(const fs::path& file) {
    try {
        return readWholeFile(file, maximumFileBytes);
    } catch (const WholeFileError& error) {
        const char* reason = std::strerror(error.code().value());
        // fail() does not return, so the cases cannot run into one another; a reading error breaks
        // out to the general message below.
        switch (error.step()) {
        case WholeFileError::Step::opening: fail(fmt::format("Cannot open the file: {}", reason));
        case WholeFileError::Step::notAFile: fail("Not a file");
        case WholeFileError::Step::tooLarge:
            fail(fmt::format("The file is larger than the {} GB an image file may have", maximumFileBytes >> 30));
        case WholeFileError::Step::reading: break;
        }
        fail(fmt::format("Cannot read the file: {}", reason));
    }
}

// An existing file is emptied as soon as it opens, so its old contents are gone even if a later
// write fails.
void writeFile(const fs::path& file, Bytes bytes) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) fail(fmt::format("Cannot create the file: {}", std::strerror(errno)));
    std::size_t done = 0;
    // write() may take fewer bytes than offered, so the loop goes on from what was taken. An
    // interrupted call is repeated.
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail(fmt::format("Cannot write the file: {}", std::strerror(errno)));
        done += static_cast<std::size_t>(put);
    }
    // Some file systems report a failed write only when the file is closed, so that result counts
    // too.
    if (const int error = fd.close()) fail(fmt::format("Cannot write the file: {}", std::strerror(error)));
}

ImageFormat formatOfFile(const fs::path& file, Bytes leading) {
    const ImageFormat format = imageFormatOfBytes(leading);
    // Many camera formats are built as TIFF, so the name decides between the two. A recognised
    // signature of another kind wins: a JPEG named .nef stays a JPEG.
    if ((format == ImageFormat::tiff || format == ImageFormat::unknown) && isCameraExtension(file)) return ImageFormat::raw;
    // TGA has no signature of its own.
    if (format == ImageFormat::unknown && asciiLowercase(file.extension().string()) == ".tga") return ImageFormat::targa;
    return format;
}

// The result refers to either image or storage, so both must outlive its use.
const Image& eightBit(const Image& image, int channels, std::optional<Image>& storage) {
    if (image.channels() == channels && image.pixelType() == PixelType::uint8) return image;
    storage = image.converted(channels, PixelType::uint8);
    return *storage;
}

} // namespace tessary::codecs
