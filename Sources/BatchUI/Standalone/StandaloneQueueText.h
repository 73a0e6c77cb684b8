#pragma once
// What the shell's queue list and tray write, as pure functions of the
// queue's state and the branding: the widgets only draw what these give.
#include <QString>

#include <optional>
#include <set>
#include <vector>

#include "BatchCore/Models/BatchItem.h"

namespace tessary::ui::standalone_text {

// "0 photos", "1 photo", "2 photos": the branding's noun as given, with "s"
// appended unless the number is exactly 1.
QString queueCount(qsizetype count, const QString& itemNoun);

// "Show Log" or "Hide Log", for the header's log button.
QString logButtonTitle(bool showLog);

// The colours a status word is drawn in; the widgets map them onto the palette.
enum class Tone { secondary, green, red };

// "Pending", "Completed", …: the stored status words, never translated.
QString statusWord(ProcessingStatus status);
Tone statusTone(ProcessingStatus status);

// "kitchen.jpg": the item's stored name and its (lower-case) extension; a
// name without an extension stands alone.
QString fileName(const BatchItem& item);

// The message line under a row's name: the item's message while it is
// processing, failed or skipped (red for failed); none otherwise, so a
// message left from an earlier run does not show on a pending item.
struct RowMessage {
    QString text;
    Tone tone;
    friend bool operator==(const RowMessage&, const RowMessage&) = default;
};
std::optional<RowMessage> rowMessage(const BatchItem& item);

// "Clear Finished" is enabled while an item is completed or skipped, the
// statuses that clearing removes.
bool canClearFinished(const std::vector<BatchItem>& items);

// What "Remove from Queue" on a row removes: the selection when the row is
// part of it, else that row alone.
std::set<UUID> removeTarget(const std::set<UUID>& selection, const UUID& row);

// The tray's status line: "<title>: 42%" while a run is under way (the
// fraction truncated, so 0.999 reads 99%), else "<title>: 3 waiting".
QString trayStatusLine(const QString& title, bool isProcessing, double overallProgress, qsizetype runnableCount);
// "Open <title>".
QString openTitle(const QString& title);

} // namespace tessary::ui::standalone_text
