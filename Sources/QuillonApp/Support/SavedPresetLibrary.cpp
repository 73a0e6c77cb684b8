/*
 * Keeps presets as JSON files in one folder and lists, saves, imports and trashes them, leaving
 * the file format to PresetStore. An import is a read followed by save(), so a foreign file is
 * written anew under a name derived from its id and preset name, not from its old file name. Since
 * that derived name is the only key, saving a second preset with the same name parts replaces the
 * first. Listing and importing pass over files that fail, while saving and removing throw
 * SavedPresetError.
 */
#include "QuillonApp/Support/SavedPresetLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <system_error>

#include "BatchCore/Models/PresetStore.h"
#include "BatchUI/Platform/AppPaths.h"
#include "BatchUI/Platform/Trash.h"
#include "Foundation/Support/ErrorCause.h"
#include "Foundation/Support/Text.h"

namespace tessary::ui {

namespace fs = std::filesystem;

namespace {

// Uses Qt's own file name encoding, as fromPath does on the way back, so that a path from QDir and
// its std::filesystem form name the same file.
fs::path toPath(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    return fs::path(std::string(encoded.constData(), static_cast<std::size_t>(encoded.size())));
}

QString fromPath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// The last piece of the id between full stops. It names a file in the
// library folder, so a foreign file's id may not turn it into a path: leading
// slashes go, and any other slash or NUL becomes a hyphen.
QString idPart(const std::string& presetID) {
    // Works backwards and skips empty pieces. For "a.b.web." the first round finds nothing after
    // the last stop, the second yields "web". An id that is empty or all stops leaves the piece
    // empty.
    std::string piece;
    std::size_t end = presetID.size();
    while (end > 0) {
        const std::size_t dot = presetID.rfind('.', end - 1);
        const std::size_t begin = dot == std::string::npos ? 0 : dot + 1;
        if (begin < end) {
            piece = presetID.substr(begin, end - begin);
            break;
        }
        // Reached only when a stop sits right before end, so dot is a real position and end
        // shrinks each time.
        end = dot;
    }
    // A piece made only of slashes gives npos, which the minimum turns into the full length; the
    // piece is emptied and the fallback below applies. "//x/y" ends as "x-y".
    piece.erase(0, std::min(piece.find_first_not_of('/'), piece.size()));
    std::replace_if(piece.begin(), piece.end(), [](char c) { return c == '/' || c == '\0'; }, '-');
    return piece.empty() ? QStringLiteral("preset") : QString::fromStdString(piece);
}

QString namePart(const std::string& presetName) {
    QString name = QString::fromStdString(presetName);
    // NUL too: the system would cut the name short there and drop ".json".
    static const QString replaced = QStringLiteral("/\\:?%*|\"<>") + QChar(u'\0');
    for (QChar& c : name)
        if (replaced.contains(c)) c = u'-';
    // Only blank names fall back to "Untitled"; a name of nothing but replaced characters becomes
    // hyphens and is kept.
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("Untitled") : name;
}

std::string text(const QString& string) { return string.toStdString(); }

} // namespace

// Hashes fields that the defaulted comparison also compares, so equal presets hash alike. A field
// added here must be part of that comparison too.
size_t qHash(const SavedPreset& preset, size_t seed) {
    return qHashMulti(seed, preset.name, preset.presetID, preset.filePath);
}

std::optional<QString> SavedPresetLibrary::defaultDirectory(const AppPaths& paths) {
    const auto support = paths.applicationSupportDirectory();
    if (!support) return std::nullopt;
    return QDir::cleanPath(*support + QStringLiteral("/Presets"));
}

// The cleaning also removes a trailing slash, which save() relies on: with one, the folder would
// not equal the target's parent path.
SavedPresetLibrary::SavedPresetLibrary(std::optional<QString> directory, Trash& trash)
    : directory_(directory ? std::optional<QString>(QDir::cleanPath(*directory)) : std::nullopt), trash_(&trash) {}

QString SavedPresetLibrary::fileName(const ExportablePresetBundle& bundle) {
    return idPart(bundle.presetID()) + QStringLiteral(" - ") + namePart(bundle.presetName()) + QStringLiteral(".json");
}

std::vector<SavedPreset> SavedPresetLibrary::list() const {
    std::vector<SavedPreset> presets;
    if (!directory_) return presets;
    // Without QDir::Hidden, dot files are skipped. Name order gives entries
    // that sort equal below a fixed order.
    const QFileInfoList entries = QDir(*directory_).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix().toLower() != QStringLiteral("json")) continue;
        try {
            const auto bundle = PresetStore::shared().importPreset(toPath(entry.filePath()));
            presets.push_back({QString::fromStdString(bundle.presetName()), QString::fromStdString(bundle.presetID()),
                               entry.filePath()});
        } catch (const std::exception&) {
            // Not a preset file, or unreadable: not listed.
        }
    }
    std::stable_sort(presets.begin(), presets.end(), [](const SavedPreset& a, const SavedPreset& b) {
        return naturalCompare(text(a.name), text(b.name)) < 0;
    });
    return presets;
}

QString SavedPresetLibrary::save(const ExportablePresetBundle& bundle) const {
    if (!directory_) throw SavedPresetError("No folder for saved presets: the home folder is unknown");
    const fs::path folder = toPath(*directory_);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw SavedPresetError(
            withCause(fmt::format("Cannot create the presets folder {}", text(*directory_)), error.message()));

    const fs::path target = folder / toPath(fileName(bundle));
    // Joining an absolute name would replace the folder, and a slash within the name would add a
    // level. Either changes the parent path and is caught before the file is written.
    if (target.parent_path() != folder)
        throw SavedPresetError(fmt::format("Cannot save the preset as {}: not a file name", text(fileName(bundle))));
    try {
        PresetStore::shared().exportBundle(bundle, target);
    } catch (const PresetEncodingError& failure) {
        // The encoder's message is passed on by itself, without the path that other failures get.
        throw SavedPresetError(failure.what());
    } catch (const std::exception& failure) {
        throw SavedPresetError(
            withCause(fmt::format("Cannot write the preset file {}", target.string()), errorCause(failure)));
    }
    return fromPath(target);
}

SavedPresetLibrary::ImportResult SavedPresetLibrary::importFiles(const QStringList& paths) const {
    ImportResult result;
    for (const QString& path : paths) {
        try {
            const auto bundle = PresetStore::shared().importPreset(toPath(path));
            // Two sources that map to the same file name both count as imported, but the later one
            // replaces the earlier.
            save(bundle);
            result.imported.append(QString::fromStdString(bundle.presetName()));
        } catch (const std::exception&) {
            // The file name is reported because a file that could not be read has no preset name
            // to show.
            result.failed.append(QFileInfo(path).fileName());
        }
    }
    return result;
}

void SavedPresetLibrary::remove(const SavedPreset& preset) const {
    const Trash::Result result = trash_->moveToTrash(preset.filePath);
    if (!result.trashed)
        throw SavedPresetError(
            withCause(fmt::format("Cannot move {} to the trash", text(preset.filePath)), text(result.error)));
}

} // namespace tessary::ui
