#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tessary::ui {

class BatchAppViewModel;

// What the drop zone shows, read from the view model: the large zone while
// the queue is empty, the compact strip once it holds an item.
struct DropZoneState {
    enum class Form { full, compact };
    Form form = Form::full;
    // A drag of files hovers over the zone.
    bool targeted = false;
    // The current preset's symbol and name.
    QString symbolName;
    QString presetName;
    // The full zone's chips: the vertical's common extensions first, then
    // the rest alphabetically, upper-cased, at most `supportChipLimit`;
    // "+ N more" after them when some are left out, with those in its tool tip.
    QStringList chips;
    QString moreChip;
    QString moreToolTip;
    // The compact strip's symbol, first line and second line (the preset's
    // name and every extension it takes, sorted and upper-cased).
    QString compactSymbolName;
    QString compactTitle;
    QString extensionLine;
    // The full zone offers the texture vertical's starter materials.
    bool offersStarterMaterials = false;
};

DropZoneState dropZoneState(const BatchAppViewModel& viewModel);

inline constexpr int supportChipLimit = 5;

// The extensions of the supports row, upper-cased: those of `common` the set
// holds, in that order, then the others alphabetically. `shown` has at most
// `limit`; `hidden` the rest, sorted.
struct SupportChips {
    QStringList shown;
    QStringList hidden;
};
SupportChips supportChips(const std::set<std::string>& extensions, const QStringList& common,
                          int limit = supportChipLimit);
// "+ 3 more"; empty for none.
QString moreChipText(qsizetype hidden);
// "Gridforge Express · PNG TGA EXR JPG TIFF JPEG TIF": every extension, in
// the supports row's order (those of `common` first).
QString extensionLine(const QString& presetName, const std::set<std::string>& extensions, const QStringList& common = {});

// The files and folders a drop hands over, in the drag's order: only URLs
// of this machine's file system (file scheme, no host or "localhost", an
// absolute path);
// anything else is left out. Empty when the drag carries no local file,
// which the drop zone then refuses.
std::vector<std::filesystem::path> localFilePaths(const QList<QUrl>& urls);

} // namespace tessary::ui
