#pragma once

#include <memory>

#include <optional>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"

namespace tessary {

class OutputNameClaims;

// One submitted run. Identity is `id`.
struct ProcessingJob {
    UUID id;
    std::string presetID;
    std::string presetName;
    std::vector<BatchItem> items;
    BatchConfiguration configuration;
    Date startedAt;
    std::optional<Date> finishedAt;
    // The output names of the session this run belongs to, handed to every
    // item; none lets each item name its files alone.
    std::shared_ptr<OutputNameClaims> outputNames;

    // Stamps startedAt with the current time.
    ProcessingJob(UUID id, std::string presetID, std::string presetName, std::vector<BatchItem> items,
                  BatchConfiguration configuration);

    std::size_t totalItems() const { return items.size(); }
    std::size_t completedItemsCount() const;
    std::size_t failedItemsCount() const;
    // Mean of the items' progress; 0 without items.
    double overallProgress() const;
};

} // namespace tessary
