#pragma once

// The shell's view model over fake platform services, delayed calls that
// run when the test moves time on, and stand-in presets that count what they
// process and can be held inside an item.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchSkip.h"
#include "BatchUI/AppServices/CameraCardWatcher.h"
#include "BatchUI/AppServices/QuickActionCenter.h"
#include "BatchUI/Standalone/StandaloneViewModel.h"
#include "BatchUITests/Fakes/AppIdentityFake.h"
#include "BatchUITests/Fakes/AppPathsFake.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Fakes/LaunchArgumentsFake.h"
#include "BatchUITests/Fakes/NotifierFake.h"
#include "BatchUITests/Fakes/ProcessorCountFake.h"
#include "BatchUITests/Fakes/RecordingFilePanels.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "TestSupport/StandInPreset.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Delayed calls that run only when advance() passes their time, in time
// order (then in the order they were scheduled).
class TimersFake final : public StandaloneTimers {
public:
    Handle schedule(std::chrono::milliseconds delay, std::function<void()> call) override {
        entries.push_back({++next, now + delay, std::move(call)});
        return next;
    }
    void cancel(Handle handle) override {
        std::erase_if(entries, [&](const Entry& entry) { return entry.handle == handle; });
    }

    void advance(std::chrono::milliseconds span) {
        const std::chrono::milliseconds target = now + span;
        for (;;) {
            const auto due = std::min_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                return a.due != b.due ? a.due < b.due : a.handle < b.handle;
            });
            if (due == entries.end() || due->due > target) break;
            now = due->due;
            std::function<void()> call = std::move(due->call);
            entries.erase(due);
            call();
        }
        now = target;
    }

    struct Entry {
        Handle handle;
        std::chrono::milliseconds due;
        std::function<void()> call;
    };
    std::vector<Entry> entries;
    std::chrono::milliseconds now{0};
    Handle next = 0;
};

inline QString qpath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

// Runs the event loop until `done` holds; false after `timeout`.
template <class Done>
bool waitFor(Done done, std::chrono::milliseconds timeout = 20s) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

// Folders are walked on a worker: the files arrive through the event loop.
inline bool intakeDone(const StandaloneViewModel& model) {
    return waitFor([&] { return !model.isIntakePending(); });
}

// The process's threads now.
inline std::size_t threadCount() {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) ++count;
    return count;
}

// The process's threads once those on their way out have gone: the same
// count twice in a row, 100 ms apart.
inline std::size_t settledThreadCount() {
    std::size_t last = threadCount();
    for (int i = 0; i < 50; ++i) {
        QTest::qWait(100);
        const std::size_t now = threadCount();
        if (now == last) return now;
        last = now;
    }
    return last;
}

// Holds the first item that reaches it until opened.
struct Hold {
    std::latch entered{1};
    std::latch open{1};
};

// What stand-in presets did, shared by every copy of one preset.
struct Processed {
    std::mutex mutex;
    std::map<fs::path, int> calls;
    std::vector<BatchConfiguration> configurations;
    // Set by the test: the first item to arrive waits here.
    std::shared_ptr<Hold> hold;
    int count(const fs::path& source) {
        const std::lock_guard lock(mutex);
        const auto found = calls.find(source);
        return found == calls.end() ? 0 : found->second;
    }
};

// Takes ".txt" files; writes "<stem>.out" into the output folder (a base
// colour map "<stem>_basecolor.png" for stems beginning with "material"), or
// fails or skips the files whose stem begins with "fail" or "skip".
class CountingPreset : public tessary::testing::StandInPreset<CountingPreset> {
public:
    CountingPreset()
        : StandInPreset({.id = "test.counting",
                         .displayName = "Counting",
                         .supportedExtensions = {"txt"},
                         .defaultNamingPattern = "{name}-counted"}) {}

    std::shared_ptr<Processed> processed = std::make_shared<Processed>();

    std::vector<fs::path> process(const BatchItem& item, const ProcessingContext& context) override {
        {
            const std::lock_guard lock(processed->mutex);
            ++processed->calls[item.sourcePath];
            processed->configurations.push_back(context.configuration);
        }
        // Only the first item to arrive waits.
        std::shared_ptr<Hold> hold;
        {
            const std::lock_guard lock(processed->mutex);
            hold = std::exchange(processed->hold, nullptr);
        }
        if (hold) {
            hold->entered.count_down();
            hold->open.wait();
        }
        const std::string stem = item.sourcePath.stem().string();
        if (stem.starts_with("fail")) throw std::runtime_error("could not read " + stem);
        if (stem.starts_with("skip")) throw BatchSkip("nothing to do for " + stem);
        fs::create_directories(context.configuration.outputDirectory);
        const fs::path output = context.configuration.outputDirectory /
                                (stem.starts_with("material") ? stem + "_basecolor.png" : stem + ".out");
        std::ofstream(output, std::ios::binary) << stem;
        return {output};
    }
};

struct StandaloneHarness {
    StandaloneHarness() {
        identity.installed = false; // no update check over the network
        arguments.all = {QStringLiteral("/usr/bin/shell-app")};
    }

    StandaloneServices services() {
        return {defaults, identity, clock, processors, paths, fileViewer, notifier, panels, arguments, timers};
    }

    template <class P>
    std::unique_ptr<TypedStandaloneViewModel<P>> make(P preset, Vertical vertical = Vertical::estavue,
                                                       StandaloneOptions options = {}) {
        if (!options.quickActions) options.quickActions = &quickActions;
        if (!options.cameraCards) options.cameraCards = &cameraCards;
        return std::make_unique<TypedStandaloneViewModel<P>>(std::move(preset), vertical, ProductEdition::estavue,
                                                             services(), std::move(options));
    }

    tessary::testing::TemporaryDirectory root;
    UserDefaultsFake defaults;
    AppIdentityFake identity;
    ClockFake clock;
    ProcessorCountFake processors{2};
    AppPathsFake paths{qpath(root.path())};
    FileViewerFake fileViewer;
    NotifierFake notifier;
    RecordingFilePanels panels;
    LaunchArgumentsFake arguments;
    TimersFake timers;
    QuickActionCenter quickActions{clock};
    CameraCardWatcher cameraCards;
};

} // namespace tessary::ui::testing
