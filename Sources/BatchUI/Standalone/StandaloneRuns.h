#pragma once
// Private to the view model's sources: the queues its runs go to.
#include "BatchUI/Standalone/StandaloneViewModel.h"

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/BatchSession.h"

namespace tessary::ui {

// Every run of the shell goes through a BatchSession, which keeps the
// user's files safe (see BatchSession.h). The window's runs share one
// session on `window`, whose listeners feed the model; each quick run has a
// session of its own on `quick`, which the window does not listen to.
// Shared with the threads that hand runs over, so the model may go while
// one is under way.
struct StandaloneViewModel::Runs {
    // Each quick run's last status per item, by job. The statuses and a
    // run's end arrive in order on the quick queue's listener thread, so the
    // end finds every status of its run.
    struct QuickStatuses {
        void record(const UUID& jobID, const UUID& itemID, ProcessingStatus status);
        // The job's statuses, forgotten here.
        std::unordered_map<UUID, ProcessingStatus> take(const UUID& jobID);

        std::mutex lock;
        std::unordered_map<UUID, std::unordered_map<UUID, ProcessingStatus>> byJob; // guarded by lock
    };

    explicit Runs(const Replies& replies);
    Runs(const Runs&) = delete;
    Runs& operator=(const Runs&) = delete;

    // A session's renumbering warnings go to the shell's log.
    static OutputNameClaims::WarningHandler warningsTo(const Replies& replies);
    static BatchSession::Planner planner();

    // Plans and submits the job on a thread that ends once the queue has
    // it: the plan reads every input, which the model's thread must not
    // wait for. The run's end comes through `onEnd`, on the queue's
    // listener thread.
    static void submit(const std::shared_ptr<Runs>& runs, std::shared_ptr<BatchSession> session, ProcessingJob job,
                       std::shared_ptr<const BatchPreset> preset, BatchQueueManager::EndListener onEnd,
                       std::function<bool()> cancelledBeforeStart = {});

    // Before the queues: their listeners use it until they stop.
    const std::shared_ptr<QuickStatuses> quickStatuses = std::make_shared<QuickStatuses>();
    BatchQueueManager window;
    const std::shared_ptr<BatchSession> windowSession;
    BatchQueueManager quick;
};

} // namespace tessary::ui
