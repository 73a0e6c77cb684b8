#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessary {

// Why a run cannot write into its output folder. A run makes the folders it
// is missing, so a folder that does not exist yet is no problem as long as
// the nearest one that does exist takes new files.
struct OutputFolderProblem {
    enum class Kind {
        notSet,        // the path is empty
        fileInTheWay,  // `path`, the folder itself or one above it, is not a folder
        nothingExists, // no part of the path exists
        unreadable,    // `path` could not be looked at (`error`)
        takesNoFiles,  // `path`, the nearest existing folder, refused a new file (`error`)
    };

    Kind kind = Kind::notSet;
    std::filesystem::path folder; // the output folder as given
    std::filesystem::path path;   // where the problem lies (see Kind)
    int error = 0;                // errno, for unreadable and takesNoFiles
    bool regularFile = false;     // fileInTheWay: `path` is a plain file rather than a device, socket…
    bool above = false;           // `path` lies above the folder rather than being it

    // The sentence the desktop programs show, ending in what to do.
    std::string message() const;
};

// Looks at `folder` as a run would find it. `probeWrite` makes and removes a
// file in the nearest existing folder: the only sure test, as permissions, a
// read-only disk, a full disk and the system's own folders all say no there.
// Touches the disk: never call it on a GUI thread.
std::optional<OutputFolderProblem> checkOutputFolder(const std::filesystem::path& folder, bool probeWrite = true);

// Thrown by BatchSession::submit for a run whose output folder cannot be
// used: no item of it ran.
class OutputFolderRefused : public std::runtime_error {
public:
    explicit OutputFolderRefused(OutputFolderProblem problem);
    const OutputFolderProblem& problem() const noexcept { return problem_; }

private:
    OutputFolderProblem problem_;
};

} // namespace tessary
