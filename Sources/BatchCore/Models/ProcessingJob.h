#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"

namespace tessary {

class ItemNumbering;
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
    // Numbers given before this job in the same series (a watch session runs
    // one job per arrival; see ItemNumbering): an item's index and the total
    // count on from them, so names and numbers never start again at 1.
    // BatchSession sets it.
    std::int64_t itemsBefore = 0;
    // The output names of the session this run belongs to, handed to every
    // item; none lets each item name its files alone.
    std::shared_ptr<OutputNameClaims> outputNames;
    // The numbers of the series (see ItemNumbering); none numbers each item
    // by its place alone.
    std::shared_ptr<ItemNumbering> numbering;
    // Where the items' debug lines go (see ProcessingContext::debug); none
    // drops them.
    std::function<void(const std::string& line)> debugLog;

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
