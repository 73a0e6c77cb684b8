#include "BatchCore/Engine/FileIngest.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Foundation/Support/Text.h"

namespace tessary::FileIngest {
namespace fs = std::filesystem;

namespace {

// Absolute, "." and ".." removed lexically, no trailing separator.
fs::path standardized(const fs::path& location) {
    std::error_code error;
    fs::path absolute = fs::absolute(location, error);
    if (error) absolute = location;
    fs::path normal = absolute.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// From the type the directory listing gave where it gave one (no system call
// per entry for the common types).
fs::file_type ownType(const fs::directory_entry& entry) {
    std::error_code error;
    if (entry.is_symlink(error)) return fs::file_type::symlink;
    if (error) return fs::file_type::unknown;
    if (entry.is_regular_file(error)) return fs::file_type::regular;
    if (error) return fs::file_type::unknown;
    if (entry.is_directory(error)) return fs::file_type::directory;
    if (error) return fs::file_type::unknown;
    const fs::file_type type = entry.symlink_status(error).type();
    return error ? fs::file_type::unknown : type;
}

bool hasAllowedExtension(const fs::path& path, const std::set<std::string>& allowedExtensions) {
    return allowedExtensions.contains(lowercasedExtension(path));
}

} // namespace

bool isHiddenName(std::string_view fileName) { return !fileName.empty() && fileName.front() == '.'; }

std::string lowercasedExtension(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension.empty() ? std::string() : asciiLowercase(std::string_view(extension).substr(1));
}

void walkVisible(const fs::path& folder, const std::function<void(const fs::path&, fs::file_type)>& visit) {
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator it(current, fs::directory_options::skip_permission_denied, error);
        std::vector<fs::path> subfolders;
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const fs::directory_entry& entry = *it;
            if (isHiddenName(entry.path().filename().native())) continue;
            const fs::file_type type = ownType(entry);
            visit(entry.path(), type);
            if (type == fs::file_type::directory) subfolders.push_back(entry.path());
        }
        // Pushed in reverse so that folders are entered in directory order.
        pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                       std::make_move_iterator(subfolders.rend()));
    }
}

namespace {

// True when `path` is `folder` or lies below it (compared lexically).
bool isWithin(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

std::vector<fs::path> expand(const std::vector<fs::path>& locations, const std::set<std::string>& allowedExtensions,
                             std::vector<fs::path>* skippedLinks, const fs::path& leaveOut) {
    // The output folder as written and as resolved (it may be given through a link).
    std::vector<fs::path> outputForms;
    if (!leaveOut.empty()) {
        outputForms.push_back(standardized(leaveOut));
        std::error_code error;
        const fs::path resolved = fs::weakly_canonical(leaveOut, error);
        if (!error && resolved != outputForms.front()) outputForms.push_back(standardized(resolved));
    }
    std::vector<fs::path> result;
    std::unordered_set<std::string> seen;
    auto consider = [&](const fs::path& path) {
        if (isHiddenName(path.filename().native())) return;
        if (!hasAllowedExtension(path, allowedExtensions)) return;
        if (!seen.insert(path.native()).second) return;
        result.push_back(path);
    };

    for (const fs::path& location : locations) {
        if (location.empty()) continue;
        const fs::path path = standardized(location);
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (error || !fs::exists(status)) continue;
        if (fs::is_directory(status)) {
            // The output folders that lie strictly inside this one, spelled as
            // the walk spells them: the folder too may be given through a link.
            std::vector<fs::path> inside;
            std::vector<fs::path> folderForms{path};
            if (!outputForms.empty()) {
                const fs::path resolved = fs::weakly_canonical(path, error);
                if (!error && resolved != path) folderForms.push_back(standardized(resolved));
            }
            for (const fs::path& form : folderForms)
                for (const fs::path& output : outputForms)
                    if (output != form && isWithin(output, form))
                        inside.push_back((path / output.lexically_relative(form)).lexically_normal());
            // Children of a standardized folder are standardized already.
            walkVisible(path, [&](const fs::path& child, fs::file_type type) {
                if (std::any_of(inside.begin(), inside.end(), [&](const fs::path& output) { return isWithin(child, output); }))
                    return;
                if (type == fs::file_type::regular) consider(child);
                if (type == fs::file_type::symlink && skippedLinks && hasAllowedExtension(child, allowedExtensions))
                    skippedLinks->push_back(child);
            });
        } else if (fs::is_regular_file(status)) {
            consider(path);
        }
    }

    // Paths of one walk are many and long: make each collation key once.
    // Paths that compare equal keep the order in which they were found.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(result.size());
    for (std::size_t i = 0; i < result.size(); ++i) keys.emplace_back(naturalSortKey(result[i].native()), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> sorted;
    sorted.reserve(result.size());
    for (const auto& [key, index] : keys) sorted.push_back(std::move(result[index]));
    return sorted;
}

} // namespace tessary::FileIngest
