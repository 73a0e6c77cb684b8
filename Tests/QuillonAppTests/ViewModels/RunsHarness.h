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

#include "QuillonAppTests/ViewModels/TallyPreset.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::testing {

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
