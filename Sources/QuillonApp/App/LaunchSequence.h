#pragma once
#include <QStringList>

#include <chrono>
#include <functional>

namespace tessary::ui {

// What happens each time the main window's content comes on screen: the
// update check and the window capture at once, then the starter materials
// and quick setup a moment later, so the window is drawn before a sheet
// covers it.
class LaunchSequence {
public:
    static constexpr std::chrono::milliseconds starterMaterialsDelay{500};
    static constexpr std::chrono::milliseconds quickSetupDelay{600};

    struct Steps {
        std::function<void()> checkForUpdates;
        std::function<void()> captureSnapshotIfRequested;
        std::function<void()> showStarterMaterials;
        std::function<void()> showQuickSetup;
        // Asked on every showing: the answer changes once quick setup is done.
        std::function<bool()> quickSetupShouldShow;
    };
    // Runs a job on the GUI thread after the delay (a single-shot timer in
    // the program; a recording queue in tests).
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;

    // `arguments`: the whole command line, the program first.
    LaunchSequence(QStringList arguments, Steps steps, Schedule schedule);

    void windowShown();

private:
    QStringList arguments_;
    Steps steps_;
    Schedule schedule_;
};

} // namespace tessary::ui

namespace tessary::ui {

// The desktop program's command line, read before anything else starts: help
// and version are printed without a window or a word to the running program,
// an unknown option is refused, and plain arguments are files, as those after
// "--" are ("tessary-desktop photo.jpg"). An argument beginning with "-" is a
// file only after "--".
struct DesktopCommandLine {
    // Status for a refused command line, as the command-line tool's usage errors.
    static constexpr int usageStatus = 64;

    enum class Action { start, help, version, refuse };
    Action action = Action::start;
    // For `start`: the program, the options with their values, then "--" and
    // the files when there are any; what the rest of the program reads.
    QStringList arguments;
    // For `refuse`: one line saying why.
    QString problem;

    // `arguments`: the whole command line, the program first.
    static DesktopCommandLine parse(const QStringList& arguments);
    // The text --help prints, ending in a line break.
    static QString help();
};

} // namespace tessary::ui
