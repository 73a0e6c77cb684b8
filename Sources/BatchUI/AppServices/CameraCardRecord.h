#pragma once
#include <QString>
#include <QStringList>

// The record of camera photos already processed: a JSON array of photo keys
// in the data folder, oldest first, so the cap drops the oldest.
namespace tessary::ui::CameraCardRecord {

inline constexpr const char* fileName = "imported-card-photos.json";
inline constexpr qsizetype maxKeys = 40'000;
// A record larger than this is not read (it counts as empty).
inline constexpr qint64 maxFileBytes = 64 * 1024 * 1024;

// The keys in stored order, each once (its first place kept). A missing,
// unreadable, oversized or foreign file (anything but an array of texts)
// reads as empty.
QStringList read(const QString& path);

// `existing` followed by `added` in their order; a key already there moves
// to the end (it is the newest now). Past `cap` keys the oldest go.
QStringList merged(QStringList existing, const QStringList& added, qsizetype cap = maxKeys);

// Writes the keys as a compact JSON array, atomically (beside, then
// renamed), making the folder first. False when it could not.
bool write(const QString& path, const QStringList& keys);

} // namespace tessary::ui::CameraCardRecord
