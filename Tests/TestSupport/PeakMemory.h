#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace tessary::testing {

// Restarts the process's peak resident memory from what it holds now, so a
// test measures its own peak whatever ran before it in the same process.
inline void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak resident memory in MB since the last reset.
inline double peakResidentMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

} // namespace tessary::testing
