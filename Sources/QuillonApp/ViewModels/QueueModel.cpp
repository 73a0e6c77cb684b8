/*
 * Holds the queue and turns each change of it into signals fine enough for a list to follow row by
 * row. Removals go through removeRowsWhere(), which announces the rows before and after they go.
 * Writes in place are collected as positions and sent through announce(), which groups them into
 * stretches. Every change of which items are queued, or where, bumps layout_, and position()
 * rebuilds its index from that. Setters and removals send their own signals, while forgetResults()
 * and resetToPending() stay quiet and leave that to the caller.
 */
#include "QuillonApp/ViewModels/QueueModel.h"

#include <algorithm>

namespace tessary::ui {

namespace {

// Sorted, distinct places as stretches of neighbours, with their items' ids.
QueueStretches stretchesAt(const std::vector<std::size_t>& positions, const std::vector<BatchItem>& items) {
    QueueStretches stretches;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // A place that doesn't directly follow the one before opens a new stretch: 2, 3, 5 give
        // one stretch from 2 with two ids and one from 5 with one id. The test for i == 0 comes
        // first, as there is no earlier place to read.
        if (i == 0 || positions[i] != positions[i - 1] + 1) stretches.push_back(QueueStretch{positions[i], {}});
        stretches.back().ids.push_back(items[positions[i]].id);
    }
    return stretches;
}

// The keys whose entries differ between two maps, either way.
template <class Map>
std::vector<UUID> differingKeys(const Map& a, const Map& b) {
    std::vector<UUID> keys;
    auto x = a.begin();
    auto y = b.begin();
    // Walks both sorted maps side by side, always stepping past the smaller key, so the cost is
    // linear. With keys 1, 2 against 2, 3 and equal values at 2, the result is 1 and 3. The end
    // checks come before either iterator is read.
    while (x != a.end() || y != b.end()) {
        if (y == b.end() || (x != a.end() && x->first < y->first)) {
            keys.push_back((x++)->first);
        } else if (x == a.end() || y->first < x->first) {
            keys.push_back((y++)->first);
        } else {
            if (!(x->second == y->second)) keys.push_back(x->first);
            ++x;
            ++y;
        }
    }
    return keys;
}

} // namespace

QueueModel::QueueModel(QObject* parent) : QObject(parent) {}

std::optional<std::size_t> QueueModel::position(const UUID& id) const {
    // The index is rebuilt only when asked for after a layout change. Status or progress writes
    // don't bump layout_, so a stream of reports keeps using the same index.
    if (positionsLayout_ != layout_) {
        const std::vector<BatchItem>& queued = items();
        positions_.clear();
        positions_.reserve(queued.size());
        // From the end, so an id queued twice (only a test makes one) is found first.
        for (std::size_t i = queued.size(); i-- > 0;) positions_[queued[i].id] = i;
        positionsLayout_ = layout_;
    }
    const auto found = positions_.find(id);
    if (found == positions_.end()) return std::nullopt;
    return found->second;
}

std::int64_t QueueModel::count(ProcessingStatus status) const {
    return std::count_if(items().begin(), items().end(),
                         [status](const BatchItem& item) { return item.status == status; });
}

void QueueModel::setItems(std::vector<BatchItem> items) {
    // The old rows are announced as leaving while they are still there, and the new ones arrive in
    // an empty list. Selection, outputs and durations are left alone.
    removeRowsWhere([](const BatchItem&) { return true; });
    items_ = std::move(items);
    // Bumped before the signal, so a slot that calls position() gets the new places.
    ++layout_;
    if (!items_.empty()) {
        QueueStretch added{0, {}};
        added.ids.reserve(items_.size());
        for (const BatchItem& item : items_.items()) added.ids.push_back(item.id);
        Q_EMIT rowsInserted(added);
    }
    Q_EMIT itemsChanged();
}

void QueueModel::append(std::vector<BatchItem> items) {
    if (items.empty()) return;
    const std::size_t first = items_.size();
    QueueStretch added{first, {}};
    added.ids.reserve(items.size());
    std::vector<BatchItem>& edited = items_.edit();
    edited.reserve(first + items.size());
    for (BatchItem& item : items) {
        // The id is copied before the item is moved from on the next line.
        added.ids.push_back(item.id);
        edited.push_back(std::move(item));
    }
    ++layout_;
    Q_EMIT rowsInserted(added);
    Q_EMIT itemsChanged();
}

std::size_t QueueModel::removeRowsWhere(const std::function<bool(const BatchItem&)>& leaving) {
    const std::vector<BatchItem>& queued = items();
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < queued.size(); ++i)
        if (leaving(queued[i])) positions.push_back(i);
    if (positions.empty()) return 0;
    // Built while the items are still in place, since their ids are read here; both signals then
    // carry the same stretches.
    const QueueStretches stretches = stretchesAt(positions, queued);
    Q_EMIT rowsAboutToBeRemoved(stretches);
    // One pass however scattered the places are: a list of the queue has
    // taken the stretches out one by one above without the items moving.
    std::vector<BatchItem>& edited = items_.edit();
    // `kept` is the next slot to fill and `next` the next place to drop. Removing places 1 and 3
    // of five moves item 2 to slot 1 and item 4 to slot 2, then cuts from slot 3 on.
    std::size_t kept = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < edited.size(); ++i) {
        if (next < positions.size() && positions[next] == i) {
            ++next;
            continue;
        }
        // Items ahead of the first gap already stand in their slot and must not be moved onto
        // themselves.
        if (kept != i) edited[kept] = std::move(edited[i]);
        ++kept;
    }
    edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(kept), edited.end());
    ++layout_;
    Q_EMIT rowsRemoved(stretches);
    return positions.size();
}

std::size_t QueueModel::removeWhere(const std::function<bool(const BatchItem&)>& leaving) {
    const std::size_t removed = removeRowsWhere(leaving);
    if (removed > 0) Q_EMIT itemsChanged();
    return removed;
}

bool QueueModel::remove(const std::set<UUID>& ids) {
    std::set<UUID> leaving;
    for (const UUID& id : ids) {
        const std::optional<std::size_t> place = position(id);
        // An id with no place is kept too, so results or a selection left behind by an item
        // already gone are dropped as well.
        if (!place || items()[*place].status != ProcessingStatus::processing) leaving.insert(id);
    }
    if (leaving.empty()) return false;
    removeRowsWhere([&](const BatchItem& item) { return leaving.contains(item.id); });
    Q_EMIT itemsChanged();
    // Forgotten after itemsChanged, so a slot on that signal still sees the old outputs and
    // durations.
    forgetResults(leaving);
    Q_EMIT outputsChanged();
    Q_EMIT durationsChanged();
    std::erase_if(selection_, [&](const UUID& id) { return leaving.contains(id); });
    Q_EMIT selectionChanged();
    return true;
}

// Items go first: the setters after that find no places for the old ids and send only their coarse
// signals, with no row changes.
void QueueModel::clear() {
    setItems({});
    setOutputs({});
    setDurations({});
    setSelection({});
}

void QueueModel::setSelection(std::set<UUID> selection) {
    selection_ = std::move(selection);
    Q_EMIT selectionChanged();
}

void QueueModel::setOutputs(Outputs outputs) {
    // Compared before the old map is replaced. Ids that aren't queued yield no row, but
    // outputsChanged is sent in any case.
    const std::vector<UUID> changed = differingKeys(outputs_, outputs);
    outputs_ = std::move(outputs);
    Changes changes;
    for (const UUID& id : changed)
        if (const std::optional<std::size_t> place = position(id)) changes.rows.push_back(*place);
    changes.outputs = true;
    announce(std::move(changes));
}

void QueueModel::setDurations(Durations durations) {
    const std::vector<UUID> changed = differingKeys(durations_, durations);
    durations_ = std::move(durations);
    Changes changes;
    for (const UUID& id : changed)
        if (const std::optional<std::size_t> place = position(id)) changes.rows.push_back(*place);
    changes.durations = true;
    announce(std::move(changes));
}

std::vector<std::size_t> QueueModel::resetToPending(const std::set<UUID>& ids) {
    std::vector<std::size_t> rows;
    // items() is asked afresh each time, because itemAt() may move the list to a new block when a
    // snapshot shares the old one.
    for (std::size_t i = 0; i < items().size(); ++i) {
        if (!ids.contains(items()[i].id)) continue;
        BatchItem& item = itemAt(i);
        item.status = ProcessingStatus::pending;
        item.progress = 0.0;
        item.errorMessage.reset();
        rows.push_back(i);
    }
    return rows;
}

void QueueModel::forgetResults(const std::set<UUID>& ids) {
    for (const UUID& id : ids) {
        outputs_.erase(id);
        durations_.erase(id);
    }
}

void QueueModel::announceRows(std::vector<std::size_t> positions) {
    if (positions.empty()) return;
    // stretchesAt() needs sorted, distinct places: 4, 2, 3, 3 become 2, 3, 4 and go out as one
    // stretch, where a repeated 3 would have split it.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    Q_EMIT rowsChanged(stretchesAt(positions, items()));
}

void QueueModel::announce(Changes changes) {
    announceRows(std::move(changes.rows));
    if (changes.items) Q_EMIT itemsChanged();
    if (changes.outputs) Q_EMIT outputsChanged();
    if (changes.durations) Q_EMIT durationsChanged();
}

} // namespace tessary::ui
