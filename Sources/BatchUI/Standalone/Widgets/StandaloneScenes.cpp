/*
 * Builds the window, its menus, the tray icon and the update alerts around one shared model and
 * joins them. The constructor's order matters: the menus are in place before the window is sized,
 * and the tray exists before its visibility decides whether closing the last window ends the
 * application. Afterwards control enters through menu and tray callbacks or the model's two
 * request signals.
 */
#include "BatchUI/Standalone/Widgets/StandaloneScenes.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>

#include "BatchCore/Models/PresetProtocol.h"
#include "BatchUI/Standalone/StandaloneViewModel.h"
#include "BatchUI/Standalone/Widgets/StandaloneMenus.h"
#include "BatchUI/Standalone/Widgets/StandaloneTray.h"
#include "BatchUI/Updates/Widgets/UpdateAlertBox.h"

namespace tessary::ui {

StandaloneScenes::StandaloneScenes(StandaloneViewModel& model, StandaloneBranding branding,
                                   std::shared_ptr<const BatchPreset> defaultPreset,
                                   StandaloneWindow::OptionsBuilder options, Services services,
                                   StandaloneWindowParts parts, QObject* parent)
    : QObject(parent), model_(model), branding_(std::move(branding)), services_(std::move(services)) {
    // Shared by the menus, the tray and the model's termination request. It reads services_.quit
    // when called, and an empty function makes it do nothing.
    const auto quit = [this] {
        if (services_.quit) services_.quit();
    };
    window_ = std::make_unique<StandaloneWindow>(model_, branding_, options, services_.window, std::move(parts));
    menus_ = std::make_unique<StandaloneMenus>(model_, branding_, std::move(defaultPreset),
                                               StandaloneMenus::Actions{quit, [this] { showAbout(); }});
    menus_->addTo(*window_->menuBar());
    // Repeats the sizing done in the window's constructor, because only now does the menu bar hold
    // the menus whose height is added.
    window_->resizeToDefault();
    tray_ = std::make_unique<StandaloneTray>(model_, branding_, StandaloneTray::Actions{[this] { showWindow(); }, quit});
    updateAlerts_ = std::make_unique<UpdateAlertPresenter>(model_.updates(), window_.get());
    // The tray keeps the application reachable without a window.
    QApplication::setQuitOnLastWindowClosed(!tray_->isShown());
    connect(&model_, &StandaloneViewModel::activationRequested, this, &StandaloneScenes::showWindow);
    connect(&model_, &StandaloneViewModel::terminationRequested, this, quit);
}

// Members are destroyed in reverse order of declaration, so the window outlives the alert
// presenter that holds a pointer to it.
StandaloneScenes::~StandaloneScenes() = default;

void StandaloneScenes::showWindow() {
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void StandaloneScenes::showAbout() {
    auto* box = new QMessageBox(window_.get()); // deletes itself when closed
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setWindowTitle(tr("About %1").arg(branding_.title));
    box->setTextFormat(Qt::PlainText);
    // Branding is shown as written: the informative text would guess at markup.
    box->setText(branding_.title + QStringLiteral("\n\n") + branding_.subtitle);
    box->setIconPixmap(window_->windowIcon().pixmap(64));
    box->setWindowModality(Qt::WindowModal);
    // Returns at once instead of waiting for an answer, so the box cannot be a local variable.
    box->open();
}

} // namespace tessary::ui
