#pragma once
// Runs through the view model and the real queue manager with a stand-in
// preset that counts what it processes.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchSkip.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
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

// A view model whose runs use a TallyPreset and write into the harness's
// folder; nothing leaves it.
struct TallyRun {
    explicit TallyRun(ViewModelHarness& platform, std::string presetName = "Tally")
        : model(platform.launch()), tally(std::make_shared<Tally>()) {
        model->setRunPresetSource([tally = tally, presetName] { return std::make_unique<TallyPreset>(tally, presetName); });
        BatchConfiguration configuration = model->configuration();
        configuration.outputDirectory = platform.root / "out";
        configuration.maxConcurrentTasks = 4;
        model->setConfiguration(configuration);
    }

    // Runs the event loop until no run goes on and nothing more arrives.
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const bool idle = ViewModelHarness::waitFor([&] { return !model->isProcessing(); }, limit);
        ViewModelHarness::spin(std::chrono::milliseconds(20));
        return idle && !model->isProcessing();
    }

    const BatchItem& find(const UUID& id) const {
        for (const BatchItem& queued : model->queueItems())
            if (queued.id == id) return queued;
        throw std::out_of_range("not in the queue");
    }

    std::unique_ptr<BatchAppViewModel> model;
    std::shared_ptr<Tally> tally;
};

inline std::vector<BatchItem> items(const std::vector<std::string>& names) {
    std::vector<BatchItem> made;
    for (const std::string& name : names) made.push_back(item(name));
    return made;
}

} // namespace tessary::ui::testing
