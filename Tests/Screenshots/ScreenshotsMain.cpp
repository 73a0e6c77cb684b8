// Writes a PNG of each desktop scene, drawn offscreen with a fixed style and
// font so the pictures stay the same from run to run.
//   tessary-screenshots <out-dir> [scene ...]   write all scenes or the named ones
//   tessary-screenshots --list                  print "<scene> <width>x<height>"
#include "Scene.h"
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPixmap>
#include <QSaveFile>
#include <QStyle>
#include <QStyleFactory>
#include <fmt/core.h>
#include <algorithm>
#include <cstdio>

namespace tessary::screenshots {
namespace {

// Shows the scene's widget at its size and lets layouts settle.
std::unique_ptr<QWidget> present(const Scene& scene) {
    auto widget = scene.make();
    QSize size = scene.size;
    if (size.height() <= 0) {
        size.setHeight(widget->hasHeightForWidth() ? widget->heightForWidth(size.width())
                                                   : widget->sizeHint().height());
    }
    widget->resize(size.expandedTo(widget->minimumSize()));
    widget->show();
    QApplication::processEvents();
    return widget;
}

bool write(const Scene& scene, const QDir& outDir) {
    const auto widget = present(scene);
    const QPixmap picture = widget->grab();
    const QString path = outDir.filePath(scene.name + QStringLiteral(".png"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit()) {
        fmt::print(stderr, "tessary-screenshots: could not write {}: {}\n", path.toStdString(),
                   file.errorString().toStdString());
        return false;
    }
    fmt::print("{} {}x{}\n", path.toStdString(), picture.width(), picture.height());
    return true;
}

int run(const QStringList& args) {
    const std::vector<Scene> scenes = allScenes();
    if (args.size() == 1 && args[0] == QStringLiteral("--list")) {
        for (const Scene& scene : scenes) {
            const auto widget = present(scene);
            fmt::print("{} {}x{}\n", scene.name.toStdString(), widget->width(), widget->height());
        }
        return 0;
    }
    if (args.isEmpty() || args[0].startsWith(QLatin1Char('-'))) {
        fmt::print(stderr, "usage: tessary-screenshots <out-dir> [scene ...] | --list\n");
        return 2;
    }
    const QStringList wanted = args.mid(1);
    for (const QString& name : wanted) {
        if (std::none_of(scenes.begin(), scenes.end(), [&](const Scene& s) { return s.name == name; })) {
            fmt::print(stderr, "tessary-screenshots: no scene named {}\n", name.toStdString());
            return 2;
        }
    }
    const QDir outDir(args[0]);
    if (!QDir().mkpath(outDir.path())) {
        fmt::print(stderr, "tessary-screenshots: could not create {}\n", outDir.path().toStdString());
        return 1;
    }
    bool allWritten = true;
    for (const Scene& scene : scenes) {
        if (wanted.isEmpty() || wanted.contains(scene.name)) allWritten = write(scene, outDir) && allWritten;
    }
    return allWritten ? 0 : 1;
}

} // namespace
} // namespace tessary::screenshots

int main(int argc, char** argv) {
    // The same pictures on every machine: no display, 96 dpi fonts, no scaling.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return tessary::screenshots::run(QApplication::arguments().mid(1));
}
