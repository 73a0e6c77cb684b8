/*
 * Turns counts, run reports and queue items into the words, symbol names and tones that the queue
 * panel shows. Nothing is remembered between calls, so the same input gives the same text. The
 * small helpers feed the larger ones: counted() opens summary(), and resultText() supplies the
 * text message() gives for a completed item. Text held as std::string passes through qs() on its
 * way to Qt.
 */
#include "QuillonApp/ViewModels/QueueRowText.h"

#include <QStringList>

#include <cmath>
#include <set>
#include <fmt/format.h>

#include "BatchCore/Engine/FileIngest.h"
#include "Foundation/Support/Text.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui::queue_text {

namespace {

const QString separator = QStringLiteral(" \u00B7 ");

// fromStdString() reads the bytes as UTF-8, which the arrows, dots and bullets in this code rely
// on.
QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace

QString counted(std::int64_t count, QStringView noun) {
    QString text = QString::number(count) + QLatin1Char(' ');
    text.append(noun);
    if (count != 1) text.append(QLatin1Char('s'));
    return text;
}

QString summary(std::int64_t items, std::int64_t completed, std::int64_t failed, std::int64_t skipped) {
    // The total is shown even at 0, as "0 items"; the other parts appear only above 0.
    QStringList parts{counted(items, u"item")};
    if (completed > 0) parts << QString::number(completed) + QStringLiteral(" done");
    if (failed > 0) parts << QString::number(failed) + QStringLiteral(" failed");
    if (skipped > 0) parts << QString::number(skipped) + QStringLiteral(" skipped");
    return parts.join(separator);
}

QString percent(double overallProgress) {
    // The nudge keeps a mean such as 0.29, stored a hair below, from showing
    // 28%; it is far too small to round anything up.
    const double scaled = std::trunc(overallProgress * 100.0 + 1e-7);
    // 0.999 scales to 99.9 and shows 99%; 100% needs a value within about a billionth of 1.
    // Nothing is clamped, so a value above 1 would show more than 100%.
    return QString::number(static_cast<long long>(scaled)) + QLatin1Char('%');
}

QString lastRun(const ExecutionReport& report) {
    return qs(fmt::format("Last run: {} done in {:.1f}s", report.successCount, report.durationSeconds));
}

QString runBatchLabel(std::int64_t runnable) {
    if (runnable < 1) return QStringLiteral("Run Batch");
    return QStringLiteral("Run Batch (%1)").arg(runnable);
}

QString retryFailedLabel(std::int64_t failed) { return QStringLiteral("Retry Failed (%1)").arg(failed); }

QString statusLabel(ProcessingStatus status) { return qs(std::string(rawValue(status))); }

Tone statusTone(ProcessingStatus status) {
    // There is no default case, so a compiler can warn when a new status is left out. Cancelled
    // breaks out to the gray below.
    switch (status) {
    case ProcessingStatus::pending: return Tone::secondary;
    case ProcessingStatus::processing: return Tone::accent;
    case ProcessingStatus::completed: return Tone::green;
    case ProcessingStatus::failed: return Tone::red;
    case ProcessingStatus::skipped: return Tone::orange;
    case ProcessingStatus::cancelled: break;
    }
    return Tone::gray;
}

QString fileName(const BatchItem& item) {
    // A name without an extension gets no trailing full stop.
    if (item.fileExtension.empty()) return qs(item.originalFileName);
    // The full stop is added here, so the extension must be stored without one.
    return qs(item.originalFileName + "." + item.fileExtension);
}

QString symbolName(std::string_view fileExtension) {
    static const std::set<std::string, std::less<>> photos{"jpg", "jpeg", "png", "heic", "tiff", "tif",
                                                           "cr2", "cr3", "nef", "arw", "dng"};
    static const std::set<std::string, std::less<>> sounds{"wav", "mp3", "m4a", "flac", "aif", "aiff"};
    static const std::set<std::string, std::less<>> films{"mov", "mp4"};
    static const std::set<std::string, std::less<>> textures{"tga", "exr"};
    // The sets hold lower-case names without a dot, so "JPG" gives `photo` while ".jpg" would fall
    // through to `doc`.
    const std::string extension = asciiLowercase(fileExtension);
    if (photos.contains(extension)) return QStringLiteral("photo");
    if (sounds.contains(extension)) return QStringLiteral("waveform");
    if (films.contains(extension)) return QStringLiteral("film");
    if (textures.contains(extension)) return QStringLiteral("cube");
    return QStringLiteral("doc");
}

std::filesystem::path thumbnailPath(const BatchItem& item, const std::vector<std::filesystem::path>& outputs) {
    const std::set<std::string>& images = BatchAppViewModel::imageExtensions();
    // The order of the outputs decides: for a.csv, b.png, c.jpg the result is b.png, provided png
    // and jpg are among the image extensions. The source is returned whatever its type.
    for (const std::filesystem::path& output : outputs)
        if (images.contains(FileIngest::lowercasedExtension(output))) return output;
    return item.sourcePath;
}

QString resultText(std::size_t outputCount, std::optional<double> duration) {
    // Only a count of exactly 1 drops the "s", so no outputs reads "0 files".
    std::string text = fmt::format("\u2192 {} file{}", outputCount, outputCount == 1 ? "" : "s");
    // A duration of 0 is still shown, as "0.0s"; only a missing one is left out.
    if (duration) text += fmt::format(" \u00B7 {:.1f}s", *duration);
    return qs(text);
}

std::optional<Message> message(const BatchItem& item, const std::vector<std::filesystem::path>& outputs,
                               std::optional<double> duration) {
    const bool failed = item.status == ProcessingStatus::failed;
    // A message left on an item in another state is ignored. A failed or skipped item without a
    // reason matches neither branch and gets no message.
    if (item.errorMessage && (failed || item.status == ProcessingStatus::skipped)) {
        const QString reason = qs(*item.errorMessage);
        // The bullet belongs to the row's text only; the tool tip repeats the bare reason.
        return Message{QStringLiteral("\u2022 ") + reason, reason, failed ? Tone::red : Tone::secondary};
    }
    if (item.status == ProcessingStatus::completed) {
        // The tool tip lists the file names one per line, without their folders; it is empty when
        // nothing was written.
        QStringList names;
        for (const std::filesystem::path& output : outputs) names << qs(output.filename().string());
        return Message{resultText(outputs.size(), duration), names.join(QLatin1Char('\n')), Tone::secondary};
    }
    return std::nullopt;
}

} // namespace tessary::ui::queue_text
