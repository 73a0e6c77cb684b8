/*
 * Lays out the main window as a stretching workspace beside a fixed settings column, and turns the
 * model's request fields into modal sheets. Data flows both ways: the naming pattern is mirrored
 * between form and model, and a sheet opens or closes when its field changes, while its dismissal
 * clears that field. The constructor fills in missing sheet factories before it connects the
 * model's signals, since the present methods call those factories. Showing the window also runs
 * the launch steps.
 */
#include "BatchUI/Standalone/Widgets/StandaloneWindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "BatchUI/Material3D/Widgets/Material3DSheet.h"
#include "BatchUI/StarterMaterials/Widgets/StarterMaterialsSheet.h"
#include "BatchUI/OptionForms/NamingPatternSection.h"
#include "BatchUI/OptionForms/Widgets/FormView.h"
#include "BatchUI/Platform/LaunchArguments.h"
#include "BatchUI/Preview/Widgets/PreviewSheet.h"
#include "BatchUI/QuickSetup/QuickSetup.h"
#include "BatchUI/QuickSetup/Widgets/QuickSetupSheet.h"
#include "BatchUI/Snapshot/Widgets/WindowSnapshot.h"
#include "BatchUI/Standalone/StandaloneViewModel.h"
#include "BatchUI/Standalone/Widgets/StandaloneWorkspaceView.h"

namespace tessary::ui {

namespace {

// A sheet that deletes itself once closed.
void openSheet(QDialog* sheet) {
    // The sheet frees itself, so callers must drop their pointer when it finishes. open() returns
    // at once and blocks only the parent window; the outcome arrives later through signals or
    // callbacks.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

} // namespace

StandaloneWindow::StandaloneWindow(StandaloneViewModel& model, StandaloneBranding branding,
                                   const OptionsBuilder& options, StandaloneWindowServices services,
                                   StandaloneWindowParts parts, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      branding_(std::move(branding)),
      services_(std::move(services)),
      parts_(std::move(parts)),
      namingPattern_(model.namingPattern()) {
    setObjectName(QStringLiteral("standaloneWindow"));
    setWindowTitle(branding_.title);
    // Only empty factories receive a default, so a caller can replace one sheet and keep the
    // standard ones for the rest.
    if (!parts_.previewSheet)
        parts_.previewSheet = [](const PreviewRequest& request, QWidget* owner) {
            return new PreviewSheet(request, owner); // owned by the caller
        };
    if (!parts_.material3DSheet)
        parts_.material3DSheet = [viewer = &services_.fileViewer](const Material3DRequest& request, QWidget* owner) {
            return new Material3DSheet(request, *viewer, owner); // owned by the caller
        };
    if (!parts_.starterMaterialsSheet)
        parts_.starterMaterialsSheet = [this](const QString& appName, QWidget* owner) {
            // owned by the caller
            return new StarterMaterialsSheet(appName, services_.fileViewer, services_.arguments, owner);
        };

    auto* root = new QWidget(this); // owned by the window
    root->setObjectName(QStringLiteral("windowRoot"));
    // Set on the content rather than on the window, so the menu bar's height comes on top of this
    // minimum.
    root->setMinimumSize(minimumContentSize);
    auto* columns = new QHBoxLayout(root); // owned by the root, as is everything below
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    auto* workspace = new StandaloneWorkspaceView(model_, branding_, root);
    workspace->setMinimumWidth(workspaceMinimumWidth);
    // The stretch factor gives extra width to the workspace; the settings column has a fixed
    // width.
    columns->addWidget(workspace, 1);
    auto* divider = new QFrame(root);
    divider->setObjectName(QStringLiteral("columnDivider"));
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    columns->addWidget(divider);
    columns->addWidget(makeSettingsColumn(options));
    setCentralWidget(root);
    resizeToDefault();

    // The File Naming field and the model edit one pattern.
    connect(&namingPattern_, &BindingSignals::changed, this, [this] {
        // The comparison ends the echo between the two connections: an edit in the field is
        // written to the model, the model's change signal comes back, both values are now equal
        // and nothing more is set.
        if (namingPattern_.value() != model_.namingPattern()) model_.setNamingPattern(namingPattern_.value());
    });
    connect(&model_, &StandaloneViewModel::namingPatternChanged, this, [this] {
        if (namingPattern_.value() != model_.namingPattern()) namingPattern_.set(model_.namingPattern());
    });

    connect(&model_, &StandaloneViewModel::previewRequestChanged, this, &StandaloneWindow::presentPreview);
    connect(&model_, &StandaloneViewModel::material3DChanged, this, &StandaloneWindow::presentMaterial3D);
    connect(&model_, &StandaloneViewModel::showStarterMaterialsChanged, this,
            &StandaloneWindow::presentStarterMaterials);
    connect(&model_, &StandaloneViewModel::showQuickSetupChanged, this, &StandaloneWindow::presentQuickSetup);
}

StandaloneWindow::~StandaloneWindow() = default;

// Builds the column from top to bottom: the pane from the options builder, if there is one, then
// the shell's own sections in a single FormView. The builder is used only during this call and is
// not kept. The caller must put the returned scroll area into a layout, which gives it a parent.
QScrollArea* StandaloneWindow::makeSettingsColumn(const OptionsBuilder& options) {
    auto* column = new QScrollArea; // owned by the caller's layout
    column->setObjectName(QStringLiteral("settingsColumn"));
    column->setFixedWidth(settingsWidth);
    column->setWidgetResizable(true);
    column->setFrameShape(QFrame::NoFrame);
    column->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always present keeps the form's width steady when its content grows taller
    // than the column.
    column->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* form = new QWidget; // owned by the scroll area
    form->setObjectName(QStringLiteral("settingsForm"));
    auto* layout = new QVBoxLayout(form); // owned by the form, as are its rows
    layout->setContentsMargins(8, 8, 8, 8);
    // The forms space their own sections; the option pane and the sections
    // after it read as one form.
    layout->setSpacing(0);
    if (options) {
        QWidget* pane = options(form);
        if (pane) {
            // Ensures that the form owns the pane whatever parent the builder gave it. A null pane
            // is skipped, and a name the builder has set is kept.
            pane->setParent(form);
            if (pane->objectName().isEmpty()) pane->setObjectName(QStringLiteral("optionsPane"));
            layout->addWidget(pane);
        }
    }
    QList<FormPane*> panes;
    // The card section needs both this vertical and a supplied factory, and the factory may still
    // return null; it then goes above the naming section.
    if (model_.vertical() == Vertical::estavue && parts_.cameraCardSection)
        if (FormPane* cards = parts_.cameraCardSection(this)) panes.append(cards);
    naming_ = new NamingPatternSection(namingPattern_, branding_.tokens, this); // owned by the window
    panes.append(naming_);
    auto* sections = new FormView(panes, services_.filePanels, form);
    sections->setObjectName(QStringLiteral("shellSections"));
    layout->addWidget(sections);
    // Takes up the spare height below, so the sections stay together at the top.
    layout->addStretch(1);
    column->setWidget(form);
    return column;
}

void StandaloneWindow::resizeToDefault() {
    // A main window's size includes its menu bar, so the bar's height is added to keep the content
    // at its default size: with a hint of 24, a content height of 720 gives a window height of
    // 744. The hint is used because the bar may not be laid out yet.
    const int menuHeight = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    resize(defaultContentSize.width(), defaultContentSize.height() + menuHeight);
}

void StandaloneWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Each time the window comes on screen; not when the system re-exposes it.
    if (!event->spontaneous()) launchSteps();
}

// Runs on each show the program itself asks for, so also when a closed window is brought back.
// Demo arguments are applied first, so the model already has them when a snapshot is requested.
void StandaloneWindow::launchSteps() {
    model_.applyDemoArguments();
    WindowSnapshot::captureIfRequested(services_.arguments.arguments(), services_.exit);
    // Whether to show the setup is decided now, and only the opening is delayed. The model is the
    // timer's context and the sole capture, so the call is dropped if the model is destroyed first
    // and does not depend on this window.
    if (QuickSetup::shouldShow(services_.arguments, services_.defaults))
        QTimer::singleShot(quickSetupDelayMs, &model_, [model = &model_] { model->setShowQuickSetup(true); });
}

// --- Sheets ----------------------------------------------------------------------------
// Each follows one field of the model: set, it opens (one sheet per request);
// cleared, it closes; dismissed, it clears the field unless the field has
// meanwhile moved on to another request.

void StandaloneWindow::presentPreview() {
    // Compares the open sheet's stored id with the current request. The same id leaves the sheet
    // alone; a different or absent request closes it, and a new one then opens its own sheet.
    const auto& request = model_.previewRequest();
    // The member is emptied before close(), because closing emits finished at once and the handler
    // below must find this sheet already given up. When request A gives way to B, A's handler sees
    // id B in the model and leaves B in place.
    if (previewSheet_ && (!request || previewSheet_->property("requestId").toString() !=
                                          QString::fromStdString(request->id.uuidString())))
        std::exchange(previewSheet_, nullptr)->close();
    if (!request || previewSheet_) return;
    QDialog* sheet = parts_.previewSheet(*request, this);
    const QString id = QString::fromStdString(request->id.uuidString());
    sheet->setProperty("requestId", id);
    connect(sheet, &QDialog::finished, this, [this, sheet, id] {
        // Gone with its dismissal, though deleted a moment later.
        if (previewSheet_ == sheet) previewSheet_ = nullptr;
        const auto& current = model_.previewRequest();
        if (current && QString::fromStdString(current->id.uuidString()) == id) model_.setPreviewRequest(std::nullopt);
    });
    // Stored before opening, so a further change signal finds this sheet instead of making a
    // second one.
    previewSheet_ = sheet;
    openSheet(sheet);
}

// Follows the same steps as presentPreview, but keeps the id as a QUuid in the property and
// compares it without going through text.
void StandaloneWindow::presentMaterial3D() {
    const auto& request = model_.material3D();
    if (material3DSheet_ && (!request || material3DSheet_->property("requestId").toUuid() != request->id))
        std::exchange(material3DSheet_, nullptr)->close();
    if (!request || material3DSheet_) return;
    QDialog* sheet = parts_.material3DSheet(*request, this);
    // Copied, because request refers to the model's field, which may hold something else by the
    // time the sheet finishes.
    const QUuid id = request->id;
    sheet->setProperty("requestId", id);
    connect(sheet, &QDialog::finished, this, [this, sheet, id] {
        if (material3DSheet_ == sheet) material3DSheet_ = nullptr;
        const auto& current = model_.material3D();
        if (current && current->id == id) model_.setMaterial3D(std::nullopt);
    });
    material3DSheet_ = sheet;
    openSheet(sheet);
}

// Driven by a plain flag instead of a request with an id, so an open sheet is never exchanged for
// another and its dismissal clears the flag without a comparison.
void StandaloneWindow::presentStarterMaterials() {
    if (!model_.showStarterMaterials()) {
        if (starterSheet_) std::exchange(starterSheet_, nullptr)->close();
        return;
    }
    if (starterSheet_ || !parts_.starterMaterialsSheet) return;
    QDialog* sheet = parts_.starterMaterialsSheet(branding_.title, this);
    if (!sheet) return;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (starterSheet_ == sheet) starterSheet_ = nullptr;
        model_.setShowStarterMaterials(false);
    });
    starterSheet_ = sheet;
    openSheet(sheet);
}

// No finished handler is connected here. The sheet's second callback clears the model's flag, and
// the flag's change signal leads back into this method, whose first branch ends the sheet.
void StandaloneWindow::presentQuickSetup() {
    if (!model_.showQuickSetup()) {
        // done(): close() would read as Skip.
        if (quickSetupSheet_) std::exchange(quickSetupSheet_, nullptr)->done(QDialog::Accepted);
        return;
    }
    // A repeated signal while the sheet is open must not stack a second one on top.
    if (quickSetupSheet_) return;
    // Only this application's vertical; the chosen vertical is that one.
    auto* sheet = new QuickSetupSheet( // deletes itself when closed
        {model_.vertical()}, services_.defaults,
        [this](Vertical, const PresetSettingsCodec::Settings& values) { model_.applySetup(values); },
        [this] { model_.setShowQuickSetup(false); }, this);
    quickSetupSheet_ = sheet;
    openSheet(sheet);
}

} // namespace tessary::ui
