// WebP through libwebp; colour profiles through its container (mux) API.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <memory>

namespace tessary::codecs {

namespace {

struct DemuxDelete {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
struct MuxDelete {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// libwebp takes uint8_t pointers. This only views the same memory, so the pointer is valid no
// longer than the bytes behind it.
const std::uint8_t* data(Bytes bytes) {
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// An empty result covers both a container that cannot be parsed and one without a profile.
// decodeWebP stores either as it is, so a missing profile never fails a decode.
std::vector<std::uint8_t> profileOf(Bytes file) {
    // WebPData holds a pointer and a length, not a copy, so the file bytes must stay alive as long
    // as the demuxer.
    const WebPData whole{data(file), file.size()};
    const std::unique_ptr<WebPDemuxer, DemuxDelete> demuxer(WebPDemux(&whole));
    std::vector<std::uint8_t> profile;
    if (!demuxer || !(WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG)) return profile;
    WebPChunkIterator chunk{};
    if (WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk)) {
        // The chunk points into memory the iterator and demuxer refer to, so its bytes are copied
        // out before the release.
        profile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    return profile;
}

} // namespace

Decoded decodeWebP(Bytes file) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data(file), file.size(), &features) != VP8_STATUS_OK) fail("Not a readable WebP image");
    // The dimensions come from the file, so they are checked before a pixel buffer is allocated
    // from them.
    checkSize(features.width, features.height);
    if (features.has_animation) fail("Animated WebP images are not supported");
    // The channel count must match the decoder chosen below: the RGBA call writes four bytes per
    // pixel, the RGB call three.
    const int channels = features.has_alpha ? 4 : 3;
    Decoded decoded{Image::uninitialized(features.width, features.height, channels), 1, false, false};
    auto* out = reinterpret_cast<std::uint8_t*>(decoded.image.data().data());
    const std::size_t size = decoded.image.byteCount();
    const int stride = static_cast<int>(decoded.image.bytesPerRow());
    // libwebp writes straight into the image's own buffer and returns null when the data is bad or
    // the size given is too small for the rows.
    const std::uint8_t* done = features.has_alpha ? WebPDecodeRGBAInto(data(file), file.size(), out, size, stride)
                                                  : WebPDecodeRGBInto(data(file), file.size(), out, size, stride);
    if (done == nullptr) fail("Corrupt or truncated WebP data");
    decoded.image.iccProfile = profileOf(file);
    return decoded;
}

// WebPGetInfo parses only the header, so the leading bytes of a file are enough and no pixels are
// decoded.
std::optional<Header> webpHeader(Bytes leading) {
    int width = 0, height = 0;
    if (!WebPGetInfo(data(leading), leading.size(), &width, &height) || width < 1 || height < 1) return std::nullopt;
    return Header{width, height};
}

std::vector<std::byte> encodeWebP(const Image& image, std::optional<int> quality) {
    std::optional<Image> storage;
    // The encoders below accept only three or four channels of eight bits. The result may refer to
    // storage, which therefore has to outlive the encoding.
    const Image& pixels = eightBit(image, image.hasAlpha() ? 4 : 3, storage);
    const auto* in = reinterpret_cast<const std::uint8_t*>(pixels.data().data());
    const int stride = static_cast<int>(pixels.bytesPerRow());
    std::uint8_t* output = nullptr;
    std::size_t size = 0;
    // A missing quality selects lossless encoding; quality 100 is still lossy.
    if (quality) {
        // libwebp's range is 0 to 100, so 130 becomes 100 and -5 becomes 0.
        const float q = static_cast<float>(std::clamp(*quality, 0, 100));
        size = pixels.hasAlpha() ? WebPEncodeRGBA(in, pixels.width(), pixels.height(), stride, q, &output)
                                 : WebPEncodeRGB(in, pixels.width(), pixels.height(), stride, q, &output);
    } else {
        size = pixels.hasAlpha() ? WebPEncodeLosslessRGBA(in, pixels.width(), pixels.height(), stride, &output)
                                 : WebPEncodeLosslessRGB(in, pixels.width(), pixels.height(), stride, &output);
    }
    // Ownership is taken before the check, so the buffer is also freed when fail leaves the
    // function.
    const std::unique_ptr<std::uint8_t, void (*)(void*)> owned(output, WebPFree);
    if (size == 0 || output == nullptr) fail("Cannot encode the WebP image");
    if (image.iccProfile.empty()) {
        const auto* bytes = reinterpret_cast<const std::byte*>(output);
        return {bytes, bytes + size};
    }
    const WebPData bitstream{output, size};
    // The 1 makes the mux keep its own copy of the bitstream.
    const std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxCreate(&bitstream, 1));
    const WebPData profile{image.iccProfile.data(), image.iccProfile.size()};
    WebPData assembled{};
    // The profile has to be set before assembly, which writes the container from the chunks
    // present at that moment.
    if (!mux || WebPMuxSetChunk(mux.get(), "ICCP", &profile, 1) != WEBP_MUX_OK || WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        fail("Cannot store the colour profile in the WebP image");
    const auto* bytes = reinterpret_cast<const std::byte*>(assembled.bytes);
    // The assembled bytes belong to libwebp until WebPDataClear frees them, so they are copied
    // first.
    std::vector<std::byte> result(bytes, bytes + assembled.size);
    WebPDataClear(&assembled);
    return result;
}

} // namespace tessary::codecs
