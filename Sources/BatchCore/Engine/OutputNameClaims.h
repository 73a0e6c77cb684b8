#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessary {

// An output that would take the place of a file the same session reads.
class OutputReplacesInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The output names one session has taken: one run, or every batch of one
// watch. No output of the session replaces another: a name already taken
// gets " (2)", " (3)"… before its extension, and the handler hears a
// warning naming both items. No output replaces a file the session reads
// either (compared by device and inode, so links and other spellings of a
// path count too). Files that existed before the session are not its
// business: each vertical replaces or keeps them as it always has.
//
// Safe to call from any thread; the items of a run claim as they go.
class OutputNameClaims {
public:
    using WarningHandler = std::function<void(const std::string& warning)>;
    // The files of one output for a number: 1 for the names as planned,
    // n >= 2 for every name with numbered(name, n).
    using Layout = std::function<std::vector<std::filesystem::path>(int number)>;

    explicit OutputNameClaims(WarningHandler onWarning = {});

    // Files the session reads; an output that would replace one fails.
    void protectInputs(const std::vector<std::filesystem::path>& files);

    // Holds a name for `owner` before the items run, as the dry run numbers
    // them in item order: whichever item finishes first, each then gets the
    // name the plan gave it. A name the session already holds stays its
    // holder's.
    void reserve(const std::filesystem::path& file, const std::filesystem::path& owner);

    // " (n)" for n >= 2, nothing for 1.
    static std::string numberText(int number);
    // The file name with numberText(n) before its extension; a ".meta" file
    // keeps the extension of the file it describes after the number
    // ("walk_Atlas (2).png.meta"), and a name without extension ends in it.
    static std::string numbered(std::string_view fileName, int number);
    // numbered() applied to the last component of the path.
    static std::filesystem::path numberedPath(const std::filesystem::path& file, int number);

    // Takes the files of one output for `owner` (the item's source file):
    // files that name one another share one number. The number is the
    // lowest from 1 whose files no earlier claim of the session holds.
    // Throws OutputReplacesInputError when one of them is a file the
    // session reads.
    int claim(const Layout& layout, const std::filesystem::path& owner);
    // One file: the destination itself, or numbered before its extension.
    std::filesystem::path claim(const std::filesystem::path& destination, const std::filesystem::path& owner);

    // Gives up the names `owner` claimed: its item failed and its files are
    // gone, so the names are free again (for its retry first of all).
    void release(const std::filesystem::path& owner);

    // A copy holding the same inputs and claimed names, without reservations
    // or warning handler: where a plan numbers names as a later run of the
    // session will.
    std::shared_ptr<OutputNameClaims> snapshot() const;

private:
    struct FileID {
        std::uint64_t device;
        std::uint64_t inode;
        friend auto operator<=>(const FileID&, const FileID&) = default;
    };
    void refuseInputs(const std::vector<std::filesystem::path>& files, const std::filesystem::path& owner) const;

    WarningHandler onWarning_;
    mutable std::mutex mutex_;
    std::set<FileID> inputs_;
    std::unordered_map<std::string, std::filesystem::path> owners_;   // claimed file to the item that took it
    std::unordered_map<std::string, std::filesystem::path> reserved_; // planned file to the item it is held for
};

struct ProcessingContext;

// The item's output files as the session of its run names them: the number
// the session gives the layout, or 1 outside a session.
int claimOutputs(const ProcessingContext& context, const OutputNameClaims::Layout& layout,
                 const std::filesystem::path& source);
// One output file of the item: the destination, or its numbered form.
std::filesystem::path claimOutput(const ProcessingContext& context, const std::filesystem::path& destination,
                                  const std::filesystem::path& source);

} // namespace tessary
