/*
 * Settles which item may write which output name, using a table from normalised path to owning
 * item that one mutex guards. A claim asks its layout for the names of number 1, 2 and so on until
 * none of them is held by an earlier claim or another item's reservation, checks those files
 * against the protected inputs, and records them. Inputs and reservations therefore have to be
 * registered before the claims they are meant to affect. The free functions at the end use the
 * plain names when the context carries no session.
 */
#include "BatchCore/Engine/OutputNameClaims.h"

#include <algorithm>
#include <fmt/format.h>
#include <sys/stat.h>

#include "BatchCore/Models/PresetProtocol.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

// The comparison is purely textual: "out/./a.png" and "out/b/../a.png" give one key, but links are
// not resolved. If the absolute path cannot be formed, the path is normalised as given.
std::string key(const fs::path& file) {
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    return (error ? file : absolute).lexically_normal().string();
}

// Items are named by their file; two items of one name (sequences in two
// folders) by their paths, so the warning tells them apart.
std::pair<std::string, std::string> ownerNames(const fs::path& first, const fs::path& second) {
    const std::string a = first.filename().string();
    const std::string b = second.filename().string();
    if (a != b) return {a, b};
    return {first.string(), second.string()};
}

} // namespace

OutputNameClaims::OutputNameClaims(WarningHandler onWarning) : onWarning_(std::move(onWarning)) {}

// Files that cannot be examined are skipped without an error. The file system is queried before
// the mutex is taken, so slow disks do not hold up claims.
void OutputNameClaims::protectInputs(const std::vector<fs::path>& files) {
    std::vector<FileID> found;
    found.reserve(files.size());
    for (const fs::path& file : files) {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0)
            found.push_back({static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
    }
    const std::lock_guard guard(mutex_);
    inputs_.insert(found.begin(), found.end());
}

void OutputNameClaims::reserve(const fs::path& file, const fs::path& owner) {
    const std::lock_guard guard(mutex_);
    const std::string name = key(file);
    // The first reservation of a name wins; a later one for another owner changes nothing.
    if (!owners_.contains(name)) reserved_.try_emplace(name, owner);
}

std::string OutputNameClaims::numberText(int number) {
    return number <= 1 ? std::string() : fmt::format(" ({})", number);
}

std::string OutputNameClaims::numbered(std::string_view fileName, int number) {
    if (number <= 1) return std::string(fileName);
    std::size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos && fileName.substr(dot) == ".meta" && dot > 0) {
        const std::size_t inner = fileName.rfind('.', dot - 1);
        if (inner != std::string_view::npos && inner > 0) dot = inner;
    }
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0) return std::string(fileName) + numberText(number);
    return std::string(fileName.substr(0, dot)) + numberText(number) + std::string(fileName.substr(dot));
}

fs::path OutputNameClaims::numberedPath(const fs::path& file, int number) {
    if (number <= 1) return file;
    return file.parent_path() / numbered(file.filename().string(), number);
}

// The caller holds the mutex, since this reads inputs_.
void OutputNameClaims::refuseInputs(const std::vector<fs::path>& files, const fs::path& owner) const {
    if (inputs_.empty()) return;
    for (const fs::path& file : files) {
        struct stat info {};
        // An output that does not exist yet cannot replace anything.
        if (::stat(file.c_str(), &info) != 0) continue;
        const FileID id{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
        if (inputs_.contains(id))
            throw OutputReplacesInputError(fmt::format(
                "{} would replace {}, a file this run reads; nothing was written for {} (choose another output "
                "folder or naming pattern)",
                file.filename().string(), file.string(), owner.filename().string()));
    }
}

// The layout runs under the mutex, which is not recursive, so it must not call back into this
// object. Its names must change with the number, because the loop ends only at a free set. A name
// the same owner claimed before counts as taken too, which is why a retry needs release() first.
int OutputNameClaims::claim(const Layout& layout, const fs::path& owner) {
    std::string warning;
    int number = 1;
    {
        const std::lock_guard guard(mutex_);
        const std::vector<fs::path> planned = layout(1);
        const fs::path* takenBy = nullptr;
        fs::path takenFile;
        for (std::vector<fs::path> files = planned;; files = layout(++number)) {
            const fs::path* holder = nullptr;
            for (const fs::path& file : files) {
                const std::string name = key(file);
                auto found = owners_.find(name);
                if (found == owners_.end()) {
                    // Held for another item of the run: taken. Held for this one: its own.
                    found = reserved_.find(name);
                    if (found != reserved_.end() && found->second == owner) found = reserved_.end();
                    if (found == reserved_.end()) continue;
                }
                holder = &found->second;
                // The warning is about the planned name, so only the clash found at number 1 is
                // remembered.
                if (number == 1) takenFile = file;
                break;
            }
            if (number == 1) takenBy = holder;
            if (holder) continue;
            // This comes before anything is recorded, so a refused claim leaves no names behind.
            refuseInputs(files, owner);
            for (const fs::path& file : files) owners_.emplace(key(file), owner);
            if (number > 1 && takenBy) {
                const auto [earlier, later] = ownerNames(*takenBy, owner);
                // Layouts list their files in the same order for each number, so the position of
                // the clashing file among the planned ones finds its numbered counterpart.
                const auto position = std::find(planned.begin(), planned.end(), takenFile);
                const fs::path given =
                    position == planned.end() ? numberedPath(takenFile, number) : files[position - planned.begin()];
                warning = fmt::format("{} of {} is also written by {}; writing {} instead",
                                      takenFile.filename().string(), later, earlier, given.filename().string());
            }
            break;
        }
    }
    // The mutex is free again here, so the handler may use this object.
    if (!warning.empty() && onWarning_) onWarning_(warning);
    return number;
}

fs::path OutputNameClaims::claim(const fs::path& destination, const fs::path& owner) {
    const int number = claim([&](int n) { return std::vector<fs::path>{numberedPath(destination, n)}; }, owner);
    return numberedPath(destination, number);
}

void OutputNameClaims::release(const fs::path& owner) {
    const std::lock_guard guard(mutex_);
    // Reservations stay, so a retry of the item still finds its planned name held for it.
    std::erase_if(owners_, [&](const auto& entry) { return entry.second == owner; });
}

std::shared_ptr<OutputNameClaims> OutputNameClaims::snapshot() const {
    auto copy = std::make_shared<OutputNameClaims>();
    // Only this object needs the lock; no other thread knows the copy yet.
    const std::lock_guard guard(mutex_);
    copy->inputs_ = inputs_;
    copy->owners_ = owners_;
    return copy;
}

int claimOutputs(const ProcessingContext& context, const OutputNameClaims::Layout& layout, const fs::path& source) {
    return context.outputNames ? context.outputNames->claim(layout, source) : 1;
}

fs::path claimOutput(const ProcessingContext& context, const fs::path& destination, const fs::path& source) {
    return context.outputNames ? context.outputNames->claim(destination, source) : destination;
}

} // namespace tessary
