#pragma once
#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <string>

#include "BatchPresets/Registry/Vertical.h"
#include "BatchUI/OptionForms/PresetBinding.h"
#include "BatchUI/Standalone/StandaloneBranding.h"

class QScrollArea;

namespace tessary::ui {

class FilePanels;
class FormPane;
class FileViewer;
class LaunchArguments;
class NamingPatternSection;
class StandaloneViewModel;
class UserDefaults;
struct Material3DRequest;
struct PreviewRequest;

// What the shell's window needs of the platform; each outlives the window.
struct StandaloneWindowServices {
    UserDefaults& defaults; // where quick setup records that it was done
    const LaunchArguments& arguments;
    FileViewer& fileViewer; // the 3D sheet's "Show Maps"
    FilePanels& filePanels; // the settings column's file rows
    // Ends the program after a snapshot run.
    std::function<void(int status)> exit;
};

// How the window makes its sheets and the parts that come from elsewhere.
// Preview, 3D and starter materials default to the shared sheets; a missing
// camera-card section leaves it out of the photo settings.
struct StandaloneWindowParts {
    std::function<QDialog*(const PreviewRequest& request, QWidget* parent)> previewSheet;
    std::function<QDialog*(const Material3DRequest& request, QWidget* parent)> material3DSheet;
    std::function<QDialog*(const QString& appName, QWidget* parent)> starterMaterialsSheet;
    // The photo shell's camera-card section, placed before File Naming in
    // the same form; owned by `parent`.
    std::function<FormPane*(QObject* parent)> cameraCardSection;
};

// The one window of a single-vertical application: the workspace on the left,
// a 340 px settings column on the right (the vertical's option pane, the
// camera-card section for photos, File Naming), at least 860 × 600. It opens
// the four sheets the model asks for (and clears the field when one is
// dismissed), and each time it comes on screen it applies the demonstration
// arguments, takes a snapshot when asked and schedules quick setup.
class StandaloneWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize defaultContentSize{1040, 720};
    static constexpr QSize minimumContentSize{860, 600};
    static constexpr int workspaceMinimumWidth = 460;
    static constexpr int settingsWidth = 340;
    static constexpr int quickSetupDelayMs = 600;

    using OptionsBuilder = std::function<QWidget*(QWidget* parent)>;

    // `options` is called once, here.
    StandaloneWindow(StandaloneViewModel& model, StandaloneBranding branding, const OptionsBuilder& options,
                     StandaloneWindowServices services, StandaloneWindowParts parts = {}, QWidget* parent = nullptr);
    ~StandaloneWindow() override;

    StandaloneViewModel& model() const { return model_; }
    // The content at its default size, with room for the menu bar.
    void resizeToDefault();

    // The sheets open now (tests).
    QDialog* previewSheet() const { return previewSheet_; }
    QDialog* material3DSheet() const { return material3DSheet_; }
    QDialog* starterMaterialsSheet() const { return starterSheet_; }
    QDialog* quickSetupSheet() const { return quickSetupSheet_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QScrollArea* makeSettingsColumn(const OptionsBuilder& options);
    void presentPreview();
    void presentMaterial3D();
    void presentStarterMaterials();
    void presentQuickSetup();
    void launchSteps();

    StandaloneViewModel& model_;
    StandaloneBranding branding_;
    StandaloneWindowServices services_;
    StandaloneWindowParts parts_;
    // The File Naming field's side of the model's naming pattern.
    ValueBinding<std::string> namingPattern_;
    NamingPatternSection* naming_ = nullptr; // child

    QPointer<QDialog> previewSheet_;
    QPointer<QDialog> material3DSheet_;
    QPointer<QDialog> starterSheet_;
    QPointer<QDialog> quickSetupSheet_;
};

} // namespace tessary::ui
