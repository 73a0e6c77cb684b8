#pragma once
#include "BatchUI/AppServices/BackgroundIntake.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "BatchCore/Engine/FileIngest.h"

namespace tessary::ui {

// A folder walk the test holds: it starts, then waits for release() before
// it expands for real. The wait gives up after `patience`, so a model that
// walks on the calling thread makes the test fail instead of hang.
class HeldExpansionFake {
public:
    explicit HeldExpansionFake(std::chrono::milliseconds patience = std::chrono::seconds(2))
        : state_(std::make_shared<State>()) {
        state_->patience = patience;
    }
    ~HeldExpansionFake() { release(); }
    HeldExpansionFake(const HeldExpansionFake&) = delete;
    HeldExpansionFake& operator=(const HeldExpansionFake&) = delete;

    BackgroundIntake::Expansion expansion() const {
        return [state = state_](const std::vector<std::filesystem::path>& locations,
                                const std::set<std::string>& extensions) {
            {
                std::unique_lock lock(state->lock);
                ++state->started;
                state->changed.notify_all();
                state->changed.wait_for(lock, state->patience, [&] { return state->released; });
            }
            std::vector<std::filesystem::path> files = FileIngest::expand(locations, extensions);
            const std::lock_guard guard(state->lock);
            ++state->finished;
            state->changed.notify_all();
            return files;
        };
    }

    void release() {
        const std::lock_guard guard(state_->lock);
        state_->released = true;
        state_->changed.notify_all();
    }
    // Walks begun / done so far.
    int started() const {
        const std::lock_guard guard(state_->lock);
        return state_->started;
    }
    int finished() const {
        const std::lock_guard guard(state_->lock);
        return state_->finished;
    }
    bool waitUntilFinished(int walks, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::unique_lock lock(state_->lock);
        return state_->changed.wait_for(lock, limit, [&] { return state_->finished >= walks; });
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::chrono::milliseconds patience{};
        bool released = false;
        int started = 0;
        int finished = 0;
    };
    std::shared_ptr<State> state_;
};

} // namespace tessary::ui
