/*
 * Shows a turning ball by drawing frames off the paint path and painting the newest finished one.
 * Timer ticks, drags, wheel turns, resizes and showing the widget lead to drawNext(), which asks
 * the plan for a frame and passes it to the renderer. The result comes back through frameDrawn(),
 * which reports to the plan, keeps the image and schedules a repaint. A request made while the
 * renderer is busy is just remembered in tickMissed_, and frameDrawn() picks it up.
 */
#include "BatchUI/Material3D/Widgets/Material3DView.h"

#include "BatchUI/Material3D/Material3DRenderer.h"
#include "BatchUI/Platform/Clock.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace tessary::ui {

namespace {

// The program's own clock; tests hand the view one that stands still.
class SteadyClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    std::chrono::milliseconds monotonic() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }
};

// About 30 frames a second at most: smooth for a turn every 24 seconds,
// and a frame that takes longer simply lowers the rate.
constexpr std::chrono::milliseconds kTick{33};

// Wraps a drawn frame without copying it; the image keeps the frame alive.
QImage imageOf(std::shared_ptr<const Image> frame) {
    // The null image tells frameDrawn() that there is nothing to show.
    if (!frame || frame->empty()) return {};
    // QImage's cleanup callback gets a bare pointer, so the shared pointer itself moves to the
    // heap, where the callback can delete it.
    auto keeper = std::make_unique<std::shared_ptr<const Image>>(std::move(frame));
    const Image& image = **keeper;
    const auto* bytes = image.samples<std::uint8_t>().data();
    QImage wrapped(
        bytes, image.width(), image.height(), static_cast<qsizetype>(image.bytesPerRow()), QImage::Format_RGB888,
        [](void* info) { std::unique_ptr<std::shared_ptr<const Image>> release(static_cast<std::shared_ptr<const Image>*>(info)); },
        keeper.get());
    // On this path keeper still owns the frame and frees it on return.
    if (wrapped.isNull()) return {};
    keeper.release(); // now the image's
    return wrapped;
}

} // namespace

Material3DView::Material3DView(MaterialScene::Maps maps, QWidget* parent)
    : Material3DView(std::move(maps), std::make_unique<SteadyClock>(), nullptr, parent) {}

Material3DView::Material3DView(MaterialScene::Maps maps, const Clock& clock, QWidget* parent)
    : Material3DView(std::move(maps), nullptr, &clock, parent) {}

// Of ownClock and clock, one is set and the other null. The members are declared in the order
// ownClock_, clock_, start_, so the reference is bound before the start time is read through it.
Material3DView::Material3DView(MaterialScene::Maps maps, std::unique_ptr<Clock> ownClock, const Clock* clock, QWidget* parent)
    : QWidget(parent), maps_(std::move(maps)), ownClock_(std::move(ownClock)), clock_(clock ? *clock : *ownClock_),
      start_(clock_.monotonic()),
      renderer_(new Material3DRenderer(maps_, 0, this)) { // owned by this view
    setObjectName(QStringLiteral("material3DView"));
    // paintEvent() covers the whole widget, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    ticks_.setInterval(kTick);
    connect(&ticks_, &QTimer::timeout, this, &Material3DView::drawNext);
    connect(renderer_, &Material3DRenderer::frameDrawn, this, &Material3DView::frameDrawn);
}

Material3DView::~Material3DView() = default;

std::chrono::milliseconds Material3DView::elapsed() const { return clock_.monotonic() - start_; }

QSize Material3DView::sizeHint() const { return {480, 360}; }

QSize Material3DView::minimumSizeHint() const { return {160, 120}; }

void Material3DView::drawNext() {
    if (!isVisible()) return;
    if (renderer_->drawing()) {
        tickMissed_ = true;
        return;
    }
    tickMissed_ = false;
    // Device pixels, not widget units: 480 x 360 at a ratio of 1.5 asks for 720 x 540.
    const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
    // The plan may answer with no frame, and then the renderer is left idle.
    if (const auto frame = plan_.next(pixels, orbit_.pose(elapsed()), dragFrom_.has_value())) renderer_->draw(*frame);
}

void Material3DView::frameDrawn(const Material3DFramePlan::Frame&, std::shared_ptr<const Image> image) {
    QImage shown = imageOf(std::move(image));
    // The plan learns the outcome before frameShown() goes out, so a slot that reads shownFrame()
    // finds it up to date. After a failed frame the previous image stays on screen.
    plan_.finished(!shown.isNull());
    if (!shown.isNull()) {
        frame_ = std::move(shown);
        update();
        Q_EMIT frameShown();
    }
    // A tick that came while this frame was drawn starts the next one now.
    if (tickMissed_) drawNext();
}

void Material3DView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (frame_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), frame_);
}

void Material3DView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragFrom_ = event->position();
    event->accept();
}

void Material3DView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragFrom_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    // The step runs from the last position, not from the press: 100, 104, 110 gives steps of 4 and
    // 6.
    const QPointF step = event->position() - *dragFrom_;
    dragFrom_ = event->position();
    orbit_.drag(step.x(), step.y());
    event->accept();
    drawNext();
}

void Material3DView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragFrom_) return QWidget::mouseReleaseEvent(event);
    // Cleared before drawNext(), so that the plan is asked with the drag over.
    dragFrom_.reset();
    event->accept();
    drawNext();
}

void Material3DView::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 per wheel notch, so a fine wheel's 60 counts as 0.5. A purely sideways scroll
    // gives 0 and goes to the base class.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) return QWidget::wheelEvent(event);
    orbit_.zoom(notches);
    event->accept();
    drawNext();
}

void Material3DView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ticks_.start();
    // Draws at once instead of waiting for the first tick.
    drawNext();
}

void Material3DView::hideEvent(QHideEvent* event) {
    ticks_.stop();
    QWidget::hideEvent(event);
}

void Material3DView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    drawNext();
}

} // namespace tessary::ui
