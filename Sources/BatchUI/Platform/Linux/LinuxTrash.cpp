#include "BatchUI/Platform/Linux/LinuxTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tessary::ui {

namespace {

// Qt cannot make the home trash when the data folder is missing (a fresh
// account) and then moves the file into "files" under the working folder
// and calls it trashed. So the home trash is made first, or nothing is moved.
QString ensureHomeTrash() {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty()) return QStringLiteral("No home folder to keep the trash in");
    const QString trash = dataHome + QStringLiteral("/Trash");
    if (QFileInfo(trash).isDir()) return QString();
    if (!QDir().mkpath(dataHome) || !QDir(dataHome).mkdir(QStringLiteral("Trash")))
        return QStringLiteral("Cannot make the trash folder %1").arg(trash);
    QFile::setPermissions(trash, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QString();
}

} // namespace

Trash::Result LinuxTrash::moveToTrash(const QString& path) {
    Result result;
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
        result.error = QStringLiteral("No such file: %1").arg(path);
        return result;
    }
    if (result.error = ensureHomeTrash(); !result.error.isEmpty()) return result;
    QFile file(path);
    if (!file.moveToTrash()) {
        result.error = file.errorString().isEmpty() ? QStringLiteral("Cannot move %1 to the trash").arg(path)
                                                    : file.errorString();
        return result;
    }
    result.trashed = true;
    result.pathInTrash = file.fileName(); // moveToTrash points the QFile at its new place
    return result;
}

} // namespace tessary::ui
