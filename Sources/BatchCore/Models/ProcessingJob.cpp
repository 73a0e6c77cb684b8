/*
 * Builds a job from its inputs and derives its counts and progress from the items. Nothing is
 * cached: each call walks the items again, so results follow their current status and progress.
 */
#include "BatchCore/Models/ProcessingJob.h"

#include <algorithm>

namespace tessary {

// The trailing underscores keep the parameters apart from the public members. Members not listed
// here keep their defaults from the struct.
ProcessingJob::ProcessingJob(UUID id_, std::string presetID_, std::string presetName_, std::vector<BatchItem> items_,
                             BatchConfiguration configuration_)
    : id(id_),
      presetID(std::move(presetID_)),
      presetName(std::move(presetName_)),
      items(std::move(items_)),
      configuration(std::move(configuration_)),
      startedAt(std::chrono::system_clock::now()) {}

std::size_t ProcessingJob::completedItemsCount() const {
    return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const BatchItem& i) {
        return i.status == ProcessingStatus::completed;
    }));
}

std::size_t ProcessingJob::failedItemsCount() const {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [](const BatchItem& i) { return i.status == ProcessingStatus::failed; }));
}

double ProcessingJob::overallProgress() const {
    // Without this, an empty job would divide 0 by 0 and return NaN. Items weigh equally: progress
    // of 1.0 and 0.5 gives 0.75.
    if (items.empty()) return 0.0;
    double sum = 0.0;
    for (const auto& item : items) sum += item.progress;
    return sum / static_cast<double>(items.size());
}

} // namespace tessary
