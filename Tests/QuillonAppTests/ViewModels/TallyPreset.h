#pragma once
// A stand-in preset that counts what it processes, for runs through the
// real queue manager.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchSkip.h"
#include "TestSupport/StandInPreset.h"

namespace tessary::ui::testing {

// What every copy of one TallyPreset shares: how often each item ran, and a
// gate that holds items named "hold_*" until it opens.
struct Tally {
    std::mutex lock;
    std::condition_variable changed;
    std::map<UUID, int> runs;
    int holding = 0;
    bool open = false;

    int timesRun(const UUID& id) {
        const std::lock_guard guard(lock);
        const auto found = runs.find(id);
        return found == runs.end() ? 0 : found->second;
    }
    int total() {
        const std::lock_guard guard(lock);
        int sum = 0;
        for (const auto& [id, count] : runs) sum += count;
        return sum;
    }
    int held() {
        const std::lock_guard guard(lock);
        return holding;
    }
    void release() {
        {
            const std::lock_guard guard(lock);
            open = true;
        }
        changed.notify_all();
    }
};

// Names one output per item at once (nothing is written). By file name:
// "fail_*" fails, "skip_*" is skipped, "hold_*" waits for the tally's gate.
class TallyPreset final : public tessary::testing::StandInPreset<TallyPreset> {
public:
    explicit TallyPreset(std::shared_ptr<Tally> tally, std::string name = "Tally")
        : StandInPreset({.id = "com.test.tally",
                         .displayName = name,
                         .verticalName = "Testing",
                         .supportedExtensions = {"jpg"}}),
          tally_(std::move(tally)) {}

    std::vector<std::filesystem::path> process(const BatchItem& item, const ProcessingContext& context) override {
        {
            std::unique_lock guard(tally_->lock);
            ++tally_->runs[item.id];
            if (item.originalFileName.starts_with("hold_")) {
                ++tally_->holding;
                tally_->changed.notify_all();
                tally_->changed.wait(guard, [&] { return tally_->open; });
            }
        }
        if (item.originalFileName.starts_with("fail_")) throw std::runtime_error("bad bytes");
        if (item.originalFileName.starts_with("skip_")) throw BatchSkip("not wanted");
        return {context.configuration.outputDirectory / (item.sourcePath.stem().string() + "_out.jpg")};
    }

private:
    std::shared_ptr<Tally> tally_;
};

} // namespace tessary::ui::testing
