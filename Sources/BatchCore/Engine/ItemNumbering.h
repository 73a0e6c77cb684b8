#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessary {

class OutputNameClaims;
struct ProcessingContext;

// The numbers a series of runs gives the items it delivers ({index}, episode
// numbers): one run, or every batch of one watch session and of its restarts.
// A job numbers its items from just after the highest number the series has
// given (ProcessingJob::itemsBefore), by their place among the job's
// delivered items; a file the series has numbered before keeps its number,
// so a failed file tried again is named as it was first planned. A number
// is given when an item asks for it, so an item that fails before naming
// anything takes none. Safe to call from any thread.
class ItemNumbering {
public:
    ItemNumbering() = default;
    ItemNumbering(const ItemNumbering& other);
    ItemNumbering& operator=(const ItemNumbering&) = delete;

    // The source's number: the one it was given before, else `proposed`,
    // which it now holds.
    std::int64_t take(const std::filesystem::path& source, std::int64_t proposed);
    // What take would answer, without taking.
    std::int64_t peek(const std::filesystem::path& source, std::int64_t proposed) const;
    // Takes on the numbers of `other` that this one lacks, and its highest.
    void merge(const ItemNumbering& other);
    // The highest number given so far; 0 when none.
    std::int64_t highest() const;
    std::map<std::string, std::int64_t> numbers() const;

    // The record a watch keeps beside its outputs, so numbers go on after a
    // restart: one series per preset and naming pattern (`series`), in the
    // file `.tessary-numbering` of the output folder. None when the folder
    // holds no record of the series (or no readable one).
    static constexpr const char* recordFileName = ".tessary-numbering";
    static std::optional<ItemNumbering> read(const std::filesystem::path& outputFolder, const std::string& series);
    // Replaces the series' part of the record, keeping the others; written
    // atomically. Throws std::filesystem::filesystem_error.
    void write(const std::filesystem::path& outputFolder, const std::string& series) const;

    // The record's text form, one series per "series" line followed by its
    // files: "series<TAB><highest><TAB><key>", "number<TAB><n><TAB><path>",
    // with "%", tab and line feed written as %25, %09 and %0A. Reading keeps
    // at most 1,000,000 files in at most 10,000 series, numbers up to 2^48,
    // and ignores lines it does not know or cannot take (with the files of a
    // series line it cannot take).
    using Record = std::map<std::string, std::pair<std::int64_t, std::map<std::string, std::int64_t>>>;
    static std::optional<Record> parseRecord(const std::string& text);
    static std::string recordText(const Record& record);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::int64_t> numbers_; // source file to its number
    std::int64_t highest_ = 0;
};

// What a plan needs to name files as a later job of a session will: the
// numbers the session has given and the names it holds. A default one is a
// session's first job.
struct RunSeries {
    std::int64_t itemsBefore = 0;
    std::shared_ptr<const ItemNumbering> numbering;
    std::shared_ptr<OutputNameClaims> outputNames;
};

// The number of the item's delivered file: the series' (see ItemNumbering)
// when the queue runs the item in one, else itemsBefore + place. `place`
// counts from 1 among the job's delivered items.
std::int64_t itemNumber(const ProcessingContext& context, const std::filesystem::path& source, std::int64_t place);

} // namespace tessary
