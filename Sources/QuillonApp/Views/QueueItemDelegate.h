#pragma once
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>

#include <memory>
#include <string>
#include <unordered_map>

#include "BatchUI/Platform/ReplyChannel.h"
#include "QuillonApp/ViewModels/QueueListModel.h"
#include "QuillonApp/ViewModels/QueueRowText.h"

class QAbstractItemView;

namespace tessary::ui {

class QueueThumbnailSource;

// The colour a tone of the queue is drawn in, from the palette where the
// desktop has one (secondary text, accent) and fixed hues otherwise, lighter
// on a dark palette.
QColor queueToneColor(queue_text::Tone tone, const QPalette& palette, qreal opacity = 1.0);

// The bundled glyph of a symbol in one colour, `side` device-independent
// pixels square at the screen's scale.
QPixmap queueTintedSymbol(QStringView symbol, const QColor& color, int side, qreal devicePixelRatio);

// The status badge's capsule and its dot and label. On a selected row the
// capsule is the text background, so a status keeps its colour and stays
// readable over the selection's.
struct QueueBadgeColors {
    QColor fill;
    QColor text;
};
QueueBadgeColors queueBadgeColors(ProcessingStatus status, const QPalette& palette, bool selected);

// Paints one queue item per row: its picture (the file's symbol until a
// thumbnail arrives), the name cut in the middle, the size and the message,
// a progress bar while it runs, and the status badge. Keeps no state of its
// own but the thumbnails of the rows it painted lately.
class QueueItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int thumbnailSide = 36;
    static constexpr int rowHeight = thumbnailSide + 6;
    static constexpr int progressWidth = 70;

    // Reads rows from `model`; repaints `view` when a thumbnail arrives.
    QueueItemDelegate(const QueueListModel& model, QAbstractItemView& view);
    ~QueueItemDelegate() override;

    // Not owned; none shows the symbols alone.
    void setThumbnailSource(QueueThumbnailSource* source);

    // Where each part of a row goes in `rect`, and the texts as they fit.
    struct Layout {
        QRect thumbnail;
        QRect name;
        QRect size;
        QRect message;   // empty when the row has no message
        QRect progress;  // empty unless the item is being processed
        QRect badge;
        QString shownName;
        QString shownMessage;
    };
    Layout layoutFor(const QRect& rect, const QueueListModel::Row& row) const;

    // The picture a row shows now: a null image while it shows its symbol.
    QImage thumbnailOf(const UUID& id) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    struct Thumbnail {
        std::string key; // the file and the item's completion: a change starts afresh
        QImage image;
        std::uint64_t lastPainted = 0;
    };
    struct Fonts;
    const QImage& thumbnailFor(const QueueListModel::Row& row, qreal devicePixelRatio) const;
    const QPixmap& symbolPixmap(const QString& symbol, const QColor& color, int side, qreal devicePixelRatio) const;
    void paintBadge(QPainter& painter, const QRect& badge, ProcessingStatus status, const QPalette& palette,
                    bool selected) const;
    void forgetOldThumbnails() const;

    const QueueListModel& model_;
    QPointer<QAbstractItemView> view_;
    QueueThumbnailSource* source_ = nullptr;
    std::unique_ptr<Fonts> fonts_;
    // Thumbnails come back through this; it closes when the delegate goes.
    ReplyChannel replies_{this};
    mutable std::unordered_map<UUID, Thumbnail> thumbnails_;
    mutable std::uint64_t paintCount_ = 0;
    mutable QHash<QString, QPixmap> symbols_;
};

} // namespace tessary::ui
