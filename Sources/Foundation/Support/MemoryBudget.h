#pragma once

// The memory the process gives the large blocks its work asks for (decoded
// images): one budget for every thread, so files decoded at once are
// weighed against each other, and a file that alone needs more than the
// budget is refused before anything of that size is allocated.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace tessary {

// A file that alone needs more memory than the whole budget. what() is the
// sentence shown for it: "<file> would need 3.2 GB to decode, more than this
// computer can give one file (2.1 GB)".
class MemoryBudgetExceeded : public std::runtime_error {
public:
    MemoryBudgetExceeded(std::string_view subject, std::uint64_t needed, std::uint64_t budget);
    std::uint64_t needed() const noexcept { return needed_; }
    std::uint64_t budget() const noexcept { return budget_; }

private:
    std::uint64_t needed_;
    std::uint64_t budget_;
};

class MemoryBudget {
public:
    class Reservation;

    // The process's budget, sized on first use: three quarters of the memory
    // the machine has available (MemAvailable, else its physical memory),
    // and no more than three quarters of what the process's address-space
    // limit and its control group's memory limit leave it.
    static MemoryBudget& shared();
    // The bytes that sizing would give now.
    static std::uint64_t bytesThisProcessCanUse();

    explicit MemoryBudget(std::uint64_t total);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::uint64_t total() const noexcept { return total_; }
    std::uint64_t held() const;

    // Takes `bytes` of the budget for `subject` (a file's name, for the
    // refusal) until the reservation ends. Throws MemoryBudgetExceeded when
    // `bytes` exceed the whole budget. When they exceed what is free, waits
    // while other threads hold part of it, and only then: a thread that holds
    // part of the budget itself never waits (it takes more than is free), so
    // threads never wait on each other's reservations or on their own.
    Reservation reserve(std::uint64_t bytes, std::string_view subject);

private:
    friend class Reservation;
    void release(std::thread::id holder, std::uint64_t bytes) noexcept;

    const std::uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::uint64_t held_ = 0;
    std::unordered_map<std::thread::id, std::uint64_t> holders_; // by the thread that reserved
};

// Bytes of a budget, given back when it ends. Movable; an empty one holds
// nothing.
class MemoryBudget::Reservation {
public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { reset(); }

    std::uint64_t bytes() const noexcept { return bytes_; }
    // Gives the bytes back now.
    void reset() noexcept;

private:
    friend class MemoryBudget;
    Reservation(MemoryBudget& budget, std::thread::id holder, std::uint64_t bytes)
        : budget_(&budget), holder_(holder), bytes_(bytes) {}

    MemoryBudget* budget_ = nullptr;
    std::thread::id holder_;
    std::uint64_t bytes_ = 0;
};

// "750 MB", "3.2 GB": sizes in binary units, as the refusal says them.
std::string memorySizeText(std::uint64_t bytes);

} // namespace tessary
