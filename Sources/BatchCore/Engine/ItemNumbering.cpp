/*
 * Gives each source file a number that it keeps across jobs, and stores those numbers as text in a
 * record file beside the outputs. Sources are looked up by normalised absolute path, and one mutex
 * guards the map together with the highest number. Reading and writing go through parseRecord and
 * recordText, with escaping that lets a name hold the separators. A write first loads the existing
 * record, so the other series in it survive. itemNumber ties this to a job by proposing a number,
 * which a series may answer with an earlier one.
 */
#include "BatchCore/Engine/ItemNumbering.h"

#include <charconv>
#include <string_view>

#include "BatchCore/Models/PresetProtocol.h"
#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/WholeFile.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "tessary numbering 1";
constexpr std::size_t kMaxFiles = 1'000'000;
// One series per preset and naming pattern written into the folder.
constexpr std::size_t kMaxSeries = 10'000;
// Far past any real series, and far enough below the type's end that adding
// a job's places to it cannot overflow.
constexpr std::int64_t kMaxNumber = std::int64_t{1} << 48;
// A line per numbered file, far below this for any real folder.
constexpr std::uintmax_t kMaxRecordBytes = std::uintmax_t{64} << 20;

// Lexical only, so links are not resolved: "a/../b" and "b" share a key, while a link and its
// target have two. Where no absolute path can be made, the path as given is normalised instead.
std::string key(const fs::path& source) {
    std::error_code error;
    const fs::path absolute = fs::absolute(source, error);
    return (error ? source : absolute).lexically_normal().string();
}

// The percent sign is escaped as well, so a name that really contains "%09" is written as "%2509"
// and does not come back as a tab.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '%') out += "%25";
        else if (c == '\t') out += "%09";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

// One pass from left to right, never decoding its own output: "%2509" yields "%" for the first
// three characters and then copies "09". A "%" that starts none of the three known codes is copied
// as it stands.
std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i, 3);
        if (rest == "%25") out += '%';
        else if (rest == "%09") out += '\t';
        else if (rest == "%0A") out += '\n';
        else {
            out += text[i];
            continue;
        }
        // The loop's own increment steps over the third character of the code.
        i += 2;
    }
    return out;
}

// The whole field must be a number from 0 to kMaxNumber, so "", "12x" and "-1" give nothing. 0 is
// accepted because a series that has given no number is written with 0 as its highest.
std::optional<std::int64_t> positive(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > kMaxNumber) return std::nullopt;
    return value;
}

} // namespace

// The copy gets a mutex of its own; holding the other's lock keeps its map and highest number
// consistent with each other.
ItemNumbering::ItemNumbering(const ItemNumbering& other) {
    const std::lock_guard guard(other.mutex_);
    numbers_ = other.numbers_;
    highest_ = other.highest_;
}

// The highest number moves only when the source is new. If a file holds 5, take(file, 9) returns 5
// and leaves the highest alone.
std::int64_t ItemNumbering::take(const fs::path& source, std::int64_t proposed) {
    const std::lock_guard guard(mutex_);
    const auto [entry, added] = numbers_.try_emplace(key(source), proposed);
    if (added) highest_ = std::max(highest_, proposed);
    return entry->second;
}

std::int64_t ItemNumbering::peek(const fs::path& source, std::int64_t proposed) const {
    const std::lock_guard guard(mutex_);
    const auto found = numbers_.find(key(source));
    return found == numbers_.end() ? proposed : found->second;
}

void ItemNumbering::merge(const ItemNumbering& other) {
    if (&other == this) return;
    // Copying first means the two locks are never held together, so two objects merged into each
    // other on two threads cannot deadlock.
    const ItemNumbering copy(other);
    const std::lock_guard guard(mutex_);
    // Where both know a file, the number already held here stays.
    for (const auto& [file, number] : copy.numbers_) numbers_.try_emplace(file, number);
    highest_ = std::max(highest_, copy.highest_);
}

std::int64_t ItemNumbering::highest() const {
    const std::lock_guard guard(mutex_);
    return highest_;
}

std::map<std::string, std::int64_t> ItemNumbering::numbers() const {
    const std::lock_guard guard(mutex_);
    return numbers_;
}

// Only a wrong or absent header rejects the whole text; after that, a line that cannot be used is
// skipped and reading goes on.
std::optional<ItemNumbering::Record> ItemNumbering::parseRecord(const std::string& text) {
    Record record;
    std::size_t files = 0;
    std::string_view rest(text);
    const auto nextLine = [&]() -> std::optional<std::string_view> {
        if (rest.empty()) return std::nullopt;
        const std::size_t end = rest.find('\n');
        // Without a final line feed, `end` is npos and the last line is still returned whole.
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        return line;
    };
    const auto header = nextLine();
    if (!header || *header != kHeader) return std::nullopt;
    // Null until a series line has been accepted, so number lines ahead of it are ignored.
    Record::mapped_type* series = nullptr;
    while (const auto line = nextLine()) {
        const std::size_t first = line->find('\t');
        if (first == std::string_view::npos) continue;
        const std::size_t second = line->find('\t', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view kind = line->substr(0, first);
        const auto number = positive(line->substr(first + 1, second - first - 1));
        if (kind == "series") {
            // The files after a series line it cannot take are not another series'.
            series = nullptr;
            if (!number) continue;
            const std::string name = unescaped(line->substr(second + 1));
            // At the limit, a series already held may still appear again and gain files.
            if (!record.contains(name) && record.size() >= kMaxSeries) continue;
            series = &record[name];
            series->first = std::max(series->first, *number);
        } else if (kind == "number" && number && series && files < kMaxFiles) {
            const std::string name = unescaped(line->substr(second + 1));
            // For a file listed twice the first number stands, and the repeat does not count
            // towards kMaxFiles.
            if (series->second.emplace(name, *number).second) ++files;
        }
    }
    return record;
}

std::string ItemNumbering::recordText(const Record& record) {
    std::string text(kHeader);
    text += '\n';
    for (const auto& [series, content] : record) {
        text += "series\t" + std::to_string(content.first) + '\t' + escaped(series) + '\n';
        for (const auto& [file, number] : content.second)
            text += "number\t" + std::to_string(number) + '\t' + escaped(file) + '\n';
    }
    return text;
}

namespace {

std::optional<ItemNumbering::Record> readRecordFile(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size > kMaxRecordBytes) return std::nullopt;
    try {
        return ItemNumbering::parseRecord(readWholeTextFile(file, kMaxRecordBytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<ItemNumbering> ItemNumbering::read(const fs::path& outputFolder, const std::string& series) {
    const auto record = readRecordFile(outputFolder / recordFileName);
    if (!record) return std::nullopt;
    const auto found = record->find(series);
    if (found == record->end()) return std::nullopt;
    ItemNumbering numbering;
    numbering.highest_ = found->second.first;
    for (const auto& [file, number] : found->second.second) {
        numbering.numbers_.emplace(file, number);
        // The highest is never below a number in use: with 3 on the series line and a file holding
        // 8, it becomes 8.
        numbering.highest_ = std::max(numbering.highest_, number);
    }
    return numbering;
}

void ItemNumbering::write(const fs::path& outputFolder, const std::string& series) const {
    const fs::path file = outputFolder / recordFileName;
    Record record = readRecordFile(file).value_or(Record{});
    {
        // Locked only while copying, so no thread waiting for a number is held up by the disk.
        const std::lock_guard guard(mutex_);
        record[series] = {highest_, numbers_};
    }
    writeFileAtomically(file, recordText(record));
}

// With itemsBefore 12 and place 3 the proposal is 15, but a source that already holds 4 gets 4.
// With a numbering present, asking also takes the number.
std::int64_t itemNumber(const ProcessingContext& context, const fs::path& source, std::int64_t place) {
    const std::int64_t proposed = context.itemsBefore + place;
    return context.numbering ? context.numbering->take(source, proposed) : proposed;
}

} // namespace tessary
