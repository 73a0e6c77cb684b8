/*
 * Shows files in the file manager through a bus call and falls back to opening their parent
 * folders. With a connected bus the result comes through the event loop, so `done` runs after
 * showItems() has returned. For an empty list or a missing connection it runs before the return.
 */
#include "BatchUI/Platform/Linux/LinuxFileViewer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace tessary::ui {

LinuxFileViewer::LinuxFileViewer() : opener_{QStringLiteral("xdg-open")}, timeoutMs_(kDefaultTimeoutMs) {}

LinuxFileViewer::LinuxFileViewer(QDBusConnection bus, QStringList opener, int timeoutMs)
    : bus_(std::move(bus)), opener_(std::move(opener)), timeoutMs_(timeoutMs) {}

LinuxFileViewer::~LinuxFileViewer() = default;

void LinuxFileViewer::showItems(const QStringList& paths, Done done) {
    if (paths.isEmpty()) {
        if (done) done(Outcome::shown, QString());
        return;
    }
    if (!bus().isConnected()) {
        openFolders(paths, done);
        return;
    }
    QStringList uris;
    for (const QString& path : paths)
        uris.append(QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toString(QUrl::FullyEncoded));
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // context_ owns the watcher and is also the receiver, so destroying the viewer cancels the
    // callback that holds `this`. As the last member, context_ goes before the others the callback
    // uses.
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, timeoutMs_), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                     [this, paths, done](QDBusPendingCallWatcher* finished) {
                         // Deleted later because the watcher is still emitting this signal.
                         finished->deleteLater();
                         if (finished->isError()) {
                             openFolders(paths, done);
                             return;
                         }
                         if (done) done(Outcome::shown, QString());
                     });
}

void LinuxFileViewer::openFile(const QString& path) {
    if (opener_.isEmpty()) return;
    // An absolute path also keeps a name such as "-x" from being read as an option.
    QProcess::startDetached(opener_.first(), opener_.mid(1) << QFileInfo(path).absoluteFilePath());
}

void LinuxFileViewer::openFolders(const QStringList& paths, const Done& done) const {
    QStringList folders;
    for (const QString& path : paths) {
        const QString folder = QFileInfo(QFileInfo(path).absoluteFilePath()).absolutePath();
        // "/a/x" and "/a/y" open "/a" once.
        if (!folders.contains(folder)) folders.append(folder);
    }
    QString failure;
    for (const QString& folder : folders) {
        if (opener_.isEmpty()) {
            failure = QStringLiteral("No program to open folders with");
            break;
        }
        // The remaining folders are still tried after a failure. One failure makes the whole
        // result `failed`, and the last one is the one reported.
        if (!QProcess::startDetached(opener_.first(), opener_.mid(1) << folder))
            failure = QStringLiteral("Cannot start %1 to open %2").arg(opener_.first(), folder);
    }
    if (done) {
        if (failure.isEmpty())
            done(Outcome::openedFolder, QString());
        else
            done(Outcome::failed, failure);
    }
}

QDBusConnection& LinuxFileViewer::bus() {
    if (!bus_) bus_ = QDBusConnection::sessionBus();
    return *bus_;
}

} // namespace tessary::ui
