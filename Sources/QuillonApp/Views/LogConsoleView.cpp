#include "QuillonApp/Views/LogConsoleView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "BatchUI/Platform/Widgets/ElidingLabel.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/ViewModels/LogConsoleModel.h"

namespace tessary::ui {

namespace {

constexpr int radius = 6;

bool isDark(const QPalette& palette) { return palette.color(QPalette::Base).lightness() < 128; }

QColor toneColor(ConsoleTone tone, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (tone) {
    case ConsoleTone::failure: return dark ? QColor(0xff, 0x6b, 0x61) : QColor(0xd7, 0x1e, 0x1e);
    case ConsoleTone::success: return dark ? QColor(0x4c, 0xd9, 0x64) : QColor(0x1e, 0x8e, 0x3e);
    case ConsoleTone::start: return palette.color(QPalette::Highlight);
    case ConsoleTone::plain: break;
    }
    QColor primary = palette.color(QPalette::Text);
    primary.setAlphaF(0.85f);
    return primary;
}

constexpr int lineSpacing = 3;

// Paints each line in its tone's colour; a selected line keeps the
// selection's own text colour so it stays readable.
class ToneDelegate : public QStyledItemDelegate {
public:
    explicit ToneDelegate(QListView* list) : QStyledItemDelegate(list), list_(list) {}

    // A long line wraps at the list's width (anywhere, for paths without
    // spaces) rather than running off to the side.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int width = std::max(40, list_->viewport()->width() - 2 * textMargin(option));
        const QRect text = option.fontMetrics.boundingRect(QRect(0, 0, width, 1 << 20),
                                                           Qt::TextWrapAnywhere,
                                                           index.data().toString());
        return {width, std::max(text.height(), option.fontMetrics.height()) + 2 + lineSpacing};
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto tone = static_cast<ConsoleTone>(index.data(LogConsoleModel::ToneRole).toInt());
        option->palette.setColor(QPalette::Text, toneColor(tone, option->palette));
        option->features |= QStyleOptionViewItem::WrapText;
    }

private:
    static int textMargin(const QStyleOptionViewItem& option) {
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    }

    QListView* list_;
};

// The list with 8 px of room around the lines, inside its scroll bars.
// Copy takes every selected line (the item view alone copies only the
// current one).
class LineList : public QListView {
public:
    LineList(std::function<void()> copy, QWidget* parent) : QListView(parent), copy_(std::move(copy)) {
        setViewportMargins(8, 8, 8, 8);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            copy_();
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }

private:
    std::function<void()> copy_;
};

} // namespace

LogConsoleView::LogConsoleView(BatchAppViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), model_(new LogConsoleModel(viewModel, this)) {
    setObjectName(QStringLiteral("logConsole"));
    // The drawer's height in a short window; taller when the window has room.
    setMinimumHeight(drawerHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto* drawer = new QVBoxLayout(this); // owned by this widget
    drawer->setContentsMargins(1, 1, 1, 1); // inside the outline
    drawer->setSpacing(0);

    header_ = new QWidget(this); // owned by this widget
    header_->setObjectName(QStringLiteral("logConsoleHeader"));
    auto* headerRow = new QHBoxLayout(header_); // owned by the header
    headerRow->setContentsMargins(10, 6, 10, 6);

    auto* icon = new QLabel(header_); // owned by the header
    icon->setObjectName(QStringLiteral("logConsoleIcon"));
    const QFont titleFont = text_style::sized(font(), 11, QFont::Bold);
    const int iconSize = QFontMetrics(titleFont).height();
    icon->setPixmap(symbolIcon(u"terminal").pixmap(QSize(iconSize, iconSize), devicePixelRatioF()));
    headerRow->addWidget(icon);
    // At the workspace's narrowest the title gives way to the run's figures.
    auto* title = new ElidingLabel(Qt::ElideRight, header_); // owned by the header
    title->setObjectName(QStringLiteral("logConsoleTitle"));
    title->setText(QStringLiteral("Engine Telemetry & Logs"));
    title->setFont(titleFont);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    headerRow->addWidget(title);
    headerRow->addStretch(1);

    lastRun_ = new QLabel(header_); // owned by the header
    lastRun_->setObjectName(QStringLiteral("lastRunLabel"));
    lastRun_->setTextFormat(Qt::PlainText);
    const QFont fixed = text_style::monospaced(10);
    lastRun_->setFont(fixed);
    headerRow->addWidget(lastRun_);

    // A tool button: the mini size, without a push button's wide minimum.
    auto* clear = new QToolButton(header_); // owned by the header
    clear->setObjectName(QStringLiteral("clearLogsButton"));
    clear->setText(QStringLiteral("Clear"));
    clear->setToolButtonStyle(Qt::ToolButtonTextOnly);
    clear->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headerRow->addWidget(clear);
    drawer->addWidget(header_);

    divider_ = new QFrame(this); // owned by this widget
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFrameShadow(QFrame::Plain);
    divider_->setFixedHeight(1);
    drawer->addWidget(divider_);

    list_ = new LineList([this] { copySelectedLines(); }, this); // owned by this widget
    list_->setObjectName(QStringLiteral("logLines"));
    list_->setModel(model_);
    list_->setItemDelegate(new ToneDelegate(list_)); // owned by the list
    list_->setFont(fixed);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A long line wraps within the width; the console holds at most a
    // thousand lines, so measuring each one when the list lays out is cheap.
    list_->setUniformItemSizes(false);
    list_->setWordWrap(true);
    list_->setTextElideMode(Qt::ElideNone);
    list_->setResizeMode(QListView::Adjust);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    drawer->addWidget(list_, 1);

    // Lines are selected by row and copied as text, one line each.
    auto* copy = new QAction(QStringLiteral("Copy"), list_); // owned by the list
    connect(copy, &QAction::triggered, this, &LogConsoleView::copySelectedLines);
    list_->addAction(copy);
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(clear, &QToolButton::clicked, &viewModel_, &BatchAppViewModel::clearLogs);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &LogConsoleView::linesCountChanged);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &LogConsoleView::linesCountChanged);
    connect(&viewModel_, &BatchAppViewModel::latestReportChanged, this, &LogConsoleView::showLatestReport);
    showLatestReport();
    applyColors();
}

void LogConsoleView::applyColors() {
    // Set on the children, whose own palette changes do not come back here.
    QPalette lastRunPalette;
    lastRunPalette.setColor(QPalette::WindowText, toneColor(ConsoleTone::success, palette()));
    lastRun_->setPalette(lastRunPalette);
    QColor line = palette().color(QPalette::PlaceholderText);
    line.setAlphaF(line.alphaF() * 0.4f);
    QPalette dividerPalette;
    dividerPalette.setColor(QPalette::WindowText, line);
    divider_->setPalette(dividerPalette);
}

void LogConsoleView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColors();
}

void LogConsoleView::showLatestReport() {
    const std::optional<ExecutionReport>& report = viewModel_.latestReport();
    lastRun_->setText(report ? lastRunText(*report) : QString());
    lastRun_->setVisible(report.has_value());
}

void LogConsoleView::linesCountChanged() {
    // The newest line at the bottom edge, at once.
    if (model_->rowCount() > 0) list_->scrollTo(model_->index(model_->rowCount() - 1), QAbstractItemView::PositionAtBottom);
}

void LogConsoleView::copySelectedLines() {
    QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& row : rows) lines << row.data().toString();
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void LogConsoleView::paintEvent(QPaintEvent*) {
    // The drawer's rounded shape: the header over the window colour, the
    // lines over the text background, and a faint outline.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.save();
    painter.setClipPath(shape);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.fillRect(QRect(0, 0, width(), header_->geometry().bottom() + 1), palette().color(QPalette::Window));
    painter.restore();
    QColor outline = palette().color(QPalette::PlaceholderText);
    outline.setAlphaF(outline.alphaF() * 0.15f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(shape);
}

} // namespace tessary::ui
