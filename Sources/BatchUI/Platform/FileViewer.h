#pragma once
#include <QString>
#include <QStringList>
#include <functional>

namespace tessary::ui {

// "Show in File Manager": shows files and folders in the file manager, and
// opens files with their default programs. It never blocks; the outcome arrives later on the caller's thread.
class FileViewer {
public:
    enum class Outcome {
        shown,        // the file manager shows the items
        openedFolder, // it did not answer; the folders holding them were opened
        failed,       // neither worked; the reason says why
    };
    using Done = std::function<void(Outcome, const QString& reason)>;

    virtual ~FileViewer() = default;
    // Absolute paths. `done` may be empty.
    virtual void showItems(const QStringList& paths, Done done) = 0;
    void showItems(const QStringList& paths) { showItems(paths, Done()); }
    // Opens one file with the desktop's default program for it, without
    // waiting; whether it opened is not reported. Only on an explicit command.
    virtual void openFile(const QString& path) = 0;
};

} // namespace tessary::ui
