/*
 * Turns queue state into the texts, tones and enabled states that the shell draws. The functions
 * work from their arguments and keep nothing between calls. Fixed wording goes through one
 * translation context, while status words, file names and item messages pass through as stored.
 */
#include "BatchUI/Standalone/StandaloneQueueText.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <string>

namespace tessary::ui::standalone_text {
namespace {

// Free functions have no QObject::tr, so the context is named here; a text without a translation
// comes back unchanged.
QString tr(const char* text) { return QCoreApplication::translate("StandaloneShell", text); }

} // namespace

QString queueCount(qsizetype count, const QString& itemNoun) {
    // The arguments are filled in by one call, so a noun that itself contains "%1" is not
    // substituted again.
    return tr("%1 %2%3").arg(QString::number(count), itemNoun,
                             count == 1 ? QString() : QStringLiteral("s"));
}

QString logButtonTitle(bool showLog) { return showLog ? tr("Hide Log") : tr("Show Log"); }

QString statusWord(ProcessingStatus status) { return QString::fromUtf8(rawValue(status)); }

Tone statusTone(ProcessingStatus status) {
    switch (status) {
    case ProcessingStatus::completed: return Tone::green;
    case ProcessingStatus::failed: return Tone::red;
    // Skipped items land here too, so a skip is not coloured as a failure.
    default: return Tone::secondary;
    }
}

QString fileName(const BatchItem& item) {
    // "Makefile." would name a file that does not exist.
    if (item.fileExtension.empty()) return QString::fromStdString(item.originalFileName);
    return QString::fromStdString(item.originalFileName + "." + item.fileExtension);
}

std::optional<RowMessage> rowMessage(const BatchItem& item) {
    if (!item.errorMessage) return std::nullopt;
    switch (item.status) {
    case ProcessingStatus::failed: return RowMessage{QString::fromStdString(*item.errorMessage), Tone::red};
    case ProcessingStatus::processing:
    case ProcessingStatus::skipped: return RowMessage{QString::fromStdString(*item.errorMessage), Tone::secondary};
    default: return std::nullopt;
    }
}

bool canClearFinished(const std::vector<BatchItem>& items) {
    // Failed items do not count, and an empty queue gives false.
    return std::ranges::any_of(items, [](const BatchItem& item) {
        return item.status == ProcessingStatus::completed || item.status == ProcessingStatus::skipped;
    });
}

std::set<UUID> removeTarget(const std::set<UUID>& selection, const UUID& row) {
    // With A and B selected, row A gives both, while row C gives only C and leaves the selection
    // out of it.
    if (selection.contains(row)) return selection;
    return {row};
}

QString trayStatusLine(const QString& title, bool isProcessing, double overallProgress, qsizetype runnableCount) {
    if (!isProcessing) return tr("%1: %2 waiting").arg(title, QString::number(runnableCount));
    // The nudge keeps a fraction stored a hair below a whole percent (0.29)
    // from reading one less; it is far too small to round anything up.
    const double fraction = std::isfinite(overallProgress) ? std::clamp(overallProgress, 0.0, 1.0) : 0.0;
    // The fraction is finite here: NaN would pass through clamp and has no defined integer value.
    // In a double 0.29 * 100 is slightly under 29 and would truncate to 28; with the nudge it
    // gives 29.
    const auto percent = static_cast<long long>(std::trunc(fraction * 100.0 + 1e-7));
    return tr("%1: %2%").arg(title, QString::number(percent));
}

QString openTitle(const QString& title) { return tr("Open %1").arg(title); }

} // namespace tessary::ui::standalone_text
