/*
 * Turns a command line into a request and takes it to whoever should handle it. read() finds the
 * flag and its variant before "--" and resolves what follows to absolute local paths. route() then
 * refuses, forwards to another instance, or calls deliver(), which posts the work to the event
 * loop of this process. Because delivery is queued, the centre sees the request only once that
 * loop runs.
 */
#include "BatchUI/AppServices/QuickActionLaunch.h"

#include "BatchUI/AppServices/QuickActionCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QRegularExpression>
#include <QUrl>

namespace tessary::ui::QuickActionLaunch {

namespace {

// "scheme:" at the start: a URL rather than a path (a path with a colon
// further on, or one that starts with "/", "." or a name, stays a path).
bool looksLikeURL(const QString& argument) {
    // The scheme needs at least two characters, so "a:b.jpg" stays a path. "ab:c.jpg" counts as a
    // URL and is dropped as not local; "./ab:c.jpg" keeps it a path.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(argument).hasMatch();
}

std::optional<QString> localPath(const QString& argument, const QString& workingDirectory) {
    if (argument.isEmpty()) return std::nullopt;
    if (looksLikeURL(argument)) {
        const QUrl url(argument, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
        // file://host/… names another machine's file.
        if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return std::nullopt;
        const QString path = url.toLocalFile();
        if (!QDir::isAbsolutePath(path)) return std::nullopt;
        return QDir::cleanPath(path);
    }
    if (QDir::isAbsolutePath(argument)) return QDir::cleanPath(argument);
    // A relative path has no fixed meaning without an absolute folder to start from, so it is
    // dropped.
    if (!QDir::isAbsolutePath(workingDirectory)) return std::nullopt;
    return QDir::cleanPath(QDir(workingDirectory).filePath(argument));
}

} // namespace

LaunchRequest read(const QStringList& arguments, const QString& workingDirectory) {
    LaunchRequest request;
    // The search starts after the program name and takes the first "--"; a later one is read as a
    // file argument. For "app --quick-action small -- a.jpg" the separator is at 3, the variant at
    // 2 and the files start at 4.
    const qsizetype separator = arguments.indexOf(QStringLiteral("--"), 1);
    const qsizetype optionsEnd = separator < 0 ? arguments.size() : separator;
    for (qsizetype i = 1; i < optionsEnd; ++i) {
        if (arguments[i] != QLatin1String(flag)) continue;
        request.kind = LaunchRequest::Kind::quickAction;
        // The bound is optionsEnd, so a flag directly before "--" gives an empty variant instead
        // of taking the separator as its value.
        request.variant = i + 1 < optionsEnd ? arguments[i + 1] : QString();
        break;
    }
    // A bare "--" is an open request even when no file follows it; only quick actions are refused
    // for want of files.
    if (request.kind == LaunchRequest::Kind::none && separator >= 0) request.kind = LaunchRequest::Kind::open;
    if (separator >= 0) {
        for (qsizetype i = separator + 1; i < arguments.size(); ++i) {
            // Arguments that give no local path are left out silently, so a quick action given
            // only https: URLs ends up with no files and is refused.
            if (auto path = localPath(arguments[i], workingDirectory)) request.files.append(*path);
        }
    }
    return request;
}

QString deliver(const LaunchRequest& request, QuickActionCenter& center) {
    switch (request.kind) {
    case LaunchRequest::Kind::none: return {};
    case LaunchRequest::Kind::quickAction:
        if (request.files.isEmpty()) return QCoreApplication::translate("QuickActionLaunch", noFilesMessage);
        // Posted, as the file manager's call is answered before the run starts.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&center, files = request.files, variant = request.variant] { center.run(files, variant); },
            Qt::QueuedConnection);
        return {};
    case LaunchRequest::Kind::open:
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&center, files = request.files] { center.open(files); },
            Qt::QueuedConnection);
        return {};
    }
    return {};
}

Route route(const LaunchRequest& request, const Forward& forward, QuickActionCenter& center, QString* refusal) {
    if (request.kind == LaunchRequest::Kind::none) return Route::nothing;
    // Tested before forwarding, so a running instance is never offered a quick action without
    // files.
    if (request.kind == LaunchRequest::Kind::quickAction && request.files.isEmpty()) {
        if (refusal) *refusal = QCoreApplication::translate("QuickActionLaunch", noFilesMessage);
        return Route::refused;
    }
    // A false result falls through to delivery here, so a request the other instance did not take
    // is not lost.
    if (forward && forward(request)) return Route::forwarded;
    deliver(request, center);
    return Route::here;
}

} // namespace tessary::ui::QuickActionLaunch
