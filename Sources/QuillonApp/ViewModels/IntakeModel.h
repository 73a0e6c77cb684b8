#pragma once
#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BatchPresets/Registry/Vertical.h"
#include "BatchUI/AppServices/BackgroundIntake.h"

namespace tessary::ui {

class ConsoleModel;
class FilePanels;
class QueueModel;

// Every way in for files: drops, the Add Files and Add Folder panels, files
// handed over by another program and the new files the folder watcher sees.
// Folders are expanded to the files the current vertical takes (switching
// vertical when only another one takes them and nothing waits), files
// already queued are left out, the rest are queued Pending, and one console
// line tells the counts. The folders are walked on a worker: the files
// arrive after the call has returned, in the order the calls were made.
// One part of the desktop's view model, usable on its own. GUI thread only.
class IntakeModel : public QObject {
    Q_OBJECT
public:
    // What the intake asks of its owner, on this thread, as each arrival is taken.
    struct Context {
        // The current vertical, and a copy of its live preset (whose options
        // may take more than the vertical's defaults).
        std::function<Vertical()> vertical;
        std::function<std::unique_ptr<BatchPreset>()> preset;
        // Makes another vertical current, for files only it takes.
        std::function<void(Vertical)> switchVertical;
        // While a run goes on the vertical stays.
        std::function<bool()> isProcessing;
        // The folders runs write into: a folder dropped never brings back
        // what is in the first, and the watcher's files in any of them are
        // left out.
        std::function<std::vector<std::filesystem::path>()> outputFolders;
    };
    // Where the files of an arrival came from.
    enum class Origin { added, external, watched };

    // `queue`, `console` and `panels` outlive the intake.
    IntakeModel(QueueModel& queue, ConsoleModel& console, FilePanels& panels, Context context,
                QObject* parent = nullptr);

    void add(const std::vector<std::filesystem::path>& urls);
    // Files handed over by another program; `source` names it in the log
    // ("the file manager", "the dock").
    void addExternal(const std::vector<std::filesystem::path>& urls, const QString& source);
    // New files the watcher reported, less those inside the runs' output folders.
    void addWatched(const std::vector<std::filesystem::path>& files);
    // The Add Files panel, offering the current vertical's files first.
    void presentOpenPanel();
    // The Add Folder panel: the files the vertical takes in the folder chosen.
    void presentFolderPanel();

    // How folders become files on the worker; tests hold a walk through it.
    // Unset, FileIngest::expand, which leaves the first output folder out.
    void setExpansion(BackgroundIntake::Expansion expansion) { expansion_ = std::move(expansion); }
    // Files asked for that have not arrived yet.
    bool isBusy() const { return worker_.isBusy(); }

    // Every extension some vertical takes by default.
    static std::set<std::string> allSupportedExtensions();

Q_SIGNALS:
    // Every file of one call is queued (`added` of them new) and the counts logged.
    void arrived(std::int64_t added, tessary::ui::IntakeModel::Origin origin);

private:
    struct Arrival;
    // Walks `urls` (less what `exclude` rejects) on the worker with every
    // extension any vertical or the current preset takes.
    void begin(std::vector<std::filesystem::path> urls, std::function<bool(const std::filesystem::path&)> exclude,
               Origin origin);
    // Queues what the worker found a slice at a time: false while some is
    // left for a later turn of the event loop; when all is queued, logs the
    // counts, announces the arrival and gives true.
    bool take(Arrival& arrival);

    QueueModel& queue_;
    ConsoleModel& console_;
    FilePanels& panels_;
    Context context_;
    BackgroundIntake::Expansion expansion_;
    BackgroundIntake worker_{this};
};

} // namespace tessary::ui
