/*
 * Builds the scenes that show update alerts, each a name, a size and a function that makes the
 * widget. Listing them builds no widget: when a scene's function is called, it sets up a checker
 * over fakes, asks it for one alert and puts that in a box. The wording comes from the checker,
 * fed with records decoded from the JSON given here.
 */
#include "Scene.h"
#include "BatchUI/Updates/UpdateChecker.h"
#include "BatchUI/Updates/Widgets/UpdateAlertBox.h"
#include "BatchUITests/Fakes/AppIdentityFake.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"

namespace tessary::screenshots {
namespace {

// The alerts as the suite's checker words them, for a program at 1.9.
std::unique_ptr<QWidget> alert(const std::function<ui::UpdateAlert(const ui::UpdateChecker&)>& pick) {
    // The fakes and the checker end with this call, so the returned box has to stand without them.
    ui::AppIdentityFake identity;
    // Next to the records' 1.10 this makes a pair that plain text order would get wrong, since
    // "1.9" sorts after "1.10".
    identity.appVersion = QStringLiteral("1.9");
    const ui::ClockFake clock;
    ui::UserDefaultsFake defaults;
    const ui::UpdateChecker checker(ProductEdition::suite, identity, clock, defaults);
    return ui::makeUpdateAlertBox(pick(checker));
}

UpdateInfo record(const char* json) { return UpdateInfo::decode(json); }

} // namespace

// One line per scene.
std::vector<Scene> updateScenes() {
    // A size of {0, 0} leaves both to the widget: its height is asked for and its width is raised
    // to its minimum.
    return {
        {QStringLiteral("update-available"), {0, 0}, [] {
             return alert([](const ui::UpdateChecker& checker) {
                 return checker.updateAlert(record(
                     R"({"version":"1.10","build":120,"url":"https://quillon.app/downloads/Tessary-1.10.tar.gz",)"
                     R"("notes":"Faster bracket merging, sharper <b>Lanczos</b> downscaling and a fix for podcasts whose chapters began after the last word."})"));
             });
         }},
        {QStringLiteral("update-available-without-notes"), {0, 0}, [] {
             return alert([](const ui::UpdateChecker& checker) {
                 return checker.updateAlert(record(R"({"version":"1.10","build":120,"url":"https://quillon.app/downloads/Tessary-1.10.tar.gz"})"));
             });
         }},
        {QStringLiteral("update-up-to-date"), {0, 0}, [] { return alert([](const ui::UpdateChecker& checker) { return checker.upToDateAlert(); }); }},
        {QStringLiteral("update-untrusted-download"), {0, 0}, [] {
             // The alert is asked for directly, so this scene does not depend on a check of the
             // address.
             return alert([](const ui::UpdateChecker& checker) {
                 return checker.untrustedDownloadAlert(record(R"({"version":"2.0","build":1,"url":"https://mirror.example.net/Tessary.tar.gz"})"));
             });
         }},
        {QStringLiteral("update-check-failed"), {0, 0}, [] { return alert([](const ui::UpdateChecker& checker) { return checker.failureAlert(); }); }},
    };
}

} // namespace tessary::screenshots
