#pragma once

// Tiny image fixtures for the texture tests. PNG, EXR, TGA and BMP are
// written (and PNG read back) with the libraries directly or by hand, so the
// code under test is not its own witness; TIFF and JPEG go through the
// engine's codec layer, tested on its own.

#include "ImageEngine/Core/ImageFiles.h"
#include "ImageEngine/Texture/ChannelPacker.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessary::testing {

struct StoredImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> bytes;
};

namespace fixture_detail {
struct ContextFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

inline void check(int result, const std::filesystem::path& path) {
    if (result != 0) throw std::runtime_error("cannot handle " + path.string() + ": " + spng_strerror(result));
}
} // namespace fixture_detail

// Uncompressed TGA (grey, BGR or BGRA, rows top down) or BMP (24-bit BGR,
// rows bottom up, padded to four bytes).
inline void writeTGAOrBMP(const std::filesystem::path& path, int width, int height, int channels, const std::vector<std::uint8_t>& bytes) {
    std::string out;
    const auto put16 = [&](unsigned v) { out += static_cast<char>(v & 255); out += static_cast<char>(v >> 8); };
    const auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    const auto pixel = [&](int x, int y, int c) { return static_cast<char>(bytes[(static_cast<std::size_t>(y) * width + x) * channels + c]); };
    if (path.extension() == ".tga") {
        out.assign(18, '\0');
        out[2] = channels == 1 ? 3 : 2;
        out[12] = static_cast<char>(width & 255), out[13] = static_cast<char>(width >> 8);
        out[14] = static_cast<char>(height & 255), out[15] = static_cast<char>(height >> 8);
        out[16] = static_cast<char>(channels * 8);
        out[17] = static_cast<char>(0x20 | (channels == 4 ? 8 : 0));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (channels == 1) { out += pixel(x, y, 0); continue; }
                out += pixel(x, y, 2), out += pixel(x, y, 1), out += pixel(x, y, 0);
                if (channels == 4) out += pixel(x, y, 3);
            }
    } else {
        if (channels != 3) throw std::invalid_argument("BMP fixtures are RGB");
        const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
        out = "BM";
        put32(static_cast<std::uint32_t>(54 + stride * height)), put32(0), put32(54);
        put32(40), put32(static_cast<std::uint32_t>(width)), put32(static_cast<std::uint32_t>(height)), put16(1), put16(24);
        for (int i = 0; i < 6; ++i) put32(0);
        for (int y = height - 1; y >= 0; --y) {
            for (int x = 0; x < width; ++x) out += pixel(x, y, 2), out += pixel(x, y, 1), out += pixel(x, y, 0);
            out.append(stride - static_cast<std::size_t>(width) * 3, '\0');
        }
    }
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

// Writes interleaved 8-bit pixels in the format of the extension; alpha (a
// fourth or second channel) is stored as given, never premultiplied.
inline std::filesystem::path writeImage(const std::filesystem::path& path, int width, int height, int channels,
                                        const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != static_cast<std::size_t>(width * height * channels)) throw std::invalid_argument("fixture size");
    std::filesystem::create_directories(path.parent_path());
    if (path.extension() == ".tga" || path.extension() == ".bmp") {
        writeTGAOrBMP(path, width, height, channels, bytes);
        return path;
    }
    if (path.extension() != ".png") {
        Image image = Image::uninitialized(width, height, channels);
        std::copy(bytes.begin(), bytes.end(), image.samples<std::uint8_t>().begin());
        image_files::EncodeSettings settings;
        settings.format = image_files::formatForExtension(path);
        settings.quality = 1.0;
        image_files::encode(image, path, settings);
        return path;
    }
    static constexpr std::uint8_t colourTypes[] = {0, 4, 2, 6};
    fixture_detail::Context png(spng_ctx_new(SPNG_CTX_ENCODER));
    std::unique_ptr<std::FILE, fixture_detail::FileClose> file(std::fopen(path.c_str(), "wb"));
    if (!png || !file) throw std::runtime_error("cannot write " + path.string());
    fixture_detail::check(spng_set_png_file(png.get(), file.get()), path);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(width);
    ihdr.height = static_cast<std::uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = colourTypes[channels - 1];
    fixture_detail::check(spng_set_ihdr(png.get(), &ihdr), path);
    fixture_detail::check(spng_encode_image(png.get(), bytes.data(), bytes.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), path);
    return path;
}

// A grey map filled with one value.
inline std::filesystem::path writeGrey(const std::filesystem::path& path, int width, int height, std::uint8_t value) {
    return writeImage(path, width, height, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), value));
}

// Float samples as an OpenEXR file, as they are (linear by the format's
// convention): channels R, G, B (and A), or Y for one.
inline std::filesystem::path writeFloatImage(const std::filesystem::path& path, int width, int height, int channels,
                                             const std::vector<float>& values) {
    std::filesystem::create_directories(path.parent_path());
    const std::vector<std::string> names = channels == 1 ? std::vector<std::string>{"Y"}
                                           : channels == 3 ? std::vector<std::string>{"R", "G", "B"}
                                                           : std::vector<std::string>{"R", "G", "B", "A"};
    Imf::Header header(width, height);
    for (const std::string& name : names) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    Imf::FrameBuffer frame;
    char* base = reinterpret_cast<char*>(const_cast<float*>(values.data()));
    const std::size_t xStride = sizeof(float) * static_cast<std::size_t>(channels);
    for (std::size_t c = 0; c < names.size(); ++c)
        frame.insert(names[c], Imf::Slice(Imf::FLOAT, base + sizeof(float) * c, xStride, xStride * static_cast<std::size_t>(width)));
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(height);
    return path;
}

// Reads a PNG of at most 8 bits per sample as RGBA (alpha not applied),
// whatever colour type the writer chose for it.
inline StoredImage readStoredImage(const std::filesystem::path& path) {
    fixture_detail::Context png(spng_ctx_new(0));
    std::unique_ptr<std::FILE, fixture_detail::FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!png || !file) throw std::runtime_error("cannot open " + path.string());
    fixture_detail::check(spng_set_png_file(png.get(), file.get()), path);
    spng_ihdr ihdr{};
    fixture_detail::check(spng_get_ihdr(png.get(), &ihdr), path);
    if (ihdr.bit_depth > 8) throw std::runtime_error("not an 8-bit PNG: " + path.string());
    StoredImage image{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), 4, {}};
    std::size_t size = 0;
    fixture_detail::check(spng_decoded_image_size(png.get(), SPNG_FMT_RGBA8, &size), path);
    image.bytes.resize(size);
    fixture_detail::check(spng_decode_image(png.get(), image.bytes.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS), path);
    return image;
}

// Interleaves equally long planes.
inline std::vector<std::uint8_t> interleave(const std::vector<std::vector<std::uint8_t>>& planes) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < planes.front().size(); ++i)
        for (const auto& plane : planes) out.push_back(plane[i]);
    return out;
}

} // namespace tessary::testing

namespace tessary {

// Readable failure messages for recognised names.
inline void PrintTo(const ChannelPacker::MapName& name, std::ostream* out) {
    *out << "(\"" << name.stem << "\", " << name.channel.displayName() << ")";
}

inline void PrintTo(const ChannelPacker::NormalMapName& name, std::ostream* out) {
    *out << "(\"" << name.stem << "\", " << (name.convention ? name.convention->tag() : "no convention") << ")";
}

} // namespace tessary
