/*
 * Colours console lines by their wording and serves them as list rows. consoleTone tries a fixed
 * keyword table and lets a counted failure overrule a success keyword. The model copies the view
 * model's lines once, when built, and then follows its two signals. lines_ and failures_ must stay
 * equally long, since data() reads both at the same row; a line flagged in failures_ shows as a
 * failure without its words being tested.
 */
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

// The order is the priority: the first entry found anywhere in the line wins, not the word that
// stands first in it. "Starting: Error" is a failure because "Error" is tested before "Starting".
constexpr std::array<Keyword, 7> keywords{{
    {u"Error", ConsoleTone::failure},
    {u"Failed", ConsoleTone::failure},
    {u"complete", ConsoleTone::success},
    {u"Finished", ConsoleTone::success},
    {u"MB/s", ConsoleTone::success},
    {u"Discovered", ConsoleTone::start},
    {u"Starting", ConsoleTone::start},
}};

// ASCII digits only; QChar::isDigit would also accept the digits of other scripts, which the
// comparison with '0' in countedNone would take for a count above zero.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The count written just before `at` ("1 failed") or just after `end`
// ("Failures: 3"): true when there is one and it is 0.
bool countedNone(QStringView line, qsizetype at, qsizetype end) {
    // For "0 failed", `at` is 2: the space moves `before` to 1 and the digit moves `digits` to 0,
    // leaving the slice "0".
    qsizetype before = at;
    while (before > 0 && line[before - 1] == u' ') --before;
    qsizetype digits = before;
    while (digits > 0 && isDigit(line[digits - 1])) --digits;
    // None means that every digit is 0, so "10 failed" (one zero in two digits) is a real count. A
    // number before the word settles it, and one after it is not looked at.
    if (digits < before) return line.sliced(digits, before - digits).count(u'0') == before - digits;
    qsizetype after = end;
    while (after < line.size() && (line[after] == u':' || line[after] == u' ')) ++after;
    qsizetype last = after;
    while (last < line.size() && isDigit(line[last])) ++last;
    // For "Failures: 0", `end` is 8, `after` 10 and `last` 11. Without any digits `last` equals
    // `after` and the result is false, so a bare "failed" still reports a failure.
    return last > after && line.sliced(after, last - after).count(u'0') == last - after;
}

// "fail", "failed", "failures" as a word of their own, in any case, unless
// counted as none.
bool reportsFailures(QStringView line) {
    static constexpr QStringView stem = u"fail";
    for (qsizetype at = line.indexOf(stem, 0, Qt::CaseInsensitive); at >= 0;
         at = line.indexOf(stem, at + 1, Qt::CaseInsensitive)) {
        // A letter before the stem means it sits inside another word, as in "unfailing".
        if (at > 0 && line[at - 1].isLetter()) continue;
        qsizetype end = at + stem.size();
        while (end < line.size() && line[end].isLetter()) ++end;
        // A zero count does not end the search: in "0 failed, Failures: 3" the second word still
        // gives true.
        if (!countedNone(line, at, end)) return true;
    }
    return false;
}

} // namespace

ConsoleTone consoleTone(QStringView line) {
    for (const Keyword& keyword : keywords)
        if (line.contains(keyword.text, Qt::CaseSensitive)) {
            // "Batch complete: 2 succeeded, 1 failed" is no success.
            if (keyword.tone == ConsoleTone::success && reportsFailures(line)) return ConsoleTone::failure;
            return keyword.tone;
        }
    return ConsoleTone::plain;
}

QString lastRunText(const ExecutionReport& report) {
    return QString::fromStdString(
        fmt::format("Last Run: {:.1f}s ({:.2f} MB/s)", report.durationSeconds, report.throughputMegabytesPerSec()));
}

LogConsoleModel::LogConsoleModel(BatchAppViewModel& viewModel, QObject* parent)
    : QAbstractListModel(parent), viewModel_(viewModel), lines_(viewModel.consoleLogs()) {
    // One flag for each line copied above, in the same order.
    for (const BatchAppViewModel::LogKind kind : viewModel.consoleLogKinds())
        failures_.append(kind == BatchAppViewModel::LogKind::failure);
    connect(&viewModel, &BatchAppViewModel::consoleLineAppended, this, &LogConsoleModel::append);
    connect(&viewModel, &BatchAppViewModel::consoleLinesRemoved, this, &LogConsoleModel::removeOldest);
}

int LogConsoleModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogConsoleModel::data(const QModelIndex& index, int role) const {
    // An invalid index, one past the end or one of another model gives an empty QVariant, which
    // keeps the at() calls below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const QString& line = lines_.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return line;
    case ToneRole:
        return static_cast<int>(failures_.at(index.row()) ? ConsoleTone::failure : consoleTone(line));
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
    // The line's kind is already the view model's last.
    const QList<BatchAppViewModel::LogKind>& kinds = viewModel_.consoleLogKinds();
    // Filled before endInsertRows, because a view may ask for the new row's tone as soon as that
    // call announces it.
    failures_.append(!kinds.isEmpty() && kinds.last() == BatchAppViewModel::LogKind::failure);
    endInsertRows();
}

void LogConsoleModel::removeOldest(int count) {
    // A count above the lines held means all of them. Zero or less must return early, as
    // beginRemoveRows needs a last row no smaller than the first.
    count = std::min(count, static_cast<int>(lines_.size()));
    if (count <= 0) return;
    beginRemoveRows(QModelIndex(), 0, count - 1);
    lines_.remove(0, count);
    failures_.remove(0, count);
    endRemoveRows();
}

} // namespace tessary::ui
