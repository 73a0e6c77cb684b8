/*
 * Turns the items of a batch queue into report text and puts that text on disk. Rows are built
 * first from the items and two maps looked up by item id; they then go straight to the CSV writer,
 * or into a Document for the JSON writer. Both writers append to a single growing string. The JSON
 * side works with deferred emitters: an object gathers pairs of key and callable, sorts them by
 * key and only then runs them, so members may be added in any order, but whatever they refer to
 * must live until then. Nothing is kept between calls.
 */
#include "QuillonApp/Support/RunReportExporter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "BatchCore/Models/ExecutionReport.h"
#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/ErrorCause.h"
#include "Foundation/Support/Utf8.h"

namespace tessary::ui {
namespace fs = std::filesystem;

namespace {

// --- CSV ---

// Byte by byte: readers end a record at a carriage return (alone or before a
// line feed) as at a line feed, and take a comma as a separator whatever
// combining mark follows it.
bool needsQuotes(std::string_view text) {
    return text.find_first_of(",\"\n\r") != std::string_view::npos;
}

void appendField(std::string& out, std::string_view text) {
    if (!needsQuotes(text)) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        // A quote inside a quoted field is written twice: say "hi" comes out as "say ""hi""".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// --- JSON ---

// Replacement characters for the bytes that start no UTF-8 sequence, so an
// error message about such a text stays readable.
std::string readable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // A valid sequence is copied whole. Otherwise a single byte is replaced and the scan
        // resumes at the very next one, so valid text after a stray byte survives.
        if (const auto sequence = utf8::sequenceAt(text, i)) {
            out.append(text.substr(i, sequence->length));
            i += sequence->length;
        } else {
            out += "\uFFFD";
            ++i;
        }
    }
    return out;
}

void appendString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Anything beyond ASCII is copied as it stands rather than escaped. The whole sequence is
        // consumed at once, so i never rests inside a character and the switch below sees ASCII
        // bytes only.
        if (byte >= 0x80) {
            const auto sequence = utf8::sequenceAt(text, i);
            if (!sequence) throw RunReportError(fmt::format("the text \u201C{}\u201D is not valid UTF-8", readable(text)));
            out.append(text.substr(i, sequence->length));
            i += sequence->length;
            continue;
        }
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20)
                out += fmt::format("\\u{:04x}", byte);
            else
                out += static_cast<char>(byte);
        }
        ++i;
    }
    out += '"';
}

void appendNumber(std::string& out, double value, std::string_view key) {
    // JSON has no notation for infinity or NaN. The key serves only to name the member in the
    // message.
    if (!std::isfinite(value)) throw RunReportError(fmt::format("\u201C{}\u201D is not a finite number ({})", key, value));
    // Shortest text that reads back as the same double; never the locale's.
    out += fmt::format("{}", value);
}

void appendIndent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

using Emit = std::function<void(std::string& out, int depth)>;
using Members = std::vector<std::pair<std::string_view, Emit>>;

// Writes `count` items between `open` and `close`, one a line and a level
// deeper; an empty list stays on one line.
template <class EmitItem>
void appendList(std::string& out, int depth, char open, char close, std::size_t count, EmitItem emitItem) {
    // The opening bracket goes at the current position, because the caller has already written the
    // indent or the key; only the items and the closing bracket are indented here. No line feed
    // follows the closing bracket, so the caller can add its comma.
    out += open;
    if (count == 0) {
        out += close;
        return;
    }
    out += '\n';
    for (std::size_t i = 0; i < count; ++i) {
        appendIndent(out, depth + 1);
        emitItem(i);
        // JSON allows no comma after the last item: three items get two commas.
        out += i + 1 < count ? ",\n" : "\n";
    }
    appendIndent(out, depth);
    out += close;
}

void appendObject(std::string& out, int depth, Members members) {
    // Orders the keys by their bytes, so a full row comes out as message, outputs, seconds,
    // source, status. The list is taken by value so that it can be sorted here.
    std::ranges::sort(members, {}, &Members::value_type::first);
    appendList(out, depth, '{', '}', members.size(), [&](std::size_t i) {
        appendString(out, members[i].first);
        out += " : ";
        // A nested object or array starts on its key's line, which is one level deeper than this
        // object's brackets; its own items then go one level deeper still.
        members[i].second(out, depth + 1);
    });
}

template <class T, class EmitElement>
void appendArray(std::string& out, int depth, const std::vector<T>& elements, EmitElement emitElement) {
    appendList(out, depth, '[', ']', elements.size(),
               [&](std::size_t i) { emitElement(out, depth + 1, elements[i]); });
}

// Keeps only a view. The string behind it must stay alive until appendObject has run the emitter,
// so a temporary must not be passed.
Emit text(std::string_view value) {
    return [value](std::string& out, int) { appendString(out, value); };
}
Emit number(double value, std::string_view key) {
    return [value, key](std::string& out, int) { appendNumber(out, value, key); };
}
// Counts are kept apart from number() so that they are written as integers and never pass through
// a double.
Emit integer(std::int64_t value) {
    return [value](std::string& out, int) { out += fmt::format("{}", value); };
}

// Has the parameter list that appendArray expects of an element writer, so json() can pass it by
// name. The emitters refer to the row without copying it, which holds because appendObject runs
// them before this function returns.
void appendRow(std::string& out, int depth, const RunReportExporter::Row& row) {
    Members members;
    members.emplace_back("source", text(row.source));
    members.emplace_back("status", text(row.status));
    members.emplace_back("outputs", [&row](std::string& o, int d) {
        appendArray(o, d, row.outputs, [](std::string& oo, int, const std::string& path) { appendString(oo, path); });
    });
    if (row.seconds) members.emplace_back("seconds", number(*row.seconds, "seconds"));
    if (row.message) members.emplace_back("message", text(*row.message));
    appendObject(out, depth, std::move(members));
}

// Internet date-time in UTC, whole seconds.
std::string internetDateTime(Date date) {
    using namespace std::chrono;
    // Rounds towards the past on both sides of 1970, where a cast would round towards zero. Half a
    // second before the epoch thus gives 1969-12-31T23:59:59Z, and the time of day below is never
    // negative.
    const auto seconds = floor<std::chrono::seconds>(date);
    const auto day = floor<days>(seconds);
    const year_month_day ymd{day};
    const hh_mm_ss time{seconds - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

} // namespace

// An item without an entry in a map is normal: it gets an empty output list or no seconds.
// Rounding is done here rather than in the writers, so both formats start from the same value:
// 12.3456 becomes 1234.56, then 1235, then 12.35.
std::vector<RunReportExporter::Row> RunReportExporter::rows(std::span<const BatchItem> items, const OutputMap& outputs,
                                                            const DurationMap& durations) {
    std::vector<Row> result;
    result.reserve(items.size());
    for (const BatchItem& item : items) {
        Row row;
        row.source = item.sourcePath.string();
        row.status = std::string(rawValue(item.status));
        if (const auto found = outputs.find(item.id); found != outputs.end()) {
            row.outputs.reserve(found->second.size());
            for (const fs::path& output : found->second) row.outputs.push_back(output.string());
        }
        // std::round takes halves away from zero.
        if (const auto found = durations.find(item.id); found != durations.end())
            row.seconds = std::round(found->second * 100.0) / 100.0;
        row.message = item.errorMessage;
        result.push_back(std::move(row));
    }
    return result;
}

// Each line has five columns. An absent value leaves its column empty but keeps the comma, so a
// completed item with nothing else to tell reads a.png,Completed,,, in full.
std::string RunReportExporter::csv(std::span<const Row> rows) {
    std::string out = "Source,Status,Outputs,Seconds,Message\n";
    for (const Row& row : rows) {
        appendField(out, row.source);
        out += ',';
        appendField(out, row.status);
        out += ',';
        // All paths share one column, and quoting is decided on the joined text: a comma in one
        // path puts quotes around the whole list.
        appendField(out, fmt::format("{}", fmt::join(row.outputs, "; ")));
        out += ',';
        // Digits and a full stop need no quoting, so this bypasses appendField. The two decimals
        // are fixed: 3.5 is written as 3.50.
        if (row.seconds) out += fmt::format("{:.2f}", *row.seconds);
        out += ',';
        if (row.message) appendField(out, *row.message);
        out += '\n';
    }
    return out;
}

std::string RunReportExporter::json(const Document& document) {
    Members members;
    members.emplace_back("preset", text(document.preset));
    // Needs a named variable: text() holds a view of it, and the emitter runs only in appendObject
    // at the end.
    const std::string finishedAt = internetDateTime(document.finishedAt);
    members.emplace_back("finishedAt", text(finishedAt));
    if (document.outputFolder) members.emplace_back("outputFolder", text(*document.outputFolder));
    members.emplace_back("succeeded", integer(document.succeeded));
    members.emplace_back("failed", integer(document.failed));
    members.emplace_back("skipped", integer(document.skipped));
    members.emplace_back("durationSeconds", number(document.durationSeconds, "durationSeconds"));
    members.emplace_back("items", [&document](std::string& out, int depth) {
        appendArray(out, depth, document.items, appendRow);
    });
    std::string out;
    appendObject(out, 0, std::move(members));
    return out;
}

RunReportExporter::Document RunReportExporter::document(std::vector<Row> rows, const ExecutionReport* lastRun,
                                                        std::string_view currentPreset, Date now,
                                                        std::optional<std::string> outputFolder) {
    Document document;
    document.outputFolder = std::move(outputFolder);
    if (lastRun != nullptr) {
        document.preset = lastRun->presetName;
        document.finishedAt = lastRun->timestamp;
        document.succeeded = lastRun->successCount;
        document.failed = lastRun->failureCount;
        document.skipped = lastRun->skippedCount;
        document.durationSeconds = lastRun->durationSeconds;
    } else {
        document.preset = std::string(currentPreset);
        document.finishedAt = now;
        // Rows carry the status as text, so the comparison is with the raw value that rows()
        // wrote. A row with any other status enters none of the three totals, which may then add
        // up to less than the number of items.
        const auto count = [&rows](ProcessingStatus status) {
            return static_cast<std::int64_t>(std::ranges::count(
                rows, std::string_view(rawValue(status)), [](const Row& row) -> std::string_view { return row.status; }));
        };
        document.succeeded = count(ProcessingStatus::completed);
        document.failed = count(ProcessingStatus::failed);
        document.skipped = count(ProcessingStatus::skipped);
    }
    // Moved last, because the counting above still reads the rows.
    document.items = std::move(rows);
    return document;
}

std::string RunReportExporter::defaultFileName(std::string_view preset, Date date, std::string_view ext) {
    const std::time_t time = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm local{};
    // If the time cannot be expressed in the local zone, the UTC fields stand in, so the name
    // still carries a date.
    if (localtime_r(&time, &local) == nullptr) gmtime_r(&time, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give 2024-01.
    return fmt::format("Batch Report {:04}-{:02}-{:02} {:02}{:02} {}.{}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, preset, ext);
}

void RunReportExporter::write(const fs::path& destination, std::string_view bytes, Folder folder) {
    // A bare name such as report.csv has no parent, and there is nothing to create for it.
    if (folder == Folder::create && destination.has_parent_path()) {
        // With an error code the call reports failure here instead of throwing its own exception
        // type. A folder that already exists is no error.
        std::error_code error;
        fs::create_directories(destination.parent_path(), error);
        if (error)
            throw RunReportError(fmt::format("cannot create the folder {}: {}", destination.parent_path().string(),
                                             error.message()));
    }
    try {
        writeFileAtomically(destination, bytes);
    } catch (const std::exception& error) {
        throw RunReportError(fmt::format("cannot write {}: {}", destination.string(), errorCause(error)));
    }
}

} // namespace tessary::ui
