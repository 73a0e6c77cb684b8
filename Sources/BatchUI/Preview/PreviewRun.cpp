/*
 * Runs a preview off the GUI thread and brings its answer back. The constructor hands the work to
 * the pool; the worker and the run share one Shared block, which lives until both have let go of
 * it. The worker answers through the block's reply channel, and the run's side ends it through the
 * block's stop source.
 */
#include "BatchUI/Preview/PreviewRun.h"

#include <stop_token>
#include <utility>

#include "BatchUI/Preview/PreviewWorkers.h"
#include "BatchUI/Platform/ReplyChannel.h"

namespace tessary::ui {

struct PreviewRun::Shared {
    explicit Shared(PreviewRun* owner) : replies(owner) {}
    ReplyChannel replies;
    std::stop_source stop;

    // Delivers on the owner's thread unless the run was given up by then.
    template <class Deliver>
    static void answer(const std::shared_ptr<Shared>& shared, PreviewRun* owner, Deliver deliver) {
        // Stop is asked again at delivery, because cancel() may have come after the worker's own
        // check.
        shared->replies.post([shared, owner, deliver = std::move(deliver)]() mutable {
            if (!shared->stop.stop_requested()) deliver(*owner);
        });
    }
};

PreviewRun::PreviewRun(PreviewRequest request, PreviewRunner::Options options, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>(this)) {
    previewWorkers().start([shared = shared_, owner = this, request = std::move(request), options = std::move(options)] {
        try {
            auto result = std::make_shared<PreviewRunner::Result>(
                PreviewRunner::run(request, options, shared->stop.get_token()));
            if (shared->stop.stop_requested()) return; // the result, and with it the folder, goes here
            Shared::answer(shared, owner, [result](PreviewRun& run) { Q_EMIT run.finished(*result); });
        } catch (const PreviewRunner::Cancelled&) {
        } catch (const std::exception& error) {
            // Cancelled is a std::runtime_error, so its handler must stand before this one;
            // otherwise a cancelled run would be answered with failed().
            Shared::answer(shared, owner, [message = QString::fromStdString(error.what())](PreviewRun& run) {
                Q_EMIT run.failed(message);
            });
        } catch (...) {
            Shared::answer(shared, owner, [](PreviewRun& run) { Q_EMIT run.failed(QStringLiteral("unknown error")); });
        }
    });
}

PreviewRun::~PreviewRun() {
    cancel();
    // Waits for a post in progress; later ones find no owner.
    shared_->replies.close();
}

void PreviewRun::cancel() { shared_->stop.request_stop(); }

} // namespace tessary::ui
