/*
 * Turns the view model's current state into the texts, symbols and chips of the drop zone, and
 * turns dropped URLs into paths. Each call to dropZoneState builds a fresh value and keeps nothing
 * between calls, so a caller must ask again after the queue, preset, vertical or drag state
 * changes. The chip row and the extension line both go through supportChips, which keeps their
 * order the same.
 */
#include "QuillonApp/ViewModels/DropZoneState.h"

#include <QFile>

#include <algorithm>

#include "BatchPresets/Registry/Vertical.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui {

namespace {

QString upper(const std::string& extension) { return QString::fromStdString(extension).toUpper(); }

// What people of each vertical look for first in the row; the set's own
// order is alphabetical and put raw camera formats or AIF ahead of JPG or WAV.
QStringList commonExtensions(Vertical vertical) {
    switch (vertical) {
    case Vertical::estavue: return {"JPG", "PNG", "TIFF", "HEIC", "DNG"};
    case Vertical::gridforge: return {"PNG", "TGA", "EXR", "JPG", "TIFF"};
    case Vertical::castwell: return {"WAV", "MP3", "M4A", "FLAC", "AIFF"};
    }
    // Reached only by a value outside the three cases; an empty list leaves the row purely
    // alphabetical.
    return {};
}

} // namespace

// With the set {aac, flac, mp3, wav} and castwell's list, WAV MP3 FLAC come first, M4A and AIFF
// are skipped because the set lacks them, and AAC follows. Entries of the set must be lower-case
// to match `common`.
SupportChips supportChips(const std::set<std::string>& extensions, const QStringList& common, int limit) {
    QStringList ordered;
    for (const QString& extension : common)
        if (extensions.contains(extension.toLower().toStdString()) && !ordered.contains(extension))
            ordered << extension;
    QStringList others;
    for (const std::string& extension : extensions)
        if (!ordered.contains(upper(extension))) others << upper(extension);
    others.sort();
    ordered << others;

    SupportChips chips;
    // A negative limit would make mid() return the whole list, so it counts as 0.
    chips.shown = ordered.mid(0, std::max(0, limit));
    chips.hidden = ordered.mid(chips.shown.size());
    // Common extensions past the limit land here in their own order: at limit 3, HEIC DNG BMP
    // becomes BMP DNG HEIC.
    chips.hidden.sort();
    return chips;
}

QString moreChipText(qsizetype hidden) {
    return hidden > 0 ? QStringLiteral("+ %1 more").arg(hidden) : QString();
}

QString extensionLine(const QString& presetName, const std::set<std::string>& extensions, const QStringList& common) {
    // The order of the supports row: a line cut short still shows the common ones.
    const SupportChips all = supportChips(extensions, common, static_cast<int>(extensions.size()));
    return presetName + QStringLiteral(" \u00B7 ") + all.shown.join(QLatin1Char(' '));
}

DropZoneState dropZoneState(const BatchAppViewModel& viewModel) {
    const std::unique_ptr<BatchPreset> preset = viewModel.currentPreset();
    const std::set<std::string> extensions = preset->supportedExtensions();

    DropZoneState state;
    state.form = viewModel.queueItems().empty() ? DropZoneState::Form::full : DropZoneState::Form::compact;
    state.targeted = viewModel.isDropTargeted();
    state.symbolName = QString::fromStdString(preset->systemIconName());
    state.presetName = QString::fromStdString(preset->displayName());
    const SupportChips chips = supportChips(extensions, commonExtensions(viewModel.currentVertical()));
    state.chips = chips.shown;
    state.moreChip = moreChipText(chips.hidden.size());
    if (!chips.hidden.isEmpty()) state.moreToolTip = QStringLiteral("Also ") + chips.hidden.join(QLatin1Char(' '));
    state.compactSymbolName = state.targeted ? QStringLiteral("arrow.down.circle.fill") : QStringLiteral("plus.circle");
    state.compactTitle = state.targeted ? QStringLiteral("Release to add to the queue")
                                        : QStringLiteral("Drop more files or folders here");
    state.extensionLine = extensionLine(state.presetName, extensions, commonExtensions(viewModel.currentVertical()));
    state.offersStarterMaterials = viewModel.currentVertical() == Vertical::gridforge;
    return state;
}

std::vector<std::filesystem::path> localFilePaths(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls) {
        // isLocalFile() looks at the scheme alone, hence the host and path checks below.
        if (!url.isLocalFile()) continue;
        // A file URL naming another machine is not a file here.
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) continue;
        // path() leaves the host out, whereas toLocalFile() would put "localhost" in front of the
        // path; full decoding turns %20 into a space.
        const QString path = url.path(QUrl::FullyDecoded);
        if (!path.startsWith(QLatin1Char('/'))) continue;
        paths.emplace_back(QFile::encodeName(path).toStdString());
    }
    return paths;
}

} // namespace tessary::ui
