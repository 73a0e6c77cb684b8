#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessary {

// A private folder (mode 0700, new) for the temporary files of one run.
// While it exists TMPDIR names it, so the engines' temporary files and those
// of child processes (ffmpeg) land in it; it goes, with everything in it,
// when the run ends however it ends; the folders of killed runs go when the
// next run of the same user starts (never another user's, never through a
// link). When it cannot be made the run goes on with the usual temporary
// folder.
class RunTemporaryFolder {
public:
    RunTemporaryFolder();
    // Removes the folder and gives TMPDIR its old value back.
    ~RunTemporaryFolder();
    RunTemporaryFolder(const RunTemporaryFolder&) = delete;
    RunTemporaryFolder& operator=(const RunTemporaryFolder&) = delete;

    // Empty when none could be made.
    const std::filesystem::path& path() const { return path_; }
    // Removes the folder now, from any thread (a run stopping at once).
    void remove() const noexcept;

private:
    std::filesystem::path path_;
    std::optional<std::string> savedTMPDIR_;
};

} // namespace tessary
