/*
 * Builds the left column of a single-vertical application's window and keeps it in step with the
 * view model. Control runs in a circle: buttons and drops call the model, the model emits change
 * signals, and the refresh methods read its state back into the widgets, so a click does not alter
 * the log panel or the path label directly. Drags are first filtered down to local files and to an
 * action that leaves the source in place. For the log, the view keeps a copy of the lines on
 * screen, which lets it tell a log that has grown from one whose content was replaced.
 */
#include "BatchUI/Standalone/Widgets/StandaloneWorkspaceView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <filesystem>
#include <optional>
#include <vector>

#include "BatchUI/Platform/Widgets/ElidingLabel.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "BatchUI/Platform/Widgets/TintedSymbol.h"
#include "BatchUI/Standalone/StandaloneQueueText.h"
#include "BatchUI/Standalone/StandaloneViewModel.h"
#include "BatchUI/Standalone/Widgets/StandaloneQueueList.h"
#include "BatchUI/Standalone/Widgets/StandaloneStyle.h"

namespace tessary::ui {

namespace style = standalone_style;

namespace {

// Auto-default is switched off so that Return, pressed elsewhere in a dialog, does not trigger one
// of these buttons.
QPushButton* smallButton(const QString& title, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(title, parent); // owned by parent
    button->setObjectName(objectName);
    button->setFont(text_style::sized(button->font(), 8.25));
    button->setAutoDefault(false);
    return button;
}

// The local files and folders a drag carries; other addresses are refused.
std::vector<std::filesystem::path> localFiles(const QMimeData* data) {
    // A null or address-free drag gives an empty list, which the handlers take as a refusal. In a
    // mixed drag the local entries still count: two files and one web link give two paths.
    std::vector<std::filesystem::path> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

// Files are only ever read: a drag that would move them is answered with a
// copy, and one that can neither copy nor link is refused, so the file
// manager never deletes what it handed over.
std::optional<Qt::DropAction> readingAction(Qt::DropActions possible) {
    // Copy is tested first, so an offer of copy and move gives copy, and link and move gives link.
    // Move alone gives no action, and the caller must then ignore the event.
    if (possible & Qt::CopyAction) return Qt::CopyAction;
    if (possible & Qt::LinkAction) return Qt::LinkAction;
    return std::nullopt;
}

} // namespace

// --- Drop zone ------------------------------------------------------------------------

StandaloneDropZone::StandaloneDropZone(StandaloneViewModel& model, const StandaloneBranding& branding,
                                       QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("dropZone"));
    setAcceptDrops(true);
    // The height is not negotiated with the layout: refresh() fixes it from the state of the
    // queue.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this); // owned by this widget, as are the children
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(6);
    // This stretch and its partner at the end share the spare height, which keeps the texts and
    // buttons centred at both heights of the zone.
    layout->addStretch(1);
    auto* title = style::plainLabel(QStringLiteral("dropTitle"), this);
    title->setText(branding.dropTitle);
    title->setFont(text_style::sized(font(), 10.5, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    auto* hint = style::plainLabel(QStringLiteral("dropHint"), this);
    hint->setText(branding.dropHint);
    hint->setFont(text_style::sized(font(), 8.25));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    style::setTextColor(hint, style::secondaryColor(palette()));
    layout->addWidget(title);
    layout->addWidget(hint);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* browse = smallButton(tr("Browse…"), QStringLiteral("browseFiles"), this);
    buttons->addWidget(browse);
    connect(browse, &QPushButton::clicked, this, [this] { model_.browse(); });
    // Decided once, while the zone is built; for another vertical the button does not exist at
    // all.
    if (model_.vertical() == Vertical::gridforge) {
        auto* starter = smallButton(tr("Starter Materials…"), QStringLiteral("starterMaterials"), this);
        starter->setToolTip(tr("Ready-made tileable materials to try the app with or use in your own projects"));
        buttons->addWidget(starter);
        // The button merely raises a flag in the model; opening the sheet is left to the window.
        connect(starter, &QPushButton::clicked, this, [this] { model_.setShowStarterMaterials(true); });
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    connect(&model_, &StandaloneViewModel::queueItemsChanged, this, &StandaloneDropZone::refresh);
    connect(&model_, &StandaloneViewModel::dropTargetedChanged, this, &StandaloneDropZone::refresh);
    // Gives the zone its first height, since no signal has arrived yet.
    refresh();
}

// The repaint is asked for separately because a drag that enters or leaves changes the border
// colour but not the height, and setting the same height again paints nothing.
void StandaloneDropZone::refresh() {
    setFixedHeight(model_.queueItems().empty() ? emptyHeight : filledHeight);
    update();
}

// At rest the secondary text colour is thinned to three tenths of its own opacity, so an alpha of
// 0.5 becomes 0.15.
QColor StandaloneDropZone::borderColor() const {
    if (model_.isDropTargeted()) return style::accentColor(palette());
    QColor faint = style::secondaryColor(palette());
    faint.setAlphaF(faint.alphaF() * 0.3f);
    return faint;
}

void StandaloneDropZone::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border is drawn inside the edge: inset by half its width.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);
    painter.fillPath(shape, palette().color(QPalette::Button));
    // Flat caps keep the dashes at their stated length. Square caps would add half the pen width,
    // 1 px, to both ends, turning 6 px on and 6 px off into 8 on and 4 off.
    QPen border(borderColor(), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    border.setDashPattern({3, 3}); // in pen widths: 6 px on, 6 px off
    border.setMiterLimit(10);
    painter.setPen(border);
    painter.drawPath(shape);
}

// Accepting here is what brings the zone the moves, the leave and the drop that follow. The action
// is set explicitly rather than taking the proposed one, which may be a move. The highlight goes
// on only after both checks, so a refused drag does not light the border.
void StandaloneDropZone::dragEnterEvent(QDragEnterEvent* event) {
    const std::optional<Qt::DropAction> action = readingAction(event->possibleActions());
    if (!action || localFiles(event->mimeData()).empty()) return event->ignore();
    event->setDropAction(*action);
    event->accept();
    model_.setDropTargeted(true);
}

// Each move event carries its own proposed action, so the check and the choice are made again;
// otherwise a move proposed midway could stand.
void StandaloneDropZone::dragMoveEvent(QDragMoveEvent* event) {
    const std::optional<Qt::DropAction> action = readingAction(event->possibleActions());
    if (!action || localFiles(event->mimeData()).empty()) return event->ignore();
    event->setDropAction(*action);
    event->accept();
}

// Takes back the highlight that dragEnterEvent set when the drag goes away without a drop.
void StandaloneDropZone::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    model_.setDropTargeted(false);
}

void StandaloneDropZone::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the highlight is cleared here, and before the
    // checks so that a refused drop clears it too.
    model_.setDropTargeted(false);
    const std::optional<Qt::DropAction> action = readingAction(event->possibleActions());
    // Copied out now because the drag's data belongs to the event, while the queued calls below
    // run after it has ended. Three dropped files become three calls to the model, in the order of
    // the drag.
    const std::vector<std::filesystem::path> files = localFiles(event->mimeData());
    if (!action || files.empty()) return event->ignore();
    event->setDropAction(*action);
    event->accept();
    // After the drop has returned to the drag's source, one call per item:
    // the model may take a while to walk a dropped folder.
    for (const std::filesystem::path& file : files)
        QMetaObject::invokeMethod(this, [this, file] { model_.ingest({file}); }, Qt::QueuedConnection);
}

// --- Workspace ------------------------------------------------------------------------

StandaloneWorkspaceView::StandaloneWorkspaceView(StandaloneViewModel& model, StandaloneBranding branding,
                                                 QWidget* parent)
    : QWidget(parent), model_(model), branding_(std::move(branding)) {
    setObjectName(QStringLiteral("workspace"));
    auto* layout = new QVBoxLayout(this); // owned by this widget, as is everything below
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("brandIcon"));
    icon->setPixmap(tintedSymbol(branding_.icon, style::accentColor(palette()), 24, devicePixelRatioF()));
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = style::plainLabel(QStringLiteral("brandTitle"), this);
    title->setText(branding_.title);
    title->setFont(text_style::sized(font(), 12, QFont::Bold));
    auto* subtitle = style::plainLabel(QStringLiteral("brandSubtitle"), this);
    subtitle->setText(branding_.subtitle);
    subtitle->setFont(text_style::sized(font(), 8.25));
    style::setTextColor(subtitle, style::secondaryColor(palette()));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    // Created without a title, because refreshLog() writes the one that fits the current state.
    logButton_ = smallButton(QString(), QStringLiteral("toggleLog"), this);
    logButton_->setIcon(symbolIcon(u"terminal"));
    // Only the model's flag is flipped; the panel and the title follow through showLogChanged, so
    // a change made elsewhere has the same effect.
    connect(logButton_, &QPushButton::clicked, this, [this] { model_.setShowLog(!model_.showLog()); });
    header->addWidget(logButton_);
    layout->addLayout(header);

    layout->addWidget(new StandaloneDropZone(model_, branding_, this));
    // The queue has the column's only stretch factor and so takes the height that the other rows
    // leave.
    layout->addWidget(new StandaloneQueueList(model_, branding_, this), 1);

    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("logPanel"));
    log_->setReadOnly(true);
    // Set after setReadOnly(), which resets these flags itself. Both kinds of selection stay on so
    // that log text can be copied by mouse or keyboard.
    log_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_->setFont(text_style::monospaced(7.5));
    log_->setFixedHeight(logHeight);
    // Must agree with logShown_, which starts false: refreshLog() leaves the panel alone when the
    // two states are equal.
    log_->setVisible(false);
    layout->addWidget(log_);

    // Output folder.
    auto* output = new QHBoxLayout;
    output->setSpacing(8);
    auto* folder = new QLabel(this);
    folder->setObjectName(QStringLiteral("outputSymbol"));
    folder->setPixmap(tintedSymbol(u"folder", style::secondaryColor(palette()), 14, devicePixelRatioF()));
    output->addWidget(folder);
    outputPath_ = new ElidingLabel(Qt::ElideMiddle, this);
    outputPath_->setObjectName(QStringLiteral("outputPath"));
    outputPath_->setFont(text_style::monospaced(8.25));
    // The path takes the spare width, which holds the two buttons at the right edge.
    output->addWidget(outputPath_, 1);
    auto* change = smallButton(tr("Change…"), QStringLiteral("changeOutput"), this);
    auto* show = smallButton(tr("Show"), QStringLiteral("showOutput"), this);
    connect(change, &QPushButton::clicked, this, [this] { model_.chooseOutputDirectory(); });
    connect(show, &QPushButton::clicked, this, [this] { model_.revealOutput(); });
    output->addWidget(change);
    output->addWidget(show);
    layout->addLayout(output);

    connect(&model_, &StandaloneViewModel::showLogChanged, this, &StandaloneWorkspaceView::refreshLog);
    connect(&model_, &StandaloneViewModel::logLinesChanged, this, &StandaloneWorkspaceView::refreshLogLines);
    connect(&model_, &StandaloneViewModel::outputDirectoryChanged, this, &StandaloneWorkspaceView::refreshOutput);
    // Called last, since these use the button, the panel and the label made above. A model whose
    // log is already switched on gets its panel opened and filled here.
    refreshLog();
    refreshOutput();
}

// The title is written before the early return, because the first call with a hidden log changes
// nothing else and the button would stay blank. A repeated signal with the same state stops there,
// so it neither refills the panel nor moves the reader's scroll position.
void StandaloneWorkspaceView::refreshLog() {
    const bool shown = model_.showLog();
    logButton_->setText(standalone_text::logButtonTitle(shown));
    if (shown == logShown_) return;
    logShown_ = shown;
    log_->setVisible(shown);
    if (!shown) {
        // A panel shown again starts at the top, until the next line.
        log_->clear();
        // Emptied together with the panel, so that the copy goes on describing what is on screen.
        shownLines_.clear();
        return;
    }
    // Lines that came while the panel was hidden were skipped by refreshLogLines(), so the whole
    // log is taken over here.
    shownLines_ = model_.logLines();
    log_->setPlainText(shownLines_.join(QLatin1Char('\n')));
    log_->verticalScrollBar()->setValue(0);
}

void StandaloneWorkspaceView::refreshLogLines() {
    // A hidden panel is not kept up to date; showing it fills it from the model.
    if (!model_.showLog()) return;
    const QStringList& lines = model_.logLines();
    // The log has grown only if it is longer and still begins with the lines shown. With a, b
    // shown and a, b, c in the model, just c is appended. With a, b, c shown and b, c, d in the
    // model, the length is equal and the panel is refilled. An empty panel is refilled as well,
    // since there is nothing to append to.
    const bool appended = lines.size() > shownLines_.size() && lines.mid(0, shownLines_.size()) == shownLines_;
    if (appended && !shownLines_.isEmpty()) {
        for (qsizetype i = shownLines_.size(); i < lines.size(); ++i) log_->appendPlainText(lines[i]);
    } else {
        // The oldest lines went (or the log was emptied): the panel is filled anew.
        log_->setPlainText(lines.join(QLatin1Char('\n')));
    }
    // Recorded on both branches, as the next call compares against it.
    shownLines_ = lines;
    // Each new line brings the last one into view; an empty log has none.
    if (!lines.isEmpty()) log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

// Runs once from the constructor and then on each change of the folder; the label gets the full
// path and does the shortening itself.
void StandaloneWorkspaceView::refreshOutput() {
    const QString path = QString::fromStdString(model_.outputDirectory().string());
    // Cut in the middle when too long; the whole path is then its tool tip.
    outputPath_->setText(path);
}

} // namespace tessary::ui
