#include "TessaryCLI/Program/RunTemporaryFolder.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fmt/format.h>
#include <unistd.h>
#include <stdlib.h>
#include <system_error>
#include <vector>

namespace tessary {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "tessary-run-";

// The folders of runs that were killed: "tessary-run-<pid>-XXXXXX" whose
// process has ended.
void removeLeftovers(const fs::path& base) {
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
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) fs::remove_all(it->path(), ignored);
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
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace tessary
