#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tessary {
class ExportablePresetBundle;
}

namespace tessary::ui {

class AppPaths;
class Trash;

// One saved preset file, as the listing found it.
struct SavedPreset {
    QString name;     // the name stored in the file, not the file name
    QString presetID; // tells the file's vertical
    QString filePath;

    const QString& id() const { return filePath; }
    friend bool operator==(const SavedPreset&, const SavedPreset&) = default;
};

size_t qHash(const SavedPreset& preset, size_t seed = 0);

// Why a save or a removal failed; what() is the user-facing description,
// ending with the cause.
class SavedPresetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's saved presets: one preset file per preset in one folder. Nothing
// is cached; every listing reads the folder and the files again. Making a
// library touches no file. Use from one thread.
class SavedPresetLibrary {
public:
    struct ImportResult {
        QStringList imported; // preset names, in the order of the files
        QStringList failed;   // file names, in the order of the files
    };

    // "Presets" in the program's Application Support folder
    // (~/.local/share/tessary/Presets); none when there is no such folder.
    static std::optional<QString> defaultDirectory(const AppPaths& paths);

    // Without a folder every listing is empty and every save fails.
    SavedPresetLibrary(std::optional<QString> directory, Trash& trash);

    const std::optional<QString>& directory() const { return directory_; }

    // The readable preset files in the folder (not hidden, extension json in
    // any case), by name in the file manager's order; entries whose names
    // compare equal keep the folder's order by file name. Never fails.
    std::vector<SavedPreset> list() const;
    // Writes the bundle atomically under fileName(bundle) in the folder,
    // creating the folder, replacing a file of that name. Returns its path.
    // Throws SavedPresetError.
    QString save(const ExportablePresetBundle& bundle) const;
    // Saves a fresh copy of each readable preset file; the sources stay as
    // they are. Never fails as a whole.
    ImportResult importFiles(const QStringList& paths) const;
    // Moves the file to the trash. Throws SavedPresetError.
    void remove(const SavedPreset& preset) const;

    // "<last piece of the id> - <cleaned name>.json". Always one plain file
    // name: an id brought by a foreign file can hold neither a slash nor NUL
    // once cleaned, so the file stays in the folder.
    static QString fileName(const ExportablePresetBundle& bundle);

private:
    std::optional<QString> directory_;
    Trash* trash_;
};

} // namespace tessary::ui
