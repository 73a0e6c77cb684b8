#pragma once

// Tiny image fixtures for the texture tests, written and read back with
// OpenImageIO directly so the code under test is not its own witness.

#include "ImageEngine/Texture/ChannelPacker.h"

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <filesystem>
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

// Writes interleaved 8-bit pixels; alpha (a fourth or second channel) is
// stored as given, never premultiplied.
inline std::filesystem::path writeImage(const std::filesystem::path& path, int width, int height, int channels,
                                        const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != static_cast<std::size_t>(width * height * channels)) throw std::invalid_argument("fixture size");
    std::filesystem::create_directories(path.parent_path());
    auto out = OIIO::ImageOutput::create(path.string());
    if (!out) throw std::runtime_error("no writer for " + path.string());
    OIIO::ImageSpec spec(width, height, channels, OIIO::TypeDesc::UINT8);
    if (channels == 2 || channels == 4) spec.alpha_channel = channels - 1;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (!out->open(path.string(), spec) || !out->write_image(OIIO::TypeDesc::UINT8, bytes.data()) || !out->close())
        throw std::runtime_error("cannot write " + path.string() + ": " + out->geterror());
    return path;
}

// A grey map filled with one value.
inline std::filesystem::path writeGrey(const std::filesystem::path& path, int width, int height, std::uint8_t value) {
    return writeImage(path, width, height, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), value));
}

inline std::filesystem::path writeFloatImage(const std::filesystem::path& path, int width, int height, int channels,
                                             const std::vector<float>& values) {
    std::filesystem::create_directories(path.parent_path());
    auto out = OIIO::ImageOutput::create(path.string());
    if (!out) throw std::runtime_error("no writer for " + path.string());
    OIIO::ImageSpec spec(width, height, channels, OIIO::TypeDesc::FLOAT);
    if (!out->open(path.string(), spec) || !out->write_image(OIIO::TypeDesc::FLOAT, values.data()) || !out->close())
        throw std::runtime_error("cannot write " + path.string() + ": " + out->geterror());
    return path;
}

// Reads the stored bytes as they are in the file (alpha not applied).
inline StoredImage readStoredImage(const std::filesystem::path& path) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path.string(), &config);
    if (!in) throw std::runtime_error("cannot open " + path.string() + ": " + OIIO::geterror());
    const auto& spec = in->spec();
    StoredImage image{spec.width, spec.height, spec.nchannels, {}};
    image.bytes.resize(static_cast<std::size_t>(spec.width * spec.height * spec.nchannels));
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, image.bytes.data()))
        throw std::runtime_error("cannot read " + path.string() + ": " + in->geterror());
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
