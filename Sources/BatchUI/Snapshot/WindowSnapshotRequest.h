#pragma once
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary::ui {

// A launch that asks for pictures of the program's windows:
//   --snapshot <path> [--snapshot-delay <seconds>] [--snapshot-size <w>x<h>]
// Only the first of each flag counts; its value is the next argument,
// whatever it looks like.
struct WindowSnapshotRequest {
    static constexpr double defaultDelaySeconds = 1.0;
    static constexpr double minimumDelaySeconds = 0.5;
    // From the window being found to the pictures, so layouts settle.
    static constexpr double settleSeconds = 1.5;

    QString path;        // absolute
    double delaySeconds = defaultDelaySeconds;
    std::optional<QSizeF> size;

    // None when "--snapshot" is missing or is the last argument. Relative
    // paths are taken against `currentDirectory`.
    static std::optional<WindowSnapshotRequest> parse(const QStringList& arguments, const QString& currentDirectory);

    // The path without its last extension: "<base>-sheet.png" and the others sit beside it.
    QString base() const;
    QString sheetPath() const { return base() + QStringLiteral("-sheet.png"); }
    QString materialPath() const { return base() + QStringLiteral("-3d.png"); }
    QString optionsPath() const { return base() + QStringLiteral("-options.png"); }
};

} // namespace tessary::ui
