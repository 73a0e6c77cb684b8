#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"

namespace tessary {

class ItemNumbering;
class OutputNameClaims;

// What a preset gets with each item. Its callbacks may be called from any
// thread and return at once: from the queue they only record the report; its
// listeners hear it later on the queue's own thread, never inside the call.
struct ProcessingContext {
    using ProgressCallback = std::function<void(double fraction, const std::optional<std::string>& message)>;
    using LogCallback = std::function<void(const std::string& line)>;

    ProcessingContext(UUID jobID_, BatchConfiguration configuration_, std::int64_t itemIndex_, std::int64_t totalItems_,
                      ProgressCallback onProgressUpdate_, LogCallback log_, LogCallback warn_ = {})
        : jobID(jobID_),
          configuration(std::move(configuration_)),
          itemIndex(itemIndex_),
          totalItems(totalItems_),
          onProgressUpdate(std::move(onProgressUpdate_)),
          log(std::move(log_)),
          warn(std::move(warn_)) {}

    UUID jobID;
    BatchConfiguration configuration;
    std::int64_t itemIndex = 1; // counted from 1
    std::int64_t totalItems = 1;
    ProgressCallback onProgressUpdate;
    LogCallback log;
    // The output names of the session the job came from (see
    // OutputNameClaims), one object shared by every item of the run; claim
    // through claimOutput(s). None for a job no session made (submitted to
    // the queue directly, or an item processed alone): outputs then keep
    // their resolved names, unnumbered, and no input is guarded.
    std::shared_ptr<OutputNameClaims> outputNames;
    // The source files of every item of the job, in job order, when the queue
    // runs it; none for a lone item. Lets a preset see which of the files
    // that belong together it was given.
    std::shared_ptr<const std::vector<std::filesystem::path>> jobSources;
    // Items of earlier jobs of the same series (see ProcessingJob), already
    // counted in itemIndex and totalItems; for numbers a preset counts itself.
    std::int64_t itemsBefore = 0;
    // The numbers the series has given its items (see ItemNumbering and
    // itemNumber); none outside a series.
    std::shared_ptr<ItemNumbering> numbering;
    // Something the item was asked for and did not make or use; the item
    // still succeeds. May be empty.
    LogCallback warn;
    // Diagnostics a developer asked for through the environment (such as
    // QN_SKY_DEBUG), called at once on the item's own thread; never part of
    // the item's log. May be empty, which drops them.
    LogCallback debug;
};

// The interface every vertical's preset implements. Presets are values: the
// queue gives every running item its own copy through clone(), so process()
// never shares option state between threads.
class BatchPreset {
public:
    virtual ~BatchPreset() = default;

    virtual std::string id() const = 0;
    virtual std::string displayName() const = 0;
    virtual std::string verticalName() const = 0;
    virtual std::string description() const = 0;
    virtual std::string systemIconName() const = 0;
    // Lower case, without the dot.
    virtual std::set<std::string> supportedExtensions() const = 0;
    virtual std::string defaultNamingPattern() const = 0;

    // Default: the item's extension, lower-cased, is in supportedExtensions().
    virtual bool canProcess(const BatchItem& item) const;

    // Processes one item and returns the files it wrote, in listing order.
    // Throws BatchSkip to decline the item; any other exception fails it with
    // what() as the user-facing message. Runs on a worker thread.
    virtual std::vector<std::filesystem::path> process(const BatchItem& item, const ProcessingContext& context) = 0;

    virtual std::unique_ptr<BatchPreset> clone() const = 0;

protected:
    BatchPreset() = default;
    BatchPreset(const BatchPreset&) = default;
    BatchPreset& operator=(const BatchPreset&) = default;
};

} // namespace tessary
