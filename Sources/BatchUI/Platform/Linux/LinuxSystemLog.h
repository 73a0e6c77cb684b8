#pragma once
#include "BatchUI/Platform/SystemLog.h"

namespace tessary::ui {

// syslog, identifier "tessary", facility user, with the process id. The log
// is opened once for the process, on first use.
class LinuxSystemLog final : public SystemLog {
public:
    void write(Level level, const QString& line) override;
    static int priority(Level level);
};

} // namespace tessary::ui
