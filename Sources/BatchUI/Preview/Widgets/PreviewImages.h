#pragma once
#include <QImage>

#include <filesystem>

namespace tessary::ui {

// A file's picture for showing on screen, decoded by the project's image
// reader: turned upright by its orientation and reduced to at most
// `longestSide` pixels on its longer side (never enlarged). A null image when
// the file cannot be decoded. Reads the file: call it off the GUI thread.
QImage loadPreviewImage(const std::filesystem::path& file, int longestSide = 2400);

} // namespace tessary::ui
