// tessary-shell-harness: the single-vertical shell for one vertical, with a
// branding made up for the test.
//   tessary-shell-harness --vertical estavue|gridforge|castwell
//       [--demo-files <path>… --demo-output <dir> --demo-set <key=value> --demo-run
//        --demo-3d --demo-starter --demo-starter-3d --demo-preview --show-setup]
//       [--snapshot <file.png> --snapshot-delay <s> --snapshot-size <w>x<h>]
//   tessary-shell-harness --vertical … --quick-action <variant> -- <files>…
// Its settings live in their own domain ("shell-harness-<vertical>"), apart
// from the desktop program's. Files to open follow "--". As a single-vertical
// application would, one harness per vertical runs: a later launch hands its
// quick action or files to it over its own socket and ends.
#include <QApplication>
#include <QDir>
#include <QMenuBar>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <vector>

#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchUI/AppServices/CameraCardWatcher.h"
#include "BatchUI/AppServices/LoginItem.h"
#include "BatchUI/AppServices/QuickActionCenter.h"
#include "BatchUI/AppServices/QuickActionLaunch.h"
#include "BatchUI/AppServices/Widgets/QuickActionWindows.h"
#include "BatchUI/AppServices/Widgets/CameraCardSection.h"
#include "BatchUI/OptionForms/Widgets/OptionsPane.h"
#include "BatchUI/Platform/Linux/LinuxAppIdentity.h"
#include "BatchUI/Platform/Linux/LinuxAppPaths.h"
#include "BatchUI/Platform/Linux/LinuxClock.h"
#include "BatchUI/Platform/Linux/LinuxFileViewer.h"
#include "BatchUI/Platform/Linux/LinuxLaunchArguments.h"
#include "BatchUI/Platform/Linux/LinuxNotifier.h"
#include "BatchUI/Platform/Linux/LinuxProcessorCount.h"
#include "BatchUI/Platform/Linux/LinuxSystemLog.h"
#include "BatchUI/Platform/Linux/LinuxUserDefaults.h"
#include "BatchUI/Platform/Linux/SingleInstance.h"
#include "BatchUI/Platform/Widgets/QtFilePanels.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Standalone/StandaloneLaunch.h"
#include "BatchUI/Standalone/StandaloneViewModel.h"
#include "BatchUI/Standalone/Widgets/StandaloneScenes.h"
#include "HarnessBranding.h"

namespace {

using namespace tessary;
using namespace tessary::ui;

// Estavue breaks out to the return after the switch, which also gives the function a result on
// every path.
ProductEdition editionOf(Vertical vertical) {
    switch (vertical) {
    case Vertical::gridforge: return ProductEdition::gridforge;
    case Vertical::castwell: return ProductEdition::castwell;
    case Vertical::estavue: break;
    }
    return ProductEdition::estavue;
}

// The platform's services, made before and kept after the view model.
struct Platform {
    // Takes the launch arguments by value and moves them in. The vertical's raw value becomes part
    // of the settings domain, so two verticals never share settings.
    explicit Platform(LinuxLaunchArguments launch, Vertical vertical)
        : arguments(std::move(launch)),
          defaults(QStringLiteral("shell-harness-%1").arg(QString::fromUtf8(vertical.rawValue()))) {}

    LinuxLaunchArguments arguments;
    LinuxUserDefaults defaults;
    LinuxAppIdentity identity;
    LinuxClock clock;
    LinuxProcessorCount processors;
    LinuxAppPaths paths;
    LinuxFileViewer fileViewer;
    LinuxNotifier notifier;
    LinuxSystemLog systemLog;
    QtFilePanels filePanels;
    QtStandaloneTimers timers;

    // Filled by position, so the order has to match the fields of StandaloneServices. The system
    // log is not among them: main passes it straight to the login item and the socket listener.
    StandaloneServices services() {
        return {defaults, identity, clock, processors, paths, fileViewer, notifier, filePanels, arguments, timers};
    }
};

// The view model of the vertical's preset type and the pane that edits it.
struct Shell {
    std::unique_ptr<StandaloneViewModel> model;
    std::shared_ptr<const BatchPreset> defaultPreset;
    // Holds a plain pointer to the model above, so it may be called only while that model lives.
    StandaloneWindow::OptionsBuilder options;
};

// Ties a preset type to the pane that edits it and returns a Shell that names neither type, so
// main can treat the three verticals alike from here on.
template <class Preset, class Pane>
Shell makeShell(Vertical vertical, Platform& platform) {
    auto model = std::make_unique<TypedStandaloneViewModel<Preset>>(Preset{}, vertical, editionOf(vertical),
                                                                   platform.services());
    // Taken before ownership moves into the shell. The move leaves the object where it is, so this
    // pointer stays good as long as the shell keeps its model.
    auto* typed = model.get();
    Shell shell;
    shell.defaultPreset = std::make_shared<const Preset>();
    // Runs later, when a window asks for its pane, so it must not capture anything local to this
    // function. The platform is main's, which is declared before the shell and therefore outlives
    // it.
    shell.options = [typed, &platform](QWidget* parent) -> QWidget* {
        return new Pane(typed->typedPreset(), platform.filePanels, {}, parent); // owned by parent
    };
    shell.model = std::move(model);
    return shell;
}

// Turns a launch into the message sent to a running harness. Whatever is not a quick action
// becomes an open request, so the caller has to rule out Kind::none first, as main does.
InstanceRequest handedOver(const LaunchRequest& launch) {
    InstanceRequest request;
    request.kind = launch.kind == LaunchRequest::Kind::quickAction ? InstanceRequest::Kind::quickAction
                                                                   : InstanceRequest::Kind::open;
    request.variant = launch.variant;
    request.paths = launch.files;
    return request;
}

} // namespace

// Works in an order that matters: read the arguments, try to hand the launch to a running harness,
// and only then build the application, services, view model and windows. It ends with 2 for an
// unknown vertical, 1 for a quick action refused for lack of files and 0 after a hand-over;
// otherwise the event loop gives the status.
int main(int argc, char** argv) {
    // Read before QApplication takes out the options it knows.
    auto arguments = LinuxLaunchArguments::capture(argc, argv);
    const QStringList options = arguments.options();
    // Without --vertical the harness runs as estavue. If --vertical comes last, with no word after
    // it, or its word is unknown, this becomes nullopt and the usage text follows.
    std::optional<Vertical> vertical = Vertical::estavue;
    if (const qsizetype at = options.indexOf(QStringLiteral("--vertical")); at >= 0) {
        vertical = at + 1 < options.size() ? tessary::harness::verticalNamed(options[at + 1].toStdString())
                                           : std::nullopt;
    }
    if (!vertical) {
        fmt::print(stderr, "usage: tessary-shell-harness --vertical estavue|gridforge|castwell [shell arguments]\n");
        return 2;
    }

    // A quick action or files for the harness already running go to it.
    const SingleInstance::Location socket =
        SingleInstance::locate(QStringLiteral("tessary-shell-harness-%1.socket").arg(QString::fromUtf8(vertical->rawValue())));
    const LaunchRequest launch = QuickActionLaunch::read(arguments.arguments(), QDir::currentPath());
    // Matched by prefix: --snapshot also covers --snapshot-size, while --show-setup does not
    // count. A run with such options neither hands over nor listens below, so it always works in
    // its own process.
    const bool ownOptions = std::ranges::any_of(options, [](const QString& option) {
        return option.startsWith(QStringLiteral("--demo-")) || option.startsWith(QStringLiteral("--snapshot"));
    });
    if (launch.kind != LaunchRequest::Kind::none && socket.path && !ownOptions) {
        // Checked before looking for a running harness, so the launch fails alike whether or not
        // there is one.
        if (launch.kind == LaunchRequest::Kind::quickAction && launch.files.isEmpty()) {
            fmt::print(stderr, "{}\n", QuickActionLaunch::noFilesMessage);
            return 1;
        }
        // If the hand-over fails, this process carries on, starts up and deals with the same
        // launch itself at the end.
        if (SingleInstance::handOver(*socket.path, handedOver(launch))) return 0;
    }

    // Made only now, so a launch that is handed over ends without starting the user interface.
    QApplication application(argc, argv);
    const StandaloneBranding branding = tessary::harness::testBranding(*vertical);
    QApplication::setApplicationName(QStringLiteral("tessary-shell-harness"));
    QApplication::setApplicationDisplayName(branding.title);
    QApplication::setWindowIcon(symbolIcon(branding.icon));

    // The arguments are moved away here; code below has to read platform.arguments. The launch and
    // the options were taken from them earlier.
    Platform platform(std::move(arguments), *vertical);
    // The types are fixed at compile time, so each vertical needs a call of its own. Estavue is
    // the last branch and takes what the other two leave.
    Shell shell = *vertical == Vertical::gridforge ? makeShell<GridforgePreset, GridforgeOptions>(*vertical, platform)
                  : *vertical == Vertical::castwell ? makeShell<CastwellPreset, CastwellOptions>(*vertical, platform)
                                                   : makeShell<EstavuePreset, EstavueOptions>(*vertical, platform);

    // Declared before the scenes, so it is still there while they hold a builder that refers to
    // it.
    std::unique_ptr<LoginItem> loginItem;
    StandaloneWindowParts parts;
    // The camera card section exists for estavue alone, and just when there is an autostart
    // directory. The builder is set after the login item is made, so it never meets a null one.
    if (*vertical == Vertical::estavue) {
        if (const auto autostart = LoginItem::autostartDirectory(platform.paths)) {
            loginItem = std::make_unique<LoginItem>(*autostart, QCoreApplication::applicationFilePath(),
                                                    branding.title, platform.systemLog);
            parts.cameraCardSection = [&platform, &loginItem](QObject* parent) -> FormPane* {
                return new CameraCardSection(platform.defaults, *loginItem, parent); // owned by parent
            };
        }
    }

    // The scenes refer to the shell and the platform, both declared earlier and so destroyed
    // later.
    StandaloneScenes scenes(*shell.model, branding, shell.defaultPreset, shell.options,
                            {.window = {platform.defaults, platform.arguments, platform.fileViewer,
                                        platform.filePanels, [](int status) { QApplication::exit(status); }},
                             .quit = [] { QApplication::quit(); }},
                            std::move(parts));
    // The panels were made before there was a window, so they learn of it here.
    platform.filePanels.setWindow(&scenes.window());

    // What the application delegate does: launches and the file manager's
    // quick actions reach the view model through the quick-action centre,
    // which holds them until the view model has set its handlers.
    QuickActionCenter& quickActions = QuickActionCenter::shared();
    installQuickActionWindowHooks(quickActions);
    std::unique_ptr<SingleInstance> instance;
    // Uses the same test as the hand-over, leaving out the launch kind: a demo or snapshot run
    // does not listen and so cannot receive launches meant for an ordinary one.
    if (socket.path && !ownOptions) {
        instance = std::make_unique<SingleInstance>(*socket.path, platform.systemLog);
        QObject::connect(instance.get(), &SingleInstance::received, [&quickActions](const InstanceRequest& request) {
            // Returning here keeps the files of a quick action from being opened a second time as
            // plain files.
            if (request.kind == InstanceRequest::Kind::quickAction) return quickActions.run(request.paths, request.variant);
            quickActions.open(request.paths);
        });
        // When listening does not start, the harness still runs but takes no later launches.
        if (instance->listen() != SingleInstance::Listening::started) instance.reset();
    }
    finishStandaloneLaunch({.quickActions = quickActions,
                            .cameraCards = CameraCardWatcher::shared(),
                            .notifier = platform.notifier,
                            .defaults = platform.defaults,
                            .paths = platform.paths});

    scenes.showWindow();
    // Reached with a quick action when it was not handed over, for example because no harness was
    // running.
    if (launch.kind == LaunchRequest::Kind::quickAction) {
        // A refusal is printed and nothing more: the window is already up and the harness keeps
        // running.
        if (const QString refusal = QuickActionLaunch::deliver(launch, quickActions); !refusal.isEmpty())
            fmt::print(stderr, "{}\n", refusal.toStdString());
    } else if (const QStringList files = platform.arguments.files(); !files.isEmpty()) {
        std::vector<std::filesystem::path> paths;
        // Plain files skip the quick-action centre and go straight to the view model.
        for (const QString& file : files) paths.emplace_back(file.toStdString());
        shell.model->openFiles(paths);
    }
    return QApplication::exec();
}
