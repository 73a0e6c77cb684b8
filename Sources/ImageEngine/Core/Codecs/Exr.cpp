// OpenEXR: linear light, colours multiplied by alpha, by the format's own
// convention; ImageFiles converts to and from the sRGB-encoded straight
// colours of Image.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>

#include <fmt/format.h>

namespace tessary::codecs {
namespace fs = std::filesystem;

// Works in two stages so the reason tells them apart: a file that does not open as OpenEXR, and
// one that opens but fails while its pixels are read. The optional lets the input be made inside
// the first try and used in the second.
Decoded decodeEXR(const fs::path& file) {
    std::optional<Imf::InputFile> input;
    try {
        input.emplace(file.c_str());
    } catch (const std::exception& error) {
        fail(fmt::format("Not a readable OpenEXR image: {}", error.what()));
    }
    try {
        const Imf::Header& header = input->header();
        const Imath::Box2i window = header.dataWindow();
        // The window's corners are both inside it, hence the + 1, and it may start anywhere: x
        // from -10 to 89 is 100 pixels wide. Widening to 64 bits before subtracting keeps extreme
        // corners from overflowing int before checkSize sees them.
        const std::int64_t width = static_cast<std::int64_t>(window.max.x) - window.min.x + 1;
        const std::int64_t height = static_cast<std::int64_t>(window.max.y) - window.min.y + 1;
        checkSize(width, height);
        const Imf::ChannelList& list = header.channels();
        std::vector<std::string> names;
        // Colour needs R, G and B together; otherwise luminance serves, and failing that the first
        // channel listed, so a file holding just Z loads as a one-channel image.
        if (list.findChannel("R") && list.findChannel("G") && list.findChannel("B")) names = {"R", "G", "B"};
        else if (list.findChannel("Y")) names = {"Y"};
        else if (list.begin() != list.end()) names = {list.begin().name()};
        else fail("The OpenEXR image has no channels");
        if (list.findChannel("A")) names.emplace_back("A");
        const int channels = static_cast<int>(names.size());
        // After the image come orientation 1, linear light, and premultiplied, which holds when an
        // alpha was found: 2 channels are grey and alpha, 4 are RGB and alpha.
        Decoded decoded{Image::uninitialized(static_cast<int>(width), static_cast<int>(height), channels, PixelType::float32), 1, true,
                        channels == 2 || channels == 4};
        char* base = reinterpret_cast<char*>(decoded.image.data().data());
        const std::size_t xStride = sizeof(float) * static_cast<std::size_t>(channels);
        Imf::FrameBuffer frame;
        // The channels are interleaved by giving them the same stride and staggered starts: for
        // RGBA a pixel takes 16 bytes and A begins at byte 12. Slice::Make shifts the base so that
        // the window's first corner, not (0, 0), lands on the first pixel, and asking for FLOAT
        // has the library convert half samples.
        for (int c = 0; c < channels; ++c)
            frame.insert(names[static_cast<std::size_t>(c)],
                         Imf::Slice::Make(Imf::FLOAT, base + sizeof(float) * static_cast<std::size_t>(c), window, xStride, decoded.image.bytesPerRow()));
        input->setFrameBuffer(frame);
        input->readPixels(window.min.y, window.max.y);
        return decoded;
    } catch (const ImagePipelineError&) {
        // The reasons given by checkSize and by the missing channels pass through as they are, not
        // wrapped as corrupt data.
        throw;
    } catch (const std::exception& error) {
        fail(fmt::format("Corrupt or truncated OpenEXR data: {}", error.what()));
    }
}

// A probe that reads the header but no pixels. Failures give no value instead of an exception, and
// the upper size limit is left to decodeEXR.
std::optional<Header> exrHeader(const fs::path& file) {
    try {
        const Imf::InputFile input(file.c_str());
        const Imath::Box2i window = input.header().dataWindow();
        const Header header{window.max.x - window.min.x + 1, window.max.y - window.min.y + 1};
        if (header.width < 1 || header.height < 1) return std::nullopt;
        return header;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The image must hold float samples, whichever depth is written; any depth but float32 is stored
// as half. The names follow the order of the samples within a pixel, since the index of a name is
// also its offset.
void encodeEXR(const Image& image, SampleDepth depth, const fs::path& file) {
    const bool full = depth == SampleDepth::float32;
    const int channels = image.channels();
    const std::vector<std::string> names = channels == 1   ? std::vector<std::string>{"Y"}
                                           : channels == 2 ? std::vector<std::string>{"Y", "A"}
                                           : channels == 3 ? std::vector<std::string>{"R", "G", "B"}
                                                           : std::vector<std::string>{"R", "G", "B", "A"};
    try {
        Imf::Header header(image.width(), image.height());
        header.compression() = Imf::ZIP_COMPRESSION;
        for (const std::string& name : names) header.channels().insert(name, Imf::Channel(full ? Imf::FLOAT : Imf::HALF));
        const auto samples = image.samples<float>();
        std::vector<Imath::half> halves;
        // Rounds to 16-bit floats; values well beyond 65504, the largest a half holds, become
        // infinity. The vector is declared outside the condition because the frame buffer points
        // into it until writePixels returns.
        if (!full) halves.assign(samples.begin(), samples.end());
        char* base = full ? reinterpret_cast<char*>(const_cast<float*>(samples.data())) : reinterpret_cast<char*>(halves.data());
        const std::size_t sampleSize = full ? sizeof(float) : sizeof(Imath::half);
        const std::size_t xStride = sampleSize * static_cast<std::size_t>(channels);
        Imf::FrameBuffer frame;
        // Rows are taken as packed without padding: at half depth an RGB image 100 wide has 6
        // bytes per pixel and 600 per row. A plain Slice will do here, because a header made from
        // width and height starts its window at (0, 0).
        for (std::size_t c = 0; c < names.size(); ++c)
            frame.insert(names[c], Imf::Slice(full ? Imf::FLOAT : Imf::HALF, base + sampleSize * c, xStride,
                                              xStride * static_cast<std::size_t>(image.width())));
        Imf::OutputFile output(file.c_str(), header);
        output.setFrameBuffer(frame);
        output.writePixels(image.height());
    } catch (const std::exception& error) {
        fail(fmt::format("Cannot write the OpenEXR image: {}", error.what()));
    }
}

} // namespace tessary::codecs
