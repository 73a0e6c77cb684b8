#include "BatchUI/Preview/PreviewRun.h"

#include <mutex>
#include <stop_token>
#include <utility>

#include "BatchUI/Preview/PreviewWorkers.h"

namespace tessary::ui {

// What the worker and the object share. `owner` is cleared, under the lock,
// when the object goes, so the worker never posts to an object being deleted.
struct PreviewRun::Shared {
    std::mutex mutex;
    PreviewRun* owner = nullptr;
    std::stop_source stop;

    // Runs `deliver` on the owner's thread unless the run was cancelled by then.
    template <class Deliver>
    static void post(const std::shared_ptr<Shared>& shared, Deliver deliver) {
        const std::lock_guard lock(shared->mutex);
        if (!shared->owner) return;
        QMetaObject::invokeMethod(
            shared->owner,
            [shared, deliver = std::move(deliver)]() mutable {
                if (shared->stop.stop_requested()) return;
                deliver(*shared->owner);
            },
            Qt::QueuedConnection);
    }
};

PreviewRun::PreviewRun(PreviewRequest request, PreviewRunner::Options options, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
    previewWorkers().start([shared = shared_, request = std::move(request), options = std::move(options)] {
        try {
            auto result = std::make_shared<PreviewRunner::Result>(PreviewRunner::run(request, options, shared->stop.get_token()));
            if (shared->stop.stop_requested()) return; // the result, and with it the folder, goes here
            Shared::post(shared, [result](PreviewRun& run) { Q_EMIT run.finished(*result); });
        } catch (const PreviewRunner::Cancelled&) {
        } catch (const std::exception& error) {
            Shared::post(shared, [message = QString::fromStdString(error.what())](PreviewRun& run) {
                Q_EMIT run.failed(message);
            });
        } catch (...) {
            Shared::post(shared, [](PreviewRun& run) { Q_EMIT run.failed(QStringLiteral("unknown error")); });
        }
    });
}

PreviewRun::~PreviewRun() {
    cancel();
    const std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
}

void PreviewRun::cancel() { shared_->stop.request_stop(); }

} // namespace tessary::ui
