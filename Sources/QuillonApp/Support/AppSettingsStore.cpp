/*
 * Turns the program's kept state into one JSON document and back, and moves that document in and
 * out of the user defaults. On load, the stored object or bytes go through a size- and
 * depth-limited parse and then decode(), whose helpers throw on a wrong type; decodePersistedState
 * turns that into no state, so a caller gets a whole state or none. On save, the state is encoded
 * first and stored only if that succeeded. A key added to PersistedState has to be handled in both
 * directions here.
 */
#include "QuillonApp/Support/AppSettingsStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <nlohmann/json.hpp>

#include "BatchUI/Platform/UserDefaults.h"
#include "Foundation/Support/LimitedJSON.h"
#include "Foundation/Support/StrictJSON.h"

namespace tessary::ui {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A key that is missing or null takes its default; that is the one way this
// document is more lenient than the strict record readers.
bool holds(const Json& object, const char* key) {
    // Looks up with find because operator[] on a const object must not be given a missing key.
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// Missing and null both give none. A present value of the wrong type is not softened to none: the
// field reader's exception travels up and rejects the whole document.
std::optional<QString> optionalPath(const Json& object, const char* key) {
    if (!holds(object, key)) return std::nullopt;
    return QString::fromStdString(json_fields::string(object, key));
}

std::optional<qint64> optionalInteger(const Json& object, const char* key) {
    if (!holds(object, key)) return std::nullopt;
    return json_fields::integer(object, key);
}

// The fallback covers absence only: with playSound defaulting to true, a missing key gives true
// and a stored false stays false.
bool boolean(const Json& object, const char* key, bool fallback) {
    return holds(object, key) ? json_fields::boolean(object, key) : fallback;
}

AppPreferences decodePreferences(const Json& object) {
    json_fields::requireObject(object, "the preferences");
    // A default-made value supplies each fallback, so the defaults are kept in one place, the
    // member initializers of AppPreferences.
    const AppPreferences defaults;
    AppPreferences preferences;
    preferences.datedRunFolders = boolean(object, "datedRunFolders", defaults.datedRunFolders);
    preferences.revealWhenDone = boolean(object, "revealWhenDone", defaults.revealWhenDone);
    preferences.notifyOnCompletion = boolean(object, "notifyOnCompletion", defaults.notifyOnCompletion);
    preferences.playSound = boolean(object, "playSound", defaults.playSound);
    preferences.autoStartExternalDrops = boolean(object, "autoStartExternalDrops", defaults.autoStartExternalDrops);
    preferences.restoreWatcherOnLaunch = boolean(object, "restoreWatcherOnLaunch", defaults.restoreWatcherOnLaunch);
    preferences.writeReportAfterRun = boolean(object, "writeReportAfterRun", defaults.writeReportAfterRun);
    return preferences;
}

std::map<std::string, PersistedState::Settings> decodePresetSettings(const Json& object) {
    // The caller has already checked the key with holds(), so at() finds it. The outer object maps
    // a preset id to that preset's own map of option texts.
    const auto& all = object.at("presetSettings");
    json_fields::requireObject(all, "the preset settings");
    std::map<std::string, PersistedState::Settings> settings;
    for (auto it = all.begin(); it != all.end(); ++it)
        settings.emplace(it.key(), json_fields::stringMap(all, it.key().c_str()));
    return settings;
}

PersistedState decode(const Json& object) {
    json_fields::requireObject(object, "the stored state");
    PersistedState state;
    state.outputDirectoryPath = optionalPath(object, "outputDirectoryPath");
    state.maxConcurrentTasks = optionalInteger(object, "maxConcurrentTasks");
    state.selectedPresetIndex = optionalInteger(object, "selectedPresetIndex");
    // The guards matter: without them a document lacking one of these three keys would be
    // rejected, where now the member keeps its default-made value.
    if (holds(object, "presetSettings")) state.presetSettings = decodePresetSettings(object);
    if (holds(object, "namingPatterns")) state.namingPatterns = json_fields::stringMap(object, "namingPatterns");
    if (holds(object, "preferences")) state.preferences = decodePreferences(object.at("preferences"));
    state.watchedFolderPath = optionalPath(object, "watchedFolderPath");
    state.watcherWasActive = boolean(object, "watcherWasActive", false);
    return state;
}

// Writes each preference even when it equals its default, so a stored choice does not shift if a
// default in AppPreferences is changed later.
OrderedJson encodePreferences(const AppPreferences& preferences) {
    OrderedJson object = OrderedJson::object();
    object["datedRunFolders"] = preferences.datedRunFolders;
    object["revealWhenDone"] = preferences.revealWhenDone;
    object["notifyOnCompletion"] = preferences.notifyOnCompletion;
    object["playSound"] = preferences.playSound;
    object["autoStartExternalDrops"] = preferences.autoStartExternalDrops;
    object["restoreWatcherOnLaunch"] = preferences.restoreWatcherOnLaunch;
    object["writeReportAfterRun"] = preferences.writeReportAfterRun;
    return object;
}

} // namespace

std::optional<QByteArray> encodePersistedState(const PersistedState& state) {
    OrderedJson object = OrderedJson::object();
    if (state.outputDirectoryPath) object["outputDirectoryPath"] = state.outputDirectoryPath->toStdString();
    if (state.maxConcurrentTasks) object["maxConcurrentTasks"] = *state.maxConcurrentTasks;
    if (state.selectedPresetIndex) object["selectedPresetIndex"] = *state.selectedPresetIndex;
    // Created even when there are no presets, so the document holds an empty object here instead
    // of lacking the key. Only the optionals are left out.
    object["presetSettings"] = OrderedJson::object();
    for (const auto& [presetID, settings] : state.presetSettings) object["presetSettings"][presetID] = settings;
    object["namingPatterns"] = state.namingPatterns;
    object["preferences"] = encodePreferences(state.preferences);
    if (state.watchedFolderPath) object["watchedFolderPath"] = state.watchedFolderPath->toStdString();
    object["watcherWasActive"] = state.watcherWasActive;
    try {
        // Building the object does not check the texts; dump() does, and throws on invalid UTF-8.
        // It therefore has to stay inside the try.
        const std::string text = object.dump();
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // a text that is not valid UTF-8
    }
}

std::optional<PersistedState> decodePersistedState(const QByteArray& bytes) {
    // A few kilobytes of settings, four levels deep.
    constexpr JSONLimits limits{std::size_t{1} << 20, 64};
    // The view borrows the bytes without copying, which is enough because parsing and decoding
    // both end before this function returns. The size limit is 1 << 20, that is 1,048,576 bytes.
    try {
        return decode(parseLimitedJSON(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), limits));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
}

// The object form is tried first and is final: if an object is stored but does not decode, the
// result is none and the bytes form is not consulted.
std::optional<PersistedState> AppSettingsStore::load() const {
    if (const auto object = defaults_->objectValue(key_))
        return decodePersistedState(QJsonDocument(*object).toJson(QJsonDocument::Compact));
    // Earlier versions kept the document as bytes under the same key; read
    // once, it is stored as an object at the next save.
    const auto bytes = defaults_->bytesValue(key_);
    // Nothing stored and an unreadable document look the same to the caller: both are none.
    if (!bytes) return std::nullopt;
    return decodePersistedState(*bytes);
}

void AppSettingsStore::save(const PersistedState& state) const {
    const auto bytes = encodePersistedState(state);
    if (!bytes) return;
    // Our own document, just written: Qt's reader takes it whole.
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    // A failed parse gives a null document, whose object() would be empty. Returning here keeps
    // that empty object from replacing the stored state.
    if (!document.isObject()) return;
    defaults_->setValue(key_, document.object());
}

} // namespace tessary::ui
