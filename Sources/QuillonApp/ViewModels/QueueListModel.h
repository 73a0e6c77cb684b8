#pragma once
#include <QAbstractListModel>

#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "BatchCore/Models/BatchItem.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui {

// The view model's queue as a list model, one row per item in queue order.
// It keeps its own copy of each row and catches up with the view model once
// per turn of the event loop after the queue, the outputs or the durations
// changed: new items are inserted, gone ones removed, and a changed item
// updates its row alone. Nothing resets the whole list.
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

    // What one row shows.
    struct Row {
        BatchItem item;
        std::vector<std::filesystem::path> outputs;
        std::optional<double> duration;
    };

    explicit QueueListModel(BatchAppViewModel& viewModel, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Row& row(int row) const { return *rows_[static_cast<std::size_t>(row)]; }
    const UUID& idAt(int row) const { return rows_[static_cast<std::size_t>(row)]->item.id; }
    // The row of an item, none when it is not (yet) in the list.
    std::optional<int> rowOf(const UUID& id) const;

    // Catches up with the view model now rather than at the next turn.
    void sync();

Q_SIGNALS:
    // After a catch-up that inserted or removed rows.
    void rowsSynced();

private:
    void scheduleSync();
    void removeRowsWhere(const std::vector<bool>& leaving);
    void insertMissingRows();
    void updateChangedRows();
    // The rows of these items alone.
    void updateRows(const std::vector<UUID>& ids);
    // Catches row i up with the queue's item i; true when it changed.
    bool updateRow(std::size_t i);
    Row rowFor(const BatchItem& item) const;

    BatchAppViewModel& viewModel_;
    // Held by pointer: removing scattered rows from a long queue then moves
    // pointers, not items.
    std::vector<std::unique_ptr<Row>> rows_;
    bool syncPosted_ = false;
    // Where this model stands in the view model's record of reported items.
    BatchAppViewModel::ReportMark reportMark_;
    mutable std::unordered_map<UUID, int> positions_;
    mutable bool positionsValid_ = false;
};

} // namespace tessary::ui
