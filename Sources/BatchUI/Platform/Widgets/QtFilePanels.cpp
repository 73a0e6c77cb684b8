/*
 * Asks the user for files or folders through modal dialogs and gives back paths only for an
 * accepted, non-empty selection, else nullopt. Each request builds its own dialog over the window
 * held at that moment and blocks in exec() until it closes. Filter text comes from two builders:
 * kind names go through a suffix table, while the panels that add files take the caller's
 * extensions directly. Only the panels that add files or folders leave Qt free to use a native
 * dialog.
 */
#include "BatchUI/Platform/Widgets/QtFilePanels.h"
#include <QFileDialog>
#include <array>
#include <string_view>

namespace tessary::ui {

namespace {

struct KindSuffixes {
    std::string_view kind;
    // Views a backing array it does not own. The arrays last as long as the table because its
    // braces initialise a namespace-scope constant directly.
    std::initializer_list<const char*> suffixes;
};

// "audio" is every kind of sound file the episode pipeline decodes.
const std::array<KindSuffixes, 8> kindSuffixes{{
    {"png", {"png"}},
    {"jpeg", {"jpg", "jpeg"}},
    {"audio", {"aac", "aif", "aifc", "aiff", "caf", "flac", "m4a", "mp3", "oga", "ogg", "opus", "wav"}},
    {"mpeg4Audio", {"m4a", "mp4", "aac"}},
    {"mp3", {"mp3"}},
    {"wav", {"wav"}},
    {"aiff", {"aif", "aiff"}},
    {"json", {"json"}},
}};

} // namespace

QtFilePanels::QtFilePanels(QWidget* window) : window_(window) {}

QString QtFilePanels::namePatterns(const QStringList& fileTypes) {
    QStringList patterns;
    // Kinds match exactly, case included. Order follows the request, then the table, and a
    // repeated suffix keeps its first place: {"aiff", "audio"} starts "*.aif *.aiff *.aac *.aifc
    // *.caf", since the aif and aiff of "audio" are already there.
    for (const QString& type : fileTypes)
        for (const KindSuffixes& entry : kindSuffixes)
            if (type == QLatin1String(entry.kind.data(), qsizetype(entry.kind.size())))
                for (const char* suffix : entry.suffixes) {
                    const QString pattern = QStringLiteral("*.") + QLatin1String(suffix);
                    if (!patterns.contains(pattern)) patterns << pattern;
                }
    return patterns.join(QLatin1Char(' '));
}

std::optional<QString> QtFilePanels::chooseFile(const QStringList& fileTypes) {
    QFileDialog dialog(window_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Without a known kind the filter stays unset, so the dialog shows files of every type.
    if (const QString patterns = namePatterns(fileTypes); !patterns.isEmpty()) dialog.setNameFilter(patterns);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.first();
}

QStringList QtFilePanels::addFilesNameFilters(const FileTypeFilter& filter) {
    QStringList patterns;
    for (const QString& extension : filter.extensions) {
        // An empty extension would otherwise become the pattern "*.", which no ordinary file name
        // fits.
        if (extension.isEmpty()) continue;
        // The caller's own spelling is not kept: "Jpg" gives "*.jpg *.JPG". One without letters,
        // such as "001", is the same both ways and goes in once.
        for (const QString& spelled : {extension.toLower(), extension.toUpper()}) {
            const QString pattern = QStringLiteral("*.") + spelled;
            if (!patterns.contains(pattern)) patterns << pattern;
        }
    }
    QStringList filters;
    // This arg() fills both places in one pass, so a "%2" inside the filter's name stays as
    // written.
    if (!patterns.isEmpty())
        filters << QStringLiteral("%1 (%2)").arg(filter.name, patterns.join(QLatin1Char(' ')));
    // Goes last because a dialog starts on its first filter, which should be the narrow one when
    // there are extensions.
    filters << QStringLiteral("All files (*)");
    return filters;
}

namespace {

// The desktop's dialog where there is one: no DontUseNativeDialog, so Qt asks
// the platform theme (GTK, KDE, or the xdg-desktop-portal file chooser) and
// falls back to its own dialog where none answers.
std::optional<QStringList> runAddPanel(QFileDialog& dialog) {
    // The caller sets the file mode and any filters before handing the dialog over; this part is
    // the same for files and folders.
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // Keeps the promise that a returned list holds at least one path, so callers can tell a choice
    // from none by the optional alone.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

} // namespace

std::optional<QStringList> QtFilePanels::chooseFilesAndFolders(const QString& message) {
    return chooseFilesToAdd(message, FileTypeFilter{});
}

std::optional<QStringList> QtFilePanels::chooseFilesToAdd(const QString& message, const FileTypeFilter& filter) {
    QFileDialog dialog(window_, message);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(addFilesNameFilters(filter));
    return runAddPanel(dialog);
}

std::optional<QStringList> QtFilePanels::chooseFoldersToAdd(const QString& message) {
    QFileDialog dialog(window_, message);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return runAddPanel(dialog);
}

std::optional<QStringList> QtFilePanels::chooseFiles(const QStringList& fileTypes, const QString& message) {
    QFileDialog dialog(window_, message);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (const QString patterns = namePatterns(fileTypes); !patterns.isEmpty()) dialog.setNameFilter(patterns);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

std::optional<QString> QtFilePanels::chooseSaveFile(const QString& fileType, const QString& proposedName,
                                                    const QString& folder) {
    QFileDialog dialog(window_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Another type gets no filter but still becomes the default suffix below.
    if (fileType == QLatin1String("json"))
        dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    else if (fileType == QLatin1String("csv"))
        dialog.setNameFilter(QStringLiteral("CSV (*.csv)"));
    // Qt adds the suffix only to a file name without a dot: for "json", "report" becomes
    // "report.json" while "report.v2" stays as typed.
    if (!fileType.isEmpty()) dialog.setDefaultSuffix(fileType);
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    // Follows setDirectory() so that a bare name is proposed inside the given folder.
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.first();
}

std::optional<QString> QtFilePanels::chooseFolder(const QString& prompt, const QString& startFolder) {
    QFileDialog dialog(window_, prompt);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The prompt serves as both window title and accept button; when it is empty the button keeps
    // Qt's own label.
    if (!prompt.isEmpty()) dialog.setLabelText(QFileDialog::Accept, prompt);
    if (!startFolder.isEmpty()) dialog.setDirectory(startFolder);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.first();
}

} // namespace tessary::ui
