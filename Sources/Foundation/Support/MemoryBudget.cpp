/*
 * Sizes a memory budget from what the system reports and shares it among threads. reserve() blocks
 * on released_ until its request may go ahead, and the Reservation it returns gives the bytes back
 * through release(), which wakes the waiters. held_ and holders_ change together under mutex_, so
 * the total and each thread's share agree. A Reservation keeps a plain pointer to its budget,
 * which must outlive it.
 */
#include "Foundation/Support/MemoryBudget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tessary {

namespace {

// What the budget leaves to everything else: the program, the libraries'
// own buffers, and working copies beyond what a reservation states.
std::uint64_t threeQuarters(std::uint64_t bytes) { return bytes / 4 * 3; }

// A budget this small still lets small images try; what they cannot get
// fails them as memory does.
constexpr std::uint64_t kSmallestBudget = std::uint64_t{16} << 20;

// Reads the digits after leading blanks and ignores what follows, so "  2048 kB" gives 2048. Text
// without leading digits, or a number too large for 64 bits, gives none.
std::optional<std::uint64_t> number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// A /proc/meminfo field in bytes.
std::optional<std::uint64_t> memoryInfo(std::string_view field) {
    std::ifstream info("/proc/meminfo");
    for (std::string line; std::getline(info, line);) {
        // Requiring the colon right after the name keeps a field from matching a longer one that
        // begins the same way; the size test comes first so that the index is valid.
        if (line.size() <= field.size() || line.compare(0, field.size(), field) != 0 || line[field.size()] != ':') continue;
        if (const auto kilobytes = number(std::string_view(line).substr(field.size() + 1))) return *kilobytes * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> fileNumber(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    if (!std::getline(file, text)) return std::nullopt;
    return number(text);
}

std::uint64_t machineMemory() {
    if (const auto available = memoryInfo("MemAvailable")) return *available;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    // With neither source readable, one gigabyte is assumed.
    return std::uint64_t{1} << 30;
}

// What an address-space limit leaves beyond the space the process maps now.
std::optional<std::uint64_t> addressSpaceLeft() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    // The first field of statm is the mapped size in pages; if it cannot be read, pages stays 0
    // and the whole limit counts as left.
    statm >> pages;
    const std::uint64_t mapped = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
}

// What the control group's memory limit (cgroup v2) leaves, as in a container.
std::optional<std::uint64_t> controlGroupLeft() {
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        if (line.rfind("0::", 0) != 0) continue;
        // Dropping "0::" keeps the path's leading slash: "0::/app" becomes /sys/fs/cgroup/app.
        const std::string folder = "/sys/fs/cgroup" + line.substr(3);
        const auto maximum = fileNumber(folder + "/memory.max"); // "max" when unlimited
        if (!maximum) return std::nullopt;
        const std::uint64_t current = fileNumber(folder + "/memory.current").value_or(0);
        // Usage at or over the limit gives 0 rather than a wrapped difference; unlike none, 0
        // still lowers the budget.
        return *maximum > current ? *maximum - current : 0;
    }
    return std::nullopt;
}

} // namespace

MemoryBudgetExceeded::MemoryBudgetExceeded(std::string_view subject, std::uint64_t needed, std::uint64_t budget)
    : std::runtime_error(fmt::format("{} would need {} to decode, more than this computer can give one file ({})", subject,
                                     memorySizeText(needed), memorySizeText(budget))),
      needed_(needed), budget_(budget) {}

// Below a gigabyte the size is rounded to the nearest megabyte: 1.5 MB shows as "2 MB".
std::string memorySizeText(std::uint64_t bytes) {
    constexpr double megabyte = 1 << 20, gigabyte = 1 << 30;
    if (bytes >= (std::uint64_t{1} << 30)) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / gigabyte);
    return fmt::format("{} MB", static_cast<std::uint64_t>(static_cast<double>(bytes) / megabyte + 0.5));
}

// The tightest limit wins: 8 GB available with 2 GB left in the control group gives 1.5 GB. The
// floor is applied last, so it holds even when a limit leaves nothing.
std::uint64_t MemoryBudget::bytesThisProcessCanUse() {
    std::uint64_t usable = threeQuarters(machineMemory());
    if (const auto left = addressSpaceLeft()) usable = std::min(usable, threeQuarters(*left));
    if (const auto left = controlGroupLeft()) usable = std::min(usable, threeQuarters(*left));
    return std::max(usable, kSmallestBudget);
}

MemoryBudget& MemoryBudget::shared() {
    // Never released, like the process's other shared objects.
    static MemoryBudget* const budget = std::make_unique<MemoryBudget>(bytesThisProcessCanUse()).release();
    return *budget;
}

MemoryBudget::MemoryBudget(std::uint64_t total) : total_(total) {}

std::uint64_t MemoryBudget::held() const {
    const std::lock_guard lock(mutex_);
    return held_;
}

MemoryBudget::Reservation MemoryBudget::reserve(std::uint64_t bytes, std::string_view subject) {
    // total_ never changes, so this needs no lock. Past this check, a request always fits once
    // everything is given back.
    if (bytes > total_) throw MemoryBudgetExceeded(subject, bytes, total_);
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    // Waiting while holding part of the budget could wait on a thread that
    // waits for this one; a holder takes more than is free instead.
    released_.wait(lock, [&] {
        const auto mine = holders_.find(self);
        const std::uint64_t own = mine == holders_.end() ? 0 : mine->second;
        // With a total of 100 and 80 held by others, a request for 30 waits until at least 10 come
        // back. held_ may exceed total_ after a holder took more than was free; the min then makes
        // the free part 0 instead of wrapping.
        return bytes <= total_ - std::min(held_, total_) || own > 0 || held_ == own;
    });
    // The map goes first: if adding the entry throws, held_ is still unchanged.
    holders_[self] += bytes;
    held_ += bytes;
    return Reservation(*this, self, bytes);
}

// The holder is the thread that reserved, not the one calling, so a reservation moved to another
// thread is still taken off the right share.
void MemoryBudget::release(std::thread::id holder, std::uint64_t bytes) noexcept {
    {
        const std::lock_guard lock(mutex_);
        held_ -= std::min(bytes, held_);
        if (const auto found = holders_.find(holder); found != holders_.end()) {
            found->second -= std::min(bytes, found->second);
            if (found->second == 0) holders_.erase(found);
        }
    }
    // Waiters ask for different sizes, so all are woken and each tests its own request again.
    released_.notify_all();
}

// The source is left without a budget, so its destructor gives nothing back and the bytes are
// returned once.
MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), holder_(other.holder_), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The bytes held so far go back before the new ones are taken over; without the self test,
        // a self-move would release the reservation it is meant to keep.
        reset();
        budget_ = std::exchange(other.budget_, nullptr);
        holder_ = other.holder_;
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

// Clearing both fields makes a second call, or the destructor after it, do nothing.
void MemoryBudget::Reservation::reset() noexcept {
    if (budget_ && bytes_ > 0) budget_->release(holder_, bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

} // namespace tessary
