/*
 * Presents the queue as list rows read straight from the view model, keeping only a row count and,
 * during a removal, tables of the gaps. A removal takes two signals: the first announces each
 * stretch while its items are still in the queue, the second clears the tables once they are gone.
 * In between, place() translates rows to queue positions, so reads of items must go through it.
 * rowCount_ changes only between the matching begin and end calls, as Qt's views require.
 */
#include "QuillonApp/ViewModels/QueueListModel.h"

#include <algorithm>

#include "QuillonApp/ViewModels/QueueRowText.h"

namespace tessary::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace

QueueListModel::QueueListModel(BatchAppViewModel& viewModel, QObject* parent)
    : QAbstractListModel(parent), viewModel_(viewModel),
      rowCount_(static_cast<int>(viewModel.queueItems().size())) {
    connect(&viewModel, &BatchAppViewModel::queueRowsInserted, this, &QueueListModel::insertRows);
    // This has to run while the signal is being emitted, since removeRows relies on the items
    // still being in the queue.
    connect(&viewModel, &BatchAppViewModel::queueRowsAboutToBeRemoved, this, &QueueListModel::removeRows);
    connect(&viewModel, &BatchAppViewModel::queueRowsRemoved, this, &QueueListModel::rowsRemoved);
    connect(&viewModel, &BatchAppViewModel::queueRowsChanged, this, &QueueListModel::changeRows);
}

int QueueListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rowCount_; }

Qt::ItemFlags QueueListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Example: 10 items lose 2 from place 2 and 3 from place 6, so leavingFirst_ is {2, 6} and
// leavingBefore_ {0, 2, 5}. With both stretches gone the gaps lie at rows 2 and 4: row 1 stays 1,
// row 2 reads place 4 and row 4 reads place 9.
std::size_t QueueListModel::place(int row) const {
    const auto r = static_cast<std::size_t>(row);
    // No removal is under way, or none of its stretches has left yet.
    if (goneFrom_ >= leavingFirst_.size()) return r;
    // The stretches from goneFrom_ on have left: the k-th of them left a
    // gap at row first - (items gone before it); a row after the last gap
    // at or before it stands that many gone items further on.
    const std::size_t goneBefore = leavingBefore_[goneFrom_];
    std::size_t low = goneFrom_;
    std::size_t high = leavingFirst_.size();
    // Binary search for the first gap beyond the row. It needs the stretches in ascending order
    // without overlap, so that the gap rows never decrease.
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (leavingFirst_[middle] - (leavingBefore_[middle] - goneBefore) <= r)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == goneFrom_) return r;
    // `low` may be one past the last stretch; the total at the end of leavingBefore_ serves that
    // case.
    return r + (leavingBefore_[low] - goneBefore);
}

const BatchItem& QueueListModel::item(int row) const { return viewModel_.queueItems()[place(row)]; }

QueueListModel::Row QueueListModel::row(int row) const {
    // Row keeps a reference to its outputs, so the empty list must outlive this call.
    static const std::vector<std::filesystem::path> none;
    const BatchItem& shown = item(row);
    const auto& outputs = viewModel_.itemOutputs();
    const auto& durations = viewModel_.itemDurations();
    const auto output = outputs.find(shown.id);
    const auto duration = durations.find(shown.id);
    return Row{shown, output == outputs.end() ? none : output->second,
               duration == durations.end() ? std::nullopt : std::optional<double>(duration->second)};
}

QVariant QueueListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row shown = row(index.row());
    switch (role) {
    case Qt::DisplayRole: return queue_text::fileName(shown.item);
    case Qt::ToolTipRole: {
        const auto message = queue_text::message(shown.item, shown.outputs, shown.duration);
        // No message gives an invalid QVariant, whereas MessageRole gives an empty string.
        return message ? QVariant(message->toolTip) : QVariant();
    }
    case IdRole: return qs(shown.item.id.uuidString());
    case StatusRole: return static_cast<int>(shown.item.status);
    case ProgressRole: return shown.item.progress;
    case SizeTextRole: return qs(shown.item.formattedFileSize());
    case MessageRole: {
        const auto message = queue_text::message(shown.item, shown.outputs, shown.duration);
        return message ? message->text : QString();
    }
    case SymbolRole: return queue_text::symbolName(shown.item.fileExtension);
    case ThumbnailPathRole: return qs(queue_text::thumbnailPath(shown.item, shown.outputs).string());
    default: return {};
    }
}

QHash<int, QByteArray> QueueListModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "itemId");
    names.insert(StatusRole, "status");
    names.insert(ProgressRole, "progress");
    names.insert(SizeTextRole, "sizeText");
    names.insert(MessageRole, "message");
    names.insert(SymbolRole, "symbol");
    names.insert(ThumbnailPathRole, "thumbnailPath");
    return names;
}

std::optional<int> QueueListModel::rowOf(const UUID& id) const {
    const std::optional<std::size_t> position = viewModel_.queuePosition(id);
    // Once a stretch has left, queue positions and rows no longer agree, so every id gets none
    // until rowsRemoved clears the tables.
    if (!position || goneFrom_ < leavingFirst_.size()) return std::nullopt;
    return static_cast<int>(*position);
}

void QueueListModel::removeRows(const QueueStretches& stretches) {
    // The view model's items stay where they are until every stretch has
    // left the list; meanwhile place() reads each row across the gaps. From
    // the last stretch back, so each one's rows are still where the view
    // model said.
    leavingFirst_.clear();
    leavingBefore_.clear();
    std::size_t before = 0;
    for (const QueueStretch& stretch : stretches) {
        leavingFirst_.push_back(stretch.first);
        leavingBefore_.push_back(before);
        before += stretch.ids.size();
    }
    leavingBefore_.push_back(before);
    // Equal to the number of stretches means none has left, so the first beginRemoveRows still
    // shows every row in its old place.
    goneFrom_ = stretches.size();
    for (std::size_t k = stretches.size(); k-- > 0;) {
        beginRemoveRows(QModelIndex(), static_cast<int>(stretches[k].first), static_cast<int>(stretches[k].last()));
        // Moved together with rowCount_ between begin and end: views see the old rows while the
        // removal is announced and the new ones once it ends.
        goneFrom_ = k;
        rowCount_ -= static_cast<int>(stretches[k].ids.size());
        endRemoveRows();
    }
}

void QueueListModel::rowsRemoved() {
    // Cleared before rowsSynced goes out, so that its receivers can use rowOf and read rows
    // directly again.
    leavingFirst_.clear();
    leavingBefore_.clear();
    goneFrom_ = 0;
    Q_EMIT rowsSynced();
}

void QueueListModel::insertRows(const QueueStretch& rows) {
    // Items are only added at the end: the rows before them stand as they were.
    beginInsertRows(QModelIndex(), rowCount_, rowCount_ + static_cast<int>(rows.ids.size()) - 1);
    // With 5 rows and 3 new ids, rows 5 to 7 were announced and the count becomes 8. The stretch
    // must not be empty, or the last row would come before the first.
    rowCount_ += static_cast<int>(rows.ids.size());
    endInsertRows();
    Q_EMIT rowsSynced();
}

void QueueListModel::changeRows(const QueueStretches& stretches) {
    // Both ends are inclusive, and naming no roles tells views that any role may have changed.
    for (const QueueStretch& stretch : stretches)
        Q_EMIT dataChanged(index(static_cast<int>(stretch.first)), index(static_cast<int>(stretch.last())));
}

} // namespace tessary::ui
