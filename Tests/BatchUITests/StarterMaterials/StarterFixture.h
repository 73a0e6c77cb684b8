#pragma once
// Starter photos generated in the test and a model over them whose folders
// are the test's own; its install is the real one at a small map size, and
// can be held at its start so tests can act while it runs.
#include "BatchUI/StarterMaterials/StarterMaterialsModel.h"
#include "ImageEngine/Texture/StarterMaterials.h"
#include "BatchUITests/Material3D/GeneratedMaterial.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessary::testing {

inline constexpr int kStarterMapSize = 32;

// A pebble photo the material maker accepts (160 px and up), tinted by
// `tint` so photos differ; written as PNG.
inline std::filesystem::path writeStarterPhoto(const std::filesystem::path& file, std::array<float, 3> tint = {1, 1, 1},
                                               int side = 160) {
    Image photo = pebblePhoto(side);
    for (int y = 0; y < photo.height(); ++y) {
        auto row = photo.row<std::uint8_t>(y);
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<std::uint8_t>(std::min(255.0f, static_cast<float>(row[i]) * tint[i % 3]));
    }
    std::filesystem::create_directories(file.parent_path());
    PackedTexture::writePNG(photo, file);
    return file;
}

// Holds installs at their start while closed; counts installs and listings.
class StarterGate {
public:
    void close() {
        const std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

    std::atomic<int> installs{0};
    std::atomic<int> listings{0};

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = true;
};

// The engine's starter materials over fixed folders. `source` none: no
// starter photos ship with this copy.
inline ui::StarterMaterialsModel::Services starterServices(std::optional<std::filesystem::path> source,
                                                           std::filesystem::path destination,
                                                           std::shared_ptr<StarterGate> gate = std::make_shared<StarterGate>()) {
    namespace fs = std::filesystem;
    return {
        .sourceFolder = [source] { return source; },
        .destination = [destination](std::string_view) { return destination; },
        .photos = [gate](const fs::path& folder) {
            ++gate->listings;
            return StarterMaterials::photos(folder);
        },
        .installed = [](const fs::path& folder) { return StarterMaterials::installed(folder); },
        .isComplete = [](const fs::path& s, const fs::path& d) { return StarterMaterials::isComplete(s, d); },
        .install = [gate](const fs::path& s, const fs::path& d, int size, const StarterMaterials::Progress& progress) {
            ++gate->installs;
            gate->wait();
            return StarterMaterials::install(s, d, size, progress);
        },
        .mapSize = kStarterMapSize,
    };
}

// Runs the GUI thread's queued work until `done` holds (at most a minute).
template <class Condition>
bool processUntil(Condition done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace tessary::testing
