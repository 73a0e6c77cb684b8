/*
 * Serves image previews from memory and reads missing ones on a thread pool. A request looks up a
 * key made of path, modification time and side; a hit is answered through the event queue, while a
 * miss is read by a pool job whose result is posted back to the GUI thread, stored and handed
 * over. The cache owns the store and jobs hold it only weakly, so a job may outlast the cache.
 */
#include "QuillonApp/Thumbnails/ThumbnailCache.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <chrono>
#include <fmt/format.h>
#include <system_error>

#include "BatchPresets/Registry/EngineEntryPoints.h"

namespace tessary::ui {
namespace fs = std::filesystem;

// Least recently used first out; only ever touched on the GUI thread.
struct ThumbnailCache::Store {
    using Order = std::list<QString>;
    // Holds the key's position in the order list. Splicing moves a list node without invalidating
    // its iterator, so place stays right for the entry's whole life.
    struct Entry {
        Picture picture;
        Order::iterator place;
    };
    std::unordered_map<QString, Entry> entries;
    Order order; // most recent first

    Picture find(const QString& key) {
        const auto found = entries.find(key);
        if (found == entries.end()) return nullptr;
        order.splice(order.begin(), order, found->second.place);
        return found->second.picture;
    }

    void put(const QString& key, Picture picture) {
        // The key can already be present when two requests missed before the first answer arrived;
        // the later picture then replaces the earlier one.
        if (const auto found = entries.find(key); found != entries.end()) {
            found->second.picture = std::move(picture);
            order.splice(order.begin(), order, found->second.place);
            return;
        }
        order.push_front(key);
        entries.emplace(key, Entry{std::move(picture), order.begin()});
        while (entries.size() > capacity) {
            // The map entry goes first, because its key is read from the list node that the next
            // line destroys.
            entries.erase(order.back());
            order.pop_back();
        }
    }
};

ThumbnailCache& ThumbnailCache::shared() {
    static ThumbnailCache cache;
    return cache;
}

// Qt's instance() is null until the application object exists, so a cache must not be made before
// it.
ThumbnailCache::ThumbnailCache(QThreadPool* pool)
    : store_(std::make_shared<Store>()), pool_(pool ? pool : QThreadPool::globalInstance()),
      replies_(QCoreApplication::instance()) {}

ThumbnailCache::~ThumbnailCache() = default;

// A file that is modified gets a new key, so its old picture is no longer found and ages out. If
// the time cannot be read, "0" takes its place.
QString ThumbnailCache::key(const fs::path& file, int side) {
    std::error_code error;
    const auto written = fs::last_write_time(file, error);
    std::string time = "0";
    if (!error) {
        const auto since1970 = std::chrono::file_clock::to_sys(written).time_since_epoch();
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count();
        const auto seconds = nanoseconds / 1'000'000'000, rest = nanoseconds % 1'000'000'000;
        // The sign is written separately, since half a second before 1970 has 0 whole seconds and
        // would lose it. -1500000000 ns gives -1.500000000.
        time = rest < 0 ? fmt::format("-{}.{:09}", -seconds, -rest) : fmt::format("{}.{:09}", seconds, rest);
    }
    return QString::fromStdString(fmt::format("{}|{}@{}", file.string(), time, side));
}

// Counts as a use: a hit moves to the front of the order, even though the method is const.
ThumbnailCache::Picture ThumbnailCache::cached(const fs::path& file, int side) const {
    return store_->find(key(file, side));
}

std::size_t ThumbnailCache::size() const {
    return store_->entries.size();
}

void ThumbnailCache::request(const fs::path& file, int side, QObject* receiver, Done done) {
    const QString fileKey = key(file, side);
    QPointer<QObject> guard(receiver);
    if (Picture hit = store_->find(fileKey)) {
        // Even a hit is queued, so done never runs inside request(). With the receiver as context,
        // Qt drops the call if the receiver is destroyed first.
        QMetaObject::invokeMethod(
            receiver, [hit = std::move(hit), done = std::move(done)] { done(hit); }, Qt::QueuedConnection);
        return;
    }
    // The answer goes to the application object, which outlives every
    // receiver; there, on the GUI thread, the cache and the receiver are
    // checked, so a cache or row that went away meanwhile is never touched.
    std::weak_ptr<Store> store = store_;
    pool_->start([replies = replies_, file, side, fileKey, guard, store = std::move(store), done = std::move(done)]() mutable {
        Picture picture;
        try {
            if (auto image = engineEntryPoints().readImagePreview(file, side, true))
                picture = std::make_shared<const Image>(std::move(*image));
        } catch (const std::exception&) {
            // engines that cannot load give no thumbnail: the row keeps its symbol
        }
        replies.post([picture = std::move(picture), fileKey, guard, store = std::move(store), done = std::move(done)] {
            // The picture is stored even if the receiver is gone. A failed read is not stored, so
            // a later request tries again, while this receiver gets a null picture.
            if (const auto alive = store.lock(); alive && picture) alive->put(fileKey, picture);
            if (guard) done(picture);
        });
    });
}

} // namespace tessary::ui
