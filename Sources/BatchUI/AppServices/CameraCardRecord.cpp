/*
 * Turns a list of photo keys into a JSON file and back. The update cycle is read(), merged(),
 * write(), with the list passed by value and no state or lock held here, so a caller that updates
 * from several threads must guard the whole cycle itself.
 */
#include "BatchUI/AppServices/CameraCardRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace tessary::ui::CameraCardRecord {

QStringList read(const QString& path) {
    QFile file(path);
    if (file.size() > maxFileBytes || !file.open(QIODevice::ReadOnly)) return {};
    // As much as the file holds (Qt sets aside the whole length asked for),
    // and one byte more to tell a file that grew past the limit meanwhile.
    const QByteArray bytes = file.read(std::min(file.size(), maxFileBytes) + 1);
    if (bytes.size() > maxFileBytes) return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
    QStringList keys;
    QSet<QString> seen;
    for (const QJsonValue& value : document.array()) {
        // One element that is not a text discards the whole list, including the keys collected so
        // far.
        if (!value.isString()) return {};
        const QString key = value.toString();
        if (!seen.contains(key)) {
            seen.insert(key);
            keys.append(key);
        }
    }
    return keys;
}

QStringList merged(QStringList existing, const QStringList& added, qsizetype cap) {
    const QSet<QString> addedSet(added.cbegin(), added.cend());
    // Keys added again leave their old place first: [a, b, c] with [b, d] becomes [a, c, b, d],
    // and a cap of 3 then leaves [c, b, d].
    existing.removeIf([&](const QString& key) { return addedSet.contains(key); });
    QSet<QString> seen;
    for (const QString& key : added) {
        if (seen.contains(key)) continue;
        seen.insert(key);
        existing.append(key);
    }
    // A cap of zero or below empties the list.
    if (existing.size() > cap) existing.remove(0, existing.size() - std::max<qsizetype>(cap, 0));
    return existing;
}

bool write(const QString& path, const QStringList& keys) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact);
    // Without commit() QSaveFile drops its temporary file, so a short write leaves the earlier
    // record in place.
    return file.write(bytes) == bytes.size() && file.commit();
}

} // namespace tessary::ui::CameraCardRecord
