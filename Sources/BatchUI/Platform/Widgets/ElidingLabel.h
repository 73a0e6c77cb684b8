#pragma once
#include <QString>
#include <QWidget>

namespace tessary::ui {

// One line of plain text that never widens its layout: what does not fit
// is elided (at the end, or in the middle for paths). The whole text is the
// tool tip while part of it is hidden. Drawn in the colour of its
// foregroundRole(), so it follows palette changes.
class ElidingLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidingLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The text as painted at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();

    Qt::TextElideMode mode_;
    QString text_;
};

} // namespace tessary::ui
