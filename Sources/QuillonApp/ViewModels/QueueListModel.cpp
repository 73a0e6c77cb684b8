#include "QuillonApp/ViewModels/QueueListModel.h"

#include <QMetaObject>

#include <algorithm>
#include <unordered_set>

#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/ViewModels/QueueRowText.h"

namespace tessary::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// By their text: a path's own comparison walks its components, too slow for
// a sweep over ten thousand rows.
bool samePaths(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.native() == y.native(); });
}

// What a row shows of its item; the source and the metadata never change for an id.
bool sameShownItem(const BatchItem& a, const BatchItem& b) {
    return a.status == b.status && a.progress == b.progress && a.errorMessage == b.errorMessage &&
           a.completedAt == b.completedAt && a.fileSize == b.fileSize &&
           a.originalFileName == b.originalFileName && a.fileExtension == b.fileExtension &&
           a.sourcePath.native() == b.sourcePath.native();
}

// Indices (into `values`) of one longest strictly increasing subsequence.
std::vector<std::size_t> longestIncreasingRun(const std::vector<std::size_t>& values) {
    std::vector<std::size_t> tails;       // index into values of the last element of each length
    std::vector<std::size_t> previous(values.size(), SIZE_MAX);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto place = std::lower_bound(tails.begin(), tails.end(), values[i],
                                            [&](std::size_t tail, std::size_t value) { return values[tail] < value; });
        if (place != tails.begin()) previous[i] = *(place - 1);
        if (place == tails.end())
            tails.push_back(i);
        else
            *place = i;
    }
    std::vector<std::size_t> run;
    for (std::size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = previous[i]) run.push_back(i);
    std::reverse(run.begin(), run.end());
    return run;
}

} // namespace

QueueListModel::QueueListModel(BatchAppViewModel& viewModel, QObject* parent)
    : QAbstractListModel(parent), viewModel_(viewModel) {
    connect(&viewModel, &BatchAppViewModel::queueItemsChanged, this, &QueueListModel::scheduleSync);
    connect(&viewModel, &BatchAppViewModel::itemOutputsChanged, this, &QueueListModel::scheduleSync);
    connect(&viewModel, &BatchAppViewModel::itemDurationsChanged, this, &QueueListModel::scheduleSync);
    sync();
}

int QueueListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

Qt::ItemFlags QueueListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QVariant QueueListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& shown = *rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return queue_text::fileName(shown.item);
    case Qt::ToolTipRole: {
        const auto message = queue_text::message(shown.item, shown.outputs, shown.duration);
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
    case ThumbnailPathRole:
        return qs(queue_text::thumbnailPath(shown.item, shown.outputs).string());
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
    if (!positionsValid_) {
        positions_.clear();
        for (std::size_t i = rows_.size(); i-- > 0;) positions_[rows_[i]->item.id] = static_cast<int>(i);
        positionsValid_ = true;
    }
    const auto found = positions_.find(id);
    if (found == positions_.end()) return std::nullopt;
    return found->second;
}

void QueueListModel::scheduleSync() {
    // One catch-up per turn of the event loop, however many changes came:
    // a run reports thousands of statuses a second.
    if (syncPosted_) return;
    syncPosted_ = true;
    QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
}

QueueListModel::Row QueueListModel::rowFor(const BatchItem& item) const {
    Row made{item, {}, std::nullopt};
    if (const auto outputs = viewModel_.itemOutputs().find(item.id); outputs != viewModel_.itemOutputs().end())
        made.outputs = outputs->second;
    if (const auto duration = viewModel_.itemDurations().find(item.id); duration != viewModel_.itemDurations().end())
        made.duration = duration->second;
    return made;
}

void QueueListModel::sync() {
    syncPosted_ = false;
    // During a run only the reported items change: their rows alone are
    // looked at, not all ten thousand.
    const std::optional<std::vector<UUID>> reported = viewModel_.reportedItemsSince(reportMark_);
    const std::vector<BatchItem>& items = viewModel_.queueItems();
    const bool sameOrder = items.size() == rows_.size() &&
                           std::equal(items.begin(), items.end(), rows_.begin(), [](const BatchItem& item, const auto& row) {
                               return item.id == row->item.id;
                           });
    // Files arriving are added at the end, a slice at a time: the rows
    // there are only new ones, and no row need move.
    const bool appended = !sameOrder && items.size() > rows_.size() &&
                          std::equal(rows_.begin(), rows_.end(), items.begin(), [](const auto& row, const BatchItem& item) {
                              return row->item.id == item.id;
                          });
    if (appended) {
        insertMissingRows();
        positionsValid_ = false;
    } else if (!sameOrder) {
        // Where each id now stands (its first place, should one repeat).
        std::unordered_map<UUID, std::size_t> wanted;
        wanted.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) wanted.emplace(items[i].id, i);

        // Rows whose item is gone leave; of the rest, those out of order
        // leave too (to come back at their new place), keeping the longest
        // run already in order where it is.
        std::vector<bool> leaving(rows_.size(), false);
        std::vector<std::size_t> staying;
        std::vector<std::size_t> stayingAt;
        std::unordered_set<UUID> seen;
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            const auto place = wanted.find(rows_[r]->item.id);
            if (place == wanted.end() || !seen.insert(rows_[r]->item.id).second) {
                leaving[r] = true;
                continue;
            }
            staying.push_back(r);
            stayingAt.push_back(place->second);
        }
        std::vector<bool> inOrder(staying.size(), false);
        for (std::size_t kept : longestIncreasingRun(stayingAt)) inOrder[kept] = true;
        for (std::size_t s = 0; s < staying.size(); ++s)
            if (!inOrder[s]) leaving[staying[s]] = true;

        removeRowsWhere(leaving);
        insertMissingRows();
        positionsValid_ = false;
    }
    if (sameOrder && reported)
        updateRows(*reported);
    else
        updateChangedRows();
    if (!sameOrder) Q_EMIT rowsSynced();
}

bool QueueListModel::updateRow(std::size_t i) {
    static const std::vector<std::filesystem::path> none;
    const BatchItem& item = viewModel_.queueItems()[i];
    Row& shown = *rows_[i];
    const auto& outputs = viewModel_.itemOutputs();
    const auto& durations = viewModel_.itemDurations();
    const auto output = outputs.find(item.id);
    const auto duration = durations.find(item.id);
    const std::vector<std::filesystem::path>& recorded = output == outputs.end() ? none : output->second;
    const std::optional<double> took =
        duration == durations.end() ? std::nullopt : std::optional<double>(duration->second);
    if (sameShownItem(shown.item, item) && shown.duration == took && samePaths(shown.outputs, recorded)) return false;
    shown.item = item;
    shown.outputs = recorded;
    shown.duration = took;
    return true;
}

void QueueListModel::updateRows(const std::vector<UUID>& ids) {
    // An item is reported several times a turn (started, progress, done,
    // outputs): each row is looked at once.
    std::vector<int> rows;
    rows.reserve(ids.size());
    for (const UUID& id : ids)
        if (const std::optional<int> row = rowOf(id)) rows.push_back(*row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<int> changed;
    changed.reserve(rows.size());
    for (const int row : rows)
        if (updateRow(static_cast<std::size_t>(row))) changed.push_back(row);
    // One signal per stretch of neighbouring rows, as the full sweep sends them.
    for (std::size_t first = 0; first < changed.size();) {
        std::size_t last = first;
        while (last + 1 < changed.size() && changed[last + 1] == changed[last] + 1) ++last;
        Q_EMIT dataChanged(index(changed[first]), index(changed[last]));
        first = last + 1;
    }
}

void QueueListModel::removeRowsWhere(const std::vector<bool>& leaving) {
    // From the end, one signal per stretch of neighbours.
    int last = static_cast<int>(leaving.size()) - 1;
    while (last >= 0) {
        if (!leaving[static_cast<std::size_t>(last)]) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && leaving[static_cast<std::size_t>(first - 1)]) --first;
        beginRemoveRows(QModelIndex(), first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
}

void QueueListModel::insertMissingRows() {
    // The rows left are in queue order: whatever lies between two of them
    // in the queue is new.
    const std::vector<BatchItem>& items = viewModel_.queueItems();
    std::size_t j = 0;
    std::size_t i = 0;
    while (i < items.size()) {
        if (j < rows_.size() && rows_[j]->item.id == items[i].id) {
            ++i;
            ++j;
            continue;
        }
        std::size_t end = i + 1;
        while (end < items.size() && !(j < rows_.size() && rows_[j]->item.id == items[end].id)) ++end;
        const auto count = static_cast<int>(end - i);
        std::vector<std::unique_ptr<Row>> made;
        made.reserve(end - i);
        for (std::size_t k = i; k < end; ++k) made.push_back(std::make_unique<Row>(rowFor(items[k])));
        beginInsertRows(QModelIndex(), static_cast<int>(j), static_cast<int>(j) + count - 1);
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(j), std::make_move_iterator(made.begin()),
                     std::make_move_iterator(made.end()));
        endInsertRows();
        j += end - i;
        i = end;
    }
}

void QueueListModel::updateChangedRows() {
    const std::vector<BatchItem>& items = viewModel_.queueItems();
    int first = -1;
    const auto flush = [&](int end) {
        if (first < 0) return;
        Q_EMIT dataChanged(index(first), index(end - 1));
        first = -1;
    };
    for (std::size_t i = 0; i < items.size() && i < rows_.size(); ++i) {
        if (!updateRow(i)) {
            flush(static_cast<int>(i));
            continue;
        }
        if (first < 0) first = static_cast<int>(i);
    }
    flush(static_cast<int>(std::min(items.size(), rows_.size())));
}

} // namespace tessary::ui
