#pragma once
#include <QString>
#include <QStringList>
#include <functional>

namespace tessary::ui {

// "Show in File Manager": shows files and folders in the file manager. It
// never blocks; the outcome arrives later on the caller's thread.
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
};

} // namespace tessary::ui
