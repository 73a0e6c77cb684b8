/*
 * Holds the first-run questions as fixed tables and turns them into translated titles, choices and
 * settings dictionaries for the setup sheet. question() takes a vertical's row, lays each choice's
 * own settings over the row's base and returns fresh copies, so callers may move or change them
 * without touching the tables. shouldShow() and markDone() meet in one stored Boolean: the first
 * reads it, the second sets it. applyVariant() and outputFolderName() do not use the tables; they
 * serve runs that start without the question.
 */
#include "BatchUI/QuickSetup/QuickSetup.h"
#include "BatchUI/Platform/LaunchArguments.h"
#include "BatchUI/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <initializer_list>
#include <utility>

namespace tessary::ui::QuickSetup {
namespace {

using Settings = PresetSettingsCodec::Settings;

// Looks the string up at each call, so the static tables can keep English literals while the
// result follows the translators installed at that moment. A string with no translation comes back
// in English.
QString text(const char* english) { return QCoreApplication::translate("QuickSetup", english); }

// The pointers are to string literals, still untranslated; question() translates label and detail,
// while icon is a symbol name and stays as it is.
struct ChoiceRow {
    const char* label;
    const char* detail;
    const char* icon;
    Settings own;
    // The choice's settings replace the vertical's base instead of going over it.
    bool ownAlone = false;
};

struct QuestionRow {
    const char* title;
    // Shared by the choices of this question, except those marked ownAlone.
    Settings base;
    std::vector<ChoiceRow> choices;
};

// Each row is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QuestionRow& questionRow(Vertical vertical) {
    static const QuestionRow estavue{
        QT_TRANSLATE_NOOP("QuickSetup", "Where do your photos go?"),
        {{"brackets", "true"}, {"straighten", "true"}, {"stripGPS", "true"}, {"web", "true"}, {"print", "true"}},
        {
            {QT_TRANSLATE_NOOP("QuickSetup", "The MLS / Realtor.com"),
             QT_TRANSLATE_NOOP("QuickSetup", "2048 px, under 2 MB"), "house", {{"portal", "mls"}}},
            {QT_TRANSLATE_NOOP("QuickSetup", "Zillow"), QT_TRANSLATE_NOOP("QuickSetup", "2048 px, cropped to 4:3"),
             "photo", {{"portal", "zillow"}}},
            {QT_TRANSLATE_NOOP("QuickSetup", "Airbnb / Vrbo"),
             QT_TRANSLATE_NOOP("QuickSetup", "3000 px, cropped to 3:2"), "bed.double", {{"portal", "airbnb"}}},
        }};
    // With an empty base, each engine must spell out mode, profile and normal itself. A choice
    // that left one out would let the caller's earlier value show through after the merge.
    static const QuestionRow gridforge{
        QT_TRANSLATE_NOOP("QuickSetup", "Which engine do you build in?"),
        {},
        {
            {QT_TRANSLATE_NOOP("QuickSetup", "Unreal Engine"),
             QT_TRANSLATE_NOOP("QuickSetup", "ORM packing, DirectX normals"), "u.square",
             {{"mode", "channel"}, {"profile", "unreal"}, {"normal", "dx"}}},
            {QT_TRANSLATE_NOOP("QuickSetup", "Unity (URP / Built-in)"),
             QT_TRANSLATE_NOOP("QuickSetup", "Metallic + smoothness, OpenGL normals"), "cube",
             {{"mode", "channel"}, {"profile", "urp"}, {"normal", "gl"}}},
            {QT_TRANSLATE_NOOP("QuickSetup", "Unity HDRP"),
             QT_TRANSLATE_NOOP("QuickSetup", "Mask map, OpenGL normals"), "cube.fill",
             {{"mode", "channel"}, {"profile", "hdrp"}, {"normal", "gl"}}},
            {QT_TRANSLATE_NOOP("QuickSetup", "Godot / glTF"),
             QT_TRANSLATE_NOOP("QuickSetup", "ORM packing, OpenGL normals"), "g.square",
             {{"mode", "channel"}, {"profile", "gltf"}, {"normal", "gl"}}},
        }};
    static const QuestionRow castwell{
        QT_TRANSLATE_NOOP("QuickSetup", "Where do you publish?"),
        {{"master", "true"}, {"rss", "true"}, {"transcript", "true"}, {"audiogram", "true"}, {"captions", "true"}},
        {
            {QT_TRANSLATE_NOOP("QuickSetup", "Apple Podcasts and podcast apps"),
             QT_TRANSLATE_NOOP("QuickSetup", "-16 LUFS, the podcast standard"), "antenna.radiowaves.left.and.right",
             {{"standard", "apple"}}},
            {QT_TRANSLATE_NOOP("QuickSetup", "Spotify or YouTube first"),
             QT_TRANSLATE_NOOP("QuickSetup", "-14 LUFS, so it isn't turned down"), "play.rectangle",
             {{"standard", "spotify"}}},
            // An audiobook has no audiogram or transcript, so no base here.
            {QT_TRANSLATE_NOOP("QuickSetup", "Audible audiobooks (ACX)"),
             QT_TRANSLATE_NOOP("QuickSetup", "ACX levels with a pass/fail report"), "book",
             {{"standard", "acx"}, {"master", "true"}, {"rss", "true"}, {"audiogram", "false"}, {"transcript", "false"}},
             true},
        }};
    switch (vertical) {
    case Vertical::estavue: return estavue;
    case Vertical::gridforge: return gridforge;
    case Vertical::castwell: break;
    }
    // Castwell leaves the switch by break and lands here, as would a value that matches no case,
    // so the function returns on every path.
    return castwell;
}

// Takes a plain function pointer, so the lambda passed in cannot capture anything. An empty list
// gives false.
bool anyOption(const QStringList& options, bool (*matches)(const QString&)) {
    for (const QString& option : options)
        if (matches(option)) return true;
    return false;
}

} // namespace

bool shouldShow(const LaunchArguments& arguments, const UserDefaults& defaults) {
    const QStringList options = arguments.options();
    // Tested before the demonstration options so that it wins over them: "--show-setup --snapshot"
    // opens the sheet.
    if (options.contains(QStringLiteral("--show-setup"))) return true;
    if (anyOption(options, [](const QString& option) {
            return option.startsWith(QStringLiteral("--demo-")) || option == QStringLiteral("--snapshot");
        }))
        return false;
    // A flag that was never stored reads as not done, so a new user gets the sheet.
    return !defaults.boolValue(QString::fromLatin1(doneKey)).value_or(false);
}

void markDone(UserDefaults& defaults) {
    // A failed save still holds for this run; nothing more can be done about it here.
    defaults.setValue(QString::fromLatin1(doneKey), true);
}

SetupVerticalName name(Vertical vertical) {
    switch (vertical) {
    case Vertical::estavue:
        return {text("Real estate photos"), text("Listing photos ready for the MLS, Zillow or Airbnb"),
                QStringLiteral("building.2.crop.circle")};
    case Vertical::gridforge:
        return {text("Game textures"), text("Packed maps, normal maps and sprite sheets for your engine"),
                QStringLiteral("cube.transparent")};
    case Vertical::castwell: break;
    }
    return {text("Podcasts"), text("Finished episodes: loudness, transcript, clips"),
            QStringLiteral("waveform.badge.mic")};
}

SetupQuestion question(Vertical vertical) {
    const QuestionRow& row = questionRow(vertical);
    SetupQuestion result{text(row.title), {}};
    result.choices.reserve(row.choices.size());
    for (const ChoiceRow& choice : row.choices) {
        // Starts from a copy, so the static row keeps its base for the next choice and the next
        // call.
        Settings values = choice.ownAlone ? Settings() : row.base;
        // The choice wins where both name a key. Zillow adds portal=zillow to the five base keys
        // and ends with six; the ACX choice starts empty and ends with just its own five.
        for (const auto& [key, value] : choice.own) values.insert_or_assign(key, value);
        result.choices.push_back({QUuid::createUuid(), text(choice.label), text(choice.detail),
                                  QString::fromLatin1(choice.icon), std::move(values)});
    }
    return result;
}

// Edits the dictionary in place; keys a variant does not name keep their values.
void applyVariant(std::string_view variant, Settings& settings) {
    if (variant == "mls") {
        settings["portal"] = "mls";
        settings["web"] = "true";
        // The portal brings its own size, cap and shape.
        for (const char* key : {"webMaxPixels", "webMaxKB", "aspect"}) settings.erase(key);
    } else if (variant == "unity") {
        settings["mode"] = "channel";
        // Either Unity profile is kept, so a user's "hdrp" survives; a missing profile, or another
        // such as "unreal" or "gltf", becomes "urp".
        const auto profile = settings.find("profile");
        if (profile == settings.end() || (profile->second != "urp" && profile->second != "hdrp"))
            settings["profile"] = "urp";
    } else if (variant == "unreal") {
        // Unlike the Unity variant, this replaces whatever profile was there.
        settings["mode"] = "channel";
        settings["profile"] = "unreal";
    }
}

// A folder name, the same in every language: not translated.
QString outputFolderName(Vertical vertical) {
    switch (vertical) {
    case Vertical::estavue: return QStringLiteral("Listing Ready");
    case Vertical::gridforge: return QStringLiteral("Packed Textures");
    case Vertical::castwell: break;
    }
    return QStringLiteral("Episode Ready");
}

} // namespace tessary::ui::QuickSetup
