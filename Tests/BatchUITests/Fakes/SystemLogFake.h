/*
 * Keeps written log lines in memory in the order they came; a line compares whole, so tests can
 * check level and text together.
 */
#pragma once
#include "BatchUI/Platform/SystemLog.h"

#include <vector>

namespace tessary::ui {

class SystemLogFake final : public SystemLog {
public:
    struct Line {
        Level level;
        QString text;
        bool operator==(const Line&) const = default;
    };
    void write(Level level, const QString& text) override { lines.push_back({level, text}); }
    std::vector<Line> lines;
};

} // namespace tessary::ui
