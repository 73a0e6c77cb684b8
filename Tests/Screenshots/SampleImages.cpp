/*
 * Draws a picture of a house in code and derives a second, processed-looking one from it. The
 * scene is painted from back to front, sky, sun, ground, house and tree, so each later shape
 * covers what lies beneath it. The processed picture starts from a fresh drawing, is cropped at
 * both sides and then recoloured pixel by pixel, so changes to the drawing show up in both.
 */
#include "SampleImages.h"
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>

namespace tessary::screenshots {

namespace {

// The points are in image pixels, not relative to the shape, so they must span the area being
// filled; beyond them the end colours simply continue.
QLinearGradient shade(QPointF from, QPointF to, QColor start, QColor end) {
    QLinearGradient gradient(from, to);
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    return gradient;
}

} // namespace

QImage sampleHouse() {
    constexpr int w = 1200;
    constexpr int h = 800;
    // A new QImage has undefined pixels. The sky fill covers the whole image, so none of them
    // remain.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    p.fillRect(0, 0, w, h, shade({0, 0}, {0, h * 0.62}, QColor(58, 96, 160), QColor(170, 196, 220)));

    QRadialGradient sun(QPointF(w * 0.8, h * 0.18), 70);
    sun.setColorAt(0, QColor(255, 244, 200));
    sun.setColorAt(0.6, QColor(255, 230, 160));
    // The last stop is the same colour with zero alpha, so the disc fades into the sky instead of
    // ending in a hard edge.
    sun.setColorAt(1, QColor(255, 230, 160, 0));
    p.setBrush(sun);
    p.drawEllipse(QPointF(w * 0.8, h * 0.18), 70, 70);

    p.fillRect(QRectF(0, h * 0.62, w, h * 0.38),
               shade({0, h * 0.62}, {0, h}, QColor(96, 140, 70), QColor(46, 84, 40)));

    // The house: walls, roof, door, windows, chimney.
    const QRectF walls(w * 0.3, h * 0.38, w * 0.4, h * 0.3);
    p.setBrush(shade(walls.topLeft(), walls.topRight(), QColor(214, 200, 178), QColor(168, 152, 130)));
    p.drawRect(walls);
    p.setBrush(QColor(120, 60, 48));
    // The chimney is drawn before the roof, which then hides its lower end: the roof's slope
    // crosses it at about 0.26 to 0.29 of the height, and it reaches down to 0.32.
    p.drawRect(QRectF(w * 0.6, h * 0.16, w * 0.04, h * 0.16));
    QPainterPath roof;
    roof.moveTo(w * 0.26, h * 0.39);
    roof.lineTo(w * 0.5, h * 0.16);
    roof.lineTo(w * 0.74, h * 0.39);
    roof.closeSubpath();
    p.setBrush(shade({0, h * 0.16}, {0, h * 0.39}, QColor(150, 62, 50), QColor(104, 40, 34)));
    p.drawPath(roof);
    p.setBrush(QColor(82, 56, 40));
    p.drawRect(QRectF(w * 0.47, h * 0.52, w * 0.06, h * 0.16));
    for (double x : {0.34, 0.58}) {
        p.setBrush(QColor(240, 236, 226));
        p.drawRect(QRectF(w * x, h * 0.45, w * 0.08, h * 0.12));
        p.setBrush(QColor(90, 120, 150));
        // Leaves a 6-pixel frame of the lighter rectangle on each side: the window is 96 by 96
        // pixels and the pane 84 by 84.
        p.drawRect(QRectF(w * x + 6, h * 0.45 + 6, w * 0.08 - 12, h * 0.12 - 12));
    }
    // A tree at the left, so the crop of the processed picture shows.
    p.setBrush(QColor(92, 66, 44));
    p.drawRect(QRectF(w * 0.1, h * 0.45, w * 0.025, h * 0.25));
    p.setBrush(QColor(52, 104, 58));
    // The crown reaches from x = 39 to 231. The processed picture starts at x = 67, so it cuts off
    // the crown's left edge.
    p.drawEllipse(QPointF(w * 0.1125, h * 0.4), w * 0.08, h * 0.13);
    return image;
}

QImage sampleHouseProcessed() {
    const QImage source = sampleHouse();
    // Multiplies before dividing, since 4 / 3 alone would be 1 in integers: 800 * 4 / 3 gives
    // 1066, and (1200 - 1066) / 2 cuts 67 pixels from each side.
    const int cropWidth = source.height() * 4 / 3;
    QImage image = source.copy((source.width() - cropWidth) / 2, 0, cropWidth, source.height())
                       .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        // Valid because Format_RGB32 stores each pixel as one 32-bit QRgb; the conversion above
        // guarantees that format.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = row[x];
            // qRgb keeps only the low 8 bits of each channel, so the clamp is needed: a red of 255
            // becomes 285 + 14 = 299, which would wrap round to 43. Red is raised most and blue is
            // lowered, which makes the picture warmer.
            const auto lift = [](int v, double gain, int add) { return std::clamp(static_cast<int>(v * gain) + add, 0, 255); };
            row[x] = qRgb(lift(qRed(c), 1.12, 14), lift(qGreen(c), 1.06, 10), lift(qBlue(c), 0.92, 0));
        }
    }
    return image;
}

} // namespace tessary::screenshots
