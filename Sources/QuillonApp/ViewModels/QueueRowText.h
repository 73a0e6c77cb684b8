#pragma once
// What the queue panel writes and which symbols and colours it uses, as pure
// functions of the queue's state: the widgets only draw what these give.
#include <QString>
#include <QStringView>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "BatchCore/Models/BatchItem.h"
#include "BatchCore/Models/ExecutionReport.h"

namespace tessary::ui::queue_text {

// --- The header -----------------------------------------------------------------

// "1 file", "0 files", "2 files": a count and its noun, agreeing in number
// (the noun takes an "s" when the count is not 1).
QString counted(std::int64_t count, QStringView noun);

// "5 items · 2 done · 1 failed", "1 item": done, failed and skipped only when
// not 0.
QString summary(std::int64_t items, std::int64_t completed, std::int64_t failed, std::int64_t skipped);
// "99%" for 0.999: truncated, never rounded up.
QString percent(double overallProgress);
// "Last run: 12 done in 83.5s".
QString lastRun(const ExecutionReport& report);
// "Run Batch" when nothing can run, else "Run Batch (<n>)".
QString runBatchLabel(std::int64_t runnable);
QString retryFailedLabel(std::int64_t failed);

// --- A row ------------------------------------------------------------------------

// The colours of the desktop that a status is drawn in; the widgets map
// them onto the palette.
enum class Tone { secondary, accent, green, red, orange, gray };

QString statusLabel(ProcessingStatus status);
Tone statusTone(ProcessingStatus status);

// "Photo.jpg": the stored name and its (lower-case) extension.
QString fileName(const BatchItem& item);
// The symbol drawn while no thumbnail is at hand: `photo`, `waveform`, `film`,
// `cube` or `doc`, from the extension in any case.
QString symbolName(std::string_view fileExtension);
// The first output that is an image, else the item's source.
std::filesystem::path thumbnailPath(const BatchItem& item, const std::vector<std::filesystem::path>& outputs);
// "→ 3 files · 2.4s"; without a duration "→ 3 files".
QString resultText(std::size_t outputCount, std::optional<double> duration);

// The detail line's message beside the size, when there is one.
struct Message {
    QString text;
    QString toolTip;
    Tone tone;

    friend bool operator==(const Message&, const Message&) = default;
};
// The reason of a failed or skipped item; else the result of a completed one;
// else none.
std::optional<Message> message(const BatchItem& item, const std::vector<std::filesystem::path>& outputs,
                               std::optional<double> duration);

} // namespace tessary::ui::queue_text
