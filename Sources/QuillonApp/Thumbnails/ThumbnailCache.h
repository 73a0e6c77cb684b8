#pragma once
#include "BatchUI/Platform/ReplyChannel.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

#include "ImageEngine/Core/Image.h"

class QThreadPool;

namespace tessary::ui {

// Thumbnails of the queue's files, made on worker threads and kept in
// memory by path and modification time: redrawing and scrolling never
// decode a file again, while a file changed on disk gets a fresh picture.
// GUI thread only; the decoding runs on a thread pool and answers on the
// GUI thread.
class ThumbnailCache {
public:
    static constexpr std::size_t capacity = 600;

    // A thumbnail: 8-bit RGB or RGBA, upright, its longer side at most the
    // side asked for. Null when none can be made.
    using Picture = std::shared_ptr<const Image>;
    using Done = std::function<void(Picture)>;

    // The one instance of the program, made on first use.
    static ThumbnailCache& shared();

    // `pool` runs the decoding (the global pool when null); it must outlive
    // the work it was given, not this cache.
    explicit ThumbnailCache(QThreadPool* pool = nullptr);
    ~ThumbnailCache();
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    // Calls `done` once, later, on the GUI thread, with the thumbnail of
    // `file` at most `side` pixels long, or null when the file is missing
    // or no image. Nothing arrives once `receiver` is destroyed. Failures
    // are not kept: the next request tries again.
    void request(const std::filesystem::path& file, int side, QObject* receiver, Done done);

    // What the cache holds for the file as it is now; null when nothing.
    Picture cached(const std::filesystem::path& file, int side) const;

    // The key of a file as it is now: its path, "|", its modification time
    // in seconds since 1970 (nanoseconds after the point; "0" when it cannot
    // be read), then "@" and the side.
    static QString key(const std::filesystem::path& file, int side);

    std::size_t size() const;

private:
    struct Store;
    std::shared_ptr<Store> store_;
    QThreadPool* pool_;
    ReplyChannel replies_; // to the application, which outlives every receiver
};

} // namespace tessary::ui
