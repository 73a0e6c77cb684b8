#pragma once

// How the photos of one job group into delivered photos when brackets are
// merged: which frame leads each bracket and how the delivered photos are
// numbered.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessary::estavue {

class JobBrackets {
public:
    using BracketOf = std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)>;

    // `bracketOf` gives a photo's bracket in capture order, or the photo alone.
    JobBrackets(const std::vector<std::filesystem::path>& sources, const BracketOf& bracketOf);

    // The frame that leads the bracket in this job: the earliest of its
    // frames the job was given (the bracket's first when it was given that).
    std::filesystem::path lead(const std::vector<std::filesystem::path>& bracket) const;

    // The number (from 1, in job order) of the photo the source delivers;
    // none for a frame merged into another's bracket or a file not in the job.
    std::optional<std::int64_t> number(const std::filesystem::path& source) const;
    std::int64_t delivered() const { return delivered_; }

private:
    std::unordered_set<std::string> sources_;
    std::unordered_map<std::string, std::int64_t> numbers_;
    std::int64_t delivered_ = 0;
};

// The groups of a job from each source's bracket, found already (in the
// sources' order).
std::shared_ptr<const JobBrackets> jobBrackets(const std::vector<std::filesystem::path>& sources,
                                               const std::vector<std::vector<std::filesystem::path>>& brackets);

// The groups of the job whose files these are, made once per job (while the
// job's list lives) and shared by its items.
std::shared_ptr<const JobBrackets> jobBrackets(const std::shared_ptr<const std::vector<std::filesystem::path>>& sources,
                                               const std::set<std::string>& extensions);

} // namespace tessary::estavue
