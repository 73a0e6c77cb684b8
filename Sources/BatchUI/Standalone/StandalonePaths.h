#pragma once
// Private to the view model's sources: paths as the shell shows and takes them.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <filesystem>
#include <system_error>

namespace tessary::ui::standalone {

inline QString pathText(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

inline std::filesystem::path pathOf(const QString& text) {
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

// Absolute and without "." or "..", so two spellings of one folder compare equal.
inline std::filesystem::path standardised(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

} // namespace tessary::ui::standalone
