/*
 * Pictures the preview sheet while it waits, with each kind of result, and after a failure. The
 * scenes share one helper that builds a sheet with its own run switched off, hands it a prepared
 * result and lets the image workers finish. Image scenes read sample files that are written once
 * to a temporary folder; the audio and summary scenes merely name paths. Two scenes go further
 * after the helper returns: one clicks a play button, the other waits for the 3D view.
 */
#include "Scene.h"
#include "SampleImages.h"
#include "BatchUI/Material3D/Widgets/Material3DView.h"
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchUI/Preview/PreviewWorkers.h"
#include "BatchUI/Preview/Widgets/PreviewSheet.h"
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QElapsedTimer>

namespace tessary::screenshots {
namespace {

namespace fs = std::filesystem;
using Result = ui::PreviewRunner::Result;

// The sample photos as files, for the sheet to decode as it does a run's.
const QTemporaryDir& sampleFiles() {
    // Runs at the first call; later calls return the same folder, which is removed when the
    // program ends.
    static const QTemporaryDir folder = [] {
        QTemporaryDir made;
        // The subfolders come first because saving an image does not create missing directories.
        QDir(made.path()).mkpath(QStringLiteral("Twilight"));
        QDir(made.path()).mkpath(QStringLiteral("Web_MLS"));
        QDir(made.path()).mkpath(QStringLiteral("cobblestone_Material"));
        // The three maps hold the same picture and differ in name alone, for example
        // cobblestone_Material/cobblestone_Roughness.png.
        for (const char* map : {"BaseColor", "NormalGL", "Roughness"})
            sampleHouseProcessed().save(made.filePath(QStringLiteral("cobblestone_Material/cobblestone_%1.png").arg(QLatin1String(map))));
        sampleHouse().save(made.filePath(QStringLiteral("1042 Maple Lane - Front.jpg")));
        sampleHouseProcessed().save(made.filePath(QStringLiteral("Twilight/1042_Maple_Lane_01.jpg")));
        sampleHouseProcessed().save(made.filePath(QStringLiteral("Web_MLS/1042_Maple_Lane_01.jpg")));
        return made;
    }();
    return folder;
}

// Takes a path relative to the sample folder. The first use writes all the samples, so the file is
// in place before a sheet asks for it.
fs::path sample(const char* relative) { return sampleFiles().filePath(QString::fromUtf8(relative)).toStdString(); }

// Answers every play with the reason a machine without sound gives.
class SilentPlayer final : public ui::AudioPlayer {
public:
    // The signal is emitted inside play, so a directly connected slot runs before play returns.
    void play(const fs::path&) override { Q_EMIT failed(QStringLiteral("No sound: this computer has no audio output device.")); }
    void stop() override {}
};

// A sheet showing a finished run (or still waiting for one).
std::unique_ptr<ui::PreviewSheet> sheet(std::unique_ptr<BatchPreset> preset, const fs::path& source,
                                        std::optional<Result> result, std::unique_ptr<ui::AudioPlayer> player = nullptr) {
    // With startRun false, what the sheet shows comes from the calls that follow and not from a
    // real run. A missing player is replaced by a silent one, so no scene needs audio hardware.
    auto made = std::make_unique<ui::PreviewSheet>(
        ui::PreviewRequest(std::move(preset), source, "{name}_{index:02}"),
        ui::PreviewSheet::Options{.player = player ? std::move(player) : std::make_unique<SilentPlayer>(), .startRun = false});
    // Without a result the sheet stays as it opened, which is the running scene; the failure scene
    // also starts from there.
    if (result) made->showResult(std::move(*result));
    // The images decode on workers; their answer arrives with the next events.
    ui::previewWorkers().waitForDone();
    // Must follow the wait: the workers' answers are queued for this thread, and without this call
    // the images would be decoded but not yet in the sheet.
    QApplication::processEvents();
    return made;
}

std::unique_ptr<QWidget> running() {
    return sheet(std::make_unique<EstavuePreset>(), sample("1042 Maple Lane - Front.jpg"), std::nullopt);
}

// The original doubles as the "before" image. The two outputs were saved from the same processed
// sample, so they look alike whichever one the sheet displays.
std::unique_ptr<QWidget> comparison() {
    const fs::path source = sample("1042 Maple Lane - Front.jpg");
    return sheet(std::make_unique<EstavuePreset>(), source,
                 Result{.before = source,
                        .outputs = {sample("Web_MLS/1042_Maple_Lane_01.jpg"), sample("Twilight/1042_Maple_Lane_01.jpg")},
                        .log = {"1042 Maple Lane - Front: merged 3 exposures (1042 Maple Lane - Front.jpg, -2.jpg, -3.jpg)",
                                "1042 Maple Lane - Front: verticals straightened by 1.4°",
                                "1042 Maple Lane - Front: web copy 1280 × 960, 412 KB"},
                        .note = "Merged from 3 exposures."});
}

// Shared by both audio scenes, so they differ only in the click. The "before" file is a WAV in a
// temporary folder, while the request names the MP3 source.
Result podcastResult() {
    return Result{.before = "/tmp/BatchPreview-5C1A/Episode 12 - Harbour Lights.wav",
                  .outputs = {"/tmp/BatchPreview-5C1A/out/Episode 12 - Harbour Lights_master.wav"},
                  .isAudio = true,
                  .log = {"Cleanup: rumble filter, hum removal (60 Hz), leveler", "Loudness: -23.4 LUFS → -16.0 LUFS, peak -1.0 dBTP",
                          "Master: Episode 12 - Harbour Lights_master.wav (24-bit, 48 kHz)"},
                  .note = "First 45 seconds, without intro music."};
}

std::unique_ptr<QWidget> audio() {
    return sheet(std::make_unique<CastwellPreset>(), "/Podcasts/Episode 12 - Harbour Lights.mp3", podcastResult());
}

std::unique_ptr<QWidget> audioWithoutSound() {
    auto made = sheet(std::make_unique<CastwellPreset>(), "/Podcasts/Episode 12 - Harbour Lights.mp3", podcastResult());
    // The button is found by its object name, which must match the sheet's; findChild returns null
    // otherwise. The click comes once the result is shown, and the silent player answers a play
    // request with its failure text.
    made->findChild<QPushButton*>(QStringLiteral("playOriginal"))->click();
    return made;
}

std::unique_ptr<QWidget> material() {
    const fs::path source = sample("1042 Maple Lane - Front.jpg");
    auto made = sheet(std::make_unique<GridforgePreset>(), source,
                 Result{.before = source,
                        .outputs = {sample("cobblestone_Material/cobblestone_BaseColor.png"),
                                    sample("cobblestone_Material/cobblestone_NormalGL.png"),
                                    sample("cobblestone_Material/cobblestone_Roughness.png")},
                        .log = {"cobblestone: 1024 px seamless material (colour, height, normal, roughness, AO, ORM) in cobblestone_Material"}});
    // The ball is drawn on a worker: the picture waits for its first frame.
    made->resize(900, 620);
    // The size equals the scene's own, so the view draws its frame for the dimensions of the final
    // picture. The sheet is shown here because the wait below needs the view to be drawing.
    made->show();
    // A sheet without a 3D view skips the wait and is returned as it is.
    if (const auto* view = made->findChild<ui::Material3DView*>()) {
        QElapsedTimer waited;
        // The clock bounds the wait to 60 seconds; if no frame has come by then, the sheet is
        // pictured without one. Events are processed meanwhile so the worker's frame can reach the
        // view.
        waited.start();
        while (!view->shownFrame() && waited.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return made;
}

// The outputs are a TGA, a JSON and a text file that are named but not created, so the scene
// depends on the sheet coping without their contents.
std::unique_ptr<QWidget> summary() {
    return sheet(std::make_unique<GridforgePreset>(), "/Textures/rock_AO.png",
                 Result{.before = "/Textures/rock_AO.png",
                        .outputs = {"/tmp/out/rock_ORM.tga", "/tmp/out/rock_ORM.json", "/tmp/out/rock_ORM.txt"},
                        .log = {"Packing rock for Unreal Engine (ORM): AO, Roughness, Metallic",
                                "rock: no Metallic map, using engine defaults"}});
}

// Leaves outputs empty: the run succeeded but wrote nothing, and the log line gives the reason.
// This differs from nullopt, which means no result yet.
std::unique_ptr<QWidget> nothingToChange() {
    return sheet(std::make_unique<GridforgePreset>(), "/Textures/rock_AO.png",
                 Result{.before = "/Textures/rock_AO.png", .log = {"rock_AO: already packed, nothing to do"}});
}

std::unique_ptr<QWidget> failed() {
    // Passes no result, then reports the failure on the waiting sheet, the order in which a real
    // run would fail.
    auto made = sheet(std::make_unique<EstavuePreset>(), "/Shoots/1042 Maple Lane/IMG_0412.jpg", std::nullopt);
    made->showRunFailure(QStringLiteral("Could not decode architectural image at IMG_0412.jpg: Corrupt or truncated JPEG data"));
    return made;
}

} // namespace

// One line per scene.
std::vector<Scene> previewScenes() {
    // The comparison factory serves two sizes; it does not size the sheet itself, unlike the
    // material one, so a new material size needs a change there too.
    return {
        {QStringLiteral("preview-running"), {900, 620}, running},
        {QStringLiteral("preview-comparison"), {900, 620}, comparison},
        {QStringLiteral("preview-comparison-large"), {1100, 740}, comparison},
        {QStringLiteral("preview-audio"), {900, 620}, audio},
        {QStringLiteral("preview-audio-without-sound"), {900, 620}, audioWithoutSound},
        {QStringLiteral("preview-material"), {900, 620}, material},
        {QStringLiteral("preview-summary"), {900, 620}, summary},
        {QStringLiteral("preview-nothing-to-change"), {900, 620}, nothingToChange},
        {QStringLiteral("preview-failed"), {900, 620}, failed},
    };
}

} // namespace tessary::screenshots
