#pragma once
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Registry/Vertical.h"

#include <QString>
#include <QUuid>
#include <string_view>
#include <vector>

namespace tessary::ui {

class LaunchArguments;
class UserDefaults;

// One answer to a vertical's first-run question: the button that shows it
// and the option settings it applies (codec keys and value words).
struct SetupChoice {
    QUuid id; // new each time the choice is built
    QString label;
    QString detail;
    QString icon; // a symbol name
    PresetSettingsCodec::Settings values;
};

// How the first page presents a vertical.
struct SetupVerticalName {
    QString label;
    QString detail;
    QString icon;
};

struct SetupQuestion {
    QString title;
    std::vector<SetupChoice> choices; // in display order
};

// First-run quick setup: one question per vertical whose answers are settings
// dictionaries the caller merges over its current settings (lenient apply),
// plus the small tables the single-vertical quick runs share with it.
namespace QuickSetup {

// The stored Boolean that says quick setup was answered or skipped.
inline constexpr const char* doneKey = "quickSetup.done";

// Whether quick setup opens when the main window is first shown: always with
// "--show-setup"; never in a demonstration ("--demo-…") or snapshot run;
// otherwise until it was answered. Only the options before "--" count: the
// files after it are never read as flags.
bool shouldShow(const LaunchArguments& arguments, const UserDefaults& defaults);

void markDone(UserDefaults& defaults);

SetupVerticalName name(Vertical vertical);

// Fresh choice ids on every call.
SetupQuestion question(Vertical vertical);

// Adjusts a settings dictionary for a quick-action variant ("mls", "unity",
// "unreal", matched exactly); any other word leaves it as it is.
void applyVariant(std::string_view variant, PresetSettingsCodec::Settings& settings);

// The folder a quick run writes into when it is given none.
QString outputFolderName(Vertical vertical);

} // namespace QuickSetup
} // namespace tessary::ui
