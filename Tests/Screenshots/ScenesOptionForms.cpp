/*
 * Pictures the before and after comparison and the inspector forms of three verticals. Each form
 * scene fills a preset with chosen values and moves it into an InspectorForm, which binds it to an
 * options pane and adds the naming section underneath. File panels and facts about the machine are
 * replaced by fixed answers, so the Castwell form can be drawn both with and without speech
 * support on the same computer.
 */
#include "Scene.h"
#include "SampleImages.h"
#include "BatchUI/Comparison/Widgets/ComparisonDiffView.h"
#include "BatchUI/OptionForms/NamingPatternSection.h"
#include "BatchUI/OptionForms/Widgets/OptionsPane.h"
#include "BatchUI/Platform/FilePanels.h"
#include <QVBoxLayout>

namespace tessary::screenshots {
namespace {

std::unique_ptr<QWidget> comparisonView() {
    return std::make_unique<ui::ComparisonDiffView>(sampleHouse(), sampleHouseProcessed());
}

// An open panel nobody answers: the pictures never open one.
class NoPanels final : public ui::FilePanels {
public:
    // Returns nullopt, which stands for a panel closed without a choice, so a form that did ask
    // would get no file.
    std::optional<QString> chooseFile(const QStringList&) override { return std::nullopt; }
};

// Fixed answers, so a picture does not depend on what this machine has.
class FixedFacts final : public ui::CastwellPaneFacts {
public:
    explicit FixedFacts(bool installed) : installed_(installed) {}
    bool transcriptionAvailable() const override { return installed_; }
    bool producesMP3() const override { return installed_; }
    std::optional<QString> languageModelUnavailableReason() const override {
        // No reason means the model is available. The single flag drives all three answers, so a
        // picture shows either everything installed or nothing.
        if (installed_) return std::nullopt;
        return QStringLiteral("no local language model is set up");
    }

private:
    bool installed_;
};

// A vertical's inspector form as the desktop shows it: the pane, then the
// File Naming section with the vertical's tokens. The bindings live as long
// as the picture's widget.
template <class Form, class Preset, class... FormArguments>
class InspectorForm : public QWidget {
public:
    // The extra arguments go on to the form inside the pane. The parameter pack belongs to the
    // class, so it is not deduced here: the caller spells out the types, and the pack is empty for
    // a form that needs none.
    InspectorForm(Preset preset, FormArguments&&... formArguments)
        : preset_(std::move(preset)), pattern_("{name}_{index:02}"), naming_(pattern_, Form::tokens) {
        auto* layout = new QVBoxLayout(this); // owned by this widget
        layout->setContentsMargins(8, 8, 8, 8);
        // Takes references and pointers to members, which is why this happens in the constructor's
        // body, when panels_, declared last, exists as well.
        layout->addWidget(new ui::OptionsPane<Form>(preset_, panels_, {&naming_}, this,
                                                   std::forward<FormArguments>(formArguments)...));
        layout->addStretch();
    }

private:
    ui::ValueBinding<Preset> preset_;
    // Must stay above naming_, which is constructed from this binding.
    ui::ValueBinding<std::string> pattern_;
    ui::NamingPatternSection naming_;
    NoPanels panels_;
};

std::unique_ptr<QWidget> estavueOptions() {
    EstavuePreset preset;
    preset.mergeBrackets = true;
    preset.twilight = true;
    preset.setPortal(EstavuePreset::Portal::custom);
    preset.maxWebDimension = 1800;
    preset.maxWebFileSizeKB = 1500;
    preset.watermarkPath = "/nonexistent/agency-logo-with-a-long-name.png";
    return std::make_unique<InspectorForm<ui::EstavueOptionsForm, EstavuePreset>>(std::move(preset));
}

// The mode is the one value that differs between the three Gridforge scenes.
std::unique_ptr<QWidget> gridforgeOptions(GridforgePreset::OperationalMode mode) {
    GridforgePreset preset;
    preset.operationalMode = mode;
    preset.generateMissingNormal = true;
    return std::make_unique<InspectorForm<ui::GridforgeOptionsForm, GridforgePreset>>(std::move(preset));
}

std::unique_ptr<QWidget> castwellOptions(bool speechInstalled) {
    // Static because the form receives its facts by reference and is still in use after this
    // function has returned.
    static const FixedFacts installed(true);
    static const FixedFacts missing(false);
    CastwellPreset preset;
    preset.showTitle = "Harbour Lights";
    preset.hostName = "Ana Reyes";
    preset.chapterMode = CastwellPreset::ChapterMode::manual;
    preset.chapterList = "0:00 Intro\n5:30 Interview\n42:10 Wrap-up";
    preset.generateShowNotes = true;
    preset.audiogramClip = ClipChoice::at(75);
    const FixedFacts& facts = speechInstalled ? installed : missing;
    // Naming the reference type in the template arguments makes the forwarded parameter a const
    // reference, so the form sees the static object itself and not a copy.
    return std::make_unique<InspectorForm<ui::CastwellOptionsForm, CastwellPreset, const FixedFacts&>>(std::move(preset), facts);
}

} // namespace

// One line per scene.
std::vector<Scene> optionFormScenes() {
    return {
        {QStringLiteral("comparison-view-minimum"), {400, 300}, comparisonView},
        {QStringLiteral("comparison-view"), {800, 500}, comparisonView},
        {QStringLiteral("estavue-options"), {366, 0}, estavueOptions},
        {QStringLiteral("gridforge-options-channel-packing"), {366, 0}, [] { return gridforgeOptions(GridforgePreset::OperationalMode::channelPackingORM); }},
        {QStringLiteral("gridforge-options-sprite-sheets"), {366, 0}, [] { return gridforgeOptions(GridforgePreset::OperationalMode::spriteSheetAtlas); }},
        {QStringLiteral("gridforge-options-material"), {366, 0}, [] { return gridforgeOptions(GridforgePreset::OperationalMode::photoToMaterial); }},
        {QStringLiteral("castwell-options"), {366, 0}, [] { return castwellOptions(true); }},
        {QStringLiteral("castwell-options-without-speech"), {366, 0}, [] { return castwellOptions(false); }},
    };
}

} // namespace tessary::screenshots
