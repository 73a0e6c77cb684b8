#include "QuillonApp/Views/WindowMinimumSize.h"
#include "BatchUI/Platform/SystemLog.h"
#include "QuillonApp/Support/WindowGrowth.h"
#include <QEvent>
#include <QScreen>
#include <QTimer>

namespace tessary::ui {

namespace {

// Sets the window's outer frame (its decorations included), which is what
// the growth rule works on; Qt's setGeometry() places the inside.
void setFrame(QWidget& window, const QRect& frame) {
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    window.setGeometry(QRect(frame.x() + (inner.x() - outer.x()), frame.y() + (inner.y() - outer.y()),
                             frame.width() - (outer.width() - inner.width()),
                             frame.height() - (outer.height() - inner.height())));
}

} // namespace

WindowMinimumSize::WindowMinimumSize(QWidget& content, SystemLog& log)
    : QObject(&content), content_(&content), log_(log) {
    content.installEventFilter(this);
}

void WindowMinimumSize::setMinimumSize(QSize size) {
    if (size == minimumSize_) return;
    minimumSize_ = size;
    apply();
}

bool WindowMinimumSize::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) apply();
    return QObject::eventFilter(watched, event);
}

void WindowMinimumSize::apply() {
    if (!content_ || !content_->isVisible()) return;
    if (minimumSize_.isNull()) return;
    // Read before the minimum is set: Qt enlarges a widget given a larger minimum at once.
    const QSize content = content_->size();
    content_->setMinimumSize(minimumSize_);

    QWidget* window = content_->window();
    log_.write(SystemLog::Level::notice,
               QStringLiteral("window: ") + windowMinimumLogLine(QSizeF(minimumSize_), QSizeF(content)));

    std::optional<QRectF> available;
    if (const QScreen* screen = window->screen()) available = QRectF(screen->availableGeometry());
    const std::optional<QRectF> grown =
        grownWindowFrame(QRectF(window->frameGeometry()), QSizeF(content), QSizeF(minimumSize_), available);
    if (!grown) return;
    // After this turn of the event loop, once the layouts have taken the new minimum.
    QTimer::singleShot(0, window, [window = QPointer<QWidget>(window), frame = grown->toRect()] {
        if (window) setFrame(*window, frame);
    });
}

} // namespace tessary::ui
