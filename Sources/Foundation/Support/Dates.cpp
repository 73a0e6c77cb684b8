/*
 * Converts between clock times and fractional seconds from kReferenceDate, and formats a time as a
 * local clock reading.
 */
#include "Foundation/Support/Dates.h"

#include <ctime>
#include <fmt/format.h>

namespace tessary {

double secondsSinceReferenceDate(Date date) {
    const std::chrono::duration<double> since = date - kReferenceDate;
    return since.count();
}

Date dateFromReferenceSeconds(double seconds) {
    // The cast drops any fraction finer than the clock's tick, so a round trip may differ
    // slightly.
    return std::chrono::time_point_cast<Date::duration>(
        kReferenceDate + std::chrono::duration<double>(seconds));
}

std::string localTimeOfDay(Date date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

} // namespace tessary
