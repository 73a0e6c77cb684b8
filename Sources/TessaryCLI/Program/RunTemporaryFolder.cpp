#include "TessaryCLI/Program/RunTemporaryFolder.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "Foundation/Support/FileDescriptor.h"
#include "Foundation/Support/RemoveTree.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "tessary-run-";
// Leftover folders are a few levels deep; a deeper one is not ours to chase.
constexpr int kMaximumDepth = 64;

// An open folder, by descriptor: entries are reached relative to it, so a
// folder swapped for a link half-way cannot send the walk elsewhere.
FileDescriptor openFolderAt(int parent, const char* name) {
    return FileDescriptor(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool ownedFolder(const struct stat& info) { return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid(); }

// Removes what the open folder holds: links and files as themselves, and
// folders of the effective user's own after their contents. Anything else
// stays (and with it the folders above it).
void removeContents(int folder, int depth) {
    FileDescriptor listing(::dup(folder));
    if (!listing.valid()) return;
    DIR* stream = ::fdopendir(listing.get());
    if (stream == nullptr) return;
    listing.release(); // the stream owns it now
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(info.st_mode)) {
            ::unlinkat(folder, name.c_str(), 0);
            continue;
        }
        if (!ownedFolder(info) || depth >= kMaximumDepth) continue;
        const FileDescriptor inner = openFolderAt(folder, name.c_str());
        struct stat opened {};
        // The entry looked at must be the folder opened.
        if (!inner.valid() || ::fstat(inner.get(), &opened) != 0 || opened.st_dev != info.st_dev ||
            opened.st_ino != info.st_ino || !ownedFolder(opened))
            continue;
        removeContents(inner.get(), depth + 1);
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

// The folders of runs that were killed: "tessary-run-<pid>-XXXXXX" whose
// process has ended. The temporary folder is shared: only folders of the
// effective user's own are taken, never through a link.
void removeLeftovers(const fs::path& base) {
    const FileDescriptor baseFolder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!baseFolder.valid()) return;
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kPrefix)) continue;
        pid_t pid = 0;
        const char* first = name.data() + kPrefix.size();
        const char* last = name.data() + name.size();
        const auto [stop, failed] = std::from_chars(first, last, pid);
        if (failed != std::errc() || pid <= 0 || last - stop != 7 || *stop != '-') continue;
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM) continue;
        struct stat info {};
        if (::fstatat(baseFolder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !ownedFolder(info)) continue;
        const FileDescriptor folder = openFolderAt(baseFolder.get(), name.c_str());
        struct stat opened {};
        if (!folder.valid() || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != info.st_dev ||
            opened.st_ino != info.st_ino || !ownedFolder(opened))
            continue;
        removeContents(folder.get(), 0);
        ::unlinkat(baseFolder.get(), name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

RunTemporaryFolder::RunTemporaryFolder() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return;
    removeLeftovers(base);
    std::string pattern = (base / fmt::format("{}{}-XXXXXX", kPrefix, ::getpid())).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return;
    path_ = buffer.data();
    if (const char* old = std::getenv("TMPDIR")) savedTMPDIR_ = old;
    ::setenv("TMPDIR", path_.c_str(), 1);
}

RunTemporaryFolder::~RunTemporaryFolder() {
    if (path_.empty()) return;
    remove();
    if (savedTMPDIR_)
        ::setenv("TMPDIR", savedTMPDIR_->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

void RunTemporaryFolder::remove() const noexcept {
    if (!path_.empty()) removeTreeQuietly(path_);
}

} // namespace tessary
