#pragma once
#include <QImage>

#include <filesystem>

#include "ImageEngine/Core/Image.h"

namespace tessary::ui {

// An engine picture as a QImage of its own (8-bit RGB, RGBA or grey); null
// for any other kind.
QImage toQImage(const Image& image);

// A file's picture for showing on screen, decoded by the project's image
// reader: turned upright by its orientation and reduced to at most
// `longestSide` pixels on its longer side (never enlarged); the image itself,
// never an older preview stored in the file. A null image when the file
// cannot be decoded. Reads the file (and may load the engines): call it off
// the GUI thread.
QImage loadPreviewImage(const std::filesystem::path& file, int longestSide = 2400);

} // namespace tessary::ui
