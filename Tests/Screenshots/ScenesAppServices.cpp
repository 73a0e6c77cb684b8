#include "Scene.h"
#include "BatchUI/AppServices/CameraCardWatcher.h"
#include "BatchUI/AppServices/LoginItem.h"
#include "BatchUI/AppServices/Widgets/CameraCardSection.h"
#include "BatchUI/OptionForms/Widgets/FormView.h"
#include "BatchUITests/Fakes/RecordingFilePanels.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include <QVBoxLayout>

namespace tessary::screenshots {
namespace {

// The camera-card section in the photo edition's inspector, switched off or
// on; its stores live as long as the picture's widget.
class CardSettings : public QWidget {
public:
    explicit CardSettings(bool enabled) {
        defaults_.setValue(QLatin1String(ui::CameraCardWatcher::enabledKey), enabled);
        auto* layout = new QVBoxLayout(this); // owned by this widget
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(new ui::FormView({&section_}, panels_, this));
        layout->addStretch();
    }

private:
    ui::UserDefaultsFake defaults_;
    ui::SystemLogFake log_;
    ui::LoginItem login_{QStringLiteral("/nonexistent/autostart"), QStringLiteral("/usr/bin/tessary-estavue"),
                         QStringLiteral("Estavue Pro"), log_};
    ui::CameraCardSection section_{defaults_, login_};
    ui::testing::RecordingFilePanels panels_;
};

} // namespace

// One line per scene.
std::vector<Scene> appServiceScenes() {
    return {
        {QStringLiteral("camera-card-section-off"), {366, 0}, [] { return std::make_unique<CardSettings>(false); }},
        {QStringLiteral("camera-card-section-on"), {366, 0}, [] { return std::make_unique<CardSettings>(true); }},
    };
}

} // namespace tessary::screenshots
