/*
 * Shows a view model's batch queue as a panel: a header with counts, run progress and action
 * buttons, above either an empty note or the list of items. Changes to the queue, run or report
 * are gathered into one queued refresh, which reads the whole state from the view model again and
 * then places the header's parts by width. Selection travels both ways between the list and the
 * view model, whose set is the authority; a flag keeps the view's own changes to the list from
 * being read back as the user's. Button, key and menu handlers call the view model and leave the
 * display to its signals. The header and body must be built before the first refresh, which
 * touches widgets of both.
 */
#include "QuillonApp/Views/QueueMonitorView.h"

#include <QAction>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>
#include <QStackedWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/ViewModels/QueueListModel.h"
#include "QuillonApp/ViewModels/QueueRowText.h"
#include "QuillonApp/Views/OutputPreviewView.h"
#include "QuillonApp/Views/QueueItemDelegate.h"

namespace tessary::ui {

namespace qt = queue_text;

namespace {

constexpr int cornerRadius = 8;
// Also the gap placeActions adds between title and actions when it tests whether they fit, so the
// header layout's spacing and that sum have to come from this one value.
constexpr int headerSpacing = 8;

// Sets both roles in all colour groups, so the text looks the same active, inactive or disabled. A
// plain QFrame line is drawn in WindowText, which is why this serves the divider too. Once set,
// these roles no longer follow the inherited palette, so a label stays in its colour until this is
// called again.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// A small button of the header: its icon beside a short label.
QToolButton* smallButton(const QString& text, QStringView symbol, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent); // owned by parent
    button->setObjectName(name);
    button->setText(text);
    button->setIcon(symbolIcon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(text_style::sized(button->font(), 10));
    // makeProminent reads this size back to draw its symbols, so it has to be set before that
    // runs.
    button->setIconSize(QSize(12, 12));
    return button;
}

// Filled with `color`, white text and symbol: the run's main buttons.
// Disabled, such a button takes the plain disabled look: a filled accent
// would read as ready to press.
void makeProminent(QToolButton* button, QStringView symbol, const QColor& color) {
    // The symbols are drawn at the button's icon size and scale with their colours fixed in the
    // pixels, so a new palette needs new icons, not just new button colours.
    const int side = button->iconSize().width();
    const qreal ratio = button->devicePixelRatioF();
    QPalette palette = button->palette();
    QIcon icon(queueTintedSymbol(symbol, Qt::white, side, ratio));
    icon.addPixmap(queueTintedSymbol(symbol, palette.color(QPalette::Disabled, QPalette::ButtonText), side, ratio),
                   QIcon::Disabled);
    button->setIcon(icon);
    // The Disabled group is left out on purpose: its colours stay those of the surrounding palette
    // and match the disabled pixmap added above.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, color);
        palette.setColor(group, QPalette::ButtonText, Qt::white);
    }
    button->setPalette(palette);
}

QColor destructiveColor(const QPalette& palette) {
    // A base colour with lightness under 128 counts as a dark palette and gets the brighter red. A
    // white base has lightness 255 and gets the deeper one.
    return palette.color(QPalette::Base).lightness() < 128 ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x1e, 0x1e);
}

// The header, which puts its buttons under the title when the two do not
// fit side by side (the workspace at its narrowest).
class HeaderBar : public QWidget {
public:
    // The callback is called without a check, so it must not be empty. Qt holds back the resize
    // event of a hidden widget until it is shown, so the callback may refer to widgets that are
    // created after the header.
    HeaderBar(std::function<void()> resized, QWidget* parent) : QWidget(parent), resized_(std::move(resized)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        resized_();
    }

private:
    std::function<void()> resized_;
};

// The list's keys: Delete removes the selection, the space bar shows it;
// a space bar with nothing selected goes on to the window.
class QueueList : public QListView {
public:
    // The three callbacks are called unchecked and must not be empty. The list knows nothing of
    // the view model: it asks at the moment of the key press, so it acts on the selection as it
    // then is.
    QueueList(std::function<bool()> hasSelection, std::function<void()> remove, std::function<void()> look,
              QWidget* parent)
        : QListView(parent), hasSelection_(std::move(hasSelection)), remove_(std::move(remove)), look_(std::move(look)) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Matches the platform's standard delete shortcut instead of one fixed key.
        if (event->matches(QKeySequence::Delete)) {
            remove_();
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
            if (!hasSelection_()) {
                // An ignored key event is passed on to the parent widget, which is how the space
                // bar gets past the list. Handing it to QListView instead could let the list use
                // it for its own selection.
                event->ignore();
                return;
            }
            look_();
            event->accept();
            return;
        }
        // Arrow keys, select all and type-ahead search still come from the base class; without
        // this call the list could not be moved through by keyboard.
        QListView::keyPressEvent(event);
    }

private:
    std::function<bool()> hasSelection_;
    std::function<void()> remove_;
    std::function<void()> look_;
};

// The empty queue's symbol: given up first when the window is short, so the
// note under it keeps its lines; drawn only whole.
class CollapsingSymbol : public QLabel {
public:
    using QLabel::QLabel;
    // A minimum height of zero lets the layout squeeze the symbol away while its width still
    // counts.
    QSize minimumSizeHint() const override { return {QLabel::minimumSizeHint().width(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The pixmap's height is in device pixels and the label's is not, so the label's is scaled
        // first. At a ratio of 2, a pixmap 80 pixels high needs a label 40 high; at 39 the product
        // is 78 and nothing is drawn.
        if (pixmap().isNull() || height() * devicePixelRatioF() >= pixmap().height()) QLabel::paintEvent(event);
    }
};

// The popover of Preview Names: closes on a click outside, and says so.
class Popover : public QFrame {
public:
    // Qt::Popup makes the frame a window of its own that closes on an outside click, though it
    // still has a parent. It deletes itself on closing, so it must be created with new and not be
    // kept by pointer.
    Popover(std::function<void()> closed, QWidget* parent)
        : QFrame(parent, Qt::Popup), closed_(std::move(closed)) {
        setFrameShape(QFrame::StyledPanel);
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        // The callback is taken out of the member before it is called, so it runs once at most
        // even if the frame is hidden again.
        if (closed_) std::exchange(closed_, nullptr)();
        // Hiding alone does not trigger WA_DeleteOnClose. Closing here makes sure the popover is
        // also deleted when something merely hid it.
        close();
    }

private:
    std::function<void()> closed_;
};

} // namespace

// Keeps references to the view model and its list model, so both must outlive this widget. The
// closing calls fill the panel at once from the present state; without them it would stay blank
// until the first signal.
QueueMonitorView::QueueMonitorView(BatchAppViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), model_(viewModel.queueModel()) {
    setObjectName(QStringLiteral("queueMonitor"));
    auto* stack = new QVBoxLayout(this); // owned by this widget
    stack->setContentsMargins(1, 1, 1, 1); // inside the outline
    stack->setSpacing(0);
    buildHeader();
    stack->addWidget(header_);
    auto* divider = new QFrame(this); // owned by this widget
    divider->setObjectName(QStringLiteral("queueDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    setTextColor(divider, queueToneColor(qt::Tone::secondary, palette()));
    stack->addWidget(divider);
    buildBody();
    stack->addWidget(body_, 1);

    // These signals all lead to the same full refresh, so none has to say what changed. The
    // selection is connected directly instead, as it touches only the list.
    const auto later = [this] { scheduleRefresh(); };
    connect(&viewModel_, &BatchAppViewModel::queueItemsChanged, this, later);
    connect(&viewModel_, &BatchAppViewModel::processingChanged, this, later);
    connect(&viewModel_, &BatchAppViewModel::overallProgressChanged, this, later);
    connect(&viewModel_, &BatchAppViewModel::etaTextChanged, this, later);
    connect(&viewModel_, &BatchAppViewModel::stoppingTextChanged, this, later);
    connect(&viewModel_, &BatchAppViewModel::latestReportChanged, this, later);
    connect(&viewModel_, &BatchAppViewModel::selectionChanged, this, &QueueMonitorView::applySelectionFromViewModel);
    // Selected items may get their rows only after the selection was set. Applying it again when
    // the rows are synced marks them then.
    connect(&model_, &QueueListModel::rowsSynced, this, &QueueMonitorView::applySelectionFromViewModel);
    // A fresh dry run each time the popover opens.
    namePreviewContent_ = [this] { return std::make_unique<OutputPreviewView>(viewModel_); };
    paintProminentButtons();
    refresh();
    applySelectionFromViewModel();
}

void QueueMonitorView::paintProminentButtons() {
    // Both symbols have to match the ones given in buildHeader, because this replaces the buttons'
    // icons.
    makeProminent(cancel_, u"xmark.circle", destructiveColor(palette()));
    makeProminent(runBatch_, u"play.fill", palette().color(QPalette::Highlight));
}

void QueueMonitorView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The filled buttons hold colours and pixmaps taken from the old palette and are redone at
        // once. Labels coloured through setTextColor in refresh get theirs with the queued
        // refresh.
        paintProminentButtons();
        scheduleRefresh();
    }
}

QueueMonitorView::~QueueMonitorView() = default;

// Creates the header's widgets whole, shown or not. Texts that depend on the queue, and what is
// visible, are set by refresh; the directions of the three box layouts are chosen by placeActions,
// so left to right here is only a starting value.
void QueueMonitorView::buildHeader() {
    header_ = new HeaderBar([this] { placeActions(); }, this); // owned by this widget
    header_->setObjectName(QStringLiteral("queueHeader"));
    // Fixed vertically, the header keeps the height its contents ask for, and the body, added with
    // stretch 1, takes the rest.
    header_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    headerRow_ = new QBoxLayout(QBoxLayout::LeftToRight, header_); // owned by the header
    headerRow_->setContentsMargins(16, 10, 16, 10);
    headerRow_->setSpacing(headerSpacing);

    titleBlock_ = new QWidget(header_); // owned by the header
    auto* titleColumn = new QVBoxLayout(titleBlock_); // owned by the title block
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(3);
    titleRow_ = new QBoxLayout(QBoxLayout::LeftToRight); // owned by the column
    titleRow_->setSpacing(6);
    title_ = new QLabel(QStringLiteral("Batch Queue"), titleBlock_); // owned by the title block
    title_->setObjectName(QStringLiteral("queueTitle"));
    title_->setFont(text_style::sized(font(), 14, QFont::Bold));
    titleRow_->addWidget(title_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    summary_ = new QLabel(titleBlock_); // owned by the title block
    summary_->setObjectName(QStringLiteral("queueSummary"));
    summary_->setFont(text_style::sized(font(), 11));
    summary_->setTextFormat(Qt::PlainText);
    // A wrapping label's size hint does not tell the width of its text on one line, so
    // placeActions measures the text with the font metrics instead.
    summary_->setWordWrap(true);
    titleRow_->addWidget(summary_, 1, Qt::AlignVCenter);
    titleColumn->addLayout(titleRow_);

    progressLine_ = new QWidget(titleBlock_); // owned by the title block
    progressLine_->setObjectName(QStringLiteral("queueProgressLine"));
    auto* progressRow = new QHBoxLayout(progressLine_); // owned by the line
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(8);
    progress_ = new QProgressBar(progressLine_); // owned by the line
    progress_->setObjectName(QStringLiteral("queueProgress"));
    // Thousandths, so the bar moves in finer steps than whole percents: a progress of 0.4256
    // becomes 426.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(140);
    progress_->setMaximumHeight(10);
    progressRow->addWidget(progress_, 0, Qt::AlignVCenter);
    percent_ = new QLabel(progressLine_); // owned by the line
    percent_->setObjectName(QStringLiteral("queuePercent"));
    percent_->setFont(text_style::monospaced(11, QFont::Bold));
    progressRow->addWidget(percent_, 0, Qt::AlignVCenter);
    eta_ = new QLabel(progressLine_); // owned by the line
    eta_->setObjectName(QStringLiteral("queueEta"));
    eta_->setFont(text_style::sized(font(), 11));
    eta_->setTextFormat(Qt::PlainText);
    progressRow->addWidget(eta_, 0, Qt::AlignVCenter);
    progressRow->addStretch();
    titleColumn->addWidget(progressLine_);

    lastRun_ = new QLabel(titleBlock_); // owned by the title block
    lastRun_->setObjectName(QStringLiteral("queueLastRun"));
    lastRun_->setFont(text_style::sized(font(), 11));
    lastRun_->setTextFormat(Qt::PlainText);
    titleColumn->addWidget(lastRun_);
    headerRow_->addWidget(titleBlock_, 1);

    actions_ = new QWidget(header_); // owned by the header
    actions_->setObjectName(QStringLiteral("queueActions"));
    // Two groups, side by side, or the run's buttons under the others when
    // the row is too narrow for all of them.
    actionLines_ = new QBoxLayout(QBoxLayout::LeftToRight, actions_); // owned by the action row
    actionLines_->setContentsMargins(0, 0, 0, 0);
    actionLines_->setSpacing(8);
    auto* queueGroup = new QHBoxLayout; // owned by the lines
    queueGroup->setSpacing(8);
    // The leading stretch in each group pushes its buttons to the right, so the two groups line up
    // at the right edge when they are stacked.
    queueGroup->addStretch();
    auto* runGroup = new QHBoxLayout; // owned by the lines
    runGroup->setSpacing(8);
    runGroup->addStretch();
    actionLines_->addLayout(queueGroup);
    actionLines_->addLayout(runGroup);

    previewNames_ = smallButton(QStringLiteral("Preview Names"), u"list.bullet.rectangle",
                                QStringLiteral("previewNamesButton"), actions_);
    previewNames_->setToolTip(QStringLiteral("See exactly which files the batch will write, before running it"));
    connect(previewNames_, &QToolButton::clicked, this, &QueueMonitorView::openNamePreview);
    queueGroup->addWidget(previewNames_);

    queueActions_ = new QToolButton(actions_); // owned by the action row
    queueActions_->setObjectName(QStringLiteral("queueActionsButton"));
    queueActions_->setIcon(symbolIcon(u"ellipsis.circle"));
    queueActions_->setIconSize(QSize(16, 16));
    queueActions_->setAutoRaise(true);
    queueActions_->setPopupMode(QToolButton::InstantPopup);
    queueActions_->setToolTip(QStringLiteral("More queue actions"));
    queueActions_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    queueActionsMenu_ = new QMenu(queueActions_); // owned by the button
    queueActionsMenu_->setObjectName(QStringLiteral("queueActionsMenu"));
    // Returns the action so that those refresh has to enable or disable can be kept in members.
    // Using this view as the connection's context ends the connection when the view goes.
    const auto entry = [this](const QString& text, const char* name, auto effect) {
        QAction* action = queueActionsMenu_->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, effect);
        return action;
    };
    entry(QStringLiteral("Clear Finished"), "clearFinishedAction", [this] { viewModel_.clearCompleted(); });
    clearAll_ = entry(QStringLiteral("Clear All"), "clearAllAction", [this] { viewModel_.clearAllQueue(); });
    queueActionsMenu_->addSeparator();
    entry(QStringLiteral("Show Output Folder"), "showOutputFolderAction", [this] { viewModel_.revealOutputFolder(); });
    // The argument picks the format: false writes CSV, true JSON.
    exportCSV_ = entry(QStringLiteral("Export Report as CSV\u2026"), "exportCSVAction", [this] { viewModel_.exportReport(false); });
    exportJSON_ = entry(QStringLiteral("Export Report as JSON\u2026"), "exportJSONAction", [this] { viewModel_.exportReport(true); });
    queueActions_->setMenu(queueActionsMenu_);
    queueGroup->addWidget(queueActions_);

    retryFailed_ = smallButton(QString(), u"arrow.clockwise", QStringLiteral("retryFailedButton"), actions_);
    connect(retryFailed_, &QToolButton::clicked, this, [this] { viewModel_.retryFailed(); });
    runGroup->addWidget(retryFailed_);

    cancel_ = smallButton(QStringLiteral("Cancel"), u"xmark.circle", QStringLiteral("cancelButton"), actions_);
    connect(cancel_, &QToolButton::clicked, this, [this] { viewModel_.cancelProcessing(); });
    runGroup->addWidget(cancel_);

    runBatch_ = smallButton(QString(), u"play.fill", QStringLiteral("runBatchButton"), actions_);
    connect(runBatch_, &QToolButton::clicked, this, [this] { viewModel_.startProcessing(); });
    runGroup->addWidget(runBatch_);

    headerRow_->addWidget(actions_, 0, Qt::AlignRight | Qt::AlignVCenter);
}

// The order of the pages matters: refresh picks them by index, 0 for the empty state and 1 for the
// list.
void QueueMonitorView::buildBody() {
    body_ = new QStackedWidget(this); // owned by this widget
    body_->setObjectName(QStringLiteral("queueBody"));

    emptyState_ = new QWidget(body_); // owned by the stack
    emptyState_->setObjectName(QStringLiteral("queueEmptyState"));
    auto* emptyColumn = new QVBoxLayout(emptyState_); // owned by the empty state
    emptyColumn->setContentsMargins(20, 0, 20, 0);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch();
    auto* tray = new CollapsingSymbol(emptyState_); // owned by the empty state
    tray->setObjectName(QStringLiteral("queueEmptySymbol"));
    tray->setAlignment(Qt::AlignCenter);
    // The symbol is sized as a line of 36-point-style text, not in fixed pixels, so it follows the
    // font's metrics.
    const int traySide = QFontMetrics(text_style::sized(font(), 36)).height();
    tray->setPixmap(queueTintedSymbol(u"tray", queueToneColor(qt::Tone::secondary, palette(), 0.4), traySide,
                                      devicePixelRatioF()));
    emptyColumn->addWidget(tray);
    auto* note = new QLabel(
        QStringLiteral("Queue is empty. Drop files above, onto the launcher icon, or use the file manager's menu."),
        emptyState_); // owned by the empty state
    note->setObjectName(QStringLiteral("queueEmptyText"));
    note->setFont(text_style::sized(font(), 12));
    note->setTextFormat(Qt::PlainText);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    setTextColor(note, queueToneColor(qt::Tone::secondary, palette()));
    emptyColumn->addWidget(note);
    emptyColumn->addStretch();
    body_->addWidget(emptyState_);

    auto* listHolder = new QWidget(body_); // owned by the stack
    auto* listMargins = new QVBoxLayout(listHolder); // owned by the holder
    // Inset from the panel's rounded corners.
    listMargins->setContentsMargins(6, 6, 6, 6);
    list_ = new QueueList([this] { return !viewModel_.selection().empty(); },
                          [this] { viewModel_.removeItems(viewModel_.selection()); },
                          [this] { viewModel_.quickLook(viewModel_.selection()); },
                          listHolder); // owned by the holder
    list_->setObjectName(QStringLiteral("queueList"));
    // Setting a model gives the list a new selection model, so this has to come before the
    // connection to selectionChanged below. Setting another model later would leave that
    // connection on the old one.
    list_->setModel(&model_);
    delegate_ = new QueueItemDelegate(model_, *list_); // owned by the list
    list_->setItemDelegate(delegate_);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Lets the list measure one row and use that for the others, which matters for long queues. It
    // holds only as long as the delegate gives all rows the same height.
    list_->setUniformItemSizes(true);
    list_->setAlternatingRowColors(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QListView::customContextMenuRequested, this, &QueueMonitorView::showContextMenu);
    connect(list_, &QListView::doubleClicked, this, &QueueMonitorView::primaryAction);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &QueueMonitorView::takeSelectionFromList);
    // Rows leaving or arriving may move the list's selection; the view
    // model's selection is the one that counts and is put back after.
    const auto hold = [this] { applyingSelection_ = true; };
    const auto release = [this] { applyingSelection_ = false; };
    connect(&model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, hold);
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, release);
    connect(&model_, &QAbstractItemModel::rowsAboutToBeInserted, this, hold);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, release);
    listMargins->addWidget(list_);
    body_->addWidget(listHolder);
}

void QueueMonitorView::setThumbnailSource(QueueThumbnailSource* source) { delegate_->setThumbnailSource(source); }

// Takes effect the next time the popover opens. An empty function, or one that returns null, makes
// the button do nothing.
void QueueMonitorView::setNamePreviewContent(PopoverContent content) { namePreviewContent_ = std::move(content); }

void QueueMonitorView::scheduleRefresh() {
    // Once per turn of the event loop: a run changes the queue thousands of
    // times a second.
    if (refreshPosted_) return;
    refreshPosted_ = true;
    // Queued on this object, so the call runs after control returns to the event loop and is
    // dropped if the view is destroyed first. However many signals arrive before then, one refresh
    // covers them, since it reads the current state and not the signals.
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void QueueMonitorView::refresh() {
    // Cleared before anything is read, so a change reported while this runs posts another refresh
    // instead of being lost.
    refreshPosted_ = false;
    const BatchAppViewModel& vm = viewModel_;
    const bool empty = vm.queueItems().empty();
    const bool processing = vm.isProcessing();
    const std::int64_t failed = vm.failedCount();
    const std::int64_t runnable = vm.runnableCount();
    const QPalette& colors = palette();
    const QColor secondary = queueToneColor(qt::Tone::secondary, colors);

    summary_->setText(qt::summary(static_cast<std::int64_t>(vm.queueItems().size()), vm.completedCount(), failed,
                                  vm.skippedCount()));
    setTextColor(summary_, secondary);

    progressLine_->setVisible(processing);
    if (processing) {
        // The progress is clamped to 0 to 1 before scaling, so the value stays inside the bar's
        // range of 0 to 1000.
        progress_->setValue(static_cast<int>(std::lround(std::clamp(vm.overallProgress(), 0.0, 1.0) * 1000)));
        percent_->setText(qt::percent(vm.overallProgress()));
        setTextColor(percent_, colors.color(QPalette::Highlight));
        eta_->setVisible(vm.etaText().has_value());
        eta_->setText(vm.etaText().value_or(QString()));
        setTextColor(eta_, secondary);
    }
    lastRun_->setVisible(!processing && vm.latestReport().has_value());
    if (vm.latestReport()) lastRun_->setText(qt::lastRun(*vm.latestReport()));
    setTextColor(lastRun_, secondary);

    previewNames_->setVisible(!empty);
    queueActions_->setVisible(!empty);
    clearAll_->setEnabled(!processing);
    exportCSV_->setEnabled(vm.hasReport());
    exportJSON_->setEnabled(vm.hasReport());
    // Retrying is offered only between runs and with at least one failure, so the label set below
    // is never seen with a count of zero.
    retryFailed_->setVisible(failed >= 1 && !processing);
    retryFailed_->setText(qt::retryFailedLabel(failed));
    cancel_->setVisible(processing);
    // After a cancel the run still waits for the files already started: the
    // button says so and cannot be pressed again.
    const bool stopping = processing && vm.isStopping();
    cancel_->setEnabled(!stopping);
    // While stopping with no text from the view model, the button is blank rather than still
    // saying Cancel.
    cancel_->setText(stopping ? vm.stoppingText().value_or(QString()) : QStringLiteral("Cancel"));
    runBatch_->setVisible(!processing);
    runBatch_->setText(qt::runBatchLabel(runnable));
    runBatch_->setEnabled(runnable != 0);

    body_->setCurrentIndex(empty ? 0 : 1);
    // New texts and hidden buttons change the widths without resizing the header, so the layout
    // has to be worked out again here.
    placeActions();
}

// Runs after each refresh and each header resize. A changed direction can alter the header's
// height and so lead back here, but the choice rests on widths alone, so a second pass at the same
// width picks the same directions.
void QueueMonitorView::placeActions() {
    // The actions beside the title when both fit, else on a line of their
    // own under it; the summary beside the title when it fits on one line,
    // else under the title.
    const QMargins margins = headerRow_->contentsMargins();
    const int available = header_->width() - margins.left() - margins.right();
    const int titleLine = title_->sizeHint().width() + titleRow_->spacing() +
                          summary_->fontMetrics().horizontalAdvance(summary_->text()) + 2;
    const int statusLine = progressLine_->isVisible() ? progressLine_->sizeHint().width()
                           : lastRun_->isVisible()    ? lastRun_->sizeHint().width()
                                                      : 0;
    const int titleBlock = std::max(titleLine, statusLine);
    // Tests isHidden, not isVisible, because it reports only a widget's own hiding and so works
    // before the window is shown. A gap is added only after the first shown control: widths 100,
    // 20 and 90 give 100 + 28 + 98 = 226. This relies on the groups using the same spacing as the
    // lines that hold them.
    int actionsWidth = 0;
    for (const QWidget* control : {static_cast<QWidget*>(previewNames_), static_cast<QWidget*>(queueActions_),
                                   static_cast<QWidget*>(retryFailed_), static_cast<QWidget*>(cancel_),
                                   static_cast<QWidget*>(runBatch_)})
        if (!control->isHidden()) actionsWidth += (actionsWidth ? actionLines_->spacing() : 0) + control->sizeHint().width();
    const auto actionsDirection = actionsWidth <= available ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (actionLines_->direction() != actionsDirection) actionLines_->setDirection(actionsDirection);
    // With a header 600 wide, the margins of 16 leave 568. A title block of 300 and actions of 250
    // need 558 and share a line. Actions of 270 need 578 and go under the title, yet their two
    // groups stay side by side, as 270 alone fits.
    const bool oneLine = titleBlock + headerSpacing + actionsWidth <= available;
    const auto headerDirection = oneLine ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (headerRow_->direction() != headerDirection) headerRow_->setDirection(headerDirection);
    const auto titleDirection = titleLine <= available ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (titleRow_->direction() != titleDirection) titleRow_->setDirection(titleDirection);
}

std::set<UUID> QueueMonitorView::selectedInList() const {
    std::set<UUID> ids;
    // The row is checked against the model's count before its id is looked up, so an index past
    // the end is skipped.
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        if (index.row() < model_.rowCount()) ids.insert(model_.idAt(index.row()));
    return ids;
}

// Passes the user's choice to the view model. If that holds A, B and C, where C has no row yet,
// clicking B gives B from the list and C from the loop: A is dropped and C kept.
void QueueMonitorView::takeSelectionFromList() {
    if (applyingSelection_) return;
    std::set<UUID> chosen = selectedInList();
    // Items the list does not show yet keep their place in the selection.
    for (const UUID& id : viewModel_.selection())
        if (!model_.rowOf(id)) chosen.insert(id);
    // Setting only a real difference keeps the two selections from signalling each other in a
    // circle.
    if (chosen != viewModel_.selection()) viewModel_.setSelection(std::move(chosen));
}

// Makes the list show the view model's selection. Ids without a row are left out of the
// comparison, as the list could not show them; otherwise the sets would differ on each call.
void QueueMonitorView::applySelectionFromViewModel() {
    const std::set<UUID>& wanted = viewModel_.selection();
    std::set<UUID> shown = selectedInList();
    std::set<UUID> listed;
    for (const UUID& id : wanted)
        if (model_.rowOf(id)) listed.insert(id);
    if (shown == listed) return;
    // Gathered first and applied in one call, so the list changes from the old selection to the
    // new one without showing the steps between.
    QItemSelection selection;
    for (const UUID& id : listed) {
        const QModelIndex index = model_.index(*model_.rowOf(id));
        selection.select(index, index);
    }
    // The select call emits selectionChanged before it returns, and the flag makes
    // takeSelectionFromList ignore it.
    applyingSelection_ = true;
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    applyingSelection_ = false;
}

void QueueMonitorView::primaryAction(const QModelIndex& index) {
    if (!index.isValid() || index.row() >= model_.rowCount()) return;
    const UUID& id = model_.idAt(index.row());
    // A row inside the selection stands for the whole selection, a row outside it only for itself.
    // With A and B selected, a double click on A looks at both and one on C at C alone. Comparing
    // needs a single item that allows it.
    const std::set<UUID> ids = viewModel_.selection().contains(id) ? viewModel_.selection() : std::set<UUID>{id};
    if (ids.size() == 1 && viewModel_.canCompare(*ids.begin()))
        viewModel_.compare(*ids.begin());
    else
        viewModel_.quickLook(ids);
}

// Follows the same rule as primaryAction but returns an empty set off the rows, for which
// makeContextMenu builds no menu. It does not change the selection itself.
std::set<UUID> QueueMonitorView::contextMenuItems(const QPoint& viewportPoint) const {
    const QModelIndex index = list_->indexAt(viewportPoint);
    if (!index.isValid() || index.row() >= model_.rowCount()) return {};
    const UUID& id = model_.idAt(index.row());
    if (viewModel_.selection().contains(id)) return viewModel_.selection();
    return {id};
}

// Each entry keeps its own copy of the ids, so the menu acts on the items it was opened for even
// if the selection changes meanwhile. What is offered and enabled is decided once, when the menu
// is made.
std::unique_ptr<QMenu> QueueMonitorView::makeContextMenu(const std::set<UUID>& ids) {
    if (ids.empty()) return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("queueContextMenu"));
    const auto entry = [&](const QString& text, const char* name, bool enabled, auto effect) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, effect);
    };
    BatchAppViewModel& vm = viewModel_;
    const bool hasOutputs = !vm.outputs(ids).empty();
    entry(QStringLiteral("Quick Look"), "quickLookAction", true, [&vm, ids] { vm.quickLook(ids); });
    if (ids.size() == 1 && vm.canCompare(*ids.begin()))
        entry(QStringLiteral("Compare Before / After"), "compareAction", true,
              [&vm, id = *ids.begin()] { vm.compare(id); });
    menu->addSeparator();
    entry(QStringLiteral("Open Output"), "openOutputAction", hasOutputs, [&vm, ids] { vm.openOutputs(ids); });
    entry(QStringLiteral("Show Output in File Manager"), "showOutputAction", hasOutputs,
          [&vm, ids] { vm.revealOutputs(ids); });
    entry(QStringLiteral("Show Original in File Manager"), "showOriginalAction", true,
          [&vm, ids] { vm.revealSources(ids); });
    menu->addSeparator();
    entry(QStringLiteral("Run Again"), "runAgainAction", !vm.isProcessing(), [&vm, ids] { vm.retry(ids); });
    entry(QStringLiteral("Remove from Queue"), "removeAction", true, [&vm, ids] { vm.removeItems(ids); });
    return menu;
}

void QueueMonitorView::showContextMenu(const QPoint& viewportPoint) {
    std::unique_ptr<QMenu> menu = makeContextMenu(contextMenuItems(viewportPoint));
    if (!menu) return;
    // popup returns at once, so the menu must outlive this function; left in the unique_ptr it
    // would be destroyed before it could be used.
    QMenu* shown = menu.release(); // deletes itself once closed
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(list_->viewport()->mapToGlobal(viewportPoint));
}

void QueueMonitorView::openNamePreview() {
    // One popover at a time: the flag is set just before showing and cleared by the popover's
    // callback when it hides.
    if (showingNamePreview_ || !namePreviewContent_) return;
    std::unique_ptr<QWidget> content = namePreviewContent_();
    if (!content) return;
    auto* popover = new Popover([this] { showingNamePreview_ = false; }, this); // deletes itself once closed
    popover->setObjectName(QStringLiteral("namePreviewPopover"));
    auto* layout = new QVBoxLayout(popover); // owned by the popover
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(content.release()); // owned by the popover
    // Gives the popover its final size before it is shown; the position below is worked out from
    // its width and height.
    popover->adjustSize();
    // Hangs from the button's bottom edge, centred on it, kept on the screen.
    QPoint at = previewNames_->mapToGlobal(QPoint(previewNames_->width() / 2, previewNames_->height()));
    at.rx() -= popover->width() / 2;
    if (const QScreen* screen = previewNames_->screen()) {
        const QRect room = screen->availableGeometry();
        // On a screen from 0 to 1919, a popover 400 wide centred at 1850 would start at 1650 and
        // is moved back to 1519. The inner max keeps the upper bound from falling below the lower
        // one, which clamp requires, when the popover is wider than the screen.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - popover->width())));
        // Only the bottom edge is limited, as the popover hangs downwards. With the bottom at 1079
        // and a height of 300, a start at 900 moves up to 779; one too tall for the screen starts
        // at its top.
        at.setY(std::min(at.y(), std::max(room.top(), room.bottom() - popover->height())));
    }
    popover->move(at);
    showingNamePreview_ = true;
    popover->show();
}

void QueueMonitorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen of width 1 is centred on its path, so half a pixel of inset keeps the whole stroke
    // inside the widget and on full pixels. The layout's margin of 1 keeps the children off it.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, cornerRadius, cornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Base));
    QColor stroke = queueToneColor(qt::Tone::secondary, palette());
    // Replaces whatever alpha the tone came with, leaving a faint outline. The fill is painted
    // first so that it does not cover the stroke.
    stroke.setAlphaF(0.15f);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(shape);
}

} // namespace tessary::ui
