#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "BatchUITests/Fakes/AppPathsFake.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Fakes/NotifierFake.h"
#include "BatchUITests/Fakes/ProcessorCountFake.h"
#include "BatchUITests/Fakes/RecordingFilePanels.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Fakes/TrashFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "QuillonApp/Support/AppSettingsStore.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonAppTests/ViewModels/EventLoopWaits.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui::testing {

// The platform as fakes, kept across several view models so a test can
// "relaunch" on the same stored state. The save waits a few milliseconds.
class ViewModelHarness {
public:
    static constexpr std::chrono::milliseconds saveDelay{30};

    ViewModelHarness() : paths(QString::fromStdString(root.path().string())) { processors.count = 8; }

    std::unique_ptr<BatchAppViewModel> launch(std::chrono::milliseconds delay = saveDelay) {
        return std::make_unique<BatchAppViewModel>(
            BatchAppServices{defaults, clock, processors, paths, systemLog, trash, fileViewer, notifier, panels},
            delay, QString::fromStdString(presetsFolder().string()));
    }

    std::filesystem::path presetsFolder() const { return root / "Presets"; }

    // Stores a state as the program would have saved it.
    void store(const PersistedState& state) { AppSettingsStore(defaults).save(state); }
    std::optional<PersistedState> stored() { return AppSettingsStore(defaults).load(); }

    // Saves of the state document so far.
    int saves() const {
        int count = 0;
        for (const auto& change : defaults.changes)
            if (change.key == AppSettingsStore::standardKey && change.value) ++count;
        return count;
    }

    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return testing::waitFor(done, limit);
    }
    static void spin(std::chrono::milliseconds span) { testing::spin(span); }

    tessary::testing::TemporaryDirectory root;
    UserDefaultsFake defaults;
    ClockFake clock;
    ProcessorCountFake processors;
    AppPathsFake paths;
    SystemLogFake systemLog;
    TrashFake trash;
    FileViewerFake fileViewer;
    NotifierFake notifier;
    RecordingFilePanels panels;
};

inline QString ready(int cores = 8) { return QStringLiteral("Tessary ready. %1 cores available.").arg(cores); }
inline QString switchedTo(const char* name) {
    return QStringLiteral("Switched active vertical preset to: ") + QString::fromUtf8(name);
}

// A queue item of the given extension and status; the file need not exist.
inline BatchItem item(const std::string& fileName, ProcessingStatus status = ProcessingStatus::pending) {
    BatchItem made(std::filesystem::path("/queue") / fileName);
    made.status = status;
    return made;
}

} // namespace tessary::ui::testing
