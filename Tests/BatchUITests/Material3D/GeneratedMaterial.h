#pragma once
// `size`: the maps' side. A small material made the way the texture vertical makes one: a generated
// pebble photo turned into base colour, normal, roughness and occlusion maps.
#include "ImageEngine/Render/MaterialScene.h"
#include "ImageEngine/Texture/MaterialMaker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tessary::testing {

// Pebbles of varied colour on grain, under light that brightens to the right.
inline Image pebblePhoto(int side) {
    Image photo = Image::uninitialized(side, side, 3);
    std::uint32_t noise = 12345;
    const auto next = [&noise] {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        return noise;
    };
    struct Pebble {
        double x, y, r;
        int colour[3];
    };
    std::vector<Pebble> pebbles;
    for (int i = 0; i < side * side / 180; ++i) {
        // Stone colours: greys and browns of varied lightness.
        const int value = static_cast<int>(70 + next() % 130);
        const int warmth = static_cast<int>(next() % 24);
        pebbles.push_back({static_cast<double>(next() % side), static_cast<double>(next() % side), 2.0 + next() % 7,
                           {value + warmth, value + warmth / 2, value - warmth / 2}});
    }
    for (int y = 0; y < side; ++y) {
        auto row = photo.row<std::uint8_t>(y);
        for (int x = 0; x < side; ++x) {
            const int grain = static_cast<int>(next() % 36);
            int colour[3] = {95 + grain, 85 + grain, 72 + grain};
            for (const Pebble& p : pebbles)
                if (std::hypot(x - p.x, y - p.y) <= p.r) std::copy(p.colour, p.colour + 3, colour);
            const double light = 0.7 + 0.3 * x / side;
            for (int c = 0; c < 3; ++c)
                row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::min(255.0, colour[c] * light));
        }
    }
    return photo;
}

inline MaterialScene::Maps writeGeneratedMaterial(const std::filesystem::path& folder, int size = 64, const std::string& name = "Pebbles") {
    std::filesystem::create_directories(folder);
    const auto photo = folder / (name + "-photo.png");
    PackedTexture::writePNG(pebblePhoto(std::max(size, 160)), photo); // the maker takes photos of 160 and up
    const auto made = MaterialMaker::make(photo, size, 2.0, ChannelPacker::NormalConvention::openGL, true);
    const auto file = [&](const char* suffix) { return folder / (name + suffix + std::string(".png")); };
    made.baseColor.writePNG(file("_BaseColor"));
    made.normal.writePNG(file("_NormalGL"));
    made.roughness.writePNG(file("_Roughness"));
    made.ambientOcclusion.writePNG(file("_AO"));
    return {file("_BaseColor"), file("_NormalGL"), file("_Roughness"), file("_AO")};
}

} // namespace tessary::testing
