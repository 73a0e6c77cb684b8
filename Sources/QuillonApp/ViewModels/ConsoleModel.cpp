/*
 * Keeps a bounded list of console lines, copies each logged message to the system log, and signals
 * every append and removal to listeners.
 */
#include "QuillonApp/ViewModels/ConsoleModel.h"

#include "BatchUI/Platform/SystemLog.h"

namespace tessary::ui {

ConsoleModel::ConsoleModel(SystemLog& systemLog, QObject* parent) : QObject(parent), systemLog_(systemLog) {}

void ConsoleModel::log(const QString& message, LogKind kind) {
    systemLog_.write(kind == LogKind::failure ? SystemLog::Level::error : SystemLog::Level::notice, message);
    lines_.append(message);
    kinds_.append(kind);
    Q_EMIT lineAppended(message);
    // Both lists share indexes, so they lose the same oldest entries; linesRemoved follows
    // lineAppended, so listeners have already counted the new line.
    if (lines_.size() > capacity) {
        lines_.remove(0, trim);
        kinds_.remove(0, trim);
        Q_EMIT linesRemoved(trim);
    }
    Q_EMIT linesChanged();
}

void ConsoleModel::clear() {
    // Read before clearing, because linesRemoved needs the old size; an empty console emits only
    // linesChanged.
    const auto count = static_cast<int>(lines_.size());
    lines_.clear();
    kinds_.clear();
    if (count > 0) Q_EMIT linesRemoved(count);
    Q_EMIT linesChanged();
}

} // namespace tessary::ui
