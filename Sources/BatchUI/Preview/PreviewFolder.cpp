#include "BatchUI/Preview/PreviewFolder.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "BatchUI/Preview/PreviewWorkers.h"
#include "Foundation/Support/RemoveTree.h"
#include "Foundation/Support/UUID.h"

namespace tessary::ui {

namespace fs = std::filesystem;

std::shared_ptr<const PreviewFolder> PreviewFolder::create(const fs::path& parent) {
    std::error_code ignored; // a parent that cannot be made fails the mkdir below, with its reason
    fs::create_directories(parent, ignored);
    const fs::path folder = parent / (std::string(namePrefix) + UUID::random().uuidString());
    // mkdir, not create_directories: it fails on anything already at the path
    // (a folder or a link someone placed there) instead of writing into it.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                fmt::format("Could not create the preview folder {}", folder.string()));
    }
    // The umask may have taken owner bits away; the folder is ours alone either way.
    ::chmod(folder.c_str(), 0700);
    return std::shared_ptr<const PreviewFolder>(new PreviewFolder(folder)); // private constructor
}

PreviewFolder::~PreviewFolder() {
    // Nothing is left to tell; the start-up sweep takes whatever stays (also
    // when memory is too short to hand the removal over).
    try {
        previewWorkers().start([path = path_] { removeTreeQuietly(path); });
    } catch (...) {
    }
}

int PreviewFolder::sweep(const fs::path& parent, fs::file_time_type now, std::chrono::seconds maxAge) {
    try {
        std::vector<fs::path> stale;
        std::error_code error;
        for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (!name.starts_with(namePrefix) || !UUID::parse(std::string_view(name).substr(namePrefix.size())))
                continue;
            struct stat info{};
            if (::lstat(entry->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
                continue;
            std::error_code timeError;
            const fs::file_time_type changed = fs::last_write_time(entry->path(), timeError);
            if (!timeError && now - changed > maxAge) stale.push_back(entry->path());
        }
        int removed = 0;
        for (const fs::path& folder : stale) {
            std::error_code removeError;
            fs::remove_all(folder, removeError);
            if (!removeError) ++removed;
        }
        return removed;
    } catch (...) {
        return 0; // out of memory while listing: the next start-up tries again
    }
}

void PreviewFolder::sweepAtStartup() {
    previewWorkers().start([] {
        std::error_code error;
        const fs::path temporary = fs::temp_directory_path(error);
        if (!error) sweep(temporary, fs::file_time_type::clock::now());
    });
}

} // namespace tessary::ui
