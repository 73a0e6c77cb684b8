/*
 * Shows the model's queue as a list of row widgets under a header with the run controls, and keeps
 * the selection the same in the list and the model. Model signals lead to header updates at once
 * and to row updates gathered into one pass of the event loop; clicks go straight to the model,
 * whose signals then bring the change back. The shown order and the map from id to list item and
 * row widget must change together, because every later lookup relies on both. A flag marks
 * selection changes made by the code itself, so that they are not reported back as the user's.
 */
#include "BatchUI/Standalone/Widgets/StandaloneQueueList.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <set>

#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "BatchUI/Standalone/StandaloneQueueText.h"
#include "BatchUI/Standalone/StandaloneViewModel.h"
#include "BatchUI/Standalone/Widgets/StandaloneStyle.h"

namespace tessary::ui {

namespace st = standalone_text;
namespace style = standalone_style;

namespace {

// QProgressBar counts in whole numbers, so fractions are scaled; a thousand steps is finer than
// the pixels of either bar.
constexpr int progressSteps = 1000;

int progressValue(double fraction) {
    // Tested before the clamp, which would let NaN through to the rounding. So 0.4567 gives 457,
    // 1.3 gives 1000, and NaN or infinity gives 0.
    if (!std::isfinite(fraction)) return 0;
    return static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * progressSteps));
}

QPushButton* smallButton(const QString& title, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(title, parent); // owned by parent
    button->setObjectName(objectName);
    button->setFont(text_style::sized(button->font(), 8.25));
    // Inside a dialog a push button is otherwise auto-default, and Enter would press whichever one
    // has the focus.
    button->setAutoDefault(false);
    return button;
}

// A right click opens the row's menu without changing the selection, so
// the menu can tell a selected row from one outside the selection.
class KeepSelectionOnRightClick final : public QObject {
public:
    // The filter sits on the viewport because a scroll area's mouse events arrive there, not at
    // the list itself.
    explicit KeepSelectionOnRightClick(QWidget* viewport) : QObject(viewport) { viewport->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
            event->type() != QEvent::MouseButtonDblClick)
            return false;
        // Returning true swallows the right button's press, release and double click before the
        // list can select with them. The context menu request is an event of its own and still
        // gets through. The cast relies on the type check above.
        return static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
    }
};

// Keeps the "Nothing queued yet" note centred over the list.
class CentreOver final : public QObject {
public:
    CentreOver(QWidget* note, QWidget* over) : QObject(note), note_(note) { over->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The note is given the whole area of the watched widget; its own centre alignment then
        // places the text. The new size is already in force when a resize event arrives.
        if (event->type() == QEvent::Resize) note_->setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }

private:
    // Not owned. The filter is a child of the note, so the pointer cannot outlast it.
    QWidget* note_;
};

// Calls `resized` after each resize of the watched widget.
class OnResize final : public QObject {
public:
    OnResize(QWidget* watched, std::function<void()> resized) : QObject(watched), resized_(std::move(resized)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) resized_();
        return false;
    }

private:
    std::function<void()> resized_;
};

} // namespace

// --- A row ---------------------------------------------------------------------------

class StandaloneQueueList::Row : public QWidget {
public:
    // The child widgets are made once; display() fills them and shows or hides the optional ones.
    explicit Row(StandaloneViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        setObjectName(QStringLiteral("queueRow"));
        auto* layout = new QHBoxLayout(this); // owned by this widget, as are the children
        layout->setContentsMargins(6, 4, 6, 4);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        name_ = style::plainLabel(QStringLiteral("rowName"), this);
        name_->setFont(text_style::monospaced(8.25));
        message_ = style::plainLabel(QStringLiteral("rowMessage"), this);
        message_->setFont(text_style::sized(font(), 7.5));
        message_->setWordWrap(true);
        texts->addWidget(name_);
        texts->addWidget(message_);
        layout->addLayout(texts, 1);
        progress_ = new QProgressBar(this);
        progress_->setObjectName(QStringLiteral("rowProgress"));
        progress_->setRange(0, progressSteps);
        progress_->setTextVisible(false);
        progress_->setFixedSize(60, 6);
        layout->addWidget(progress_);
        view3D_ = smallButton(tr("View in 3D"), QStringLiteral("viewIn3D"), this);
        layout->addWidget(view3D_);
        status_ = style::plainLabel(QStringLiteral("rowStatus"), this);
        status_->setFont(text_style::sized(font(), 7.5, QFont::DemiBold));
        layout->addWidget(status_);
        connect(view3D_, &QPushButton::clicked, this, [this] {
            // The request stored by the last display() is used, so the click opens what the
            // visible button stood for.
            if (material_) model_.setMaterial3D(*material_);
        });
    }

    // Draws the item; `outputsChanged` also looks again for a material.
    // The row's height at `width`: the message wraps to at most two lines
    // of what is left beside the progress bar, the button and the status.
    int heightAt(int width) {
        const auto* layout = static_cast<QHBoxLayout*>(this->layout());
        const QMargins margins = layout->contentsMargins();
        int texts = name_->sizeHint().height();
        // isVisibleTo rather than isVisible: the height is needed before the row is on screen,
        // when isVisible would still be false for every child.
        if (message_->isVisibleTo(this)) {
            // Adds up what the layout takes from the message. In a row 400 wide with a spacing of
            // 6, a status 60 wide and the progress bar showing, it is 12 + 60 + 6 and then 60 + 6,
            // which leaves 256 for the text.
            int beside = margins.left() + margins.right() + status_->sizeHint().width() + layout->spacing();
            if (progress_->isVisibleTo(this)) beside += progress_->width() + layout->spacing();
            if (view3D_->isVisibleTo(this)) beside += view3D_->sizeHint().width() + layout->spacing();
            // The floor keeps a very narrow list from giving a zero or negative width to wrap in.
            const int textWidth = std::max(40, width - beside);
            const QFontMetrics metrics(message_->font());
            const QRect needed = metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, message_->text());
            // With a line spacing of 12, a message that needs 60 pixels gets 24, and one that
            // needs 12 keeps 12.
            const int lines = std::min(needed.height(), metrics.lineSpacing() * 2);
            // Measuring also fixes the label's height, so the row's layout agrees with the height
            // returned here.
            message_->setFixedHeight(lines);
            // The 2 is the spacing set between the two labels in the constructor; change both
            // together.
            texts += 2 + lines;
        }
        int controls = status_->sizeHint().height();
        if (view3D_->isVisibleTo(this)) controls = std::max(controls, view3D_->sizeHint().height());
        // Name and message are stacked while the controls sit beside them, so the taller of the
        // two groups decides.
        return margins.top() + margins.bottom() + std::max(texts, controls);
    }

    // Whether anything changed.
    bool display(const BatchItem& item, bool outputsChanged) {
        // The outputs are kept in the model and not in the item, so comparing items cannot reveal
        // a new material; the caller has to say so. shown_ is empty before the first call, which
        // therefore always draws.
        if (!outputsChanged && shown_ && *shown_ == item) return false;
        shown_ = item;
        name_->setText(st::fileName(item));
        const std::optional<st::RowMessage> message = st::rowMessage(item);
        // A hidden message label keeps its old text, which does no harm because heightAt() skips
        // it.
        message_->setVisible(message.has_value());
        if (message) {
            message_->setText(message->text);
            style::setTextColor(message_, style::toneColor(message->tone, palette()));
        }
        const bool processing = item.status == ProcessingStatus::processing;
        progress_->setVisible(processing);
        if (processing) progress_->setValue(progressValue(item.progress));
        // Taken when the row is drawn: the row is drawn again on every change
        // of the queue or the outputs.
        material_ = model_.material(item);
        view3D_->setVisible(material_.has_value());
        status_->setText(st::statusWord(item.status));
        style::setTextColor(status_, style::toneColor(st::statusTone(item.status), palette()));
        return true;
    }

private:
    StandaloneViewModel& model_;
    QLabel* name_;
    QLabel* message_;
    QProgressBar* progress_;
    QPushButton* view3D_;
    QLabel* status_;
    std::optional<Material3DRequest> material_;
    std::optional<BatchItem> shown_;
};

// --- The list ------------------------------------------------------------------------

StandaloneQueueList::StandaloneQueueList(StandaloneViewModel& model, StandaloneBranding branding, QWidget* parent)
    : QWidget(parent), model_(model), branding_(std::move(branding)) {
    setObjectName(QStringLiteral("queueList"));
    auto* layout = new QVBoxLayout(this); // owned by this widget, as is everything below
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    auto* title = style::plainLabel(QStringLiteral("queueTitle"), this);
    title->setText(tr("Queue"));
    title->setFont(text_style::sized(font(), 9, QFont::Bold));
    count_ = style::plainLabel(QStringLiteral("queueCount"), this);
    count_->setFont(text_style::sized(font(), 8.25));
    style::setTextColor(count_, style::secondaryColor(palette()));
    header->addWidget(title);
    header->addWidget(count_);
    header->addStretch(1);
    overall_ = new QProgressBar(this);
    overall_->setObjectName(QStringLiteral("overallProgress"));
    overall_->setRange(0, progressSteps);
    overall_->setTextVisible(false);
    overall_->setFixedSize(120, 8);
    cancel_ = smallButton(tr("Cancel"), QStringLiteral("cancelRun"), this);
    clearFinished_ = smallButton(tr("Clear Finished"), QStringLiteral("clearFinished"), this);
    preview_ = smallButton(tr("Preview"), QStringLiteral("previewFile"), this);
    preview_->setToolTip(tr("Processes one file (the selected one, or the first) and shows before and after, so you "
                            "can check the result before running everything."));
    run_ = smallButton(style::verbatimTitle(branding_.runLabel), QStringLiteral("runBatch"), this);
    // The prominent button of the header.
    run_->setDefault(true);
    // Set after the title, because setting a button's text replaces its shortcut with the one in
    // the text, if any.
    run_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    for (QWidget* widget : {static_cast<QWidget*>(overall_), static_cast<QWidget*>(cancel_),
                            static_cast<QWidget*>(clearFinished_), static_cast<QWidget*>(preview_),
                            static_cast<QWidget*>(run_)})
        header->addWidget(widget);
    layout->addLayout(header);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("queueRows"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Makes the list emit customContextMenuRequested instead of handling the request itself.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(list_, 1);
    empty_ = style::plainLabel(QStringLiteral("queueEmpty"), list_);
    empty_->setText(tr("Nothing queued yet"));
    empty_->setFont(text_style::sized(font(), 8.25));
    empty_->setAlignment(Qt::AlignCenter);
    // The note lies over the list, so clicks must pass through it.
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    style::setTextColor(empty_, style::secondaryColor(palette()));
    new CentreOver(empty_, list_); // owned by the note
    new KeepSelectionOnRightClick(list_->viewport()); // owned by the viewport
    // Watches the viewport, not the list: a scroll bar that comes or goes changes the width for
    // the messages without resizing the list.
    new OnResize(list_->viewport(), [this] { fitAllRowHeights(); }); // owned by the viewport

    // Delete removes the selection; the model refuses while a run goes on.
    auto* remove = new QShortcut(QKeySequence::Delete, list_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(remove, &QShortcut::activated, this, [this] {
        // A copy: removing takes the ids out of the very selection handed over.
        const std::set<UUID> selection = model_.selection();
        model_.remove(selection);
    });

    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancel(); });
    connect(clearFinished_, &QPushButton::clicked, this, [this] { model_.clearFinished(); });
    connect(preview_, &QPushButton::clicked, this, [this] { model_.preview(); });
    connect(run_, &QPushButton::clicked, this, [this] { model_.start(); });
    connect(list_, &QListWidget::itemSelectionChanged, this, &StandaloneQueueList::selectionEdited);
    connect(list_, &QListWidget::customContextMenuRequested, this, &StandaloneQueueList::openContextMenu);

    // The header is cheap and follows at once, while the rows wait for the queued pass. For that
    // moment the rows may still show items that have left the queue.
    connect(&model_, &StandaloneViewModel::queueItemsChanged, this, [this] {
        scheduleRows(false);
        refreshHeader();
    });
    connect(&model_, &StandaloneViewModel::itemOutputsChanged, this, [this] { scheduleRows(true); });
    connect(&model_, &StandaloneViewModel::selectionChanged, this, &StandaloneQueueList::refreshSelection);
    connect(&model_, &StandaloneViewModel::processingChanged, this, &StandaloneQueueList::refreshHeader);
    connect(&model_, &StandaloneViewModel::cancellingChanged, this, &StandaloneQueueList::refreshHeader);
    connect(&model_, &StandaloneViewModel::overallProgressChanged, this, &StandaloneQueueList::refreshHeader);
    // Called directly, so a queue that was filled before this widget existed is shown from the
    // start.
    refreshRows(true);
    refreshHeader();
}

StandaloneQueueList::~StandaloneQueueList() = default;

// Two sets of controls share the header: progress and Cancel during a run, the other three buttons
// when idle. A cancelled run counts as running until it has returned.
void StandaloneQueueList::refreshHeader() {
    const auto& items = model_.queueItems();
    count_->setText(st::queueCount(static_cast<qsizetype>(items.size()), branding_.itemNoun));
    const bool running = model_.isProcessing();
    overall_->setVisible(running);
    cancel_->setVisible(running);
    clearFinished_->setVisible(!running);
    preview_->setVisible(!running);
    run_->setVisible(!running);
    overall_->setValue(progressValue(model_.overallProgress()));
    clearFinished_->setEnabled(st::canClearFinished(items));
    preview_->setEnabled(!items.empty());
    run_->setEnabled(model_.canStart());
    empty_->setVisible(items.empty());
}

void StandaloneQueueList::scheduleRows(bool outputsChanged) {
    // The model announces each file of an intake, and each step of a run, on
    // its own: the rows follow once per pass of the event loop.
    outputsPending_ = outputsPending_ || outputsChanged;
    // The outputs flag has to be merged before this return. If three item changes and one outputs
    // change arrive together, one pass runs and it still looks for materials.
    if (rowsPending_) return;
    rowsPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so that a change announced during it books another pass
            // instead of being lost.
            rowsPending_ = false;
            refreshRows(std::exchange(outputsPending_, false));
        },
        Qt::QueuedConnection);
}

// Brings the rows in line with the queue by the cheapest of three ways, then fits the heights of
// the rows that were redrawn.
void StandaloneQueueList::refreshRows(bool outputsChanged) {
    const auto& items = model_.queueItems();
    std::vector<UUID> order;
    order.reserve(items.size());
    for (const BatchItem& item : items) order.push_back(item.id);
    // New rows join the list in one insertion (each insertion costs the list
    // a pass over every row it holds); a removal lays the rows out anew; a
    // run's status changes redraw the rows whose item changed.
    const std::size_t kept = shownOrder_.size();
    // With a and b shown, a queue of a, b, c is an append from index 2. A queue of b alone, or of
    // b, a, is a rebuild, and an unchanged a, b is neither.
    const bool appended = order.size() > kept && std::equal(shownOrder_.begin(), shownOrder_.end(), order.begin());
    const bool rebuilt = !appended && order != shownOrder_;
    std::vector<UUID> changed;
    if (appended || rebuilt) {
        // Clearing the list and selecting items both make it signal a selection change. Without
        // the flag, selectionEdited() would write a half-built selection into the model.
        applyingSelection_ = true;
        if (rebuilt) {
            // Clearing deletes the list items, so rows_, which points at them, must be emptied in
            // the same step.
            list_->clear();
            rows_.clear();
        }
        const std::size_t from = appended ? kept : 0;
        // Taken before the insertion, so it is the index of the first new row. Growing from three
        // rows to five, first and from are both 3, and i = 4 lands on list row 4.
        const int first = list_->count();
        // The items carry no text of their own, because the row widgets draw everything.
        list_->addItems(QStringList(static_cast<qsizetype>(order.size() - from)));
        const auto& selection = model_.selection();
        for (std::size_t i = from; i < order.size(); ++i) {
            QListWidgetItem* listItem = list_->item(first + static_cast<int>(i - from));
            auto* row = new Row(model_, list_); // owned by the list
            row->display(items[i], true);
            list_->setItemWidget(listItem, row);
            // A rebuild has lost the list's own selection; the model's copy restores it.
            if (selection.contains(order[i])) listItem->setSelected(true);
            rows_.emplace(order[i], std::pair{listItem, row});
            changed.push_back(order[i]);
        }
        shownOrder_ = std::move(order);
        applyingSelection_ = false;
    }
    // Also visits the rows just made. Without an outputs change they compare equal and are passed
    // over; with one, their ids are listed twice, which costs only a second measurement.
    for (const BatchItem& item : items)
        if (rows_.at(item.id).second->display(item, outputsChanged)) changed.push_back(item.id);
    fitRowHeights(changed);
}

void StandaloneQueueList::fitRowHeights(const std::vector<UUID>& ids) {
    // A message wraps to the list's width: each row is as tall as its lines.
    const int width = list_->viewport()->width();
    bool changed = false;
    for (const UUID& id : ids) {
        auto& [listItem, row] = rows_.at(id);
        const QSize hint(row->sizeHint().width(), row->heightAt(width));
        // An unchanged hint asks for no new layout, so resizes that alter no height end here.
        if (listItem->sizeHint() == hint) continue;
        listItem->setSizeHint(hint);
        changed = true;
    }
    // The view keeps its rows' places until asked to lay them out again;
    // once for all the changes of one pass of the event loop.
    if (changed && !relayoutPending_) {
        relayoutPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the layout, which may bring in a scroll bar, resize the viewport
                // and so ask for another layout through fitAllRowHeights().
                relayoutPending_ = false;
                list_->doItemsLayout();
            },
            Qt::QueuedConnection);
    }
}

// A new width can change the wrapping of every message, so no row can be left out.
void StandaloneQueueList::fitAllRowHeights() {
    std::vector<UUID> all;
    all.reserve(rows_.size());
    for (const auto& [id, entry] : rows_) all.push_back(id);
    fitRowHeights(all);
}

void StandaloneQueueList::refreshSelection() {
    // Stops each setSelected() below from coming back as an edit by the user while the rest of the
    // rows are still out of date.
    applyingSelection_ = true;
    const auto& selection = model_.selection();
    for (auto& [id, entry] : rows_) {
        const bool selected = selection.contains(id);
        if (entry.first->isSelected() != selected) entry.first->setSelected(selected);
    }
    applyingSelection_ = false;
}

void StandaloneQueueList::selectionEdited() {
    // The list sends the same signal for the user's changes and for the code's own; only the
    // user's may reach the model.
    if (applyingSelection_) return;
    std::set<UUID> selection;
    for (auto& [id, entry] : rows_)
        if (entry.first->isSelected()) selection.insert(id);
    // The comparison ends the round trip: once list and model agree, nothing more is sent.
    if (selection != model_.selection()) model_.setSelection(std::move(selection));
}

std::unique_ptr<QMenu> StandaloneQueueList::makeContextMenu(const UUID& id) {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("queueRowMenu"));
    const auto& items = model_.queueItems();
    const auto item = std::ranges::find(items, id, &BatchItem::id);
    // The rows can lag behind the queue by one pass, so the clicked id may be gone. The caller
    // then gets an empty menu, not a null one.
    if (item == items.end()) return menu;
    // Taken now: the item as the row shows it.
    QAction* reveal = menu->addAction(tr("Show in File Manager"));
    reveal->setObjectName(QStringLiteral("revealItem"));
    // The item is captured by value because the queue can change while the menu is open, which
    // would leave an iterator or reference into it dangling.
    connect(reveal, &QAction::triggered, this, [this, shown = *item] { model_.reveal(shown); });
    QAction* remove = menu->addAction(tr("Remove from Queue"));
    remove->setObjectName(QStringLiteral("removeItems"));
    // Set when the menu is built and not updated while it is open; a run that starts meanwhile is
    // covered by the model, which removes nothing during a run.
    remove->setEnabled(!model_.isProcessing());
    // The selection is read when the entry is chosen, not when the menu opens, and is passed with
    // the clicked row, which need not be part of it.
    connect(remove, &QAction::triggered, this, [this, id] { model_.remove(st::removeTarget(model_.selection(), id)); });
    return menu;
}

void StandaloneQueueList::openContextMenu(const QPoint& position) {
    QListWidgetItem* listItem = list_->itemAt(position);
    // A click below the last row hits no item and opens no menu.
    if (!listItem) return;
    // rows_ is keyed by id, so finding the id of a list item takes a search.
    const auto entry = std::ranges::find_if(rows_, [listItem](const auto& row) { return row.second.first == listItem; });
    if (entry == rows_.end()) return;
    std::unique_ptr<QMenu> menu = makeContextMenu(entry->first);
    // The position is in viewport coordinates, hence the mapping from there. exec() runs its own
    // event loop, in which a queued refresh can rebuild the rows, so neither listItem nor entry
    // may be used after it.
    menu->exec(list_->viewport()->mapToGlobal(position));
}

} // namespace tessary::ui
