#pragma once

// Camera RAW files developed with libraw, at the camera's own exposure or
// darker.
//
// The development is linear 16-bit (camera white balance, sRGB primaries, no
// automatic brightening, the camera's white level kept), scaled by
// 2^−stops here and only then encoded to sRGB. libraw's own exposure shift
// stops at −2 stops; scaling after development has no such limit. Developing
// a photo and its darker version through this one path gives two frames of
// identical size and orientation (libraw turns the pixels upright).

#include "ImageEngine/Core/Image.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tessary::RawDevelopment {

// Lower-case extensions, without the dot, of the files developed here.
inline constexpr std::array<std::string_view, 8> rawExtensions{"cr2", "cr3", "nef", "arw", "dng", "raf", "orf", "rw2"};

// True when the file's lower-cased extension is one of rawExtensions.
bool isRawFile(const std::filesystem::path& file);

// The file developed with its exposure lowered by `stops` (0 for the
// camera's own exposure; negative values brighten), upright, RGB,
// sRGB-encoded, with the file's metadata as its properties. `type` chooses
// 8-bit or float samples. None when the file is not a RAW file by its
// extension, or libraw cannot open, unpack or develop it.
std::optional<Image> develop(const std::filesystem::path& file, float stops, PixelType type = PixelType::float32);

} // namespace tessary::RawDevelopment
