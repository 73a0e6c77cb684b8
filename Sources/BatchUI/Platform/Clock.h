#pragma once
#include <QDateTime>
#include <chrono>

namespace tessary::ui {

// The time: the wall clock for what people and stored records see, and a
// monotonic clock (from an arbitrary origin) for measuring spans, which never
// jumps when the wall clock is set.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    virtual std::chrono::milliseconds monotonic() const = 0;
};

} // namespace tessary::ui
