#pragma once
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

#include "QuillonApp/Support/AppSettingsStore.h"

namespace tessary::ui {

class UserDefaults;

// The settings kept between launches: the preferences, and the debounced
// save of the whole stored document. The rest of the document (the output
// folder, the options, the patterns, the watcher) belongs to the owner, who
// hands over a snapshot of it and calls settingChanged() when one of those
// changed. Nothing else ever starts a save, and a save writes only when the
// document differs from the one last saved. One part of the desktop's view
// model (BatchAppViewModel::settings()), usable on its own. GUI thread only.
class SettingsModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultSaveDelay{700};

    // `defaults` outlives the model. Reads nothing yet.
    explicit SettingsModel(UserDefaults& defaults, std::chrono::milliseconds saveDelay = defaultSaveDelay,
                           QObject* parent = nullptr);

    // Reads the stored document and takes its preferences, announcing
    // nothing: none (and the preferences left as they are) when there is no
    // document or it cannot be read.
    std::optional<PersistedState> restore();

    const AppPreferences& preferences() const { return preferences_; }
    // A change of the preferences is a change of a setting (settingChanged).
    void setPreferences(const AppPreferences& preferences);

    // The owner's part of the document as it stands; its preferences are
    // replaced by preferences().
    using Snapshot = std::function<PersistedState()>;
    // Saves from now on. Until then (while the owner restores) no change
    // starts a save. `stored` is what the store holds now.
    void startSaving(Snapshot snapshot, PersistedState stored);
    // Starts the save, or moves it `saveDelay` past now when one waits.
    void settingChanged();
    bool isSavePending() const { return saveTimer_.isActive(); }
    // Writes the document now (at quit), in place of any save that waits.
    void persist();
    // Removes the stored document; the next save writes the settings even
    // when they are what it held.
    void forgetStored();

Q_SIGNALS:
    void preferencesChanged();

private:
    PersistedState current() const;
    void saveIfChanged();

    AppSettingsStore store_;
    AppPreferences preferences_;
    Snapshot snapshot_;
    // What the store holds (restored or last saved); none when it is not
    // known (after forgetStored()).
    std::optional<PersistedState> saved_;
    QTimer saveTimer_;
};

} // namespace tessary::ui
