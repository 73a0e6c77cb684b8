/*
 * Reads the local date and time, which may jump, and a steady millisecond count suited to
 * measuring spans.
 */
#pragma once
#include "BatchUI/Platform/Clock.h"

namespace tessary::ui {

class LinuxClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    std::chrono::milliseconds monotonic() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

} // namespace tessary::ui
