/*
 * Paints a queue row: picture or file symbol, name, size, message, progress bar and status badge.
 * layoutFor() computes the rectangles for both paint() and helpEvent(), so the tooltip area
 * matches the painted message. Painting also drives the thumbnails: thumbnailFor() requests a
 * missing picture, and its arrival updates the viewport, which paints the row again from the
 * cache. Rows are read from model_ by row number, so the indexes passed in must belong to that
 * model.
 */
#include "QuillonApp/Views/QueueItemDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionProgressBar>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <vector>

#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "QuillonApp/Views/QueueThumbnailSource.h"

namespace tessary::ui {

namespace qt = queue_text;

namespace {

// Rows keep this much room from the list's sides.
constexpr int sideInset = 8;
// The gap between neighbouring parts of a row: thumbnail, text, progress bar and badge.
constexpr int spacing = 10;
constexpr int thumbnailRadius = 5;
// Thumbnails kept for rows painted lately; the source's own cache answers
// again for rows scrolled back into view.
constexpr std::size_t keptThumbnails = 400;

// Judged by the list's background rather than a system setting; 128 is the middle of the lightness
// range 0 to 255.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Base).lightness() < 128; }

// Scales the alpha the colour already has instead of replacing it: 0.5 with a factor of 0.12 gives
// 0.06.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

QColor opaqueToneColor(qt::Tone tone, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (tone) {
    case qt::Tone::secondary: {
        // Between the text and the background, as the desktop's secondary label.
        const QColor text = palette.color(QPalette::Text);
        const QColor base = palette.color(QPalette::Base);
        // Weighs 55% text against 45% background, so it suits light and dark palettes alike: black
        // on white gives a grey of about 115, white on black one of about 140.
        return QColor::fromRgbF(text.redF() * 0.55f + base.redF() * 0.45f, text.greenF() * 0.55f + base.greenF() * 0.45f,
                                text.blueF() * 0.55f + base.blueF() * 0.45f);
    }
    case qt::Tone::accent: return palette.color(QPalette::Highlight);
    case qt::Tone::green: return dark ? QColor(0x4c, 0xd9, 0x64) : QColor(0x1e, 0x8e, 0x3e);
    case qt::Tone::red: return dark ? QColor(0xff, 0x6b, 0x61) : QColor(0xd7, 0x1e, 0x1e);
    case qt::Tone::orange: return dark ? QColor(0xff, 0xa5, 0x3d) : QColor(0xc8, 0x6a, 0x00);
    // Gray leaves the switch for the final return, which also gives a colour for a value outside
    // the enum.
    case qt::Tone::gray: break;
    }
    return dark ? QColor(0x98, 0x98, 0x9d) : QColor(0x8e, 0x8e, 0x93);
}


} // namespace

QColor queueToneColor(qt::Tone tone, const QPalette& palette, qreal opacity) {
    return withAlpha(opaqueToneColor(tone, palette), opacity);
}

// An unselected badge is a 12% tint of its own tone. On a selected row that tint would mix with
// the highlight, so the fill becomes the opaque list background.
QueueBadgeColors queueBadgeColors(ProcessingStatus status, const QPalette& palette, bool selected) {
    const QColor tone = queueToneColor(qt::statusTone(status), palette);
    if (!selected) return {withAlpha(tone, 0.12), tone};
    return {palette.color(QPalette::Base), tone};
}

QPixmap queueTintedSymbol(QStringView symbol, const QColor& color, int side, qreal devicePixelRatio) {
    // Rounded up so a fractional scale does not lose a pixel: 15 at a ratio of 1.25 is 18.75,
    // which gives 19.
    const int pixels = static_cast<int>(std::ceil(side * devicePixelRatio));
    QImage tinted(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is moved into the pixmap below.
        QPainter glyph(&tinted);
        bundledSymbolIcon(symbol).paint(&glyph, QRect(0, 0, pixels, pixels));
        // SourceIn keeps the alpha of the drawn symbol and takes the colour from the fill, so the
        // symbol's shape stays and its own colours go.
        glyph.setCompositionMode(QPainter::CompositionMode_SourceIn);
        glyph.fillRect(tinted.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(tinted));
    // Makes the pixmap draw at its logical size; without it, a symbol made for a ratio of 2 would
    // appear twice as large.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

// One set of fonts for measuring and drawing. If paint() used others than layoutFor(), elided
// texts and the badge label would no longer fit their rectangles.
struct QueueItemDelegate::Fonts {
    QFont name;
    QFont small;
    QFont mono;
    QFont badge;

    explicit Fonts(const QFont& base)
        : name(text_style::sized(base, 12, QFont::Medium)),
          small(text_style::sized(base, 10)),
          mono(text_style::monospaced(10)),
          badge(text_style::sized(base, 10, QFont::DemiBold)) {}
};

// The view becomes the QObject parent and so owns the delegate. The fonts are derived from the
// view's font at this moment.
QueueItemDelegate::QueueItemDelegate(const QueueListModel& model, QAbstractItemView& view)
    : QStyledItemDelegate(&view),
      model_(model),
      view_(&view),
      fonts_(std::make_unique<Fonts>(view.font())) {}

// Defined here because the unique_ptr needs the complete Fonts type to delete it.
QueueItemDelegate::~QueueItemDelegate() = default;

// Emptying the cache makes each row ask the new source at its next paint. With a null source, rows
// show their file symbols.
void QueueItemDelegate::setThumbnailSource(QueueThumbnailSource* source) {
    source_ = source;
    thumbnails_.clear();
    if (view_) view_->viewport()->update();
}

QSize QueueItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {2 * sideInset + thumbnailSide + 200, rowHeight};
}

// Works inwards from both sides: the thumbnail takes the left, the badge and any progress bar the
// right, and the text gets what remains. Parts that are not shown keep an empty rectangle, which
// the callers test.
QueueItemDelegate::Layout QueueItemDelegate::layoutFor(const QRect& rect, const QueueListModel::Row& row) const {
    Layout layout;
    const int centreY = rect.top() + rect.height() / 2;
    layout.thumbnail = QRect(rect.left() + sideInset, centreY - thumbnailSide / 2, thumbnailSide, thumbnailSide);

    const QFontMetrics badgeMetrics(fonts_->badge);
    const int labelWidth = badgeMetrics.horizontalAdvance(qt::statusLabel(row.item.status));
    // Left padding 8, dot 6, gap 4, label, right padding 8: a label 50 wide makes a badge of 76.
    // paintBadge() repeats these numbers, so both must change together.
    const int badgeWidth = 8 + 6 + 4 + labelWidth + 8;
    const int badgeHeight = 3 + std::max(badgeMetrics.height(), 6) + 3;
    // QRect::right() is the last pixel inside, hence the + 1. In a row from 0 to 399, a badge of
    // 76 starts at 316 and ends at 391, leaving 8 pixels free.
    layout.badge = QRect(rect.right() - sideInset - badgeWidth + 1, centreY - badgeHeight / 2, badgeWidth, badgeHeight);
    int textRight = layout.badge.left() - spacing;
    if (row.item.status == ProcessingStatus::processing) {
        layout.progress = QRect(layout.badge.left() - spacing - progressWidth, centreY - 4, progressWidth, 8);
        textRight = layout.progress.left() - spacing;
    }

    const QFontMetrics nameMetrics(fonts_->name);
    const QFontMetrics smallMetrics(fonts_->small);
    const QFontMetrics monoMetrics(fonts_->mono);
    const int textLeft = layout.thumbnail.right() + 1 + spacing;
    // In a very narrow row the right-hand parts may reach past the text's start; the width then
    // stays at 0 instead of going negative.
    const int textWidth = std::max(0, textRight - textLeft);
    const int detailHeight = std::max(smallMetrics.height(), monoMetrics.height());
    // Centres the two lines as one block: heights of 15 and 13 with the gap of 2 make 30, so the
    // name starts 15 above the centre.
    const int top = centreY - (nameMetrics.height() + 2 + detailHeight) / 2;
    layout.name = QRect(textLeft, top, textWidth, nameMetrics.height());
    // Cut in the middle, so the start of the name and its extension stay readable.
    layout.shownName = nameMetrics.elidedText(qt::fileName(row.item), Qt::ElideMiddle, textWidth);

    const QString sizeText = qs(row.item.formattedFileSize());
    const int detailTop = layout.name.bottom() + 1 + 2;
    layout.size = QRect(textLeft, detailTop, std::min(monoMetrics.horizontalAdvance(sizeText), textWidth), detailHeight);
    if (const auto message = qt::message(row.item, row.outputs, row.duration)) {
        // The message starts 6 pixels after the size and gets the rest of the line. With text from
        // 58, 200 wide, and a size 40 wide, it starts at 104 and is 154 wide. If nothing is left,
        // its rectangle stays empty.
        const int left = layout.size.right() + 1 + 6;
        const int width = textLeft + textWidth - left;
        if (width > 0) {
            layout.message = QRect(left, detailTop, width, detailHeight);
            layout.shownMessage = smallMetrics.elidedText(message->text, Qt::ElideRight, width);
        }
    }
    return layout;
}

void QueueItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= model_.rowCount()) return;
    const QueueListModel::Row& row = model_.row(index.row());
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The style draws only the row's background and selection here; everything else is painted
    // below.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

    const Layout layout = layoutFor(option.rect, row);
    const QPalette& palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    const QColor secondary =
        selected ? withAlpha(palette.color(QPalette::HighlightedText), 0.75) : queueToneColor(qt::Tone::secondary, palette);
    // Pictures and symbols are made for the pixels of the device painted on, so they stay sharp on
    // scaled screens.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // 1. The picture, in a rounded square.
    QPainterPath square;
    square.addRoundedRect(QRectF(layout.thumbnail), thumbnailRadius, thumbnailRadius);
    // The faint backdrop lies behind the symbol and shows through transparent parts of a picture.
    painter->fillPath(square, withAlpha(secondary, 0.10));
    // May start a request. The reference can point into the thumbnail cache, so it is used before
    // anything else can change that cache.
    const QImage& image = thumbnailFor(row, ratio);
    if (!image.isNull()) {
        painter->save();
        painter->setClipPath(square);
        // Fills the square, the overflow cut off.
        const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(layout.thumbnail.size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target(QPointF(layout.thumbnail.center()) - QPointF(scaled.width() / 2, scaled.height() / 2) +
                                QPointF(0.5, 0.5),
                            scaled);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, image);
        painter->restore();
    } else {
        const int side = QFontMetrics(fonts_->name).height();
        const QPixmap& symbol = symbolPixmap(qt::symbolName(row.item.fileExtension), secondary, side, ratio);
        // center() rounds down on an even side, which the added pixel makes up for: in a square
        // from 0 to 39 the centre is 19, so a symbol of 16 starts at 12 and leaves 12 on both
        // sides.
        const QPoint at = layout.thumbnail.center() - QPoint(side / 2, side / 2) + QPoint(1, 1);
        painter->drawPixmap(at, symbol);
    }

    // 2. Name, size and message.
    painter->setFont(fonts_->name);
    painter->setPen(text);
    painter->drawText(layout.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, layout.shownName);
    painter->setFont(fonts_->mono);
    painter->setPen(secondary);
    painter->drawText(layout.size, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, qs(row.item.formattedFileSize()));
    if (!layout.message.isEmpty()) {
        // The rectangle is filled only when layoutFor() got a message from these same arguments,
        // so there is one to dereference below.
        const auto message = qt::message(row.item, row.outputs, row.duration);
        painter->setFont(fonts_->small);
        // A selected row gives up the tone colour, which might not stand out against the
        // highlight.
        painter->setPen(selected ? secondary : queueToneColor(message->tone, palette));
        painter->drawText(layout.message, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, layout.shownMessage);
    }

    // 3. The progress of a running item.
    if (!layout.progress.isEmpty()) {
        QStyleOptionProgressBar bar;
        bar.rect = layout.progress;
        bar.palette = palette;
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        bar.minimum = 0;
        bar.maximum = 1000;
        // The bar counts in thousandths: 0.375 becomes 375. Clamping keeps values outside 0 to 1
        // within the bar's range.
        bar.progress = static_cast<int>(std::lround(std::clamp(row.item.progress, 0.0, 1.0) * 1000));
        bar.textVisible = false;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }

    // 4. The badge.
    paintBadge(*painter, layout.badge, row.item.status, palette, selected);
    painter->restore();
}

void QueueItemDelegate::paintBadge(QPainter& painter, const QRect& badge, ProcessingStatus status,
                                   const QPalette& palette, bool selected) const {
    const QueueBadgeColors colors = queueBadgeColors(status, palette, selected);
    const QColor& color = colors.text;
    QPainterPath capsule;
    // Half the height gives fully round ends up to a height of 20; taller badges keep a radius of
    // 10.
    const qreal radius = std::min<qreal>(10, badge.height() / 2.0);
    capsule.addRoundedRect(QRectF(badge), radius, radius);
    painter.fillPath(capsule, colors.fill);
    // Centred on the badge's height: at a height of 19 the middle pixel is 9, so the dot runs from
    // 6.5 to 12.5 around 9.5.
    const QRectF dot(badge.left() + 8, badge.center().y() - 2.5, 6, 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(dot);
    painter.setBrush(Qt::NoBrush);
    painter.setFont(fonts_->badge);
    painter.setPen(color);
    // Taking off the paddings, dot and gap leaves exactly the label width measured in layoutFor().
    const QRect label(badge.left() + 8 + 6 + 4, badge.top(), badge.width() - (8 + 6 + 4 + 8), badge.height());
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, qt::statusLabel(status));
}

// The key holds everything the pixmap depends on, so a selected row or a screen with another ratio
// gets its own entry. The reference points into symbols_ and should be used before the next
// insertion.
const QPixmap& QueueItemDelegate::symbolPixmap(const QString& symbol, const QColor& color, int side,
                                               qreal devicePixelRatio) const {
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(symbol).arg(color.rgba()).arg(side).arg(devicePixelRatio);
    const auto found = symbols_.constFind(key);
    if (found != symbols_.constEnd()) return *found;
    return *symbols_.insert(key, queueTintedSymbol(symbol, color, side, devicePixelRatio));
}

const QImage& QueueItemDelegate::thumbnailFor(const QueueListModel::Row& row, qreal devicePixelRatio) const {
    static const QImage none;
    const std::filesystem::path file = qt::thumbnailPath(row.item, row.outputs);
    // The completion time is part of the key, so a file written again under the same path gets a
    // new picture. Before completion the key ends in the bare "|".
    std::string key = file.native();
    key += '|';
    if (row.item.completedAt) key += std::to_string(row.item.completedAt->time_since_epoch().count());
    // Serves as a clock for the cache: the higher an entry's stamp, the more recently its row was
    // painted.
    ++paintCount_;
    auto found = thumbnails_.find(row.item.id);
    // A matching key counts even while the image is still null, so a pending or failed request is
    // not repeated at every paint.
    if (found != thumbnails_.end() && found->second.key == key) {
        found->second.lastPainted = paintCount_;
        return found->second.image;
    }
    // A new file or a new completion: the symbol until the new picture comes.
    if (found == thumbnails_.end()) {
        // Only a new id makes the cache grow. Old entries go before the new one is inserted, so
        // the iterator taken next stays valid.
        forgetOldThumbnails();
        found = thumbnails_.emplace(row.item.id, Thumbnail{}).first;
    }
    // Stored before the request, because the source may answer at once and the callback looks for
    // an entry with this key.
    found->second = Thumbnail{key, QImage(), paintCount_};
    if (!source_) return none;
    source_->requestThumbnail(file, QSize(thumbnailSide, thumbnailSide), devicePixelRatio,
                              // The source answers on the GUI thread already, at once or later:
                              // the channel only tells whether this delegate is still there.
                              [replies = replies_, self = this, id = row.item.id, key](QImage image) {
                                  // The channel is checked before self is touched, as the delegate
                                  // may be gone by the time a picture arrives. A null image leaves
                                  // the symbol in place.
                                  if (image.isNull() || !replies.isOpen()) return;
                                  const auto entry = self->thumbnails_.find(id);
                                  // The entry may have been dropped, or have moved on to a newer
                                  // file or completion; a late picture must not replace that one.
                                  if (entry == self->thumbnails_.end() || entry->second.key != key) return;
                                  entry->second.image = std::move(image);
                                  if (self->view_) self->view_->viewport()->update();
                              });
    // Looked up again after the call, so a picture delivered at once is already used in this
    // paint.
    const auto current = thumbnails_.find(row.item.id);
    return current == thumbnails_.end() ? none : current->second.image;
}

// Drops the least recently painted quarter once the cache is full. With 400 entries, stamps[100]
// has 100 smaller stamps before it and those entries go, leaving 300. Each stamp is given to one
// entry only, so there are no ties at the cutoff.
void QueueItemDelegate::forgetOldThumbnails() const {
    if (thumbnails_.size() < keptThumbnails) return;
    std::vector<std::uint64_t> stamps;
    stamps.reserve(thumbnails_.size());
    for (const auto& entry : thumbnails_) stamps.push_back(entry.second.lastPainted);
    const std::size_t dropped = keptThumbnails / 4;
    std::nth_element(stamps.begin(), stamps.begin() + static_cast<std::ptrdiff_t>(dropped), stamps.end());
    const std::uint64_t cutoff = stamps[dropped];
    std::erase_if(thumbnails_, [&](const auto& entry) { return entry.second.lastPainted < cutoff; });
}

// Only looks into the cache: it neither requests a picture nor counts as a paint.
QImage QueueItemDelegate::thumbnailOf(const UUID& id) const {
    const auto found = thumbnails_.find(id);
    return found == thumbnails_.end() ? QImage() : found->second.image;
}

bool QueueItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid() || index.row() >= model_.rowCount())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QueueListModel::Row& row = model_.row(index.row());
    const Layout layout = layoutFor(option.rect, row);
    const auto message = qt::message(row.item, row.outputs, row.duration);
    // Only the message has a tooltip. The position is compared with the same rectangle paint()
    // uses, so hovering over the name or badge shows nothing.
    if (message && !message->toolTip.isEmpty() && layout.message.contains(event->pos())) {
        // Error texts and file names come from outside: never read as markup.
        QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(message->toolTip, Qt::WhiteSpaceNormal),
                           view->viewport(), layout.message);
        return true;
    }
    // Removes a tip left from another spot. Returning true without calling the base class keeps it
    // from showing a tooltip of the model's instead.
    QToolTip::hideText();
    event->ignore();
    return true;
}

} // namespace tessary::ui
