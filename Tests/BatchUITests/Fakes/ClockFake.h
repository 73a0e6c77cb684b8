#pragma once
#include "BatchUI/Platform/Clock.h"

namespace tessary::ui {

// Stands still until told: set the wall clock, or advance both clocks.
class ClockFake final : public Clock {
public:
    explicit ClockFake(QDateTime start = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC))
        : wall(std::move(start)) {}

    QDateTime now() const override { return wall; }
    std::chrono::milliseconds monotonic() const override { return steady; }

    void advance(std::chrono::milliseconds span) {
        wall = wall.addMSecs(span.count());
        steady += span;
    }

    QDateTime wall;
    std::chrono::milliseconds steady{1'000'000};
};

} // namespace tessary::ui
