#pragma once
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "BatchCore/Models/BatchItem.h"
#include "QuillonApp/ViewModels/CopyOnWriteList.h"

namespace tessary::ui {

// A stretch of neighbouring places in the queue and the ids of the items
// there, in queue order.
struct QueueStretch {
    std::size_t first = 0;
    std::vector<UUID> ids;
    std::size_t last() const { return first + ids.size() - 1; }
    friend bool operator==(const QueueStretch&, const QueueStretch&) = default;
};
// In queue order; no two touch.
using QueueStretches = std::vector<QueueStretch>;

// The queue: its items in order, the selection, and what each item wrote and
// how long it took in the runs since start-up. It says what changed, row by
// row, so a list of it needs no copy of its own. Files are only ever added
// at the end, and the queue is never reordered: a wholesale setItems() is
// every item removed, then the new ones added. One part of the desktop's
// view model (BatchAppViewModel::queue()), usable on its own. GUI thread
// only; a snapshot() may be read on any thread.
class QueueModel : public QObject {
    Q_OBJECT
public:
    using Outputs = std::map<UUID, std::vector<std::filesystem::path>>;
    using Durations = std::map<UUID, double>;

    explicit QueueModel(QObject* parent = nullptr);

    const std::vector<BatchItem>& items() const { return items_.items(); }
    // The items as they stand now, for another thread; a later write copies
    // the block rather than change what the snapshot holds.
    std::shared_ptr<const std::vector<BatchItem>> snapshot() const { return items_.snapshot(); }
    // Where an item stands, none when it is not queued.
    std::optional<std::size_t> position(const UUID& id) const;
    std::int64_t count(ProcessingStatus status) const;

    // Every item removed, then these added.
    void setItems(std::vector<BatchItem> items);
    // Added at the end, in order.
    void append(std::vector<BatchItem> items);
    // Removes the items `leaving` picks (their outputs, durations and
    // selection stay); gives how many went.
    std::size_t removeWhere(const std::function<bool(const BatchItem&)>& leaving);
    // Removes the items with these ids, with their outputs, durations and
    // selection, except one being processed. False, with nothing announced,
    // when every id names an item being processed; an id that names no
    // item still has the whole change announced.
    bool remove(const std::set<UUID>& ids);
    // The items, selection, outputs and durations, all gone.
    void clear();

    const std::set<UUID>& selection() const { return selection_; }
    void setSelection(std::set<UUID> selection);
    // The files each item wrote.
    const Outputs& outputs() const { return outputs_; }
    void setOutputs(Outputs outputs);
    // Seconds each finished item took.
    const Durations& durations() const { return durations_; }
    void setDurations(Durations durations);

    // Quiet writes: a stretch of them (a run's reports, say) is announced
    // once by the caller, through announce().
    BatchItem& itemAt(std::size_t position) { return items_.edit()[position]; }
    void putOutputs(const UUID& id, std::vector<std::filesystem::path> files) { outputs_[id] = std::move(files); }
    void putDuration(const UUID& id, double seconds) { durations_[id] = seconds; }
    // The outputs and durations of these items.
    void forgetResults(const std::set<UUID>& ids);
    // These items back to pending, progress and message cleared; gives
    // their places, for announce().
    std::vector<std::size_t> resetToPending(const std::set<UUID>& ids);
    struct Changes {
        // Places of items written in place (any order, repeats allowed).
        std::vector<std::size_t> rows{};
        bool items = false;
        bool outputs = false;
        bool durations = false;
    };
    // rowsChanged for the places, then the coarse signals named, in the
    // order they are declared below.
    void announce(Changes changes);

Q_SIGNALS:
    // After every change of the items: added, removed or written.
    void itemsChanged();
    // Finer steps of itemsChanged, each sent before it.
    // Items added at the end, once they are there.
    void rowsInserted(const tessary::ui::QueueStretch& rows);
    // Items about to leave, where they stand now; then the same stretches
    // once they have gone (the stretches then name places no longer there).
    void rowsAboutToBeRemoved(const tessary::ui::QueueStretches& rows);
    void rowsRemoved(const tessary::ui::QueueStretches& rows);
    // Items changed where they stand: status, progress, message, outputs or duration.
    void rowsChanged(const tessary::ui::QueueStretches& rows);
    void outputsChanged();
    void durationsChanged();
    void selectionChanged();

private:
    // Sends only the fine signals.
    std::size_t removeRowsWhere(const std::function<bool(const BatchItem&)>& leaving);
    void announceRows(std::vector<std::size_t> positions);

    // Shared with whoever holds a snapshot.
    CopyOnWriteList<BatchItem> items_;
    std::set<UUID> selection_;
    Outputs outputs_;
    Durations durations_;
    // Bumped by every change of which items the queue holds and where.
    std::uint64_t layout_ = 0;
    // position()'s index, made for layout_ == positionsLayout_.
    mutable std::unordered_map<UUID, std::size_t> positions_;
    mutable std::optional<std::uint64_t> positionsLayout_;
};

} // namespace tessary::ui
