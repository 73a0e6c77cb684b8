/*
 * Sets the pool up once, on the first call, with at least four threads even on a machine with
 * fewer cores.
 */
#include "BatchUI/Preview/PreviewWorkers.h"

#include <QThread>
#include <algorithm>

namespace tessary::ui {

QThreadPool& previewWorkers() {
    static QThreadPool pool;
    [[maybe_unused]] static const bool sized = [] {
        pool.setObjectName(QStringLiteral("previewWorkers"));
        pool.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return true;
    }();
    return pool;
}

} // namespace tessary::ui
