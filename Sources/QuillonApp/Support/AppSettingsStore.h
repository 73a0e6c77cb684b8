#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <map>
#include <optional>
#include <string>

namespace tessary::ui {

class UserDefaults;

// The seven on/off preferences the settings window edits.
struct AppPreferences {
    bool datedRunFolders = false;
    bool revealWhenDone = false;
    bool notifyOnCompletion = true;
    bool playSound = true;
    bool autoStartExternalDrops = false;
    bool restoreWatcherOnLaunch = true;
    bool writeReportAfterRun = false;

    friend bool operator==(const AppPreferences&, const AppPreferences&) = default;
};

// Everything the desktop program keeps between launches. Default-made, it is
// the empty state. Values are kept as stored: whoever restores them checks
// ranges and whether paths still exist.
struct PersistedState {
    // Option key to value text, as the preset settings codec writes them.
    using Settings = std::map<std::string, std::string>;

    std::optional<QString> outputDirectoryPath;
    std::optional<qint64> maxConcurrentTasks;
    std::optional<qint64> selectedPresetIndex;
    // Keyed by the vertical's preset id.
    std::map<std::string, Settings> presetSettings;
    // Keyed by the vertical's preset id; only patterns that differ from the
    // preset's default.
    std::map<std::string, std::string> namingPatterns;
    AppPreferences preferences;
    std::optional<QString> watchedFolderPath;
    bool watcherWasActive = false;

    friend bool operator==(const PersistedState&, const PersistedState&) = default;
};

// The stored document: compact JSON; empty optionals are left out. None when
// the state cannot be written as JSON (a settings text that is not UTF-8).
std::optional<QByteArray> encodePersistedState(const PersistedState& state);
// Missing and null keys take their defaults, unknown keys are ignored; any
// value of the wrong JSON type, bytes that are not JSON (or more than a
// megabyte, or nested more than 64 levels deep), or a top level that is not
// an object reject the whole document. An integer stored as a number
// with a zero fraction (12.0) counts as that integer; any other fraction is
// the wrong type.
std::optional<PersistedState> decodePersistedState(const QByteArray& bytes);

// Reads and writes the state as a JSON object under one user-defaults key,
// so the settings file shows it as it is and a person can read and edit it.
// The document that earlier versions stored there as bytes still loads.
// Silent: a document that cannot be read loads as none, and one that cannot
// be encoded is not stored (the previous value stays).
class AppSettingsStore {
public:
    static inline const QString standardKey = QStringLiteral("Tessary.state.v1");

    explicit AppSettingsStore(UserDefaults& defaults, QString key = standardKey)
        : defaults_(&defaults), key_(std::move(key)) {}

    const QString& key() const { return key_; }
    UserDefaults& defaults() const { return *defaults_; }

    std::optional<PersistedState> load() const;
    void save(const PersistedState& state) const;

private:
    UserDefaults* defaults_;
    QString key_;
};

} // namespace tessary::ui
