#include "QuillonApp/ViewModels/DropZoneState.h"

#include <QFile>

#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui {

namespace {

QString upper(const std::string& extension) { return QString::fromStdString(extension).toUpper(); }

} // namespace

QStringList supportChips(const std::set<std::string>& extensions, int limit) {
    QStringList chips;
    for (const std::string& extension : extensions) {
        if (chips.size() >= limit) break;
        chips << upper(extension);
    }
    return chips;
}

QString extensionLine(const QString& presetName, const std::set<std::string>& extensions) {
    QStringList sorted;
    for (const std::string& extension : extensions) sorted << upper(extension);
    sorted.sort();
    return presetName + QStringLiteral(" \u00B7 ") + sorted.join(QLatin1Char(' '));
}

DropZoneState dropZoneState(const BatchAppViewModel& viewModel) {
    const std::unique_ptr<BatchPreset> preset = viewModel.currentPreset();
    const std::set<std::string> extensions = preset->supportedExtensions();

    DropZoneState state;
    state.form = viewModel.queueItems().empty() ? DropZoneState::Form::full : DropZoneState::Form::compact;
    state.targeted = viewModel.isDropTargeted();
    state.symbolName = QString::fromStdString(preset->systemIconName());
    state.presetName = QString::fromStdString(preset->displayName());
    state.chips = supportChips(extensions);
    state.compactSymbolName = state.targeted ? QStringLiteral("arrow.down.circle.fill") : QStringLiteral("plus.circle");
    state.compactTitle = state.targeted ? QStringLiteral("Release to add to the queue")
                                        : QStringLiteral("Drop more files or folders here");
    state.extensionLine = extensionLine(state.presetName, extensions);
    state.offersStarterMaterials = viewModel.currentVertical() == Vertical::gridforge;
    return state;
}

std::vector<std::filesystem::path> localFilePaths(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        // A file URL naming another machine is not a file here.
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) continue;
        const QString path = url.path(QUrl::FullyDecoded);
        if (!path.startsWith(QLatin1Char('/'))) continue;
        paths.emplace_back(QFile::encodeName(path).toStdString());
    }
    return paths;
}

} // namespace tessary::ui
