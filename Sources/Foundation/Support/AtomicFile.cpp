#include "Foundation/Support/AtomicFile.h"

#include "Foundation/Support/FileDescriptor.h"
#include "Foundation/Support/OutputTransaction.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <csignal>
#include <fmt/format.h>
#include <optional>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tessary {
namespace fs = std::filesystem;

namespace {

// Read without changing it: umask() itself can only be queried by setting it,
// which races with other threads creating files.
mode_t processUmask() {
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
        return static_cast<mode_t>(022);
    }();
    return mask;
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// The writer's process id of a temporary file's name, ".<stem>.tmp-<pid>-XXXXXX<ext>".
std::optional<pid_t> temporaryFileWriter(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return std::nullopt;
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string::npos || mark == 0) return std::nullopt;
    const char* first = name.data() + mark + kTemporaryMark.size();
    const char* last = name.data() + name.size();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(first, last, pid);
    if (error != std::errc() || end == first || pid <= 0 || last - end < 7 || *end != '-') return std::nullopt;
    for (const char* c = end + 1; c != end + 7; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) return std::nullopt;
    if (end + 7 != last && end[7] != '.') return std::nullopt;
    return pid;
}

// Writers hold it shared while their temporary file exists; stopping holds
// it alone for good.
struct Writing {
    std::shared_timed_mutex mutex;
    std::atomic<bool> stopped{false};
};
Writing& writing() {
    static Writing state;
    return state;
}

bool processRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

[[noreturn]] void fail(const std::string& what, const fs::path& p, int error) {
    throw fs::filesystem_error(what, p, std::error_code(error, std::generic_category()));
}

// Creates a new, empty, uniquely named hidden file beside the destination and
// returns its descriptor (mode 0666 before umask, like an ordinary new file).
FileDescriptor createSibling(const fs::path& destination, fs::path& created) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    // The extension stays last: writers that pick a format from the name
    // (image and media libraries) must see the destination's.
    const std::string extension = destination.extension().string();
    // The marks around the stem must not push a long but valid name past the
    // file system's limit on one name, so the stem gives way.
    // The writer's process id is part of the name, so a later run can tell
    // the leftovers of a killed run from files another run is writing.
    constexpr std::size_t kNameLimit = 255;
    const std::string marks = fmt::format("{}{}-XXXXXX", kTemporaryMark, ::getpid());
    std::string stem = destination.stem().string();
    if (1 + marks.size() + stem.size() + extension.size() > kNameLimit)
        stem.resize(kNameLimit - std::min(kNameLimit, 1 + marks.size() + extension.size()));
    const std::string pattern = (folder / ("." + stem + marks + extension)).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    FileDescriptor fd(::mkostemps(buffer.data(), static_cast<int>(extension.size()), O_CLOEXEC));
    if (!fd.valid()) fail("Cannot create a temporary file", destination, errno);
    // mkostemps makes 0600; give the final file the permissions a plain
    // new file would get.
    // A file that replaces another keeps that one's permissions (a private
    // 0600 photo stays private); a new file gets what a plain new file would.
    struct stat existing{};
    if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd.get(), existing.st_mode & 07777);
    else
        ::fchmod(fd.get(), 0666 & ~processUmask());
    created = fs::path(buffer.data());
    return fd;
}

void syncPath(const fs::path& p) {
    const FileDescriptor fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) fail("Cannot open the temporary file", p, errno);
    // Data and size reach the disk before the rename; other metadata (times)
    // need not, so fdatasync is enough.
    if (::fdatasync(fd.get()) != 0) fail("Cannot flush the temporary file", p, errno);
}

} // namespace

AtomicOutputFile::AtomicOutputFile(fs::path destination)
    : writing_(writing().mutex), destination_(std::move(destination)) {
    if (writing().stopped) fail("The program is stopping; not writing", destination_, ECANCELED);
    try {
        createSibling(destination_, temporary_);
    } catch (const fs::filesystem_error& error) {
        // An item that failed beside this one takes back the folders its
        // files leave empty (OutputTransaction's caller), which may be one
        // this writer made for its file and has not written into yet.
        if (error.code() != std::errc::no_such_file_or_directory || !OutputTransaction::current() ||
            !destination_.has_parent_path())
            throw;
        std::error_code ignored;
        fs::create_directories(destination_.parent_path(), ignored);
        createSibling(destination_, temporary_);
    }
}

AtomicOutputFile::~AtomicOutputFile() {
    if (!committed_) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
    }
}

void AtomicOutputFile::commit() {
    syncPath(temporary_);
    if (const int fault = testing::commitFaultFor(destination_)) fail("Cannot move the file into place", destination_, fault);
    OutputTransaction* transaction = OutputTransaction::current();
    if (transaction) transaction->beforePublishing(destination_);
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        const int error = errno;
        if (transaction) transaction->notPublished(destination_);
        fail("Cannot move the file into place", destination_, error);
    }
    committed_ = true;
}

void writeFileAtomically(const fs::path& destination, std::span<const std::byte> bytes) {
    AtomicOutputFile out(destination);
    FileDescriptor fd(::open(out.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.valid()) fail("Cannot open the temporary file", out.path(), errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write the file", destination, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (const int error = fd.close()) fail("Cannot write the file", destination, error);
    out.commit();
}

void writeFileAtomically(const fs::path& destination, std::string_view text) {
    writeFileAtomically(destination, std::as_bytes(std::span<const char>(text.data(), text.size())));
}

void stopTemporaryFiles(const fs::path& folder, std::chrono::milliseconds wait) {
    writing().stopped = true;
    // Deliberately never unlocked: the process ends holding it.
    (void)writing().mutex.try_lock_for(wait);
    // Items cut short leave none of the files they had already published.
    OutputTransaction::rollBackAllOpen();
    (void)removeLeftoverTemporaryFiles(folder, true);
}

std::size_t removeLeftoverTemporaryFiles(const fs::path& folder, bool includeOwn) {
    const pid_t self = ::getpid();
    std::size_t removed = 0;
    std::error_code error;
    fs::recursive_directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
        // Outputs lie at most two folders deep; an output folder that holds
        // far more (a home folder) is not searched through.
        if (entries.depth() >= 2) entries.disable_recursion_pending();
        const auto writer = temporaryFileWriter(entries->path().filename().string());
        std::error_code typeError;
        if (!writer || !entries->is_regular_file(typeError)) continue;
        if (*writer == self ? !includeOwn : processRuns(*writer)) continue;
        std::error_code ignored;
        if (fs::remove(entries->path(), ignored)) ++removed;
    }
    return removed;
}

} // namespace tessary
