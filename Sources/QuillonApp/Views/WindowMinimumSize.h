#pragma once
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace tessary::ui {

class SystemLog;

// Keeps the window that shows `content` at least as large as the content's
// minimum: the content gets the minimum (so the window cannot be made
// smaller), and a window whose content is already smaller grows on the next
// turn of the event loop, kept inside the screen's available area (see
// grownWindowFrame). Each time it applies a minimum it writes one line to the
// system log. Nothing happens while the content is not on screen; it applies
// again whenever the content is shown. A minimum of 0 by 0 sets nothing.
class WindowMinimumSize : public QObject {
    Q_OBJECT
public:
    // Lives as a child of `content`.
    WindowMinimumSize(QWidget& content, SystemLog& log);

    QSize minimumSize() const { return minimumSize_; }
    // Applies at once when the size differs from the last one given.
    void setMinimumSize(QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QPointer<QWidget> content_;
    SystemLog& log_;
    QSize minimumSize_{0, 0};
};

} // namespace tessary::ui
