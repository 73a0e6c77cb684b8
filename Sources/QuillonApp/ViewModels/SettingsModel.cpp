/*
 * Holds the preferences and writes the stored document after a quiet period. The order is
 * restore(), then startSaving(), which arms settingChanged(); the timer then leads through
 * saveIfChanged() to persist().
 */
#include "QuillonApp/ViewModels/SettingsModel.h"

#include "BatchUI/Platform/UserDefaults.h"

namespace tessary::ui {

SettingsModel::SettingsModel(UserDefaults& defaults, std::chrono::milliseconds saveDelay, QObject* parent)
    : QObject(parent), store_(defaults) {
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(saveDelay);
    connect(&saveTimer_, &QTimer::timeout, this, &SettingsModel::saveIfChanged);
}

std::optional<PersistedState> SettingsModel::restore() {
    std::optional<PersistedState> stored = store_.load();
    if (stored) preferences_ = stored->preferences;
    return stored;
}

void SettingsModel::setPreferences(const AppPreferences& preferences) {
    preferences_ = preferences;
    Q_EMIT preferencesChanged();
    settingChanged();
}

void SettingsModel::startSaving(Snapshot snapshot, PersistedState stored) {
    snapshot_ = std::move(snapshot);
    saved_ = std::move(stored);
}

void SettingsModel::settingChanged() {
    // Restarting a running timer pushes the save back, so a burst of changes ends in one write.
    if (snapshot_) saveTimer_.start();
}

PersistedState SettingsModel::current() const {
    PersistedState state = snapshot_ ? snapshot_() : PersistedState{};
    state.preferences = preferences_;
    return state;
}

void SettingsModel::persist() {
    // Without this a waiting timer would fire after the write.
    saveTimer_.stop();
    saved_ = current();
    store_.save(*saved_);
}

void SettingsModel::saveIfChanged() {
    // A setting changed and changed back within the delay writes nothing. An empty saved_ differs
    // from any document, so it forces a write.
    if (current() != saved_) persist();
}

void SettingsModel::forgetStored() {
    store_.defaults().remove(store_.key());
    saved_.reset();
}

} // namespace tessary::ui
