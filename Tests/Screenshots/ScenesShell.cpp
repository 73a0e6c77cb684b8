/*
 * Pictures the standalone window of each vertical, and two menus on their own. A shell scene owns
 * its fake services, builds the view model on them, then the window and the menus over that model,
 * and last runs a step that fills it. Window pictures show the scene itself. Menu pictures draw
 * the actions of a scene's menu or tray in a plain widget and take the scene along as a hidden
 * child, because the actions belong to it.
 */
#include "Scene.h"

#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include <functional>

#include "BatchUI/AppServices/CameraCardWatcher.h"
#include "BatchUI/AppServices/QuickActionCenter.h"
#include "BatchUI/OptionForms/Widgets/OptionsPane.h"
#include "BatchUI/Standalone/StandaloneViewModel.h"
#include "BatchUI/Standalone/Widgets/StandaloneMenus.h"
#include "BatchUI/Standalone/Widgets/StandaloneTray.h"
#include "BatchUI/Standalone/Widgets/StandaloneWindow.h"
#include "BatchUITests/Fakes/AppIdentityFake.h"
#include "BatchUITests/Fakes/AppPathsFake.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Fakes/LaunchArgumentsFake.h"
#include "BatchUITests/Fakes/NotifierFake.h"
#include "BatchUITests/Fakes/ProcessorCountFake.h"
#include "BatchUITests/Fakes/RecordingFilePanels.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"

namespace tessary::screenshots {
namespace {

using ui::StandaloneViewModel;
using Step = std::function<void(StandaloneViewModel&)>;

// Gives the texts, the icon name and the option tokens for one vertical. The window, the menus and
// the tray are each given their own copy from here, so they agree.
ui::StandaloneBranding branding(Vertical vertical) {
    switch (vertical) {
    case Vertical::gridforge:
        return {QStringLiteral("Gridforge Express"), QStringLiteral("Game-ready texture sets from photos and scans"),
                QStringLiteral("cube"), QStringLiteral("Drop textures or scans"),
                QStringLiteral("PNG, JPEG, TGA and EXR files, or folders of them"), QStringLiteral("Pack Textures"),
                QStringLiteral("texture"), ui::GridforgeOptionsForm::tokens};
    case Vertical::castwell:
        return {QStringLiteral("Castwell Express"), QStringLiteral("Episodes cleaned, levelled and tagged"),
                QStringLiteral("waveform"), QStringLiteral("Drop episode recordings"),
                QStringLiteral("WAV, MP3, M4A, FLAC and AIFF files, or folders of them"),
                QStringLiteral("Master Episodes"), QStringLiteral("episode"), ui::CastwellOptionsForm::tokens};
    // Leaves the switch for the return below it, which also serves a value that has no case of its
    // own.
    case Vertical::estavue: break;
    }
    return {QStringLiteral("Estavue Express"), QStringLiteral("Listing photos, straightened and sized"),
            QStringLiteral("house"), QStringLiteral("Drop listing photos"),
            QStringLiteral("JPEG, HEIC, PNG, TIFF and camera RAW files, or folders of them"),
            QStringLiteral("Process Photos"), QStringLiteral("photo"), ui::EstavueOptionsForm::tokens};
}

// The shell of one vertical on fake platform services: the window with its
// menu bar, prepared by `prepare` once it is made.
template <class Preset, class Pane>
class ShellScene : public QWidget {
public:
    // The order counts: the window and the menus take a reference to the model, so the model is
    // made first, and the menus need the window's menu bar to be added to.
    ShellScene(Vertical vertical, const Step& prepare) {
        identity_.installed = false; // no update check
        ui::StandaloneOptions options;
        options.quickActions = &quickActions_;
        options.cameraCards = &cameraCards_;
        auto model = std::make_unique<ui::TypedStandaloneViewModel<Preset>>(
            Preset{}, vertical, ProductEdition::estavue,
            ui::StandaloneServices{defaults_, identity_, clock_, processors_, paths_, fileViewer_, notifier_, panels_,
                                   arguments_, timers_},
            options);
        // Kept before the move, since model_ holds only the base type and the pane needs the typed
        // preset. It points at the same object and is valid as long as model_ holds it.
        auto* typed = model.get();
        model_ = std::move(model);
        model_->setOutputDirectory("/home/ana/Listings/Maple Lane 1042/Ready for the agency");
        // The pane is made by a callback, so the window itself need not know the preset's type.
        // The callback uses the model and the panels, both declared before the window and so
        // destroyed after it.
        window_ = std::make_unique<ui::StandaloneWindow>(
            *model_, branding(vertical),
            [typed, this](QWidget* parent) -> QWidget* { return new Pane(typed->typedPreset(), panels_, {}, parent); },
            ui::StandaloneWindowServices{defaults_, arguments_, fileViewer_, panels_, [](int) {}});
        menus_ = std::make_unique<ui::StandaloneMenus>(*model_, branding(vertical), nullptr,
                                                       ui::StandaloneMenus::Actions{});
        menus_->addTo(*window_->menuBar());
        // A plain widget instead of a top-level window, so it is laid out and drawn inside this
        // one.
        window_->setWindowFlags(Qt::Widget);
        auto* layout = new QVBoxLayout(this); // owned by this widget
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the window a child of this widget while window_ still owns it. The
        // member is destroyed before the base class deletes its children, so the window is deleted
        // once.
        layout->addWidget(window_.get());
        // Runs with the window and the menus already in place, so they see its changes as updates
        // to a live model. An empty step has to be skipped, since calling one throws.
        if (prepare) prepare(*model_);
    }

    StandaloneViewModel& model() { return *model_; }
    ui::StandaloneMenus& menus() { return *menus_; }

private:
    // The services stand before the model built on them. Members are destroyed in reverse order,
    // so the window goes first, then the menus, the model and at last the services.
    ui::UserDefaultsFake defaults_;
    ui::AppIdentityFake identity_;
    ui::ClockFake clock_;
    ui::ProcessorCountFake processors_{4};
    ui::AppPathsFake paths_;
    ui::FileViewerFake fileViewer_;
    ui::NotifierFake notifier_;
    ui::testing::RecordingFilePanels panels_;
    ui::LaunchArgumentsFake arguments_{{QStringLiteral("/usr/bin/estavue-express")}};
    ui::QtStandaloneTimers timers_;
    ui::QuickActionCenter quickActions_{clock_};
    ui::CameraCardWatcher cameraCards_;
    std::unique_ptr<StandaloneViewModel> model_;
    std::unique_ptr<ui::StandaloneMenus> menus_;
    // Goes before the view model it observes.
    std::unique_ptr<ui::StandaloneWindow> window_;
};

using EstavueShell = ShellScene<EstavuePreset, ui::EstavueOptions>;
using GridforgeShell = ShellScene<GridforgePreset, ui::GridforgeOptions>;
using CastwellShell = ShellScene<CastwellPreset, ui::CastwellOptions>;

// Returns a factory that builds a new shell on each call. Without a step it shows the shell as it
// starts, with nothing added to the queue.
template <class Shell>
std::function<std::unique_ptr<QWidget>()> shell(Vertical vertical, Step prepare = {}) {
    return [vertical, prepare = std::move(prepare)] { return std::make_unique<Shell>(vertical, prepare); };
}

// The message goes into errorMessage whatever the status is: in listingQueue the processing item
// carries its current step there and the skipped one its reason. A null message leaves the field
// unset.
BatchItem item(const char* path, ProcessingStatus status, double progress = 0.0, const char* message = nullptr) {
    BatchItem result{std::filesystem::path(path)};
    result.status = status;
    result.progress = progress;
    if (message) result.errorMessage = message;
    return result;
}

// One item of each status, with a long file name and a long message to show how the rows deal with
// them.
void listingQueue(StandaloneViewModel& model) {
    model.setQueueItems({
        item("/home/ana/Shoot/facade.jpg", ProcessingStatus::completed),
        item("/home/ana/Shoot/living_1.jpg", ProcessingStatus::processing, 0.45, "Merging the exposure bracket"),
        item("/home/ana/Shoot/kitchen-with-a-rather-long-name-from-the-camera-card.jpg", ProcessingStatus::pending),
        item("/home/ana/Shoot/garden.heic", ProcessingStatus::failed, 0.0,
             "The file could not be read: it ends before its last image block, so the card may have been "
             "removed while the camera was still writing it."),
        item("/home/ana/Shoot/garage.jpg", ProcessingStatus::skipped, 0.0, "Already processed on an earlier run"),
        item("/home/ana/Shoot/attic.jpg", ProcessingStatus::cancelled),
    });
    // Selects by id, read back from the model because the items were made in place above. Index 2
    // is the pending kitchen photo.
    model.setSelection({model.queueItems()[2].id});
}

// The log lines are fixed text and no processing runs, so the picture does not depend on real
// measurements.
void episodeLog(StandaloneViewModel& model) {
    model.setQueueItems({item("/home/sam/Recordings/episode-41.wav", ProcessingStatus::completed),
                         item("/home/sam/Recordings/episode-42.wav", ProcessingStatus::pending)});
    for (const char* line : {"Added 2 files", "Processing 1 file with 4 workers", "episode-41.wav: -16.2 LUFS, peak -1.4 dBTP",
                             "episode-41.wav: trimmed 4.1 s of dead air", "Done: 1 succeeded, 0 failed",
                             "Saved in /home/sam/Podcast/Episode Ready/episode-41 - Deep Code Podcast.mp3"})
        model.log(QString::fromUtf8(line));
    model.setShowLog(true);
}

// A menu as it opens: its items drawn in a menu inside a plain widget (a
// popup cannot be pictured offscreen), which also keeps the shell that
// owns the items.
std::unique_ptr<QWidget> menuPicture(const QMenu& source, std::unique_ptr<QWidget> owner) {
    // The new menu shares the source's actions and does not own them. They live only as long as
    // the scene behind them, so the scene must go into the picture too.
    auto picture = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(picture.get()); // owned by the picture, as is the menu
    layout->setContentsMargins(0, 0, 0, 0);
    auto* menu = new QMenu(picture.get());
    menu->setWindowFlags(Qt::Widget);
    for (QAction* action : source.actions()) menu->addAction(action);
    layout->addWidget(menu);
    owner->setParent(picture.get());
    // The scene has no place in the layout and would be drawn over the menu once the picture is
    // shown. Hiding it explicitly keeps it hidden then.
    owner->hide();
    owner.release(); // now owned by the picture
    return picture;
}

std::unique_ptr<QWidget> batchMenu() {
    auto scene = std::make_unique<GridforgeShell>(Vertical::gridforge, [](StandaloneViewModel& model) {
        model.setQueueItems({item("/home/kit/Scans/bark.png", ProcessingStatus::pending)});
    });
    // Fetched before the move, which leaves `scene` null. The move passes on ownership only; the
    // shell and its menu stay where they are.
    const QMenu& menu = *scene->menus().batchMenu();
    return menuPicture(menu, std::move(scene));
}

std::unique_ptr<QWidget> trayMenu() {
    auto scene = std::make_unique<CastwellShell>(Vertical::castwell, [](StandaloneViewModel& model) {
        model.setQueueItems({item("/home/sam/Recordings/episode-42.wav", ProcessingStatus::pending),
                             item("/home/sam/Recordings/episode-43.wav", ProcessingStatus::failed)});
    });
    // The tray is a child of the scene and so enters the picture with it. The menu is reached
    // through this pointer, which does not depend on `scene` still holding the shell.
    auto* tray = new ui::StandaloneTray(scene->model(), branding(Vertical::castwell), {}, scene.get()); // owned by the scene
    return menuPicture(*tray->menu(), std::move(scene));
}

} // namespace

// Each at the window's minimum content size; the menu bar adds its own height.
std::vector<Scene> shellScenes() {
    // Shared by the four window scenes; the two menu scenes set their own widths.
    const QSize minimum(860, 600);
    return {
        {QStringLiteral("shell-estavue-empty"), minimum, shell<EstavueShell>(Vertical::estavue)},
        {QStringLiteral("shell-estavue-queue"), minimum, shell<EstavueShell>(Vertical::estavue, listingQueue)},
        {QStringLiteral("shell-gridforge-empty"), minimum, shell<GridforgeShell>(Vertical::gridforge)},
        {QStringLiteral("shell-castwell-log"), minimum, shell<CastwellShell>(Vertical::castwell, episodeLog)},
        {QStringLiteral("shell-batch-menu-gridforge"), {330, 0}, batchMenu},
        {QStringLiteral("shell-tray-menu"), {240, 0}, trayMenu},
    };
}

} // namespace tessary::screenshots
