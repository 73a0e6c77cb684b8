#pragma once
#include "BatchUI/Snapshot/WindowSnapshotRequest.h"

#include <QStringList>
#include <functional>

class QWidget;

namespace tessary::ui {

// Screenshot runs: when the launch asks for it, waits, finds the main window
// (the one with a sheet open, else the first visible one), resizes it if
// asked, and writes PNGs of the window, of its innermost sheet, of a 3D view
// in that sheet and of the tallest scrolled pane, whole; then ends the
// program through `exit`. Every failure is silent: a picture that cannot be
// made is skipped and the program still ends with status 0.
class WindowSnapshot {
public:
    using Exit = std::function<void(int status)>;

    // Returns at once; the capture runs on timers of the GUI thread.
    static void captureIfRequested(const QStringList& arguments, Exit exit);

    // The steps of a capture, for tests.
    static QWidget* findWindow();
    static void capture(QWidget& window, const WindowSnapshotRequest& request);
    static QWidget* innermostSheet(QWidget& window);
    static QWidget* tallestScrolledPane(QWidget& window);
};

} // namespace tessary::ui
