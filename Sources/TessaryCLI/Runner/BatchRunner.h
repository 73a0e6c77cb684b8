#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/BatchSession.h"
#include "BatchCore/Engine/OutputNameClaims.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/PresetProtocol.h"
#include "TessaryCLI/Console/Terminal.h"
#include "TessaryCLI/Runner/ItemTracker.h"

namespace tessary {

// Runs lists of files through one preset, one batch at a time, with a queue
// of its own, and reports each batch on the terminal: a header, one line per
// finished file followed by its warnings, a summary, optionally the log lines,
// and optionally a JSON report on standard output; the items' debug lines
// (QN_SKY_DEBUG) go to standard error as they come. The batches are one
// session (BatchSession): item numbers ({index}, episode numbers) go on from
// one batch to the next, and for a watch from the watches before it into
// the same output folder. Safe to call from several threads.
class BatchRunner {
public:
    BatchRunner(std::unique_ptr<BatchPreset> preset, BatchConfiguration configuration, Console console,
                bool printJSON, bool watching = false);
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Queues the files (a file already waiting is queued once) and, unless
    // another call is already working through batches, runs batches until
    // nothing waits. Returns the failed items of the batches this call ran;
    // 0 at once when another call will run the files.
    int run(const std::vector<std::filesystem::path>& files);

    // Lets the items in progress end, starts no further item or batch, and
    // drops the files still waiting. Later calls of run do nothing.
    void cancel();
    bool isCancelled() const;

    // Called once per finished item (on the queue's listener thread) with its
    // source file and terminal status; replaces the previous observer.
    using ItemObserver = std::function<void(const std::filesystem::path& source, ProcessingStatus status)>;
    void observeItems(ItemObserver observer);

    const BatchPreset& preset() const { return *preset_; }
    // The names every batch of this runner has taken: no output of one batch
    // replaces an output, or an input, of any batch of the same session.
    const std::shared_ptr<OutputNameClaims>& outputNames() const { return session_.outputNames(); }
    const BatchConfiguration& configuration() const { return configuration_; }
    const Console& console() const { return console_; }

private:
    int runBatch(const std::vector<std::filesystem::path>& files);
    void installListeners();

    const std::unique_ptr<BatchPreset> preset_;
    const BatchConfiguration configuration_;
    const Console console_;
    const bool printJSON_;
    const std::shared_ptr<ItemTracker> tracker_ = std::make_shared<ItemTracker>();
    struct ObserverSlot {
        std::mutex mutex;
        ItemObserver observer;
    };
    const std::shared_ptr<ObserverSlot> observer_ = std::make_shared<ObserverSlot>();
    const bool watching_;
    BatchQueueManager manager_;
    BatchSession session_;

    mutable std::mutex mutex_; // guards the fields below
    bool listenersInstalled_ = false;
    bool isRunning_ = false;
    bool cancelled_ = false;
    std::vector<std::filesystem::path> pending_;
    bool ranBatch_ = false; // a later batch numbers on from the earlier ones
};

} // namespace tessary
