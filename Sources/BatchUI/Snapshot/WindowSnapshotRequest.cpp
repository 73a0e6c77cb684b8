/*
 * Reads the launch arguments into a request and derives the names of the further pictures from its
 * path. Only a missing path gives no request: a delay or size that cannot be read is ignored,
 * leaving the default delay or no size.
 */
#include "BatchUI/Snapshot/WindowSnapshotRequest.h"

#include <QDir>
#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <string>

namespace tessary::ui {
namespace {

// The whole text as a finite number: no blanks, no trailing characters.
std::optional<double> number(const QString& text) {
    const std::string bytes = text.toStdString();
    double value = 0;
    const char* end = bytes.data() + bytes.size();
    // from_chars ignores the locale, so the decimal sign is a point everywhere. For "2s" it stops
    // before the "s", short of `end`; it also reads "inf" and "nan", which isfinite turns down.
    const auto [stop, error] = std::from_chars(bytes.data(), end, value);
    if (bytes.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The argument after the first `flag`, if both exist.
std::optional<QString> valueOf(const QStringList& arguments, const QString& flag) {
    const qsizetype at = arguments.indexOf(flag);
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    return arguments[at + 1];
}

} // namespace

std::optional<WindowSnapshotRequest> WindowSnapshotRequest::parse(const QStringList& arguments,
                                                                  const QString& currentDirectory) {
    const auto path = valueOf(arguments, QStringLiteral("--snapshot"));
    if (!path) return std::nullopt;
    WindowSnapshotRequest request;
    request.path = QDir::cleanPath(QDir(currentDirectory).absoluteFilePath(*path));
    if (const auto delay = valueOf(arguments, QStringLiteral("--snapshot-delay"))) {
        // A delay of 0.1 becomes 0.5, the minimum.
        if (const auto seconds = number(*delay)) request.delaySeconds = std::max(*seconds, minimumDelaySeconds);
    }
    if (const auto size = valueOf(arguments, QStringLiteral("--snapshot-size"))) {
        std::vector<double> numbers;
        for (const QString& piece : size->toLower().split(QLatin1Char('x'), Qt::SkipEmptyParts))
            if (const auto value = number(piece)) numbers.push_back(*value);
        // "1280X800" gives 1280 by 800; a lone "1280" or a zero side leaves the size unset.
        if (numbers.size() == 2 && numbers[0] > 0 && numbers[1] > 0) request.size = QSizeF(numbers[0], numbers[1]);
    }
    return request;
}

QString WindowSnapshotRequest::base() const {
    const QFileInfo file(path);
    const QString suffix = file.suffix();
    // For ".shot" QFileInfo reports the suffix "shot", and cutting it would leave no name, so the
    // path stays whole. "/tmp/a.b.png" loses only its last four characters and gives "/tmp/a.b".
    if (suffix.isEmpty() || file.fileName() == QLatin1Char('.') + suffix) return path;
    return path.left(path.size() - suffix.size() - 1);
}

} // namespace tessary::ui
