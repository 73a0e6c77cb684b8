#pragma once
#include <QAbstractListModel>

#include <filesystem>
#include <optional>
#include <vector>

#include "BatchCore/Models/BatchItem.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui {

// The view model's queue as a list model, one row per item in queue order.
// It holds no row of its own: every row is read from the view model, whose
// queueRows signals say which items were added, removed or changed, and
// where; those become row insertions, removals and dataChanged for those
// rows alone. Nothing resets the whole list.
//
// During a run an item exists in three copies: the queue's (QueueModel,
// what the window shows and the commands act on), and the queue manager's two
// (the items its preset runs, and the job record whose statuses
// activeJobs() reports), plus, until the run is handed over, the job the
// submitting thread builds from a snapshot of the queue. The list and its
// views keep none.
class QueueListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1, // the item's id as text
        StatusRole,                // ProcessingStatus as int
        ProgressRole,              // double, 0 to 1
        SizeTextRole,              // "2.4 MB"
        MessageRole,               // the detail line's message, empty when none
        SymbolRole,                // the fallback symbol's name
        ThumbnailPathRole,         // the file the thumbnail shows
    };

    // What one row shows, as the view model holds it now: good until the
    // queue next changes.
    struct Row {
        const BatchItem& item;
        // Empty when the item wrote nothing.
        const std::vector<std::filesystem::path>& outputs;
        std::optional<double> duration;
    };

    explicit QueueListModel(BatchAppViewModel& viewModel, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    Row row(int row) const;
    const UUID& idAt(int row) const { return item(row).id; }
    // The row of an item, none when it is not in the list.
    std::optional<int> rowOf(const UUID& id) const;

Q_SIGNALS:
    // After rows were inserted or removed.
    void rowsSynced();

private:
    const BatchItem& item(int row) const;
    // Where a row's item stands in the view model's queue: the same place,
    // except while a removal is being announced (see removeRows).
    std::size_t place(int row) const;
    void removeRows(const QueueStretches& stretches);
    void rowsRemoved();
    void insertRows(const QueueStretch& rows);
    void changeRows(const QueueStretches& stretches);

    BatchAppViewModel& viewModel_;
    int rowCount_ = 0;
    // While a removal is announced: the stretches' first places and the
    // count of items before each (one more entry, the total, at the end),
    // and the first of them already gone from the list (the later ones
    // leave first).
    std::vector<std::size_t> leavingFirst_;
    std::vector<std::size_t> leavingBefore_;
    std::size_t goneFrom_ = 0;
};

} // namespace tessary::ui
