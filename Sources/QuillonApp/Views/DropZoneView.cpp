#include "QuillonApp/Views/DropZoneView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <array>
#include <optional>

#include "BatchUI/Platform/FilePanels.h"
#include "BatchUI/Platform/Widgets/ElidingLabel.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "BatchUI/Platform/Widgets/TintedSymbol.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/ViewModels/DropZoneState.h"

namespace tessary::ui {

namespace {

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

QColor accentColor(const QPalette& palette) { return palette.color(QPalette::Highlight); }
QColor secondaryColor(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

QColor mix(const QColor& from, const QColor& to, qreal amount) {
    const auto blend = [amount](float a, float b) { return a + (b - a) * static_cast<float>(amount); };
    return QColor::fromRgbF(blend(from.redF(), to.redF()), blend(from.greenF(), to.greenF()),
                            blend(from.blueF(), to.blueF()), blend(from.alphaF(), to.alphaF()));
}

QLabel* plainLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent); // owned by parent
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Secondary text: by role, so it follows the palette.
void makeSecondary(QWidget* widget) { widget->setForegroundRole(QPalette::PlaceholderText); }

// An extension in a faint rounded box.
class Chip : public QLabel {
public:
    explicit Chip(QWidget* parent) : QLabel(parent) {
        setObjectName(QStringLiteral("supportChip"));
        setTextFormat(Qt::PlainText);
        setContentsMargins(5, 2, 5, 2);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(secondaryColor(palette()), 0.15));
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        QLabel::paintEvent(event);
    }
};

// A symbol in the accent colour, drawn at paint time so it follows the palette.
class AccentSymbol : public QWidget {
public:
    AccentSymbol(const QString& objectName, int size, QWidget* parent) : QWidget(parent), size_(size) {
        setObjectName(objectName);
        setFixedSize(size, size);
    }
    void setSymbol(const QString& name) {
        setProperty("symbolName", name);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(QPoint(0, 0), tintedSymbol(property("symbolName").toString(), accentColor(palette()), size_,
                                                      devicePixelRatioF()));
    }

private:
    int size_;
};

QPushButton* smallButton(const QString& objectName, const QString& text, QStringView symbol, qreal points,
                         QWidget* parent) {
    auto* button = new QPushButton(symbolIcon(symbol), text, parent); // owned by parent
    button->setObjectName(objectName);
    button->setFont(text_style::sized(button->font(), points, QFont::Medium));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The dashed rounded outline both forms draw, drawn inside the widget's edge.
void paintZone(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& fill, const QColor& border,
               qreal lineWidth, qreal dash, qreal gap) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF inner = bounds.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    QPainterPath shape;
    shape.addRoundedRect(inner, radius - lineWidth / 2, radius - lineWidth / 2);
    painter.fillPath(shape, fill);
    QPen pen(border, lineWidth);
    pen.setDashPattern({dash / lineWidth, gap / lineWidth}); // in units of the line width
    painter.strokePath(shape, pen);
}

// A symbol over a faint accent circle.
class SymbolBadge : public QWidget {
public:
    explicit SymbolBadge(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("dropZoneSymbol"));
        setFixedSize(40, 40);
    }
    void setSymbol(const QString& name) {
        setProperty("symbolName", name);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = accentColor(palette());
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(accent, 0.15));
        painter.drawEllipse(rect());
        constexpr int glyph = 22;
        const QPixmap symbol =
            tintedSymbol(property("symbolName").toString(), accent, glyph, devicePixelRatioF());
        painter.drawPixmap(QPoint((width() - glyph) / 2, (height() - glyph) / 2), symbol);
    }
};

} // namespace

// --- The full zone -------------------------------------------------------------------

class DropZoneView::FullZone : public QWidget {
public:
    static constexpr int maximumChips = supportChipLimit;

    explicit FullZone(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("fullDropZone"));
        // No fixed minimum: one below what the texts need lets the layout
        // squeeze them under the symbol. The stack's own minimum holds instead.

        // Spaced to fit over the queue and the console in a window of the
        // minimum height, with the subtitle on two lines.
        auto* stack = new QVBoxLayout(this); // owned by this widget
        stack->setContentsMargins(16, 10, 16, 10);
        stack->setSpacing(6);
        stack->addStretch();

        badge_ = new SymbolBadge(this);
        stack->addWidget(badge_, 0, Qt::AlignHCenter);

        auto* texts = new QVBoxLayout; // owned by the stack
        texts->setSpacing(2);
        auto* title = plainLabel(QStringLiteral("dropZoneTitle"), this);
        title->setText(QStringLiteral("Drag & Drop Folders or Files Here"));
        title->setFont(text_style::sized(font(), 15, QFont::Bold));
        title->setAlignment(Qt::AlignHCenter);
        texts->addWidget(title);
        // Rich text for the bold preset name; the name is escaped.
        subtitle_ = new QLabel(this); // owned by this widget
        subtitle_->setObjectName(QStringLiteral("dropZoneSubtitle"));
        subtitle_->setTextFormat(Qt::RichText);
        subtitle_->setWordWrap(true);
        subtitle_->setAlignment(Qt::AlignHCenter);
        subtitle_->setFont(text_style::sized(font(), 12, QFont::Normal));
        makeSecondary(subtitle_);
        texts->addWidget(subtitle_);
        stack->addLayout(texts);

        auto* supports = new QHBoxLayout; // owned by the stack
        supports->setSpacing(6);
        supports->addStretch();
        auto* supportsLabel = plainLabel(QStringLiteral("supportsLabel"), this);
        supportsLabel->setText(QStringLiteral("Supports:"));
        supportsLabel->setFont(text_style::sized(font(), 10, QFont::DemiBold));
        makeSecondary(supportsLabel);
        supports->addWidget(supportsLabel);
        const QFont chipFont = text_style::monospaced(9, QFont::Bold);
        for (QLabel*& chip : chips_) {
            chip = new Chip(this); // owned by this widget
            chip->setFont(chipFont);
            supports->addWidget(chip);
        }
        more_ = plainLabel(QStringLiteral("moreFormatsLabel"), this);
        more_->setFont(text_style::sized(font(), 10, QFont::Normal));
        makeSecondary(more_);
        supports->addWidget(more_);
        supports->addStretch();
        stack->addLayout(supports);

        auto* buttons = new QHBoxLayout; // owned by the stack
        buttons->setSpacing(8);
        buttons->addStretch();
        browse = smallButton(QStringLiteral("browseFilesButton"), QStringLiteral("Browse Files..."),
                             u"plus.rectangle.on.folder", 12, this);
        buttons->addWidget(browse);
        starter = smallButton(QStringLiteral("starterMaterialsButton"), QStringLiteral("Starter Materials\u2026"),
                              u"square.grid.3x3", 12, this);
        starter->setToolTip(
            QStringLiteral("<p>Ready-made tileable materials to try the app with or use in your own projects</p>"));
        buttons->addWidget(starter);
        buttons->addStretch();
        stack->addLayout(buttons);
        stack->addStretch();
    }

    void showState(const DropZoneState& state) {
        targeted_ = state.targeted;
        badge_->setSymbol(state.symbolName);
        subtitle_->setText(QStringLiteral("Drop directly onto the window to ingest assets into <b>") +
                           state.presetName.toHtmlEscaped() + QStringLiteral("</b>"));
        for (std::size_t index = 0; index < chips_.size(); ++index) {
            const bool used = static_cast<qsizetype>(index) < state.chips.size();
            chips_[index]->setText(used ? state.chips[static_cast<qsizetype>(index)] : QString());
            chips_[index]->setVisible(used);
        }
        more_->setText(state.moreChip);
        more_->setToolTip(state.moreToolTip);
        more_->setVisible(!state.moreChip.isEmpty());
        starter->setVisible(state.offersStarterMaterials);
        keepSubtitleWhole();
        update();
    }

    QPushButton* browse;
    QPushButton* starter;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        keepSubtitleWhole();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor accent = accentColor(palette());
        paintZone(painter, rect(), 14, targeted_ ? withAlpha(accent, 0.12) : palette().color(QPalette::Base),
                  targeted_ ? accent : withAlpha(secondaryColor(palette()), 0.25), targeted_ ? 2.5 : 1.5, 8, 6);
    }

private:
    // A squeezed layout gives a wrapped label one line's height and lays the
    // rest over it: the zone keeps the height all its lines need at its width.
    void keepSubtitleWhole() {
        if (!isVisible()) return; // not laid out yet: no width to wrap at
        const int needed = layout()->totalHeightForWidth(width());
        if (needed > 0 && needed != minimumHeight()) setMinimumHeight(needed);
    }

    bool targeted_ = false;
    SymbolBadge* badge_;
    QLabel* subtitle_;
    std::array<QLabel*, maximumChips> chips_{};
    QLabel* more_;
};

// --- The compact strip ---------------------------------------------------------------

class DropZoneView::CompactStrip : public QWidget {
public:
    explicit CompactStrip(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("compactDropZone"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

        auto* row = new QHBoxLayout(this); // owned by this widget
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(12);

        symbol_ = new AccentSymbol(QStringLiteral("compactSymbol"), symbolSize, this); // owned by this widget
        row->addWidget(symbol_);

        auto* texts = new QVBoxLayout; // owned by the row
        texts->setSpacing(1);
        title_ = plainLabel(QStringLiteral("compactTitle"), this);
        // A point under the full zone's 12 so the strip fits the workspace at
        // its narrowest in the wider Linux fonts.
        title_->setFont(text_style::sized(font(), 11, QFont::DemiBold));
        texts->addWidget(title_);
        line_ = new ElidingLabel(Qt::ElideRight, this); // owned by this widget
        line_->setObjectName(QStringLiteral("compactExtensions"));
        line_->setFont(text_style::sized(font(), 10, QFont::Normal));
        makeSecondary(line_);
        texts->addWidget(line_);
        row->addLayout(texts, 1);

        // A tool button: the small size, without a push button's wide minimum.
        browse = new QToolButton(this); // owned by this widget
        browse->setObjectName(QStringLiteral("compactBrowseButton"));
        browse->setText(QStringLiteral("Browse\u2026"));
        browse->setIcon(symbolIcon(u"plus.rectangle.on.folder"));
        browse->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        browse->setFont(text_style::sized(browse->font(), browse->font().pointSizeF(), QFont::Medium));
        row->addWidget(browse);

        // Every change of the highlight eases over 0.15 s.
        highlight_.setDuration(150);
        highlight_.setEasingCurve(QEasingCurve::InOutQuad);
        connect(&highlight_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

    void showState(const DropZoneState& state) {
        if (state.targeted != targeted_) {
            targeted_ = state.targeted;
            highlight_.stop();
            highlight_.setStartValue(highlightAmount());
            highlight_.setEndValue(targeted_ ? 1.0 : 0.0);
            // Off screen there is nothing to ease: take the end at once.
            if (isVisible()) highlight_.start();
        }
        symbol_->setSymbol(state.compactSymbolName);
        title_->setText(state.compactTitle);
        line_->setText(state.extensionLine);
        update();
    }

    QToolButton* browse;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const qreal amount = highlightAmount();
        const QColor accent = accentColor(palette());
        paintZone(painter, rect(), 10, mix(palette().color(QPalette::Base), withAlpha(accent, 0.12), amount),
                  mix(withAlpha(secondaryColor(palette()), 0.25), accent, amount), 1 + amount, 6, 5);
    }

private:
    static constexpr int symbolSize = 22;

    qreal highlightAmount() const {
        if (highlight_.state() == QAbstractAnimation::Running) return highlight_.currentValue().toReal();
        return targeted_ ? 1.0 : 0.0;
    }

    bool targeted_ = false;
    QVariantAnimation highlight_;
    AccentSymbol* symbol_;
    QLabel* title_;
    ElidingLabel* line_;
};

// --- The view ----------------------------------------------------------------------

namespace {

// Files are only ever read: a drag that would move them is answered with a
// copy, and one that can neither copy nor link is refused, so the file
// manager never deletes what it handed over.
std::optional<Qt::DropAction> readingAction(Qt::DropActions possible) {
    if (possible & Qt::CopyAction) return Qt::CopyAction;
    if (possible & Qt::LinkAction) return Qt::LinkAction;
    return std::nullopt;
}

// The local files the drag carries and the action to take them with, or
// none when the drop zone refuses it.
std::optional<std::pair<std::vector<std::filesystem::path>, Qt::DropAction>> acceptable(const QDropEvent& event) {
    if (!event.mimeData() || !event.mimeData()->hasUrls()) return std::nullopt;
    const std::optional<Qt::DropAction> action = readingAction(event.possibleActions());
    if (!action) return std::nullopt;
    std::vector<std::filesystem::path> files = localFilePaths(event.mimeData()->urls());
    if (files.empty()) return std::nullopt;
    return std::pair{std::move(files), *action};
}

} // namespace

DropZoneView::DropZoneView(BatchAppViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("dropZone"));
    setAcceptDrops(true);

    auto* layout = new QVBoxLayout(this); // owned by this widget
    layout->setContentsMargins(0, 0, 0, 0);
    full_ = new FullZone(this); // owned by this widget
    compact_ = new CompactStrip(this); // owned by this widget
    layout->addWidget(full_);
    layout->addWidget(compact_);

    connect(full_->browse, &QPushButton::clicked, this, &DropZoneView::openFileDialog);
    connect(compact_->browse, &QToolButton::clicked, this, &DropZoneView::openFileDialog);
    connect(full_->starter, &QPushButton::clicked, this, [this] { viewModel_.setShowStarterMaterials(true); });

    connect(&viewModel_, &BatchAppViewModel::queueItemsChanged, this, &DropZoneView::refresh);
    connect(&viewModel_, &BatchAppViewModel::dropTargetedChanged, this, &DropZoneView::refresh);
    connect(&viewModel_, &BatchAppViewModel::selectedPresetIndexChanged, this, &DropZoneView::refresh);
    refresh();
}

void DropZoneView::refresh() {
    const DropZoneState state = dropZoneState(viewModel_);
    const bool full = state.form == DropZoneState::Form::full;
    full_->showState(state);
    compact_->showState(state);
    full_->setVisible(full);
    compact_->setVisible(!full);
}

void DropZoneView::setTargeted(bool targeted) {
    if (viewModel_.isDropTargeted() != targeted) viewModel_.setDropTargeted(targeted);
}

void DropZoneView::dragEnterEvent(QDragEnterEvent* event) {
    const auto drag = acceptable(*event);
    if (!drag) {
        event->ignore();
        return;
    }
    event->setDropAction(drag->second);
    event->accept();
    setTargeted(true);
}

void DropZoneView::dragMoveEvent(QDragMoveEvent* event) {
    const auto drag = acceptable(*event);
    if (!drag) {
        event->ignore();
        return;
    }
    event->setDropAction(drag->second);
    event->accept();
}

void DropZoneView::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    event->accept();
}

void DropZoneView::dropEvent(QDropEvent* event) {
    setTargeted(false);
    auto drag = acceptable(*event);
    if (!drag) {
        event->ignore();
        return;
    }
    event->setDropAction(drag->second);
    event->accept();
    // After the drop has returned to the drag's source: the view model may
    // take a while to look through dropped folders.
    QMetaObject::invokeMethod(
        this, [this, files = std::move(drag->first)] { viewModel_.handleDroppedURLs(files); }, Qt::QueuedConnection);
}

void DropZoneView::openFileDialog() { viewModel_.presentOpenPanel(); }

} // namespace tessary::ui
