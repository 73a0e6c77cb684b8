#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/PresetProtocol.h"
#include "TessaryCLI/Console/Terminal.h"
#include "TessaryCLI/Runner/ItemTracker.h"

namespace tessary {

// Runs lists of files through one preset, one batch at a time, with a queue
// of its own, and reports each batch on the terminal: a header, one line per
// finished file followed by its warnings, a summary, optionally the log lines,
// and optionally a JSON report on standard output. Safe to call from several
// threads.
class BatchRunner {
public:
    BatchRunner(std::unique_ptr<BatchPreset> preset, BatchConfiguration configuration, Console console,
                bool printJSON);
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

    const BatchPreset& preset() const { return *preset_; }
    const BatchConfiguration& configuration() const { return configuration_; }

private:
    int runBatch(const std::vector<std::filesystem::path>& files);
    void installListeners();

    const std::unique_ptr<BatchPreset> preset_;
    const BatchConfiguration configuration_;
    const Console console_;
    const bool printJSON_;
    const std::shared_ptr<ItemTracker> tracker_ = std::make_shared<ItemTracker>();
    BatchQueueManager manager_;

    mutable std::mutex mutex_; // guards the fields below
    bool listenersInstalled_ = false;
    bool isRunning_ = false;
    bool cancelled_ = false;
    std::vector<std::filesystem::path> pending_;
};

} // namespace tessary
