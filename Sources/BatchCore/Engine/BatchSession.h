#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BatchCore/Engine/BatchQueueManager.h"
#include "BatchCore/Engine/ItemNumbering.h"
#include "BatchCore/Engine/OutputFolderCheck.h"
#include "BatchCore/Engine/OutputNameClaims.h"
#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/PresetProtocol.h"
#include "BatchCore/Models/ProcessingJob.h"
#include "BatchCore/Models/SimulatedItemReport.h"

namespace tessary {

// The one way every front end runs jobs (the command line and its watch, the
// desktop program, the single-vertical shell and its quick runs): the rules
// that keep a user's files safe live here, not in any front end.
//
// - No output of the session replaces another output of it, nor a file it
//   reads (OutputNameClaims); files from before the session are each
//   vertical's business, as they always were.
// - Items finishing in any order get the names the plan gives them: the
//   planned names are held for their items before a job starts.
// - Numbers ({index}, episode numbers) go by delivered item and, as asked,
//   start at 1 or go on from the session's earlier jobs and, for a watch,
//   from the record beside the outputs that earlier watches left
//   (ItemNumbering::read), so a restarted watch replaces nothing.
// - A run whose output folder cannot take files (checkOutputFolder) is
//   refused whole rather than left to fail item by item.
// - Items are all or nothing (see BatchQueueManager::submitAndStart).
//
// Safe to call from any thread.
class BatchSession {
public:
    using Planner = std::function<std::vector<SimulatedItemReport>(
        const BatchPreset& preset, const std::vector<BatchItem>& items, const BatchConfiguration& configuration,
        bool checkExistingFiles, const RunSeries& series)>;

    enum class Numbering {
        fresh,     // from 1: a run of its own
        continued, // on from the session's earlier jobs
        watched,   // on from earlier jobs and earlier watches into the same folder
    };

    // `planner` names the files a job will write (the output planner, which
    // reads the files); none leaves items to take names as they finish.
    // `onWarning` hears that an output was renumbered because another item
    // of the session writes its name.
    BatchSession(BatchQueueManager& manager, Planner planner, OutputNameClaims::WarningHandler onWarning = {});
    BatchSession(const BatchSession&) = delete;
    BatchSession& operator=(const BatchSession&) = delete;

    // The files a job of these items would write if submitted now with this
    // numbering, numbered as the run will number them. Throws what the
    // planner throws.
    std::vector<SimulatedItemReport> plan(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                          const BatchConfiguration& configuration, bool checkExistingFiles,
                                          Numbering numbering) const;

    // Runs the job on the manager under the session's rules (see above) and
    // returns at once. `onEnd` and `cancelledBeforeStart` are the manager's
    // (BatchQueueManager::submitAndStart). Throws OutputFolderRefused, having
    // run and claimed nothing and called neither, when the job's output
    // folder cannot be used; it makes a file there to know, so call it off
    // any GUI thread.
    std::future<ExecutionReport> submit(ProcessingJob job, const BatchPreset& preset, Numbering numbering,
                                        BatchQueueManager::EndListener onEnd = {},
                                        std::function<bool()> cancelledBeforeStart = {});

    const std::shared_ptr<OutputNameClaims>& outputNames() const { return outputNames_; }
    BatchQueueManager& manager() const { return manager_; }

    // The key of a numbering series in the record beside the outputs.
    static std::string seriesKey(const BatchPreset& preset, const BatchConfiguration& configuration);

private:
    // The numbering a job with this choice runs under, loading the record
    // when a watch first writes into a folder. Under mutex_.
    std::shared_ptr<ItemNumbering> numberingFor(const BatchPreset& preset, const BatchConfiguration& configuration,
                                                Numbering numbering, bool adopt) const;
    void reservePlannedNames(const BatchPreset& preset, const ProcessingJob& job);

    BatchQueueManager& manager_;
    const Planner planner_;
    const std::shared_ptr<OutputNameClaims> outputNames_;

    mutable std::mutex mutex_; // guards the fields below
    mutable std::shared_ptr<ItemNumbering> numbering_ = std::make_shared<ItemNumbering>();
    mutable std::set<std::string> recordsRead_; // folder and series whose record numbering_ holds
};

} // namespace tessary
