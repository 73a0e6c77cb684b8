#include "Scene.h"
#include "BatchUI/Material3D/Widgets/Material3DSheet.h"
#include "BatchUI/Material3D/Widgets/Material3DView.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Material3D/GeneratedMaterial.h"
#include "TestSupport/TemporaryDirectory.h"
#include <QApplication>
#include <QElapsedTimer>

namespace tessary::screenshots {
namespace {

// A generated material, made once and removed when the program ends.
const MaterialScene::Maps& pebbleMaps() {
    static const tessary::testing::TemporaryDirectory folder;
    static const MaterialScene::Maps maps = tessary::testing::writeGeneratedMaterial(folder / "River_Pebbles", 256, "River_Pebbles");
    return maps;
}

// The sheet with its ball held still at a quarter turn, shown until the
// view has its full-size frame (drawn on a worker), so the picture is the
// same every time.
std::unique_ptr<QWidget> materialSheet(QSize size) {
    static ui::ClockFake clock;
    static ui::FileViewerFake viewer;
    clock.steady = std::chrono::milliseconds(1'000'000);
    auto sheet = std::make_unique<ui::Material3DSheet>(ui::Material3DRequest(QStringLiteral("River Pebbles"), pebbleMaps()), viewer, clock);
    clock.advance(std::chrono::milliseconds(3000));
    sheet->resize(size);
    sheet->show();
    const ui::Material3DView& view = *sheet->view();
    const QSize full = (QSizeF(view.size()) * view.devicePixelRatioF()).toSize();
    QElapsedTimer waited;
    waited.start();
    while (!(view.shownFrame() && view.shownFrame()->size == full) && waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return sheet;
}

} // namespace

// One line per scene.
std::vector<Scene> material3DScenes() {
    return {
        {QStringLiteral("material-sheet-minimum"), {820, 620}, [] { return materialSheet({820, 620}); }},
        {QStringLiteral("material-sheet"), {980, 720}, [] { return materialSheet({980, 720}); }},
    };
}

} // namespace tessary::screenshots
