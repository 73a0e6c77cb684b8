#pragma once

#include <chrono>
#include <string>

namespace tessary {

using Date = std::chrono::system_clock::time_point;

// JSON dates are seconds since 2001-01-01 00:00:00 UTC, as a double.
inline constexpr std::chrono::sys_seconds kReferenceDate{std::chrono::seconds{978307200}};

double secondsSinceReferenceDate(Date date);
Date dateFromReferenceSeconds(double seconds);

// Local time of day as HH:MM:SS (24-hour, no date or zone).
std::string localTimeOfDay(Date date);

} // namespace tessary
