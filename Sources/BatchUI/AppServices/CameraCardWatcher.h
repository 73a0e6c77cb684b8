#pragma once
#include "BatchCore/Models/BatchItem.h"
#include "BatchUI/Platform/ReplyChannel.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessary::ui {

class AppPaths;
class UserDefaults;

// What became of one photo a card run was given.
struct CardPhotoResult {
    QString path;
    ProcessingStatus status = ProcessingStatus::pending;
};

// Offers the new photos of a camera card when one is mounted: it watches the
// mount table, and a new mount is left to settle for 2 s; then, when the user
// has switched the feature on, a handler is set and the mount has a "DCIM"
// folder at its root, its photos not yet in the record are handed on. Nothing
// on the card is changed. Folder reading and the record run on a worker; the
// handler and the signals come on this object's thread.
class CameraCardWatcher : public QObject {
    Q_OBJECT
public:
    // Boolean in the user defaults: process photos when a card goes in.
    static constexpr const char* enabledKey = "cameraCard.auto";

    // The card's label (one clean path component) and its new photos
    // (absolute paths in file-manager order), never empty.
    using CardHandler = std::function<void(const QString& label, const QStringList& photos)>;

    struct Options {
        QString mountInfoPath = QStringLiteral("/proc/self/mountinfo");
        std::chrono::milliseconds settle{2000};
    };

    // The process-wide instance, made on first use, idle until started.
    static CameraCardWatcher& shared();

    explicit CameraCardWatcher(QObject* parent = nullptr);
    // Stops watching; a worker still reading finds no watcher and drops its result.
    ~CameraCardWatcher() override;

    // The first call starts watching (mounts present now are not offered);
    // later calls do nothing. `defaults` must outlive the watcher. The record
    // lives in the data folder; without one nothing is recorded and every
    // photo counts as new.
    void start(UserDefaults& defaults, const AppPaths& paths);
    void start(UserDefaults& defaults, std::optional<QString> recordFile, Options options);
    bool started() const { return started_; }

    void setOnCard(CardHandler handler) { onCard_ = std::move(handler); }
    const CardHandler& onCard() const { return onCard_; }

    std::optional<QString> recordFile() const;

    // Reads the mount table now and takes up the mounts that are new since
    // the last reading; the watcher does this whenever the table changes.
    void checkMounts();

    // The identity a processed photo is recorded under: "name|size|mtime",
    // the size in bytes and the modification time in whole seconds since
    // 1970, both 0 when the file cannot be read.
    static QString key(const QString& photo);
    // The file extensions that count as camera photos, lower case.
    static QStringList photoTypes();
    // A volume name made safe to name a folder: one path component, no
    // control characters, never "." or "..", never empty.
    static QString cleanLabel(const QString& name);
    // The photos under `volumeRoot`/DCIM whose key is not in the record, in
    // file-manager order; empty when there is no such folder (a link named
    // DCIM does not count). Reads the disk: call it
    // off the GUI thread.
    static QStringList newPhotos(const QString& volumeRoot, const std::optional<QString>& recordFile);

    // Records the photos that completed or were skipped; failed and
    // cancelled ones stay new, to be offered again. Runs on a worker;
    // recordUpdated() follows. A record that cannot be written is passed over.
    void markImported(const QList<CardPhotoResult>& results);

Q_SIGNALS:
    // A mount point appeared in the table (before it settles).
    void mountAppeared(const QString& mountPoint);
    // A markImported() call has finished with the record.
    void recordUpdated();

private:
    struct State;
    struct Mounts;
    QSet<QString> readMountPoints() const;
    void settled(const QString& mountPoint);

    bool started_ = false;
    CardHandler onCard_;
    std::shared_ptr<State> state_;
    std::unique_ptr<Mounts> mounts_;
    ReplyChannelTo<CameraCardWatcher> replies_;
};

} // namespace tessary::ui
