/*
 * Pictures the starter materials sheet during an install, after it, and after a failure. The first
 * scene drawn makes the photos and materials in a shared temporary folder, and later ones reuse
 * them. Each scene points its services at those folders or at a partial copy, then shows the sheet
 * and runs the event loop until its model and thumbnails reach the wanted state.
 */
#include "Scene.h"
#include "BatchUI/StarterMaterials/StarterMaterialsModel.h"
#include "BatchUI/StarterMaterials/Widgets/StarterMaterialsSheet.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Fakes/LaunchArgumentsFake.h"
#include "BatchUITests/StarterMaterials/StarterFixture.h"
#include "TestSupport/TemporaryDirectory.h"

#include <array>
#include <chrono>
#include <thread>

namespace tessary::screenshots {
namespace {

namespace fs = std::filesystem;

// The order matters: each photo takes the tint at its index, destinationWith copies from the
// front, "Gravel" is the third one reported in installing(), and failed() spoils the last.
constexpr std::array<const char*, 6> kPhotos = {"Bark.png", "Cobblestone.png", "Gravel.png",
                                                 "Moss_Rock.png", "Red_Brick.png", "Slate.png"};

// Six tinted pebble photos and their materials, made once and removed
// when the program ends.
struct StarterFolders {
    // The photos must be written first, since the install reads them to make the materials.
    StarterFolders() {
        constexpr std::array<std::array<float, 3>, 6> tints = {{{1.1f, 0.8f, 0.6f},
                                                                 {0.9f, 0.9f, 0.95f},
                                                                 {1.0f, 0.95f, 0.8f},
                                                                 {0.7f, 1.0f, 0.7f},
                                                                 {1.3f, 0.65f, 0.5f},
                                                                 {0.7f, 0.8f, 1.0f}}};
        for (std::size_t i = 0; i < kPhotos.size(); ++i)
            tessary::testing::writeStarterPhoto(photos() / kPhotos[i], tints[i], 256);
        StarterMaterials::install(photos(), made(), 128, {});
    }
    fs::path photos() const { return root / "photos"; }
    fs::path made() const { return root / "made" / "Tessary Starter Materials"; }

    // A destination of its own holding the first `count` materials.
    fs::path destinationWith(const char* scene, std::size_t count) const {
        // Cleared first, so a scene drawn again starts with exactly `count` materials. The count
        // must not exceed the six photos. With 2, the folders Bark and Cobblestone are copied,
        // each named after its photo without the extension.
        const fs::path destination = root / scene / "Tessary Starter Materials";
        fs::remove_all(destination);
        fs::create_directories(destination);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string stem = fs::path(kPhotos[i]).stem().string();
            fs::copy(made() / stem, destination / stem, fs::copy_options::recursive);
        }
        return destination;
    }

    tessary::testing::TemporaryDirectory root;
};

const StarterFolders& folders() {
    // Made on the first call, so a run that draws no starter scene does not pay for the install.
    static const StarterFolders made;
    return made;
}

ui::FileViewerFake& viewer() {
    static ui::FileViewerFake fake;
    return fake;
}

const ui::LaunchArgumentsFake& arguments() {
    static const ui::LaunchArgumentsFake fake;
    return fake;
}

// Shows the sheet until `ready` holds (at most a minute), so the picture has
// its thumbnails.
template <class Ready>
std::unique_ptr<QWidget> shown(ui::StarterMaterialsModel::Services services, Ready ready) {
    auto sheet = std::make_unique<ui::StarterMaterialsSheet>(
        std::make_unique<ui::StarterMaterialsModel>(QStringLiteral("Tessary"), std::move(services)), viewer(), arguments());
    sheet->resize(760, 700);
    sheet->show();
    // Nothing here checks how the wait ended; after a timeout the sheet is returned in the state
    // it has reached.
    tessary::testing::processUntil([&] { return ready(sheet->model()); });
    return sheet;
}

// Two of six made; the install reports the third and then never ends.
std::unique_ptr<QWidget> installing() {
    auto services = tessary::testing::starterServices(folders().photos(), folders().destinationWith("installing", 2));
    // Replaces the real install. It never returns, so the wait in shown() can end only if the
    // model calls it off the GUI thread.
    services.install = [](const fs::path&, const fs::path&, int,
                          const StarterMaterials::Progress& progress) -> StarterMaterials::Installation {
        progress(2, 6, "Gravel");
        // Nothing here is destroyed at exit, so the process ends with it asleep.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    };
    // Waits for the reported name as well as the thumbnails of the two materials already made.
    return shown(std::move(services), [](const ui::StarterMaterialsModel& model) {
        return model.current() == QStringLiteral("Gravel") && ui::StarterMaterialsSheet::cachedThumbnailCount() >= 2;
    });
}

std::unique_ptr<QWidget> finished() {
    auto services = tessary::testing::starterServices(folders().photos(), folders().made());
    return shown(std::move(services), [](const ui::StarterMaterialsModel& model) {
        // The names must be there too, because a model that has listed nothing yet may also be
        // idle.
        return !model.names().isEmpty() && !model.working() && ui::StarterMaterialsSheet::cachedThumbnailCount() >= 6;
    });
}

// Five made; the sixth photo is no picture.
std::unique_ptr<QWidget> failed() {
    // Static, so the folder outlives the returned sheet. It is therefore still filled when the
    // scene is drawn again, which is why the copies may overwrite.
    static const tessary::testing::TemporaryDirectory photos;
    // Stops one short, at index 4, leaving the last name for the broken file.
    for (std::size_t i = 0; i + 1 < kPhotos.size(); ++i)
        fs::copy_file(folders().photos() / kPhotos[i], photos / kPhotos[i], fs::copy_options::overwrite_existing);
    photos.write(kPhotos.back(), "not a picture");
    // Five materials are already in place, so Slate is the one left to make, and its photo cannot
    // be read.
    auto services = tessary::testing::starterServices(photos.path(), folders().destinationWith("failed", 5));
    return shown(std::move(services), [](const ui::StarterMaterialsModel& model) {
        return model.error().has_value() && !model.working() && ui::StarterMaterialsSheet::cachedThumbnailCount() >= 5;
    });
}

} // namespace

// One line per scene.
std::vector<Scene> starterScenes() {
    return {
        {QStringLiteral("starter-installing"), {760, 700}, installing},
        {QStringLiteral("starter-finished"), {760, 700}, finished},
        {QStringLiteral("starter-error"), {760, 700}, failed},
    };
}

} // namespace tessary::screenshots
