#include "QuillonApp/ViewModels/LogConsoleModel.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui {

namespace {

struct Keyword {
    QStringView text;
    ConsoleTone tone;
};

constexpr std::array<Keyword, 7> keywords{{
    {u"Error", ConsoleTone::failure},
    {u"Failed", ConsoleTone::failure},
    {u"complete", ConsoleTone::success},
    {u"Finished", ConsoleTone::success},
    {u"MB/s", ConsoleTone::success},
    {u"Discovered", ConsoleTone::start},
    {u"Starting", ConsoleTone::start},
}};

} // namespace

ConsoleTone consoleTone(QStringView line) {
    for (const Keyword& keyword : keywords)
        if (line.contains(keyword.text, Qt::CaseSensitive)) return keyword.tone;
    return ConsoleTone::plain;
}

QString lastRunText(const ExecutionReport& report) {
    return QString::fromStdString(
        fmt::format("Last Run: {:.1f}s ({:.2f} MB/s)", report.durationSeconds, report.throughputMegabytesPerSec()));
}

LogConsoleModel::LogConsoleModel(BatchAppViewModel& viewModel, QObject* parent)
    : QAbstractListModel(parent), lines_(viewModel.consoleLogs()) {
    connect(&viewModel, &BatchAppViewModel::consoleLineAppended, this, &LogConsoleModel::append);
    connect(&viewModel, &BatchAppViewModel::consoleLinesRemoved, this, &LogConsoleModel::removeOldest);
}

int LogConsoleModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogConsoleModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const QString& line = lines_.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return line;
    case ToneRole: return static_cast<int>(consoleTone(line));
    default: return {};
    }
}

QHash<int, QByteArray> LogConsoleModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ToneRole, QByteArrayLiteral("tone"));
    return names;
}

void LogConsoleModel::append(const QString& line) {
    const int row = static_cast<int>(lines_.size());
    beginInsertRows(QModelIndex(), row, row);
    lines_.append(line);
    endInsertRows();
}

void LogConsoleModel::removeOldest(int count) {
    count = std::min(count, static_cast<int>(lines_.size()));
    if (count <= 0) return;
    beginRemoveRows(QModelIndex(), 0, count - 1);
    lines_.remove(0, count);
    endRemoveRows();
}

} // namespace tessary::ui
