/*
 * Spots new mounts by comparing successive readings of the mount table and hands the unrecorded
 * photos of a card to a handler. Control runs from the socket notifier through checkMounts(), a
 * settling timer and settled() to a pool thread, which runs newPhotos() and posts the result back.
 * markImported() closes the circle: it stores the keys that the next newPhotos() filters by.
 * Workers hold the shared State and a reply channel instead of the watcher, so they can outlive
 * it.
 */
#include "BatchUI/AppServices/CameraCardWatcher.h"

#include "BatchCore/Engine/FileIngest.h"
#include "BatchUI/AppServices/CameraCardRecord.h"
#include "BatchUI/AppServices/MountTable.h"
#include "BatchUI/Platform/AppPaths.h"
#include "BatchUI/Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

namespace tessary::ui {

namespace {

// The set is sorted, so photoTypes() lists the extensions alphabetically, starting with "arw".
const std::set<std::string>& photoExtensions() {
    static const std::set<std::string> extensions{"jpg", "jpeg", "heic", "cr2", "cr3", "nef",
                                                  "arw", "dng",  "tif",  "tiff", "png"};
    return extensions;
}

// A folder name holds at most 255 bytes; the date and time follow the label.
constexpr qsizetype maxLabelBytes = 200;

} // namespace

// What the workers share with the watcher: the record's path and lock.
struct CameraCardWatcher::State {
    // Held just long enough to copy or set the path, so recordFile() does not wait for disk work;
    // that runs under recordMutex.
    std::mutex mutex;
    std::optional<QString> recordFile; // guarded by mutex
    std::mutex recordMutex;            // one read-modify-write of the record at a time
};

// Exists once start() has run, so a null mounts_ means the watcher is idle. The defaults are
// borrowed, not owned.
struct CameraCardWatcher::Mounts {
    UserDefaults* defaults = nullptr;
    Options options;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QSet<QString> mountPoints;

    ~Mounts() {
        // The notifier has to go before its descriptor is closed, or it would still be watching a
        // number the system may hand out again.
        notifier.reset();
        if (fd >= 0) ::close(fd);
    }
};

CameraCardWatcher& CameraCardWatcher::shared() {
    static CameraCardWatcher watcher;
    return watcher;
}

CameraCardWatcher::CameraCardWatcher(QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()), replies_(this) {}

// Defined here because State and Mounts are incomplete types in the header, and the unique_ptr
// needs the full Mounts to delete it.
CameraCardWatcher::~CameraCardWatcher() = default;

void CameraCardWatcher::start(UserDefaults& defaults, const AppPaths& paths) {
    std::optional<QString> record;
    if (const auto folder = paths.applicationSupportDirectory())
        record = QDir(*folder).filePath(QLatin1String(CameraCardRecord::fileName));
    start(defaults, std::move(record), Options{});
}

void CameraCardWatcher::start(UserDefaults& defaults, std::optional<QString> recordFile, Options options) {
    if (started_) return;
    started_ = true;
    {
        std::lock_guard lock(state_->mutex);
        state_->recordFile = std::move(recordFile);
    }
    mounts_ = std::make_unique<Mounts>();
    mounts_->defaults = &defaults;
    mounts_->options = std::move(options);
    // The baseline for later comparisons. mounts_ and its options must be set by now, since
    // readMountPoints() uses both.
    mounts_->mountPoints = readMountPoints();
    // The mount table signals a change as an exceptional condition (POLLPRI).
    mounts_->fd = ::open(QFile::encodeName(mounts_->options.mountInfoPath).constData(), O_RDONLY | O_CLOEXEC);
    // If the table cannot be opened there is no notifier, and new mounts are found just when
    // checkMounts() is called directly.
    if (mounts_->fd >= 0) {
        mounts_->notifier = std::make_unique<QSocketNotifier>(mounts_->fd, QSocketNotifier::Exception);
        connect(mounts_->notifier.get(), &QSocketNotifier::activated, this, &CameraCardWatcher::checkMounts);
    }
}

std::optional<QString> CameraCardWatcher::recordFile() const {
    std::lock_guard lock(state_->mutex);
    return state_->recordFile;
}

QSet<QString> CameraCardWatcher::readMountPoints() const {
    QFile file(mounts_->options.mountInfoPath);
    // A failed read gives back the last known set. An empty one would make every mount look new at
    // the next successful read.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return mounts_->mountPoints;
    // /proc files report a size of 0 and no end: read until a read gives
    // nothing, within the parser's limit.
    const MountTable::Limits limits;
    QByteArray bytes;
    while (static_cast<std::size_t>(bytes.size()) <= limits.maxBytes) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty()) break;
        bytes += chunk;
    }
    QSet<QString> points;
    for (const auto& mount : MountTable::parse(std::string_view(bytes.constData(), bytes.size()), limits))
        points.insert(QFile::decodeName(QByteArray::fromStdString(mount.mountPoint)));
    return points;
}

void CameraCardWatcher::checkMounts() {
    if (!mounts_) return;
    const QSet<QString> now = readMountPoints();
    QStringList added;
    // Compares against the previous reading: {/, /a} followed by {/, /b} adds /b.
    for (const QString& point : now) {
        if (!mounts_->mountPoints.contains(point)) added.append(point);
    }
    // Replaced as a whole, so a card that was removed drops out and counts as new when it returns.
    // This comes before the signals, so a slot that calls checkMounts() again does not find the
    // same mounts new a second time.
    mounts_->mountPoints = now;
    // QSet has no defined order; sorting makes the order of the signals predictable.
    added.sort();
    for (const QString& point : added) {
        Q_EMIT mountAppeared(point);
        // The switch and the handler are read once the mount has settled.
        QTimer::singleShot(mounts_->options.settle, this, [this, point] { settled(point); });
    }
}

void CameraCardWatcher::settled(const QString& mountPoint) {
    // A setting that was never stored counts as off.
    if (!mounts_ || !mounts_->defaults->boolValue(QLatin1String(enabledKey)).value_or(false)) return;
    if (!onCard_) return;
    // The job captures copies and never `this`, because the watcher may be destroyed while the
    // card is being read.
    QThreadPool::globalInstance()->start([state = state_, replies = replies_, mountPoint] {
        std::optional<QString> record;
        {
            std::lock_guard lock(state->mutex);
            record = state->recordFile;
        }
        QStringList photos = newPhotos(mountPoint, record);
        // A mount without a DCIM folder, or with nothing new in it, ends here without the handler
        // being called.
        if (photos.isEmpty()) return;
        replies.post([mountPoint, photos = std::move(photos)](CameraCardWatcher& watcher) {
            // Checked again on the watcher's thread, as the handler may have been replaced or
            // cleared while the worker was reading.
            if (watcher.onCard_) watcher.onCard_(cleanLabel(QFileInfo(mountPoint).fileName()), photos);
        });
    });
}

// The folder plays no part, so a card mounted at another place gives the same keys: IMG_1.JPG with
// 2048 bytes, modified at second 1700000000, is "IMG_1.JPG|2048|1700000000". A time 1.5 s before
// 1970 is held as -2 s plus 500,000,000 ns and is recorded as -1.
QString CameraCardWatcher::key(const QString& photo) {
    qint64 size = 0, seconds = 0;
    struct stat info {};
    if (::stat(QFile::encodeName(photo).constData(), &info) == 0) {
        size = info.st_size;
        seconds = info.st_mtim.tv_sec;
        // Whole seconds cut toward zero, also before 1970.
        if (seconds < 0 && info.st_mtim.tv_nsec > 0) ++seconds;
    }
    return QStringLiteral("%1|%2|%3").arg(QFileInfo(photo).fileName()).arg(size).arg(seconds);
}

QStringList CameraCardWatcher::photoTypes() {
    QStringList types;
    for (const auto& extension : photoExtensions()) types.append(QString::fromStdString(extension));
    return types;
}

QString CameraCardWatcher::cleanLabel(const QString& name) {
    QString label;
    label.reserve(name.size());
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control) continue;
        label += c == u'/' ? u'_' : c;
    }
    // The limit counts UTF-8 bytes while the label is cut by characters: 70 characters of three
    // bytes each are 210 bytes, and four go to reach 198. A surrogate pair is removed as one,
    // since half of it would not be valid text.
    while (label.toUtf8().size() > maxLabelBytes) {
        label.chop(label.size() >= 2 && label.back().isLowSurrogate() ? 2 : 1);
    }
    // Runs after the stripping and cutting, so it also catches names that became empty on the way,
    // such as one made of control characters.
    if (label.isEmpty() || label == QLatin1String(".") || label == QLatin1String(".."))
        return QStringLiteral("Card");
    return label;
}

QStringList CameraCardWatcher::newPhotos(const QString& volumeRoot, const std::optional<QString>& recordFile) {
    // The card's own folder only: a link named DCIM could lead anywhere.
    const QString cardFolder = QDir(volumeRoot).filePath(QStringLiteral("DCIM"));
    const QFileInfo info(cardFolder);
    // isDir() follows links, so it would accept a link to a folder; the link test has to stand
    // beside it.
    if (info.isSymLink() || !info.isDir()) return {};
    const QStringList recorded = recordFile ? CameraCardRecord::read(*recordFile) : QStringList();
    // A set, because each photo found is looked up in a record that may hold tens of thousands of
    // keys.
    const QSet<QString> known(recorded.cbegin(), recorded.cend());
    QStringList photos;
    for (const auto& path : FileIngest::expand({std::filesystem::path(QFile::encodeName(cardFolder).toStdString())},
                                               photoExtensions())) {
        const QString photo = QFile::decodeName(QByteArray::fromStdString(path.string()));
        if (!known.contains(key(photo))) photos.append(photo);
    }
    return photos;
}

void CameraCardWatcher::markImported(const QList<CardPhotoResult>& results) {
    QStringList done;
    for (const auto& result : results) {
        if (result.status == ProcessingStatus::completed || result.status == ProcessingStatus::skipped)
            done.append(result.path);
    }
    // Started even when no photo qualifies, so that recordUpdated() follows such a call too.
    QThreadPool::globalInstance()->start([state = state_, replies = replies_, done] {
        std::optional<QString> record;
        {
            std::lock_guard lock(state->mutex);
            record = state->recordFile;
        }
        if (record && !done.isEmpty()) {
            QStringList keys;
            // The keys need a stat of each photo, so they are made before the lock is taken and a
            // slow card does not hold up another update.
            for (const QString& photo : done) keys.append(key(photo));
            // Covers reading, merging and writing together. With two jobs interleaved, both would
            // start from the same list and the later write would lose the keys of the earlier one.
            std::lock_guard lock(state->recordMutex);
            CameraCardRecord::write(*record, CameraCardRecord::merged(CameraCardRecord::read(*record), keys));
        }
        replies.post([](CameraCardWatcher& watcher) { Q_EMIT watcher.recordUpdated(); });
    });
}

} // namespace tessary::ui
