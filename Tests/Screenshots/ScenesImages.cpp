#include "Scene.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <filesystem>
#include <memory>
#include <vector>

#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "QuillonApp/Views/CompareSheet.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::screenshots {
namespace {
namespace fs = std::filesystem;

// Real photos installed with OpenCV's examples; a picture without them shows
// the failure text and the fallback symbols instead.
const fs::path photos = "/usr/share/doc/opencv-doc/examples/data";

const QTemporaryDir& scratch() {
    static const QTemporaryDir folder;
    return folder;
}

// The street photo as a preset might deliver it: cropped to 4:3, brighter
// and warmer, so the two sides differ.
fs::path processedStreet() {
    const fs::path out = fs::path(scratch().path().toStdString()) / "leuven_web_01.jpg";
    if (fs::exists(out)) return out;
    const auto source = CoreImagePipeline::shared().loadImage(photos / "leuvenA.jpg");
    if (!source) return out;
    const Image& in = *source;
    const int width = in.height() * 4 / 3, left = (in.width() - width) / 2;
    Image image(width, in.height(), 3);
    for (int y = 0; y < image.height(); ++y) {
        const auto from = in.row<std::uint8_t>(y);
        auto to = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int v = from[static_cast<std::size_t>((left + x) * in.channels() + c)];
                const int warmed = v * (c == 0 ? 118 : c == 1 ? 108 : 92) / 100 + 12;
                to[static_cast<std::size_t>(x * 3 + c)] = static_cast<std::uint8_t>(std::min(255, warmed));
            }
    }
    image_files::encode(image, out, {"jpeg", SampleDepth::uint8, 0.9, nullptr});
    return out;
}

void waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// The view model and platform fakes behind every sheet of the pictures.
ui::BatchAppViewModel& model() {
    static ui::testing::ViewModelHarness harness;
    static const std::unique_ptr<ui::BatchAppViewModel> shared = harness.launch();
    return *shared;
}

ui::FileViewer& fileViewer() {
    static ui::FileViewerFake viewer;
    return viewer;
}

// The sheet as it opens, once its previews have loaded (or failed).
std::unique_ptr<QWidget> sheetFor(const fs::path& original, const fs::path& processed) {
    model().setComparePair(ui::BatchAppViewModel::ComparePair{UUID::random(), original, processed});
    auto sheet = std::make_unique<ui::CompareSheet>(model(), fileViewer());
    sheet->show();
    waitUntil([&] { return sheet->state() != ui::CompareSheet::State::loading; });
    return sheet;
}

std::unique_ptr<QWidget> compareSheet() {
    return sheetFor(photos / "leuvenA.jpg", processedStreet());
}

std::unique_ptr<QWidget> compareSheetFailed() {
    return sheetFor(photos / "leuvenA.jpg", fs::path(scratch().path().toStdString()) / "deleted_after_the_run.jpg");
}

} // namespace

// One line per scene.
std::vector<Scene> imageScenes() {
    return {
        {QStringLiteral("compare-sheet"), QSize(900, 640), compareSheet},
        {QStringLiteral("compare-sheet-failed"), QSize(900, 640), compareSheetFailed},
    };
}

} // namespace tessary::screenshots
