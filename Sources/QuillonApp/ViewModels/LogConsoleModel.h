#pragma once
#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "BatchCore/Models/ExecutionReport.h"

namespace tessary::ui {

class BatchAppViewModel;

// What a console line's colour says; the view picks the colour for each.
enum class ConsoleTone {
    failure, // red
    success, // green
    start,   // the accent colour
    plain,   // the primary colour, a little faded
};

// The tone of the first keyword the line contains, tested in a fixed order
// and case-sensitively: "Error", "Failed" (failure); "complete", "Finished",
// "MB/s" (success); "Discovered", "Starting" (start). The wording of the
// program's messages decides their colour, except that a line counting
// failures ("2 succeeded, 1 failed", "Failures: 3") is a failure's whatever
// else it says; a count of 0 ("0 failed") reports none.
ConsoleTone consoleTone(QStringView line);

// "Last Run: 12.3s (4.07 MB/s)", with a full stop as decimal separator
// whatever the locale.
QString lastRunText(const ExecutionReport& report);

// The view model's console lines as a list, one row per line, oldest first.
// It follows the view model line by line: an appended line inserts one row,
// the trim and a clear remove rows at the top; the model never resets, so a
// view keeps its scroll position and selection across new lines.
class LogConsoleModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Qt::DisplayRole gives the line as it was logged. ToneRole: failure for
    // a line the view model logged as one, else consoleTone of its words.
    enum Role { ToneRole = Qt::UserRole + 1 }; // int(ConsoleTone)

    explicit LogConsoleModel(BatchAppViewModel& viewModel, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void append(const QString& line);
    void removeOldest(int count);

    BatchAppViewModel& viewModel_;
    // A copy of the view model's lines (the strings are shared) and their
    // kinds, so rows being removed can still be read while the removal is
    // announced.
    QStringList lines_;
    QList<bool> failures_;
};

} // namespace tessary::ui
