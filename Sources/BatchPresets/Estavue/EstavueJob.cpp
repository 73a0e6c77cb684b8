#include "BatchPresets/Estavue/EstavueJob.h"

#include "BatchPresets/Support/SameFile.h"
#include "ImageEngine/Photo/BracketMerger.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace tessary::estavue {
namespace fs = std::filesystem;

namespace {

// A file's place in the job's lists: absolute and normal, or the path as
// given when the working folder cannot be read.
std::string key(const fs::path& file) {
    std::error_code error;
    const fs::path full = fs::absolute(file, error);
    return (error ? file : full).lexically_normal().string();
}

} // namespace

JobBrackets::JobBrackets(const std::vector<fs::path>& sources, const BracketOf& bracketOf) {
    for (const fs::path& source : sources) sources_.insert(key(source));
    for (const fs::path& source : sources) {
        const std::vector<fs::path> bracket = bracketOf(source);
        if (bracket.size() >= 2 && !sameFile(lead(bracket), source)) continue;
        numbers_.try_emplace(key(source), ++delivered_);
    }
}

fs::path JobBrackets::lead(const std::vector<fs::path>& bracket) const {
    const auto given = std::find_if(bracket.begin(), bracket.end(), [&](const fs::path& frame) { return sources_.contains(key(frame)); });
    if (given != bracket.end()) return *given;
    return bracket.empty() ? fs::path() : bracket.front();
}

std::optional<std::int64_t> JobBrackets::number(const fs::path& source) const {
    const auto found = numbers_.find(key(source));
    if (found == numbers_.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<const JobBrackets> jobBrackets(const std::vector<fs::path>& sources,
                                               const std::vector<std::vector<fs::path>>& brackets) {
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < sources.size(); ++i) at.try_emplace(key(sources[i]), i);
    return std::make_shared<const JobBrackets>(sources, [&](const fs::path& photo) { return brackets[at.at(key(photo))]; });
}

std::shared_ptr<const JobBrackets> jobBrackets(const std::shared_ptr<const std::vector<fs::path>>& sources,
                                               const std::set<std::string>& extensions) {
    if (!sources) return nullptr;
    // Entries go when their job's list does; the lock is held while a job's
    // groups are made, so its items wait for one making rather than repeat it.
    static std::mutex lock;
    static std::vector<std::pair<std::weak_ptr<const std::vector<fs::path>>, std::shared_ptr<const JobBrackets>>> made;
    std::lock_guard guard(lock);
    std::erase_if(made, [](const auto& entry) { return entry.first.expired(); });
    for (const auto& [list, groups] : made)
        if (!list.owner_before(sources) && !sources.owner_before(list)) return groups;
    // One listing per folder for the whole job, not one per photo.
    auto groups = jobBrackets(*sources, BracketMerger::brackets(*sources, extensions));
    made.emplace_back(sources, groups);
    return groups;
}

} // namespace tessary::estavue
