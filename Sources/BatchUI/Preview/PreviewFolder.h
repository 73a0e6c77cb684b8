#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

namespace tessary::ui {

// The private folder of one preview run: "BatchPreview-" and a new UUID in
// the temporary folder, holding the podcast excerpt and the "out" folder.
// It goes with its last owner: the destructor hands the removal to
// previewWorkers(), so whichever thread lets go never waits on the disk.
class PreviewFolder {
public:
    static constexpr std::string_view namePrefix = "BatchPreview-";
    static constexpr std::chrono::hours staleAge{24};

    // A new folder in `parent` (made first when missing), mode 0700, made so
    // that it fails rather than take over one that exists. Throws
    // std::system_error naming the folder and the system's reason.
    static std::shared_ptr<const PreviewFolder> create(const std::filesystem::path& parent);

    ~PreviewFolder();
    PreviewFolder(const PreviewFolder&) = delete;
    PreviewFolder& operator=(const PreviewFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Removes what earlier runs left in `parent` when the program ended
    // before their sheet closed: folders named "BatchPreview-<UUID>" (never
    // links), owned by this user, last changed more than `maxAge` before
    // `now`. Returns how many went; never throws.
    static int sweep(const std::filesystem::path& parent, std::filesystem::file_time_type now,
                     std::chrono::seconds maxAge = staleAge);
    // The sweep of the temporary folder, on previewWorkers(); returns at once.
    // The program calls it once at start-up.
    static void sweepAtStartup();

private:
    explicit PreviewFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

} // namespace tessary::ui
