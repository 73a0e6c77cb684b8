#pragma once
// Private to the view model's sources.
#include "BatchUI/Standalone/StandaloneViewModel.h"

#include <QMetaObject>

#include <functional>
#include <mutex>

namespace tessary::ui {

// Hands work from the queue's threads to the view model's thread. Posting
// after the model has closed it, or while the model is going away, drops
// the work: the model's destructor closes the inbox first, and Qt discards
// calls still queued for an object it deletes.
struct StandaloneViewModel::Inbox {
    explicit Inbox(StandaloneViewModel* model) : model(model) {}

    template <class Work>
    void post(Work&& work) {
        const std::lock_guard guard(lock);
        if (!model) return;
        StandaloneViewModel* target = model;
        QMetaObject::invokeMethod(
            target, [target, work = std::forward<Work>(work)]() mutable { work(*target); }, Qt::QueuedConnection);
    }

    void close() {
        const std::lock_guard guard(lock);
        model = nullptr;
    }

    std::mutex lock;
    StandaloneViewModel* model; // guarded by lock
};

} // namespace tessary::ui
