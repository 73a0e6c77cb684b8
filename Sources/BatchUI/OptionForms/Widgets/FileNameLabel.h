#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

namespace tessary::ui {

// A chosen file's name on one line, cut in the middle when it does not fit
// (the start and the extension stay readable), in red while no file exists at
// its path. Painted directly, so the name is always shown as plain text.
class FileNameLabel : public QWidget {
    Q_OBJECT
public:
    explicit FileNameLabel(QWidget* parent = nullptr);

    void setPath(const QString& path);
    const QString& path() const { return path_; }
    // The text as drawn at the present width.
    QString shownText() const;
    // The colour the name is drawn in, worked out now: a file moved or
    // deleted since it was chosen turns red at the next paint.
    QColor textColor() const;
    static QColor missingFileColor();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    QString name_;
};

} // namespace tessary::ui
