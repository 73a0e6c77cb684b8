#pragma once
#include <QString>

namespace tessary::ui {

// The system's own log, where the program's log lines are kept beside those
// of other programs. Writing never blocks the caller for long and never fails
// loudly.
class SystemLog {
public:
    enum class Level { debug, info, notice, error, fault };
    virtual ~SystemLog() = default;
    virtual void write(Level level, const QString& line) = 0;
};

} // namespace tessary::ui
