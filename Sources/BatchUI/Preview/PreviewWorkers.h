#pragma once
#include <QThreadPool>

namespace tessary::ui {

// The threads that run previews, decode what a preview sheet shows and remove
// preview folders, so the GUI thread never waits on a file. A run's preset
// cannot be interrupted, so a cancelled run may hold its thread until the
// preset returns; there are enough threads that a new preview still starts.
// Waits for its tasks when the program ends.
QThreadPool& previewWorkers();

} // namespace tessary::ui
