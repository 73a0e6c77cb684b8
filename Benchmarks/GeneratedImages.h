#pragma once

// Pictures and tags the image benchmarks make for themselves, so every run
// works on the same pixels without sample files.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Render/MaterialScene.h"
#include "ImageEngine/Texture/MaterialMaker.h"

namespace tessary::bench {

// The next value of a 32-bit xorshift sequence kept in `state`.
inline std::uint32_t xorshift(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// A grey map with broad shapes and fine noise, written as a PNG, so it
// compresses like a real scanned map rather than like a flat fill.
inline void writeGreyMap(const std::filesystem::path& file, int side, std::uint32_t seed) {
    Image image = Image::uninitialized(side, side, 1);
    auto samples = image.samples<std::uint8_t>();
    std::uint32_t state = seed;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int broad = ((x / 64 + y / 96) * 37 + static_cast<int>(seed)) & 0xBF;
            samples[static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(broad + static_cast<int>(xorshift(state) % 48));
        }
    }
    CoreImagePipeline::shared().write(image, file, SampleDepth::uint8, 1.0);
}

// A facade of light pillars and floor bands photographed tilted by
// `tiltDegrees` and tipped back by `keystone` (pillars converging by that
// share towards the top), with grain, so straightening has real lines to find.
inline Image facadePhoto(int width, int height, double tiltDegrees, double keystone, std::uint32_t seed) {
    Image picture = Image::uninitialized(width, height, 3);
    const double tilt = std::tan(tiltDegrees * std::numbers::pi / 180.0);
    const double pillarSpacing = width / 8.0;
    const double pillarHalf = width / 40.0;
    std::uint32_t noise = seed;
    for (int y = 0; y < height; ++y) {
        auto row = picture.row<std::uint8_t>(y);
        const double fromMiddle = y - height / 2.0;
        const double spread = 1 + keystone * fromMiddle / (height / 2.0);
        const bool floorBand = (y / 500) % 2 == 1 && y % 500 < 40;
        for (int x = 0; x < width; ++x) {
            // Undo the camera's tilt and keystone to find the pixel on the facade.
            const double facadeX = (x - width / 2.0 - tilt * fromMiddle) / spread;
            const double inSpacing = std::fmod(facadeX + 100 * pillarSpacing, pillarSpacing);
            const bool pillar = std::abs(inSpacing - pillarSpacing / 2) < pillarHalf;
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const double grain = static_cast<double>(noise >> 28) - 7.5;
                const double value = (pillar ? 225.0 : floorBand ? 150.0 : 70.0) + 6.0 * c + grain;
                row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
            }
        }
    }
    return picture;
}

// Soft diagonal waves with grain; the grain is the top 32 - `grainShift` bits
// of the noise, so a smaller shift gives coarser grain and a larger file.
inline Image wavyPhoto(int width, int height, int grainShift) {
    Image image = Image::uninitialized(width, height, 3);
    std::uint32_t noise = 777;
    auto samples = image.samples<std::uint8_t>();
    const auto rowLength = static_cast<std::size_t>(width) * 3;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const std::size_t x = (i / 3) % static_cast<std::size_t>(width);
        const std::size_t y = i / rowLength;
        samples[i] = static_cast<std::uint8_t>(100 + 60 * std::sin(static_cast<double>(x) * 0.002 + static_cast<double>(y) * 0.001) +
                                               static_cast<double>(noise >> grainShift));
    }
    return image;
}

// Unsigned rationals as Exif stores them: numerator, denominator, ... each
// four bytes, little-endian.
inline MetadataValue rationals(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t v : values)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return MetadataValue(MetadataType::rational, bytes);
}

// A camera's tags with a photographer's rights: upright, made by "Camco",
// by and (c) Ada Lens, at f/`fNumberTenths` / 10.
inline void setCameraTags(ImageMetadata& p, std::uint32_t fNumberTenths) {
    p.orientation = 1;
    p.tiff.emplace();
    p.tiff->set("Make", MetadataValue::ascii("Camco"));
    p.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
    p.tiff->set("Copyright", MetadataValue::ascii("(c) Ada Lens"));
    p.exif.emplace();
    p.exif->set("FNumber", rationals({fNumberTenths, 10}));
}

// A GPS location, 59°54'30" N and, with `withLongitude`, 10°45'12" E.
inline void setLocation(ImageMetadata& p, bool withLongitude) {
    p.gps.emplace();
    p.gps->set("GPSLatitudeRef", MetadataValue::ascii("N"));
    p.gps->set("GPSLatitude", rationals({59, 1, 54, 1, 30, 1}));
    if (!withLongitude) return;
    p.gps->set("GPSLongitudeRef", MetadataValue::ascii("E"));
    p.gps->set("GPSLongitude", rationals({10, 1, 45, 1, 12, 1}));
}

// A 1024 material made from a generated surface photo, its four maps written
// into `folder`/Surface.
inline MaterialScene::Maps surfaceMaterial(const std::filesystem::path& folder) {
    Image photo = Image::uninitialized(1400, 1200, 3);
    std::uint32_t noise = 7;
    for (int y = 0; y < photo.height(); ++y) {
        auto row = photo.row<std::uint8_t>(y);
        for (int x = 0; x < photo.width(); ++x) {
            const std::uint32_t grain = xorshift(noise) % 30;
            const double cell = std::sin(x * 0.06) * std::sin(y * 0.05) + 0.4 * std::sin(x * 0.013 + y * 0.017);
            for (int c = 0; c < 3; ++c)
                row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(std::clamp(120.0 + 60.0 * cell + 10.0 * c + static_cast<double>(grain), 0.0, 255.0));
        }
    }
    const std::filesystem::path source = folder / "surface.png";
    PackedTexture::writePNG(photo, source);
    const auto made = MaterialMaker::make(source, 1024, 2.0, ChannelPacker::NormalConvention::openGL, true);
    const std::filesystem::path maps = folder / "Surface";
    made.baseColor.writePNG(maps / "Surface_BaseColor.png");
    made.normal.writePNG(maps / "Surface_NormalGL.png");
    made.roughness.writePNG(maps / "Surface_Roughness.png");
    made.ambientOcclusion.writePNG(maps / "Surface_AO.png");
    return MaterialScene::Maps{maps / "Surface_BaseColor.png", maps / "Surface_NormalGL.png", maps / "Surface_Roughness.png",
                               maps / "Surface_AO.png"};
}

} // namespace tessary::bench
