#include "Scene.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "BatchUITests/Fakes/AppIdentityFake.h"
#include "BatchUITests/Fakes/AppPathsFake.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Fakes/NotifierFake.h"
#include "BatchUITests/Fakes/ProcessorCountFake.h"
#include "BatchUITests/Fakes/RecordingFilePanels.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Fakes/TrashFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "BatchUI/Updates/UpdateChecker.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/Views/MenuBar.h"
#include "QuillonApp/Views/PresetMenu.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace tessary::screenshots {
namespace {

// The platform as fakes under a folder of the picture's own, a view model
// over them and an update checker that is never asked.
struct MenusWorld {
    MenusWorld()
        : viewModel(platform.launch(ui::BatchAppViewModel::defaultSaveDelay)),
          updates(std::make_unique<ui::UpdateChecker>(ProductEdition::suite, identity, platform.clock, platform.defaults)) {}

    ui::testing::ViewModelHarness platform; // the fake platform services
    ui::AppIdentityFake identity;
    std::unique_ptr<ui::BatchAppViewModel> viewModel;
    std::unique_ptr<ui::UpdateChecker> updates;
};

// An open popup as a picture: shown offscreen, drawn, closed.
QPixmap drawn(QWidget& popup) {
    popup.show();
    QApplication::processEvents();
    const QPixmap picture = popup.grab();
    popup.close();
    return picture;
}

// A picture of what a window shows above its content: `top` as it stands,
// and under it, `indent` pixels in, the picture of an opened popup.
class OpenedPicture : protected MenusWorld, public QWidget {
protected:
    void compose(QWidget* top, const QPixmap& opened, int indent) {
        auto* column = new QVBoxLayout(this); // owned by this widget, as is all it holds
        column->setContentsMargins(0, 0, 12, 12);
        column->setSpacing(0);
        column->addWidget(top);
        QPixmap shifted(indent + opened.width(), opened.height());
        shifted.fill(palette().color(QPalette::Window));
        QPainter painter(&shifted);
        painter.drawPixmap(indent, 0, opened);
        painter.end();
        auto* picture = new QLabel(this);
        picture->setPixmap(shifted);
        picture->setMinimumSize(shifted.size());
        picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(picture);
        column->addStretch();
        setMinimumWidth(indent + opened.width() + 12);
    }
};

// The menu bar with the Batch menu open: two items queued, the failed one
// selected, no report yet.
class BatchMenuPicture : public OpenedPicture {
public:
    BatchMenuPicture(std::int64_t vertical, bool openPicker) {
        viewModel->setSelectedPresetIndex(vertical);
        std::vector<BatchItem> items{BatchItem(std::filesystem::path("/media/incoming/12 Harbour Rd - Front.jpg")),
                                     BatchItem(std::filesystem::path("/media/incoming/12 Harbour Rd - Pool.jpg"))};
        items[1].status = ProcessingStatus::failed;
        const UUID picked = items[1].id;
        viewModel->setQueueItems(std::move(items));
        viewModel->setSelection({picked});

        auto* bar = new ui::MenuBar(*viewModel, *updates, {}, this); // owned by this widget
        auto* batch = bar->findChild<QMenu*>(QStringLiteral("batchMenu"));
        bar->refresh();
        bar->adjustSize();
        QPixmap opened = drawn(*batch);
        if (openPicker) {
            // The Vertical submenu beside its item, as it opens.
            auto* picker = bar->findChild<QMenu*>(QStringLiteral("verticalMenu"));
            batch->show();
            const QRect item = batch->actionGeometry(picker->menuAction());
            batch->close();
            const QPixmap options = drawn(*picker);
            QPixmap both(opened.width() + options.width() - 4, std::max(opened.height(), item.y() + options.height()));
            both.fill(palette().color(QPalette::Window));
            QPainter painter(&both);
            painter.drawPixmap(0, 0, opened);
            painter.drawPixmap(opened.width() - 4, item.y(), options);
            painter.end();
            opened = both;
        }
        compose(bar, opened, bar->actionGeometry(batch->menuAction()).x());
    }
};

// The presets button in the inspector's header, its menu open.
class PresetMenuPicture : public OpenedPicture {
public:
    explicit PresetMenuPicture(bool withPresets) {
        if (withPresets)
            for (const char* name : {"Luxury listings", "Twilight exteriors", "Weekend shoots"})
                viewModel->saveCurrentPreset(QString::fromUtf8(name));
        auto* header = new QWidget(this); // owned by this widget
        header->setFixedWidth(350);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(14, 14, 14, 8);
        auto* title = new QLabel(QStringLiteral("Preset Inspector"), header);
        QFont bold = title->font();
        bold.setBold(true);
        bold.setPointSize(13);
        title->setFont(bold);
        row->addWidget(title);
        row->addStretch(1);
        auto* presets = new ui::PresetMenu(*viewModel, header);
        row->addWidget(presets);
        header->adjustSize();
        // The button ends at the header's right margin; its menu opens under its left edge.
        const int buttonX = header->width() - row->contentsMargins().right() - presets->sizeHint().width();
        const QPixmap opened = drawn(presets->menu());
        compose(header, opened, buttonX);
    }
};

// The Save Preset prompt with a name typed.
class SavePromptPicture : protected MenusWorld, public QWidget {
public:
    SavePromptPicture() {
        viewModel->setSelectedPresetIndex(1);
        auto* presets = new ui::PresetMenu(*viewModel, this); // owned by this widget
        presets->hide();
        presets->menu().popup(QPoint());
        for (QAction* action : presets->menu().actions())
            if (action->text() == QStringLiteral("Save Current Settings as Preset…")) action->trigger();
        presets->menu().close();
        QDialog* prompt = presets->savePrompt();
        prompt->findChild<QLineEdit*>(QStringLiteral("savePresetName"))->setText(QStringLiteral("Mobile hero sprites"));
        prompt->adjustSize();
        QApplication::processEvents();
        const QPixmap picture = prompt->grab();
        prompt->close();
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(this);
        label->setPixmap(picture);
        label->setMinimumSize(picture.size());
        column->addWidget(label);
        setMinimumSize(picture.size());
    }
};

template <class Picture, class... Arguments>
std::function<std::unique_ptr<QWidget>()> picture(Arguments... arguments) {
    return [=] { return std::make_unique<Picture>(arguments...); };
}

} // namespace

// One line per scene.
std::vector<Scene> menuScenes() {
    return {
        {QStringLiteral("menus-batch"), {420, 0}, picture<BatchMenuPicture>(std::int64_t{0}, false)},
        {QStringLiteral("menus-batch-vertical"), {560, 0}, picture<BatchMenuPicture>(std::int64_t{1}, true)},
        {QStringLiteral("menus-presets"), {620, 0}, picture<PresetMenuPicture>(true)},
        {QStringLiteral("menus-presets-empty"), {620, 0}, picture<PresetMenuPicture>(false)},
        {QStringLiteral("menus-save-preset-prompt"), {340, 0}, picture<SavePromptPicture>()},
    };
}

} // namespace tessary::screenshots
