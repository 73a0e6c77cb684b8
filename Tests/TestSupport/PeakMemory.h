#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace tessary::testing {

// A field of /proc/self/status in MB: "VmHWM:" (peak resident since the last
// reset) or "VmRSS:" (resident now).
inline double statusMB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) != 0) continue;
        std::int64_t kilobytes = 0;
        for (const char c : line)
            if (c >= '0' && c <= '9') kilobytes = kilobytes * 10 + (c - '0');
        return static_cast<double>(kilobytes) / 1024.0;
    }
    return 0.0;
}

// Restarts the process's peak resident memory from what it holds now, so a
// measure covers its own peak whatever ran before it in the same process.
inline void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak resident memory in MB since the last reset.
inline double peakResidentMB() {
    return statusMB("VmHWM:");
}

// The process's peak memory from here on: made, it resets the peak and notes
// what is resident.
class PeakMemory {
public:
    PeakMemory() {
        resetPeakMemory();
        residentMB_ = statusMB("VmRSS:");
    }
    double residentAtStartMB() const { return residentMB_; }
    // The peak since the start, and what it adds to what was resident then.
    double peakMB() const { return peakResidentMB(); }
    double addedMB() const { return peakMB() - residentMB_; }

private:
    double residentMB_ = 0;
};

} // namespace tessary::testing
