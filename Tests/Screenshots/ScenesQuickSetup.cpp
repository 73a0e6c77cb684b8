/*
 * Pictures the quick setup sheet with all verticals on offer, with one of them picked by a click,
 * or with a single vertical alone. Its callbacks do nothing, so a pick changes only the sheet and
 * the shared fake defaults.
 */
#include "Scene.h"
#include "BatchUI/QuickSetup/Widgets/QuickSetupSheet.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include <QAbstractButton>

namespace tessary::screenshots {
namespace {

// The pictures store the flag somewhere harmless.
ui::UserDefaultsFake& pictureDefaults() {
    // Static, so it outlives the sheets that refer to it; what one sheet stores is there for the
    // next.
    static ui::UserDefaultsFake defaults;
    return defaults;
}

std::unique_ptr<QWidget> quickSetup(std::vector<Vertical> verticals, const char* pick = nullptr) {
    auto sheet = std::make_unique<ui::QuickSetupSheet>(std::move(verticals), pictureDefaults(),
                                                       [](Vertical, const PresetSettingsCodec::Settings&) {}, [] {});
    if (pick) {
        // The button is found by its object name. A name that matches none leaves the sheet
        // unpicked, without an error.
        if (auto* button = sheet->findChild<QAbstractButton*>(QString::fromLatin1(pick))) button->click();
    }
    return sheet;
}

std::vector<Vertical> allVerticals() { return {Vertical::allCases.begin(), Vertical::allCases.end()}; }

} // namespace

// One line per scene.
std::vector<Scene> quickSetupScenes() {
    return {
        {QStringLiteral("quick-setup-verticals"), {440, 0}, [] { return quickSetup(allVerticals()); }},
        {QStringLiteral("quick-setup-estavue"), {440, 0}, [] { return quickSetup(allVerticals(), "vertical.estavue"); }},
        {QStringLiteral("quick-setup-castwell"), {440, 0}, [] { return quickSetup(allVerticals(), "vertical.castwell"); }},
        {QStringLiteral("quick-setup-gridforge-alone"), {440, 0}, [] { return quickSetup({Vertical::gridforge}); }},
    };
}

} // namespace tessary::screenshots
