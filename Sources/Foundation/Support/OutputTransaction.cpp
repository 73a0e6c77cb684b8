#include "Foundation/Support/OutputTransaction.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <set>
#include <unistd.h>

namespace tessary {
namespace fs = std::filesystem;

namespace {

thread_local OutputTransaction* currentTransaction = nullptr;

struct OpenTransactions {
    std::mutex mutex;
    std::set<OutputTransaction*> all;
};
OpenTransactions& openTransactions() {
    // Never released, like the process's other shared objects.
    static OpenTransactions* const open = std::make_unique<OpenTransactions>().release();
    return *open;
}

// A free hidden name beside `file` in the temporary files' form, so a run
// killed half-way has it removed with the other leftovers.
fs::path asideName(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string extension = file.extension().string();
    std::string stem = file.stem().string();
    const std::string marks = fmt::format(".tmp-{}-XXXXXX", ::getpid());
    constexpr std::size_t kNameLimit = 255;
    if (1 + marks.size() + stem.size() + extension.size() > kNameLimit)
        stem.resize(kNameLimit - std::min(kNameLimit, 1 + marks.size() + extension.size()));
    std::string pattern = (folder / ("." + stem + marks + extension)).string();
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(extension.size()));
    if (fd < 0) return {};
    ::close(fd);
    ::unlink(pattern.c_str());
    return fs::path(pattern);
}

} // namespace

OutputTransaction::OutputTransaction() : outer_(currentTransaction) {
    {
        // Registered first: if that runs out of memory, the current
        // transaction is still the outer one, not a pointer to this unmade one.
        const std::lock_guard guard(openTransactions().mutex);
        openTransactions().all.insert(this);
    }
    currentTransaction = this;
}

OutputTransaction::~OutputTransaction() {
    finish(false, nullptr);
    {
        const std::lock_guard guard(openTransactions().mutex);
        openTransactions().all.erase(this);
    }
    if (currentTransaction == this) currentTransaction = outer_;
}

OutputTransaction* OutputTransaction::current() { return currentTransaction; }

OutputTransaction::Adopt::Adopt(OutputTransaction* transaction) : previous_(currentTransaction) {
    currentTransaction = transaction;
}

OutputTransaction::Adopt::~Adopt() { currentTransaction = previous_; }

void OutputTransaction::keep() { finish(true, nullptr); }

std::vector<fs::path> OutputTransaction::rollBack() {
    std::vector<fs::path> removed;
    finish(false, &removed);
    return removed;
}

std::vector<fs::path> OutputTransaction::published() const {
    const std::lock_guard guard(mutex_);
    std::vector<fs::path> files;
    files.reserve(publications_.size());
    for (const Publication& publication : publications_) files.push_back(publication.file);
    return files;
}

void OutputTransaction::beforePublishing(const fs::path& destination) {
    const std::lock_guard guard(mutex_);
    if (!open_) return;
    const auto known = std::find_if(publications_.begin(), publications_.end(),
                                    [&](const Publication& publication) { return publication.file == destination; });
    if (known != publications_.end()) { // our own file, written again
        known->confirmed = true;
        return;
    }
    Publication publication{destination, {}};
    std::error_code error;
    if (fs::is_regular_file(fs::symlink_status(destination, error))) {
        // A second name for the old file: the rename then replaces only the
        // name, and the old contents can come back. Where the file system has
        // no hard links the old file is replaced as before.
        const fs::path aside = asideName(destination);
        if (!aside.empty() && ::link(destination.c_str(), aside.c_str()) == 0) publication.keptAside = aside;
    }
    publications_.push_back(std::move(publication));
}

void OutputTransaction::notPublished(const fs::path& destination) {
    const std::lock_guard guard(mutex_);
    const auto known = std::find_if(publications_.begin(), publications_.end(),
                                    [&](const Publication& publication) { return publication.file == destination; });
    if (known == publications_.end() || known->confirmed) return;
    std::error_code ignored;
    if (!known->keptAside.empty()) fs::remove(known->keptAside, ignored);
    publications_.erase(known);
}

void OutputTransaction::finish(bool keepFiles, std::vector<fs::path>* removed) {
    std::vector<Publication> publications;
    {
        const std::lock_guard guard(mutex_);
        if (!open_) return;
        open_ = false;
        publications.swap(publications_);
    }
    // Every file is still taken back when the list of removed ones cannot
    // grow: it only tells, and a throw here would leave the rest in place.
    if (removed) {
        try {
            removed->reserve(removed->size() + publications.size());
        } catch (...) {
            removed = nullptr;
        }
    }
    // Last written first, so a file written twice ends as it began.
    for (auto it = publications.rbegin(); it != publications.rend(); ++it) {
        std::error_code ignored;
        if (keepFiles) {
            if (!it->keptAside.empty()) fs::remove(it->keptAside, ignored);
            continue;
        }
        if (!it->keptAside.empty()) {
            if (::rename(it->keptAside.c_str(), it->file.c_str()) != 0) fs::remove(it->keptAside, ignored);
            continue;
        }
        if (fs::remove(it->file, ignored) && removed) removed->push_back(std::move(it->file)); // reserved: no allocation
    }
}

void OutputTransaction::rollBackAllOpen() {
    std::vector<OutputTransaction*> open;
    {
        const std::lock_guard guard(openTransactions().mutex);
        open.assign(openTransactions().all.begin(), openTransactions().all.end());
        // Rolled back under the registry's lock: none can be destroyed meanwhile.
        for (OutputTransaction* transaction : open) transaction->finish(false, nullptr);
    }
}

namespace testing {
namespace {
std::mutex faultMutex;
std::function<int(const fs::path&)> commitFault;
} // namespace

void setCommitFault(std::function<int(const fs::path& destination)> fault) {
    const std::lock_guard guard(faultMutex);
    commitFault = std::move(fault);
}

int commitFaultFor(const fs::path& destination) {
    std::function<int(const fs::path&)> fault;
    {
        const std::lock_guard guard(faultMutex);
        fault = commitFault;
    }
    return fault ? fault(destination) : 0;
}
} // namespace testing

} // namespace tessary
